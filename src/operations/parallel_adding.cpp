#include "operations/parallel_adding.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "archive/archive_session.h"
#include "archive/compression.h"
#include "archive/format.h"
#include "base/run_state.h"
#include "codec/match_finder.h"
#include "console/console.h"
#include "operations/adding.h"
#include "operations/selection_file.h"
#include "options/settings.h"
#include "system/platform_faults.h"

namespace zok {

namespace {

// Jobs read ahead per worker, and at most (each holds an open file).
constexpr size_t kAheadJobsPerWorker = 32;
constexpr size_t kMostAheadJobs = 512;
// Descriptors kept free for the archive, its volumes, the list and logs.
constexpr uint64_t kReservedDescriptors = 64;
// How long the calling thread waits for a worker between two break polls.
constexpr int kWaitSliceMs = 20;

}  // namespace

void ParallelAdding::begin(int threads, size_t chunk_bytes) {
  if (threads < 2 || session_.write_options.CreatSolid != 0 || !session_.compressor.isSetUp() ||
      session_.compressor.activeLevel() == 0 ||
      RunState != 0 || platform::readFaultsPlanned()) {
    return;
  }
  dictionary_bits_ = session_.compressor.dictionaryBits();
  const uint64_t tables =
      compressorMemoryBytes(dictionary_bits_, session_.compressor.hashShift(), session_.compressor.chainBits());
  // Its tables, its read buffer, and the files waiting for their turn with
  // their packed data.
  const uint64_t per_worker = tables + chunk_bytes + kChunkReadableTail + 2 * kAheadBytesPerWorker;
  const uint64_t fit = platform::memoryForWorkers() / per_worker;
  const int wanted = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(threads), fit));
  if (wanted < 1) return;

  CompressorConfig config;
  config.level = session_.compressor.activeLevel();
  config.dictionary_bits = dictionary_bits_;
  config.exact_hash_shift = session_.compressor.hashShift();
  config.exact_chain_bits = session_.compressor.chainBits();
  const int started = workers_.start(wanted, config, chunk_bytes);
  if (started == 0) return;
  chunk_bytes_ = chunk_bytes;
  // Each job holds a file open: at most half of the descriptors the process
  // may have beyond a reserve for its own files, so that opening the file
  // whose turn it is never fails for want of one.
  const uint64_t descriptors = platform::openFilesAllowed();
  const uint64_t spare = descriptors > kReservedDescriptors ? (descriptors - kReservedDescriptors) / 2 : 0;
  max_ahead_ = static_cast<size_t>(
      std::min<uint64_t>({kAheadJobsPerWorker * static_cast<uint64_t>(started), kMostAheadJobs, spare}));
  if (max_ahead_ == 0) {
    workers_.stop();
    return;
  }
  max_ahead_bytes_ = kAheadBytesPerWorker * static_cast<uint64_t>(started);
  predicted_row_ = session_.compressor.bandRow();
  list_done_ = false;
  list_failure_ = 0;
}

// The band row after a compressed file of `size` bytes that starts at
// `row`: the row grows while the position passes 2^row, and to the whole
// dictionary once the position reaches the end of the window.
int ParallelAdding::rowAfter(int row, uint64_t size) const {
  const uint64_t window = uint64_t{1} << dictionary_bits_;
  if (size + kAgingBlockBytes >= window) return dictionary_bits_;
  while (row < dictionary_bits_ && size > (uint64_t{1} << row)) ++row;
  return row;
}

std::shared_ptr<CompressJob> ParallelAdding::prepare(const char* name, platform::FileVersion& identity) {
  if (settings.StoreArcs != 0 && isArchiveExtension(name)) return nullptr;  // stored
  const int fd = platform::openForWorker(name, identity);
  if (fd < 0) return nullptr;
  if (identity.size == 0 || identity.size > kParallelFileLimit) {
    // Compressed on the calling thread (an empty file is stored).
    ::close(fd);
    if (identity.size != 0) predicted_row_ = rowAfter(predicted_row_, identity.size);
    return nullptr;
  }
  auto job = std::make_shared<CompressJob>();
  job->fd = fd;
  job->size = identity.size;
  job->band_row = predicted_row_;
  predicted_row_ = rowAfter(predicted_row_, identity.size);
  return job;
}

void ParallelAdding::readAhead() {
  while (!list_done_ && ahead_.size() < max_ahead_ && ahead_bytes_ < max_ahead_bytes_) {
    char next[kPathBuffer];
    // A failure counts when the names before it are done, as on one thread.
    if (!nextListNameAhead(next, list_failure_)) {
      list_done_ = true;
      break;
    }
    Ahead entry;
    entry.name = next;
    entry.job = prepare(next, entry.identity);
    if (entry.job != nullptr) {
      ahead_bytes_ += entry.job->size;
      workers_.submit(entry.job);
    }
    ahead_.push_back(std::move(entry));
  }
}

void ParallelAdding::dropCurrent() {
  if (current_.job != nullptr) {
    current_.job->cancelled.store(true);
    ahead_bytes_ -= current_.job->size;
  }
  current_ = Ahead{};
}

bool ParallelAdding::nextName(char (&name)[kPathBuffer]) {
  if (!active()) return nextListName(name);
  dropCurrent();
  readAhead();
  if (ahead_.empty()) {
    if (list_failure_ != 0 && RunState == 0) RunState = list_failure_;
    list_failure_ = 0;
    return false;
  }
  current_ = std::move(ahead_.front());
  ahead_.pop_front();
  std::memcpy(name, current_.name.c_str(), current_.name.size() + 1);
  readAhead();
  return true;
}

bool ParallelAdding::writePacked(const char* name, int handle, uint32_t size, int method) {
  if (!active() || method != kMethodLz || current_.job == nullptr || current_.name != name) return false;
  CompressJob& job = *current_.job;
  while (!workers_.waitFor(job, kWaitSliceMs)) {
    if (CheckBreak() != 0) return false;  // the calling thread's path sees the break
  }
  if (job.outcome != CompressJob::Outcome::Packed || job.bytes_read != size ||
      job.band_row != session_.compressor.bandRow()) {
    return false;
  }
  platform::FileVersion now;
  if (!platform::versionOf(handle, now) || !platform::sameVersion(now, current_.identity)) return false;
  replay(job);
  dropCurrent();
  return true;
}

// What the compressor does for a file, from the worker's record of it: the
// read reported to the progress field chunk by chunk, each write of packed
// data with the CRC register of its moment, then the end of the file.
void ParallelAdding::replay(const CompressJob& job) {
  for (uint64_t done = 0; done < job.bytes_read; done += chunk_bytes_) {
    const auto bytes = static_cast<uint32_t>(std::min<uint64_t>(chunk_bytes_, job.bytes_read - done));
    Progress(bytes, 0, bytes, 0);
  }
  size_t offset = 0;
  for (const CompressJob::Piece& piece : job.pieces) {
    // The writer may encrypt in place and round the count up to whole
    // cipher blocks: a copy with room behind it.
    if (scratch_.size() < piece.size + kCipherSlack) scratch_.resize(piece.size + kCipherSlack);
    std::memcpy(scratch_.data(), job.packed.data() + offset, piece.size);
    offset += piece.size;
    session_.compressor.data_crc = piece.crc;
    session_.compressor_output.writeData(scratch_.data(), piece.size);
  }
  session_.compressor.data_crc = job.crc;
  session_.compressor.setBandRow(job.end_band_row);
  if (RunState != 0) return;
  const CompressorOutput::EntryFacts facts = session_.compressor_output.entryFacts();
  if (facts.packed_size >= facts.unpacked_size && !facts.from_previous_volume && !facts.repacking) {
    session_.compressor_output.storeAgain();
  }
}

void ParallelAdding::end() {
  workers_.stop();
  ahead_.clear();
  current_ = Ahead{};
  ahead_bytes_ = 0;
  scratch_ = {};
}

}  // namespace zok

#include "operations/parallel_testing.h"

#include <memory>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include "base/run_state.h"
#include "codec/bit_reader.h"
#include "codec/lz_decoder.h"
#include "console/console.h"
#include "system/memory.h"
#include "system/platform_threads.h"

namespace zok {

namespace {

// The budget the second reading of the headers may take (its read buffer):
// with less left the walk decodes every entry itself.
constexpr size_t kScanBudgetBytes = 1u << 20;
// A worker's output piece; the bytes are not kept.
constexpr size_t kPieceBytes = 64 * 1024;
constexpr int kWaitSliceMs = 20;
// Decoded bytes waiting for the walk, per worker (extraction).
constexpr uint64_t kKeptBytesPerWorker = 16u << 20;

}  // namespace

struct ParallelTesting::Job {
  uint64_t header_offset = 0;
  uint64_t data_offset = 0;
  uint32_t packed_size = 0;
  uint32_t expected_crc = 0;
  LzEntry entry;
  // Out, valid once done.
  uint32_t crc = 0;
  bool ran_out = false;
  bool clean = false;  // decoded to its end without a failed block or a stop
  std::vector<uint8_t> bytes;  // the decoded bytes, when they are kept
  // Guarded by the mutex.
  bool done = false;
  bool dropped = false;   // the walk has passed it: nobody takes it any more
  uint64_t reserved = 0;  // bytes of the budget it holds
};

namespace {

// The packed data of a job, read with pread.
struct JobSource {
  int fd;
  uint64_t offset;
  uint64_t left;
};

size_t readJobData(void* context, uint8_t* dest, size_t size) {
  JobSource& s = *static_cast<JobSource*>(context);
  const size_t want = static_cast<size_t>(std::min<uint64_t>(size, s.left));
  const int64_t got = platform::readAt(s.fd, dest, want, s.offset);
  if (got <= 0) return 0;
  s.offset += static_cast<uint64_t>(got);
  s.left -= static_cast<uint64_t>(got);
  return static_cast<size_t>(got);
}

}  // namespace

// Every entry of the archive must be one a worker can take or one the walk
// decodes without the window of the entries before; a solid entry or a part
// of a volume set rules the workers out.
bool ParallelTesting::scan(const char* file, const ArchiveInfo& info, int window_bits) {
  if (budgetLeft() < kScanBudgetBytes) return false;
  ArchiveReader reader;
  if (!reader.open(file)) return false;
  // Too large for the stack: the scan's own, on the heap.
  const auto header_block = std::make_unique<HeaderBuffer>();
  HeaderBuffer& header = *header_block;
  reader.seek(info.start);
  while (true) {
    const uint64_t header_offset = reader.position();
    size_t got = 0;
    if (readBlockHeader(reader, header, got) != HeaderStatus::Ok) break;
    const uint32_t data_size = blockDataSize(header);
    const uint64_t data_offset = header_offset + header.totalSize();
    if (data_offset + data_size > reader.length()) break;
    FileHeader entry;
    if (header.blockKind() == kBlockFile && parseFileHeader(header, entry) == HeaderStatus::Ok) {
      const uint16_t flags = entry.block.block_flags;
      if ((flags & (SOLID | TO_NEXT | FROM_PREV)) != 0) return false;
      const bool eligible = !entry.isDirectory() && entry.method == kMethodLz && (flags & ENCRYPTED) == 0 &&
                            entry.dictionaryExponent() <= window_bits && entry.unpacked_size <= kParallelTestLimit &&
                            entry.packed_size == data_size;
      if (eligible) {
        auto job = std::make_shared<Job>();
        job->header_offset = header_offset;
        job->expected_crc = entry.data_crc;
        job->data_offset = data_offset;
        job->packed_size = entry.packed_size;
        job->entry.method = entry.method;
        job->entry.dictionary_exponent = entry.dictionaryExponent();
        job->entry.unpacked_size = entry.unpacked_size;
        by_offset_[header_offset] = jobs_.size();
        jobs_.push_back(job);
        queue_.push_back(job);
      }
    }
    reader.seek(data_offset + data_size);
  }
  return !queue_.empty();
}

void ParallelTesting::begin(const char* file, const ArchiveInfo& info, int window_bits, int threads, bool keep_bytes) {
  if (threads < 2 || info.solid || info.volume || !info.own_format || window_bits <= 0 || RunState != 0) return;
  window_bits_ = window_bits;
  keep_bytes_ = keep_bytes;
  const uint64_t per_worker = (uint64_t{1} << window_bits) + kWindowSpareBytes + kBitReaderBufferBytes + kPieceBytes +
                              (keep_bytes ? kKeptBytesPerWorker : 0);
  const int workers = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(threads),
                                                          platform::memoryForWorkers() / per_worker));
  if (workers < 1) return;
  const int32_t before = RunState;
  const bool usable = scan(file, info, window_bits);
  RunState = before;
  platform::FileVersion identity;
  if (usable) fd_ = platform::openForWorker(file, identity);
  if (fd_ < 0) {
    by_offset_.clear();
    queue_.clear();
    jobs_.clear();
    return;
  }
  budget_ = kKeptBytesPerWorker * static_cast<uint64_t>(workers);
  reserved_ = 0;
  next_drop_ = 0;
  stopping_.store(false);
  platform::BreakSignalsBlocked blocked;
  for (int i = 0; i < workers; ++i) threads_.emplace_back([this] { run(); });
}

void ParallelTesting::run() {
  std::vector<uint8_t> input(kBitReaderBufferBytes);
  std::vector<uint8_t> window((size_t{1} << window_bits_) + kWindowSpareBytes);
  std::vector<uint8_t> piece(kPieceBytes + kPieceMargin + 1);
  LzDecoder core;
  core.attach(input.data(), window.data(), window_bits_);
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_.load() || queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      if (job->dropped) continue;
      // Kept bytes wait within the budget; one entry alone may exceed it.
      const uint64_t need = keep_bytes_ ? job->entry.unpacked_size : 0;
      room_.wait(lock, [&] { return stopping_.load() || job->dropped || reserved_ == 0 || reserved_ + need <= budget_; });
      if (stopping_.load()) return;
      if (job->dropped) continue;
      reserved_ += need;
      job->reserved = need;
    }
    decode(core, *job, piece);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job->done = true;
      if (job->dropped) release(*job);
    }
    finished_.notify_all();
  }
}

void ParallelTesting::release(Job& job) {
  reserved_ -= job.reserved;
  job.reserved = 0;
  job.bytes = {};
  room_.notify_all();
}

// As the walk decodes an entry, keeping its bytes when asked.
void ParallelTesting::decode(LzDecoder& core, Job& job, std::vector<uint8_t>& piece) {
  JobSource source{fd_, job.data_offset, job.packed_size};
  if (core.startEntry(job.entry, PackedSource{readJobData, &source}) != LzStatus::Ok) return;
  if (keep_bytes_) job.bytes.reserve(job.entry.unpacked_size);
  bool stopped = false;
  for (;;) {
    if (BreakSignal.load(std::memory_order_relaxed) != 0 || stopping_.load(std::memory_order_relaxed)) {
      stopped = true;
      break;
    }
    const size_t produced = core.decodePiece(piece.data(), piece.size());
    if (produced == 0) break;
    if (keep_bytes_) job.bytes.insert(job.bytes.end(), piece.data(), piece.data() + produced);
    if (core.status() != LzStatus::Ok) break;
  }
  job.crc = core.crc();
  job.ran_out = core.ranOut();
  // Only an intact entry is taken from a worker: a damaged one is decoded
  // again by the walk, whose window holds what one thread's holds.
  job.clean = !stopped && core.status() == LzStatus::Ok && !job.ran_out && job.crc == job.expected_crc;
}

bool ParallelTesting::take(uint64_t header_offset, uint32_t& crc, bool& ran_out, std::vector<uint8_t>* bytes) {
  if (!active()) return false;
  const auto found = by_offset_.find(header_offset);
  if (found == by_offset_.end()) return false;
  const size_t index = found->second;
  by_offset_.erase(found);
  const std::shared_ptr<Job> job = jobs_[index];
  {
    // The entries before this one were passed over: their work is dropped.
    std::lock_guard<std::mutex> lock(mutex_);
    for (; next_drop_ < index; ++next_drop_) {
      Job& passed = *jobs_[next_drop_];
      passed.dropped = true;
      if (passed.done) release(passed);
    }
    next_drop_ = index + 1;
    room_.notify_all();
  }
  bool done = false;
  while (!done) {
    std::unique_lock<std::mutex> lock(mutex_);
    done = finished_.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs), [&job] { return job->done; });
    if (done) break;
    lock.unlock();
    if (CheckBreak() != 0) break;  // the walk's own decoding sees the break
  }
  std::lock_guard<std::mutex> lock(mutex_);
  job->dropped = true;
  bool used = false;
  if (done && job->clean && (bytes != nullptr || !keep_bytes_)) {
    crc = job->crc;
    ran_out = job->ran_out;
    if (bytes != nullptr) *bytes = std::move(job->bytes);
    used = true;
  }
  if (job->done) release(*job);
  return used;
}

void ParallelTesting::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
    queue_.clear();
  }
  room_.notify_all();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  by_offset_.clear();
  jobs_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace zok

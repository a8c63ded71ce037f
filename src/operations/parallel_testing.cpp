#include "operations/parallel_testing.h"

#include <memory>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

#include "base/run_state.h"
#include "base/wipe.h"
#include "codec/bit_reader.h"
#include "codec/lz_decoder.h"
#include "console/console.h"
#include "system/memory.h"
#include "system/platform_faults.h"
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

// One block met by walkBlocks: its header and where its data lies.
struct ScannedBlock {
  const HeaderBuffer& header;
  uint64_t header_offset;
  uint64_t data_offset;
  uint32_t data_size;
};

// How a walk over the block headers ended.
enum class BlockWalk {
  AtEnd,       // the last header ended at the archive's end
  Damaged,     // a header did not read, or its data reaches past the end
  Stopped,     // the visitor stopped the walk
  Unreadable,  // no budget for the walk, or the archive did not open
};

// The second reading of an archive's headers, from its first block: calls
// visit(block) for each block whose header reads and whose data lies in the
// file, until visit returns false or the headers end.
template <class Visit>
BlockWalk walkBlocks(const char* file, const ArchiveInfo& info, Visit visit) {
  if (budgetLeft() < kScanBudgetBytes) return BlockWalk::Unreadable;
  ArchiveReader reader;
  if (!reader.open(file)) return BlockWalk::Unreadable;
  // Too large for the stack: the walk's own, on the heap.
  const auto header_block = std::make_unique<HeaderBuffer>();
  HeaderBuffer& header = *header_block;
  reader.seek(info.start);
  while (true) {
    const uint64_t header_offset = reader.position();
    size_t got = 0;
    const HeaderStatus status = readBlockHeader(reader, header, got);
    if (status != HeaderStatus::Ok) {
      return status == HeaderStatus::TooShort && got == 0 ? BlockWalk::AtEnd : BlockWalk::Damaged;
    }
    const uint32_t data_size = blockDataSize(header);
    const uint64_t data_offset = header_offset + header.totalSize();
    if (data_offset + data_size > reader.length()) return BlockWalk::Damaged;
    if (!visit(ScannedBlock{header, header_offset, data_offset, data_size})) return BlockWalk::Stopped;
    reader.seek(data_offset + data_size);
  }
}

// Scans the archive's headers a second time and, when `scan` finds work
// for the threads, opens the archive for them; -1 otherwise. What the scan's
// reads meet is the walk's to report when it meets it: the scan writes a
// result of its own, which is dropped.
template <class Scan>
int openWhenScanned(const char* file, Scan scan) {
  RunResult scan_result;
  bool usable = false;
  {
    const ResultScope scope(scan_result);
    usable = scan();
  }
  platform::FileVersion identity;
  return usable ? platform::openForWorker(file, identity) : -1;
}

}  // namespace

struct ParallelTesting::Job {
  size_t index = 0;  // its place in jobs_
  uint64_t header_offset = 0;
  uint64_t data_offset = 0;
  uint32_t packed_size = 0;
  uint32_t expected_crc = 0;
  bool encrypted = false;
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

// The packed data of a job, read with pread; decrypted with `cipher` when
// there is one, as the walk decrypts it: whole blocks in place, a part of a
// block asked for taken from a whole block read and decrypted (the rest of
// it waits for the next call), a trailing part of a block left as read.
struct JobSource {
  int fd;
  uint64_t offset;
  uint64_t left;
  CipherState* cipher = nullptr;
  uint8_t held[kCipherBlockBytes] = {};
  size_t held_at = 0;
  size_t held_count = 0;
};

size_t readJobPlain(JobSource& s, uint8_t* dest, size_t size) {
  size_t got = 0;
  while (got < size && s.left > 0) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(size - got, s.left));
    const int64_t r = platform::readAt(s.fd, dest + got, want, s.offset);
    if (r <= 0) break;
    s.offset += static_cast<uint64_t>(r);
    s.left -= static_cast<uint64_t>(r);
    got += static_cast<size_t>(r);
  }
  return got;
}

size_t readJobData(void* context, uint8_t* dest, size_t size) {
  JobSource& s = *static_cast<JobSource*>(context);
  if (s.cipher == nullptr) return readJobPlain(s, dest, size);
  size_t got = 0;
  while (got < size && s.held_count > 0) {
    dest[got++] = s.held[s.held_at++];
    --s.held_count;
  }
  const size_t whole = (size - got) & ~(kCipherBlockBytes - 1);
  if (whole > 0) {
    const size_t read = readJobPlain(s, dest + got, whole);
    s.cipher->decrypt(dest + got, read);
    got += read;
    if (read < whole) return got;
  }
  if (got < size) {
    const size_t read = readJobPlain(s, s.held, kCipherBlockBytes);
    s.cipher->decrypt(s.held, read);
    const size_t give = std::min(read, size - got);
    std::memcpy(dest + got, s.held, give);
    got += give;
    s.held_at = give;
    s.held_count = read - give;
  }
  return got;
}

}  // namespace

// Every entry of the archive must be one a worker can take or one the walk
// decodes without the window of the entries before; a solid entry or a part
// of a volume set rules the workers out.
bool ParallelTesting::scan(const char* file, const ArchiveInfo& info, int window_bits) {
  const BlockWalk end = walkBlocks(file, info, [&](const ScannedBlock& block) {
    FileHeader entry;
    if (block.header.blockKind() != kBlockFile || parseFileHeader(block.header, entry) != HeaderStatus::Ok) {
      return true;
    }
    const uint16_t flags = entry.block.block_flags;
    if ((flags & (SOLID | TO_NEXT | FROM_PREV)) != 0) return false;
    const bool eligible = !entry.isDirectory() && entry.method == kMethodLz &&
                          ((flags & ENCRYPTED) == 0 || key_.active()) &&
                          entry.dictionaryExponent() <= window_bits && entry.unpacked_size <= kParallelTestLimit &&
                          entry.packed_size == block.data_size;
    if (eligible) {
      auto job = std::make_shared<Job>();
      job->header_offset = block.header_offset;
      job->expected_crc = entry.data_crc;
      job->encrypted = (flags & ENCRYPTED) != 0;
      job->data_offset = block.data_offset;
      job->packed_size = entry.packed_size;
      job->entry.method = entry.method;
      job->entry.dictionary_exponent = entry.dictionaryExponent();
      job->entry.unpacked_size = entry.unpacked_size;
      job->index = jobs_.size();
      by_offset_[block.header_offset] = jobs_.size();
      jobs_.push_back(job);
      queue_.push_back(job);
    }
    return true;
  });
  // A damaged header ends the workers' share there: the walk meets the rest.
  return end != BlockWalk::Stopped && end != BlockWalk::Unreadable && !queue_.empty();
}

void ParallelTesting::begin(const char* file, const ArchiveInfo& info, int window_bits, int threads, bool keep_bytes,
                            const CipherState& key, const char* password) {
  if (threads < 2 || info.solid || info.volume || !info.own_format || window_bits <= 0 || RunState != 0) return;
  window_bits_ = window_bits;
  keep_bytes_ = keep_bytes;
  // A password that does not fit leaves the encrypted entries to the walk.
  if (key.active() && std::strlen(password) < sizeof(password_)) {
    key_.copyKeyFrom(key);
    std::memcpy(password_, password, std::strlen(password) + 1);
  }
  const uint64_t per_worker = (uint64_t{1} << window_bits) + kWindowSpareBytes + kBitReaderBufferBytes + kPieceBytes +
                              (keep_bytes ? kKeptBytesPerWorker : 0);
  const int workers = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(threads),
                                                          platform::memoryForWorkers() / per_worker));
  if (workers < 1) return;
  fd_ = openWhenScanned(file, [&] { return scan(file, info, window_bits); });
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
  CipherState cipher;  // this worker's chaining value
  cipher.copyKeyFrom(key_);
  for (;;) {
    std::shared_ptr<Job> job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopping_.load() || queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
      if (job->dropped) continue;
      // Kept bytes wait within the budget; one entry alone may exceed it.
      // The entry the walk waits for goes ahead whatever the ones after it
      // hold: only the walk gives bytes back, so waiting for it would never
      // end once later (smaller) entries have filled the budget.
      const uint64_t need = keep_bytes_ ? job->entry.unpacked_size : 0;
      room_.wait(lock, [&] {
        return stopping_.load() || job->dropped || job->index < next_drop_ || reserved_ == 0 ||
               reserved_ + need <= budget_;
      });
      if (stopping_.load()) return;
      if (job->dropped) continue;
      reserved_ += need;
      job->reserved = need;
    }
    decode(core, *job, piece, cipher);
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
void ParallelTesting::decode(LzDecoder& core, Job& job, std::vector<uint8_t>& piece, CipherState& cipher) {
  JobSource source{fd_, job.data_offset, job.packed_size};
  if (job.encrypted) {
    cipher.startEntry();
    source.cipher = &cipher;
  }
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

bool ParallelTesting::take(uint64_t header_offset, uint32_t& crc, bool& ran_out, std::vector<uint8_t>* bytes,
                           const char* password) {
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
  const bool same_key = !job->encrypted || std::strcmp(password, password_) == 0;
  if (done && job->clean && same_key && (bytes != nullptr || !keep_bytes_)) {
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
  key_.wipe();
  wipeBytes(password_, sizeof(password_));
}

}  // namespace zok

namespace zok {

struct SolidPipeline::Entry {
  uint64_t header_offset = 0;
  uint64_t data_offset = 0;
  uint32_t packed_size = 0;
  bool decoded = false;  // a file entry: the walk decodes it (a directory it does not)
  LzEntry entry;
  // Guarded by the mutex.
  struct Piece {
    std::vector<uint8_t> bytes;
    size_t produced = 0;
    size_t charge = 0;  // what it counts against the budget
  };
  std::deque<Piece> pieces;  // decoded, not yet taken
  bool done = false;     // decoded to its end, or stopped
  bool closed = false;   // the walk has taken it: later pieces are dropped
  uint32_t crc = kCrcStart;
  bool ran_out = false;
};

SolidPipeline::SolidPipeline() = default;
SolidPipeline::~SolidPipeline() { end(); }

namespace {

// An entry the decoder thread can take with the walk's result: a directory,
// or a stored or LZ entry whose data lies whole in this file.
bool solidEligible(const FileHeader& entry, uint32_t data_size, int window_bits) {
  if (entry.isDirectory()) return true;
  const uint16_t flags = entry.block.block_flags;
  if ((flags & (ENCRYPTED | TO_NEXT | FROM_PREV)) != 0 || entry.packed_size != data_size) return false;
  // The walk passes over an entry without packed data without decoding it.
  if (entry.unpacked_size != 0 && entry.packed_size == 0) return false;
  if (entry.method == kMethodStore) return true;
  return entry.method == kMethodLz && entry.dictionaryExponent() <= window_bits;
}

}  // namespace

// Every block header must be intact up to the archive's end, and every file
// entry eligible: the decoder has to take each entry the walk decodes.
bool SolidPipeline::scan(const char* file, const ArchiveInfo& info, int window_bits) {
  const BlockWalk end = walkBlocks(file, info, [&](const ScannedBlock& block) {
    if (block.header.blockKind() != kBlockFile) return true;
    FileHeader entry;
    if (parseFileHeader(block.header, entry) != HeaderStatus::Ok || !solidEligible(entry, block.data_size, window_bits)) {
      return false;
    }
    Entry& e = entries_.emplace_back();
    e.header_offset = block.header_offset;
    e.data_offset = block.data_offset;
    e.packed_size = entry.packed_size;
    e.decoded = !entry.isDirectory();
    e.entry.method = entry.method;
    e.entry.dictionary_exponent = entry.dictionaryExponent();
    e.entry.unpacked_size = entry.unpacked_size;
    e.entry.solid = (entry.block.block_flags & SOLID) != 0;
    by_offset_[block.header_offset] = entries_.size() - 1;
    return true;
  });
  return end == BlockWalk::AtEnd && !entries_.empty();
}

void SolidPipeline::begin(const char* file, const ArchiveInfo& info, int window_bits, int threads, size_t piece,
                          bool keep_bytes) {
  if (threads < 2 || !info.solid || info.volume || !info.own_format || window_bits <= 0 || RunState != 0) return;
  // Planned read faults count the walk's own reads.
  if (platform::readFaultsPlanned()) return;
  window_bits_ = window_bits;
  piece_ = piece;
  keep_bytes_ = keep_bytes;
  queue_budget_ = std::max<uint64_t>(kSolidQueueBytes, 2 * uint64_t{piece});
  const uint64_t needed = (uint64_t{1} << window_bits) + kWindowSpareBytes + kBitReaderBufferBytes + piece +
                          kPieceMargin + 1 + queue_budget_;
  if (platform::memoryForWorkers() < needed) return;
  fd_ = openWhenScanned(file, [&] { return scan(file, info, window_bits); });
  if (fd_ < 0) {
    entries_.clear();
    by_offset_.clear();
    return;
  }
  taking_ = 0;
  decoding_ = 0;
  queued_ = 0;
  diverged_ = false;
  stopping_.store(false);
  platform::BreakSignalsBlocked blocked;
  thread_ = std::thread([this] { run(); });
}

void SolidPipeline::run() {
  std::vector<uint8_t> input(kBitReaderBufferBytes);
  std::vector<uint8_t> window((size_t{1} << window_bits_) + kWindowSpareBytes);
  std::vector<uint8_t> buffer(piece_ + kPieceMargin + 1);
  LzDecoder core;
  core.attach(input.data(), window.data(), window_bits_);
  for (size_t index = 0; index < entries_.size(); ++index) {
    if (stopping_.load(std::memory_order_relaxed) || BreakSignal.load(std::memory_order_relaxed) != 0) break;
    if (entries_[index].decoded) decodeEntry(core, index, buffer);
    bool wake = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_[index].done = true;
      decoding_ = index + 1;
      wake = walk_waits_ && aheadEnough();
    }
    if (wake) ready_.notify_all();
  }
}

// The walk's own loop: the same calls of the decoder with the same piece
// sizes and carry, so damaged data gives the same bytes as on one thread.
void SolidPipeline::decodeEntry(LzDecoder& core, size_t index, std::vector<uint8_t>& buffer) {
  Entry& e = entries_[index];
  JobSource source{fd_, e.data_offset, e.packed_size};
  core.startEntry(e.entry, PackedSource{readJobData, &source});  // the scan has checked the dictionary
  const size_t capacity = buffer.size();
  size_t carry = 0;
  while (!stopping_.load(std::memory_order_relaxed) && BreakSignal.load(std::memory_order_relaxed) == 0) {
    const size_t produced = core.decodePiece(buffer.data() + carry, capacity - carry);
    if (produced == 0 && carry == 0) break;
    const size_t held = carry + produced;
    const size_t chunk = std::min(held, piece_);
    if (!handOver(index, buffer.data(), chunk, produced)) break;
    carry = held - chunk;
    if (carry != 0) std::memmove(buffer.data(), buffer.data() + chunk, carry);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  e.crc = core.crc();
  e.ran_out = core.ranOut();
}

bool SolidPipeline::handOver(size_t index, const uint8_t* bytes, size_t size, size_t produced) {
  Entry& e = entries_[index];
  std::unique_lock<std::mutex> lock(mutex_);
  // Kept bytes wait within the budget; one piece alone may exceed it. Once
  // full, the decoder waits until half of it is free, so that it is woken
  // once for many pieces. A test takes the counts only; each piece still
  // counts a little against the budget, so the decoder does not run ahead
  // without end.
  if (!keep_bytes_) size = 0;
  const size_t charge = std::max(size, sizeof(Entry::Piece));
  if (queued_ != 0 && queued_ + charge > queue_budget_) {
    decoder_waits_for_ = charge;
    room_.wait(lock, [&] { return stopping_.load() || index < taking_ || e.closed || decoderMayGoOn(); });
    decoder_waits_for_ = 0;
  }
  if (stopping_.load()) return false;
  if (index < taking_ || e.closed) return true;  // passed over: only the window needed the bytes
  e.pieces.push_back(Entry::Piece{std::vector<uint8_t>(bytes, bytes + size), produced, charge});
  queued_ += charge;
  const bool wake = walk_waits_ && aheadEnough();
  lock.unlock();
  if (wake) ready_.notify_all();
  return true;
}

// A walk that had to wait sleeps until the decoder is some entries or half
// the budget ahead (or through), so that it is woken once for many entries.
bool SolidPipeline::aheadEnough() const {
  const size_t ahead = keep_bytes_ ? 32 : 1024;
  return decoding_ >= std::min(taking_ + ahead, entries_.size()) || queued_ >= queue_budget_ / 2;
}

bool SolidPipeline::decoderMayGoOn() const {
  return decoder_waits_for_ != 0 && (queued_ == 0 || queued_ + decoder_waits_for_ <= queue_budget_ / 2);
}

void SolidPipeline::dropBefore(size_t index) {
  for (size_t i = taking_; i < index; ++i) {
    for (const Entry::Piece& piece : entries_[i].pieces) queued_ -= piece.charge;
    entries_[i].pieces.clear();
  }
}

bool SolidPipeline::open(uint64_t header_offset) {
  if (!active()) return false;
  const auto found = by_offset_.find(header_offset);
  const size_t index = found != by_offset_.end() ? found->second : entries_.size();
  bool passed_data = index == entries_.size() || index < taking_ || (index == taking_ && entries_[index].closed);
  for (size_t i = taking_; !passed_data && i < index; ++i) {
    const Entry& e = entries_[i];
    // An entry before this one whose data the walk had not decoded.
    passed_data = !e.closed && e.decoded && e.entry.unpacked_size != 0;
  }
  bool wake = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (passed_data) {
      diverged_ = true;
      stopping_.store(true);
    } else {
      dropBefore(index);
      taking_ = index;
      // The decoder waits at entry decoding_: it goes on when that was
      // passed over or room was made.
      wake = decoder_waits_for_ != 0 && (decoding_ < taking_ || decoderMayGoOn());
    }
  }
  if (wake) room_.notify_all();
  return !passed_data;
}

bool SolidPipeline::next(std::vector<uint8_t>& bytes, size_t& produced) {
  Entry& e = entries_[taking_];
  for (;;) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Without a piece at hand, the walk waits for the decoder to be ahead.
    bool ready = !e.pieces.empty() || e.done;
    if (!ready) {
      walk_waits_ = true;
      ready = ready_.wait_for(lock, std::chrono::milliseconds(kWaitSliceMs), [this] { return aheadEnough(); }) &&
              (!e.pieces.empty() || e.done);
      walk_waits_ = false;
    }
    if (ready && !e.pieces.empty()) {
      bytes = std::move(e.pieces.front().bytes);
      produced = e.pieces.front().produced;
      queued_ -= e.pieces.front().charge;
      e.pieces.pop_front();
      const bool wake = decoderMayGoOn();
      lock.unlock();
      if (wake) room_.notify_all();
      return true;
    }
    if (ready) return false;
    lock.unlock();
    if (CheckBreak() != 0) return false;
  }
}

void SolidPipeline::close(uint32_t& crc, bool& ran_out) {
  Entry& e = entries_[taking_];
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    e.closed = true;
    crc = e.crc;
    ran_out = e.ran_out;
    for (const Entry::Piece& piece : e.pieces) queued_ -= piece.charge;
    e.pieces.clear();
    wake = decoder_waits_for_ != 0 && (decoding_ == taking_ || decoderMayGoOn());
  }
  if (wake) room_.notify_all();
}

void SolidPipeline::end() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_.store(true);
  }
  room_.notify_all();
  if (thread_.joinable()) thread_.join();
  entries_.clear();
  by_offset_.clear();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace zok

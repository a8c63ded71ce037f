// Testing and extracting a non-solid archive on several threads.
//
// Before the walk, the archive's headers are read once more on a handle of
// its own; every entry that needs nothing of the thread running the command
// (compressed, not solid, not cut across volumes, its dictionary within the
// decoder's window, at most kParallelTestLimit bytes; encrypted only while a
// password is at hand) is decoded by a worker thread, which reads its packed data with pread and
// keeps the CRC (and for an extraction the decoded bytes, within a budget
// per worker). The walk itself runs as on one thread: it prints each line,
// asks each question, opens each file, and at an entry's turn takes the
// worker's result (writing the bytes) instead of decoding the entry
// itself. Any other entry, and one the worker did not find intact, is
// decoded by the walk as it always was, so every line, message, file and
// exit code stays the same.
//
// An encrypted entry is decrypted by its worker with a cipher state of its
// own, keyed like the walk's read key when the workers started (the
// chaining value restarts for every entry, so entries do not depend on each
// other). The walk runs the entry's password step as always, asking what it
// asks, and takes the worker's result only when the password then in force
// is the one the worker used.
//
// Workers are used only when no entry of the archive is solid (a solid one
// would need the window of the entries before) and the archive is not a
// volume set. A solid archive goes through SolidPipeline below instead.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archive/format.h"
#include "archive/reader.h"
#include "base/limits.h"
#include "codec/lz_decoder.h"
#include "crypto/cipher.h"

namespace zok {

// Entries above this size are decoded by the walk.
constexpr uint32_t kParallelTestLimit = 64u << 20;

class ParallelTesting {
 public:
  ParallelTesting() = default;
  ParallelTesting(const ParallelTesting&) = delete;
  ParallelTesting& operator=(const ParallelTesting&) = delete;
  ~ParallelTesting() { end(); }

  // After the archive `file` (described by `info`) was opened for decoding
  // with a window of 2^window_bits bytes: reads its headers and starts the
  // workers when there are at least two threads and the archive qualifies.
  // With `keep_bytes` (extraction) the workers keep the decoded bytes,
  // within a budget per worker, until the walk takes them.
  // `key` and `password` are the walk's read key and its password (empty:
  // encrypted entries are left to the walk).
  void begin(const char* file, const ArchiveInfo& info, int window_bits, int threads, bool keep_bytes,
             const CipherState& key, const char* password);

  // The decoding of the entry whose header stands at `header_offset`, when
  // a worker found it intact (all its bytes, the stored CRC): its CRC,
  // whether its data ran out and, when kept, its bytes into `bytes`; true
  // then. Waits for the worker, polling the break. The work for entries
  // before it, which the walk passed over, is dropped.
  // An encrypted entry is taken only when `password` (the walk's after the
  // entry's password step) is the one its worker used.
  bool take(uint64_t header_offset, uint32_t& crc, bool& ran_out, std::vector<uint8_t>* bytes, const char* password);
  // Whether a worker decodes the entry at `header_offset`.
  bool holds(uint64_t header_offset) const { return active() && by_offset_.count(header_offset) != 0; }

  void end();
  bool active() const { return !threads_.empty(); }

 private:
  struct Job;
  void run();
  void decode(LzDecoder& core, Job& job, std::vector<uint8_t>& piece, CipherState& cipher);
  void release(Job& job);  // under mutex_
  bool scan(const char* file, const ArchiveInfo& info, int window_bits);

  int fd_ = -1;
  int window_bits_ = 0;
  bool keep_bytes_ = false;
  CipherState key_;                     // read by the workers only, once they run
  char password_[kPasswordBuffer] = {};  // the password key_ was made from; wiped at the end
  std::vector<std::shared_ptr<Job>> jobs_;          // in archive order
  std::unordered_map<uint64_t, size_t> by_offset_;  // header offset -> index in jobs_
  size_t next_drop_ = 0;  // jobs before it were passed over or asked for by the walk; guarded by mutex_
  std::mutex mutex_;
  std::condition_variable finished_;  // a job is done
  std::condition_variable room_;      // kept bytes were given back, or stop
  uint64_t budget_ = 0;               // bytes the kept bytes may take together
  uint64_t reserved_ = 0;             // guarded by mutex_
  std::deque<std::shared_ptr<Job>> queue_;
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> threads_;
};

// Testing and extracting a solid archive on two threads. Before the walk,
// the archive's headers are read once more on a handle of its own; when
// every entry is one the decoder can take without the thread running the
// command (stored or LZ, not encrypted, not cut across volumes, its
// dictionary within the window, every header intact), one decoder thread
// decodes all the entries in the archive's order with one window, as the
// walk's own decoder would, and cuts each entry's bytes into the same
// pieces as the walk's loop does (`piece`). Each piece is copied into a
// queue of at most kSolidQueueBytes (or two pieces when a piece is larger),
// so the window bytes the decoder goes on to overwrite are never read by the
// walk. The walk still prints each line, asks each question, opens each
// file and at an entry's turn takes its pieces in order, writing them and
// setting the file's time and attributes; the CRC and the data's end come
// with the entry's last piece. The pieces of entries the walk passes over
// (analyzed, not written) are dropped, their bytes having gone through the
// window all the same. The decoder reads BreakSignal only, and stops at a
// break or when the walk ends.
//
// Should the walk take an entry after passing over one with data that it did
// not have decoded (the decoder's window would then hold bytes the walk's
// one lacks), the pipeline stops, and from there on the walk decodes every
// entry itself.
constexpr uint64_t kSolidQueueBytes = 8u << 20;

class SolidPipeline {
 public:
  SolidPipeline();
  SolidPipeline(const SolidPipeline&) = delete;
  SolidPipeline& operator=(const SolidPipeline&) = delete;
  ~SolidPipeline();

  // After the solid archive `file` (described by `info`) was opened for
  // decoding with a window of 2^window_bits bytes: reads its headers and
  // starts the decoder thread when there are at least two threads and every
  // entry qualifies. `piece` is the byte count the walk writes at a time;
  // without `keep_bytes` (a test) only the counts of the pieces are handed
  // over.
  void begin(const char* file, const ArchiveInfo& info, int window_bits, int threads, size_t piece, bool keep_bytes);

  // Starts taking the entry whose header stands at `header_offset`; false
  // when the walk must decode it itself (then, and after a break, also for
  // every later entry).
  bool open(uint64_t header_offset);
  // Moves the next piece of the entry opened into `bytes`, with the count of
  // bytes the decoder produced for it (the rest was carried from the piece
  // before): false at its end, or once a break was seen (waiting for the
  // decoder, the break is polled).
  bool next(std::vector<uint8_t>& bytes, size_t& produced);
  // The CRC of the entry opened and whether its data ran out, once its last
  // piece was taken (after a break: what the decoder had).
  void close(uint32_t& crc, bool& ran_out);

  void end();
  bool active() const { return thread_.joinable() && !diverged_; }

 private:
  struct Entry;
  bool scan(const char* file, const ArchiveInfo& info, int window_bits);
  void run();
  void decodeEntry(LzDecoder& core, size_t index, std::vector<uint8_t>& buffer);
  // Hands one piece over (waiting for room); false when the pipeline stops.
  bool handOver(size_t index, const uint8_t* bytes, size_t size, size_t produced);
  void dropBefore(size_t index);  // under mutex_
  // Under mutex_: whether the decoder waits and there is room for it now;
  // whether the decoder has gone far enough ahead for a waiting walk.
  bool decoderMayGoOn() const;
  bool aheadEnough() const;

  int fd_ = -1;
  int window_bits_ = 0;
  size_t piece_ = 0;
  bool keep_bytes_ = false;
  uint64_t queue_budget_ = 0;
  std::vector<Entry> entries_;                      // in archive order
  std::unordered_map<uint64_t, size_t> by_offset_;  // header offset -> index in entries_
  size_t taking_ = 0;         // the entry the walk takes (or took last); earlier ones are dropped
  bool diverged_ = false;     // the walk's window would differ: it decodes by itself
  std::mutex mutex_;
  std::condition_variable ready_;  // a piece was queued or an entry is done
  std::condition_variable room_;   // queued bytes were taken or dropped, or stop
  // Guarded by mutex_: the bytes queued, and who waits (so that the other
  // side wakes it only then; the decoder waits for half the budget free).
  uint64_t queued_ = 0;
  uint64_t decoder_waits_for_ = 0;  // the size of the piece it holds, 0 when not waiting
  bool walk_waits_ = false;
  size_t decoding_ = 0;             // the entry the decoder is at (entries_.size() once through)
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace zok

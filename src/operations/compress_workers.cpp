#include "operations/compress_workers.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "archive/format.h"
#include "base/crc32.h"
#include "base/run_state.h"
#include "options/settings.h"
#include "system/platform_threads.h"

namespace zok {

int threadsForRun() {
  const int threads = settings.Threads > 0 ? settings.Threads : platform::processorCount();
  return std::clamp<int>(threads, kMinThreads, kMaxThreads);
}

CompressJob::~CompressJob() {
  if (fd >= 0) ::close(fd);
}

namespace {

// Where a worker's compressor puts its output: the job's buffer, with the
// size and CRC register of every write. Whether a file that did not shrink
// is stored again is decided when the job's turn comes, by the calling
// thread, so the compressor is told never to do it here.
class CaptureOutput final : public CompressorOutput {
 public:
  CompressJob* job = nullptr;
  const CompressorState* compressor = nullptr;

  void writeData(uint8_t* bytes, uint32_t size) override {
    job->packed.insert(job->packed.end(), bytes, bytes + size);
    job->pieces.push_back({size, compressor->data_crc});
  }
  EntryFacts entryFacts() override {
    EntryFacts facts;
    facts.repacking = true;  // keeps the packed data as it is
    return facts;
  }
  void storeAgain() override {}
};

}  // namespace

struct CompressWorkers::Worker {
  CompressWorkers* owner = nullptr;
  CompressorState compressor;
  CaptureOutput output;
  std::vector<uint8_t> buffer;  // a chunk and the readable tail behind it
  CompressJob* job = nullptr;   // the job being compressed (this thread only)

  ~Worker() { compressor.release(); }

  // The compressor's break poll: the break signal, the pool's stop and the
  // job's cancellation; nothing else of the run.
  static int32_t poll(const void* context) {
    const Worker& w = *static_cast<const Worker*>(context);
    if (w.owner->pool_.stopRequested()) return StateBreak;
    if (w.job != nullptr && w.job->cancelled.load(std::memory_order_relaxed)) return StateBreak;
    return 0;
  }
};

CompressWorkers::CompressWorkers() = default;
CompressWorkers::~CompressWorkers() { stop(); }

int CompressWorkers::start(int threads, const CompressorConfig& config, size_t chunk_bytes) {
  chunk_bytes_ = chunk_bytes;
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < threads; ++i) {
    auto worker = std::make_unique<Worker>();
    worker->owner = this;
    CompressorConfig own = config;
    own.solid = false;
    own.poll_break = &Worker::poll;
    own.run_state = &Worker::poll;
    own.poll_context = worker.get();
    if (worker->compressor.setUp(own) != CompressorStatus::Ok || worker->compressor.activeLevel() == 0) {
      break;  // memory ran out: the workers set up so far run
    }
    worker->output.compressor = &worker->compressor;
    worker->compressor.setOutput(&worker->output);
    worker->buffer.assign(chunk_bytes + kChunkReadableTail, 0);
    workers.push_back(std::move(worker));
  }
  return pool_.start(std::move(workers), [this](Worker& w, CompressJob& job) { compress(w, job); });
}

void CompressWorkers::submit(const std::shared_ptr<CompressJob>& job) { pool_.submit(job); }

bool CompressWorkers::waitFor(const CompressJob& job, int timeout_ms) { return pool_.waitFor(job, timeout_ms); }

void CompressWorkers::stop() { pool_.stop(); }

// As the adding path compresses a file on the calling thread: the same
// chunks, the same compressor calls, the band row it would have.
void CompressWorkers::compress(Worker& worker, CompressJob& job) {
  worker.job = &job;
  worker.output.job = &job;
  CompressorState& c = worker.compressor;
  job.outcome = CompressJob::Outcome::Packed;
  try {
    job.packed.reserve(static_cast<size_t>(job.size / 2) + 64);
    c.setBandRow(job.band_row);
    c.data_crc = kCrcStart;
    c.startFile(kMethodLz);
    uint8_t* buffer = worker.buffer.data();
    while (job.bytes_read < job.size && Worker::poll(&worker) == 0) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk_bytes_, job.size - job.bytes_read));
      const int64_t got = platform::readAt(job.fd, buffer, want, job.bytes_read);
      if (got < 0) {
        job.outcome = CompressJob::Outcome::ReadFailed;
        break;
      }
      if (got == 0) break;
      c.writeChunk(buffer, static_cast<size_t>(got));
      job.bytes_read += static_cast<uint64_t>(got);
    }
    c.endFile();
  } catch (const std::bad_alloc&) {
    // The packed data did not fit in memory: the calling thread compresses
    // this file itself. The compressor's tables stay as they were.
    job.outcome = CompressJob::Outcome::NoMemory;
    job.packed = {};
    job.pieces = {};
  }
  if (job.outcome == CompressJob::Outcome::Packed && Worker::poll(&worker) != 0) {
    job.outcome = CompressJob::Outcome::Stopped;
  }
  job.crc = c.data_crc;
  job.end_band_row = c.bandRow();
  worker.job = nullptr;
  worker.output.job = nullptr;
}

}  // namespace zok

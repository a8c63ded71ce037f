// The one pool of worker threads of the operations: a queue of jobs that
// the threads take first in, first out, each with a worker state of its own
// (its compressor, its tables), and a done flag per job that the calling
// thread waits on. The calling thread hands jobs over in the order it wants
// their results and waits for them in that order, so everything the user
// sees stays in that order whatever the number of threads.
//
// A job type has a `bool done` member, which the pool sets (under its
// mutex) once the work on the job returned; the job's other results are the
// work's business and are visible to whoever saw `done`.
//
// With no worker threads, submit runs each job at once on the calling
// thread with a worker state of its own (made by the factory given to
// start), so a one-thread run goes through the same work.
//
// The threads poll nothing of the run themselves: the work asks
// stopRequested() (the break signal or stop) at its own polls.
//
// Calling order: start -> { submit -> waitFor }* -> stop (the destructor
// stops as well).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "base/run_state.h"
#include "system/platform_threads.h"

namespace zok {

template <typename Job, typename Worker>
class WorkerPool {
 public:
  using Work = std::function<void(Worker&, Job&)>;
  using MakeWorker = std::function<std::unique_ptr<Worker>()>;

  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() { stop(); }

  // One thread per worker of `workers`; `work` runs a job on a worker.
  // With no workers, submit runs jobs on the calling thread with a worker
  // that `make_inline` makes when the first job comes (none: submit with no
  // workers only queues). Returns the number of threads.
  int start(std::vector<std::unique_ptr<Worker>> workers, Work work, MakeWorker make_inline = nullptr) {
    stopping_.store(false);
    work_ = std::move(work);
    make_inline_ = std::move(make_inline);
    workers_ = std::move(workers);
    // The break signals keep going to the calling thread.
    platform::BreakSignalsBlocked blocked;
    for (auto& worker : workers_) threads_.emplace_back([this, w = worker.get()] { run(*w); });
    return count();
  }

  // Queues `job` behind the others, or runs it now when there are no threads.
  void submit(const std::shared_ptr<Job>& job) {
    if (threads_.empty() && make_inline_) {
      if (inline_ == nullptr) inline_ = make_inline_();
      finish(*inline_, *job);
      return;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(job);
    }
    wake_.notify_one();
  }

  // Waits up to `timeout_ms` for `job`; true when it is done.
  bool waitFor(const Job& job, int timeout_ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return finished_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&job] { return job.done; });
  }

  // True when `job` is done; never waits.
  bool isDone(const Job& job) {
    std::lock_guard<std::mutex> lock(mutex_);
    return job.done;
  }

  // True once a break was signalled or stop began: the work ends early.
  bool stopRequested() const {
    return BreakSignal.load(std::memory_order_relaxed) != 0 || stopping_.load(std::memory_order_relaxed);
  }

  // Stops the work at its next poll, drops the queued jobs (never done),
  // joins the threads and frees the workers. Idempotent.
  void stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_.store(true);
      queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    workers_.clear();
    inline_.reset();
  }

  int count() const { return static_cast<int>(threads_.size()); }

 private:
  void finish(Worker& worker, Job& job) {
    work_(worker, job);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      job.done = true;
    }
    finished_.notify_all();
  }

  void run(Worker& worker) {
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_.load() || !queue_.empty(); });
        if (stopping_.load()) return;
        job = std::move(queue_.front());
        queue_.pop_front();
      }
      finish(worker, *job);
    }
  }

  Work work_;
  MakeWorker make_inline_;
  std::mutex mutex_;
  std::condition_variable wake_;      // a job was queued, or stop
  std::condition_variable finished_;  // a job is done
  std::deque<std::shared_ptr<Job>> queue_;
  std::atomic<bool> stopping_{false};
  std::vector<std::unique_ptr<Worker>> workers_;
  std::unique_ptr<Worker> inline_;
  std::vector<std::thread> threads_;
};

}  // namespace zok

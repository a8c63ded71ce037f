// The worker pool: every job submitted is worked on exactly once, by a
// worker thread or (with none) at once on the calling thread; stop ends
// the work that polls for it, drops the queued jobs and joins.
#include "operations/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/run_state.h"

namespace zok {
namespace {

struct Job {
  int value = 0;
  int square = 0;
  std::atomic<int> runs{0};
  std::thread::id thread;
  bool done = false;
};

struct Worker {
  int jobs = 0;  // worked on by this worker
};

using Pool = WorkerPool<Job, Worker>;

std::vector<std::unique_ptr<Worker>> workers(int count) {
  std::vector<std::unique_ptr<Worker>> made;
  for (int i = 0; i < count; ++i) made.push_back(std::make_unique<Worker>());
  return made;
}

TEST(WorkerPool, EveryJobIsWorkedOnOnceWhateverTheNumberOfThreads) {
  for (const int threads : {0, 1, 4}) {
    SCOPED_TRACE(threads);
    Pool pool;
    EXPECT_EQ(pool.start(
                  workers(threads),
                  [](Worker& w, Job& job) {
                    ++w.jobs;
                    job.runs.fetch_add(1);
                    job.square = job.value * job.value;
                    job.thread = std::this_thread::get_id();
                  },
                  [] { return std::make_unique<Worker>(); }),
              threads);
    std::vector<std::shared_ptr<Job>> jobs;
    for (int i = 0; i < 200; ++i) {
      auto job = std::make_shared<Job>();
      job->value = i;
      jobs.push_back(job);
      pool.submit(job);
      // With no thread the job is done by the time submit returns, here.
      if (threads == 0) {
        EXPECT_TRUE(pool.isDone(*job));
        EXPECT_EQ(job->thread, std::this_thread::get_id());
      }
    }
    for (const auto& job : jobs) {
      while (!pool.waitFor(*job, 1000)) {
      }
      EXPECT_EQ(job->runs.load(), 1);
      EXPECT_EQ(job->square, job->value * job->value);
      if (threads > 0) {
        EXPECT_NE(job->thread, std::this_thread::get_id());
      }
    }
    pool.stop();
  }
}

// A job that runs until the pool is told to stop, or a break comes, holds
// the only worker; on stop the job queued behind it is dropped, never done.
TEST(WorkerPool, StopOrABreakEndsTheWorkThatPollsAndStopDropsTheQueue) {
  for (const bool by_break : {false, true}) {
    SCOPED_TRACE(by_break ? "a break" : "stop");
    Pool pool;
    std::atomic<bool> started{false};
    pool.start(workers(1), [&pool, &started](Worker&, Job& job) {
      job.runs.fetch_add(1);
      started.store(true);
      while (!pool.stopRequested()) std::this_thread::yield();
    });
    auto blocking = std::make_shared<Job>();
    pool.submit(blocking);
    while (!started.load()) std::this_thread::yield();
    EXPECT_FALSE(pool.waitFor(*blocking, 20));
    if (by_break) {
      BreakSignal.store(1);
      EXPECT_TRUE(pool.waitFor(*blocking, 10000));
      BreakSignal.store(0);
      pool.stop();
      continue;
    }
    auto queued = std::make_shared<Job>();
    pool.submit(queued);
    pool.stop();
    EXPECT_EQ(blocking->runs.load(), 1);
    EXPECT_EQ(queued->runs.load(), 0);
    EXPECT_FALSE(pool.isDone(*queued));
    EXPECT_EQ(pool.count(), 0);
  }
}

}  // namespace
}  // namespace zok

// Worker pools: N jobs at once, the rest wait in order; a throwing job ends only itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/worker_pool.hpp"

using namespace tavrin;
using namespace std::chrono_literals;

namespace {
template <class Pred>
bool wait_for(Pred p, std::chrono::milliseconds limit = 5000ms) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!p()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}
}  // namespace

TEST(WorkerPool, ThreeWorkersRunThreeOfSevenJobsAtOnce) {
  auto queue = std::make_shared<JobQueue>();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> running{0}, peak{0}, done{0};
  WorkerPool pool("TelnetJobs", queue, 3, [&](Job&) {
    int now = ++running;
    int p = peak.load();
    while (now > p && !peak.compare_exchange_weak(p, now)) {
    }
    {
      std::unique_lock l(m);
      cv.wait(l, [&] { return release; });
    }
    --running;
    ++done;
  });
  for (int i = 0; i < 7; ++i) queue->put(make_job(make_unit()));
  ASSERT_TRUE(wait_for([&] { return running.load() == 3; }));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(running.load(), 3);
  EXPECT_EQ(queue->size(), 4u);
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(wait_for([&] { return done.load() == 7; }));
  EXPECT_EQ(peak.load(), 3);
}

TEST(WorkerPool, ThrowingJobLeavesTheWorkerRunning) {
  auto queue = std::make_shared<JobQueue>();
  std::atomic<int> finished{0};
  WorkerPool pool("VAvoreziJobs", queue, 1, [&](Job& job) {
    if (job.unit->ip_address() == "bad") throw std::runtime_error("device said no");
    if (job.unit->ip_address() == "worse") throw 42;
    ++finished;
  });
  for (const char* ip : {"bad", "ok", "worse", "ok"}) {
    UnitFields f;
    f.ip_address = ip;
    queue->put(make_job(make_unit(f)));
  }
  ASSERT_TRUE(wait_for([&] { return finished.load() == 2; }));
}

TEST(WorkerPool, StoppingLetsRunningJobsEndLeavesQueuedOnesAndJoinsEveryWorker) {
  auto queue = std::make_shared<JobQueue>();
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> running{0}, done{0};
  // Held by the workers' copy of the job function: once every worker has returned and let go
  // of it, this is the only owner left.
  auto held_by_workers = std::make_shared<int>(0);
  WorkerPool pool("TelnetJobs", queue, 2, [&, held_by_workers](Job&) {
    ++running;
    std::unique_lock l(m);
    cv.wait(l, [&] { return release; });
    ++done;
  });
  for (int i = 0; i < 5; ++i) queue->put(make_job(make_unit()));
  ASSERT_TRUE(wait_for([&] { return running.load() == 2; }));
  pool.request_stop();
  {
    std::lock_guard l(m);
    release = true;
  }
  cv.notify_all();
  pool.stop();
  EXPECT_EQ(done.load(), 2);
  EXPECT_EQ(queue->size(), 3u);
  EXPECT_EQ(held_by_workers.use_count(), 1);
  pool.stop();  // a second stop finds nothing left to do
}

TEST(BlockingQueue, FifoAcrossThreadsAndTakeAll) {
  BlockingQueue<int> q;
  std::vector<int> got;
  std::jthread consumer([&] {
    for (int i = 0; i < 1000; ++i) got.push_back(*q.take());
  });
  for (int i = 0; i < 1000; ++i) q.put(i);
  consumer.join();
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(got[static_cast<size_t>(i)], i);
  q.put(1);
  q.put(2);
  EXPECT_EQ(q.take_all(), (std::vector<int>{1, 2}));
  std::stop_source stop;
  std::jthread waiter([&] { EXPECT_FALSE(q.take(stop.get_token()).has_value()); });
  stop.request_stop();
  q.wake_all();
}

// Stopping ends every idle worker, however close the stop comes to the workers starting to
// wait. (Under Wine the stop used to join, most often within a few hundred rounds, a worker
// that never ended: its wake-up had been lost in the standard library's stop callback.)
TEST(WorkerPool, StopRightAfterStartEndsEveryTime) {
  for (int round = 0; round < 1000; ++round) {
    auto queue = std::make_shared<JobQueue>();
    WorkerPool pool("TelnetJobs", queue, 4, [](Job&) {});
    if (round % 2) queue->put(make_job(make_unit()));
    pool.stop();
  }
}

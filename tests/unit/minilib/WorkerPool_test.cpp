/*
 * Tests the process-wide WorkerPool singleton: its first start size, task order on one thread, the
 * limit on tasks running at once, what Stop keeps and discards, and how posted Callback copies
 * share one binder. All tests use the same instance, so each later test first calls RestartWith to
 * get a known thread count.
 */
#include "minilib/WorkerPool.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using minilib::Callback;
using minilib::WorkerPool;
using namespace std::chrono_literals;

// Runs on the pool's only worker after everything posted before it.
void Drain(WorkerPool& pool) {
  // Held by shared_ptr so the posted task still owns the promise if the wait below times out and
  // this frame is gone.
  auto done = std::make_shared<std::promise<void>>();
  std::future<void> finished = done->get_future();
  pool.Post(Callback<void()>([done] { done->set_value(); }));
  // With one worker, a ready future means every task posted earlier has already run.
  ASSERT_EQ(finished.wait_for(30s), std::future_status::ready);
}

// Stop comes first because Start on a running pool leaves its thread count unchanged.
void RestartWith(size_t threads) {
  WorkerPool::Instance().Stop();
  WorkerPool::Instance().Start(threads);
}

// Declared first: the first Instance() call of this binary creates the pool.
TEST(WorkerPool, StartsOneThreadPerLogicalProcessor) {
  WorkerPool& pool = WorkerPool::Instance();
  EXPECT_TRUE(pool.IsRunning());
  EXPECT_EQ(pool.ThreadCount(), static_cast<size_t>(::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS)));
  EXPECT_EQ(&pool, &WorkerPool::Instance());
}

TEST(WorkerPool, OneThreadRunsTasksInPostingOrder) {
  RestartWith(1);
  WorkerPool& pool = WorkerPool::Instance();
  std::vector<int> order;
  // order is read only after Drain, which runs after all 50 tasks on the single worker.
  for (int i = 0; i < 50; ++i) pool.Post(Callback<void()>([&order, i] { order.push_back(i); }));
  Drain(pool);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(WorkerPool, RunsEveryTaskAtMostThreadCountAtATime) {
  RestartWith(2);
  WorkerPool& pool = WorkerPool::Instance();
  // Owned by the tasks too: the last one still holds the lock when the test wakes, and must not
  // unlock a mutex the test has already destroyed.
  struct Tally {
    std::mutex mutex;
    int running = 0, peak = 0, finished = 0;
    std::promise<void> all;
  };
  auto tally = std::make_shared<Tally>();
  std::future<void> all = tally->all.get_future();
  for (int i = 0; i < 12; ++i) {
    pool.Post(Callback<void()>([tally] {
      {
        std::lock_guard<std::mutex> lock(tally->mutex);
        tally->peak = std::max(tally->peak, ++tally->running);
      }
      // The sleep makes tasks overlap, so a pool running more than two at once would push peak
      // above 2.
      std::this_thread::sleep_for(20ms);
      std::lock_guard<std::mutex> lock(tally->mutex);
      --tally->running;
      if (++tally->finished == 12) tally->all.set_value();
    }));
  }
  ASSERT_EQ(all.wait_for(30s), std::future_status::ready);
  std::lock_guard<std::mutex> lock(tally->mutex);
  EXPECT_EQ(tally->finished, 12);
  EXPECT_LE(tally->peak, 2);
}

TEST(WorkerPool, StopWaitsForTheRunningTaskAndDiscardsQueuedOnes) {
  RestartWith(1);
  WorkerPool& pool = WorkerPool::Instance();
  std::promise<void> started, release;
  std::shared_future<void> released = release.get_future().share();
  int queuedRuns = 0;
  bool blockerFinished = false;
  // The shared_future is captured by copy, so the task can wait on it while the test keeps the
  // promise.
  pool.Post(Callback<void()>([&started, released, &blockerFinished] {
    started.set_value();
    released.wait();
    blockerFinished = true;
  }));
  for (int i = 0; i < 5; ++i) pool.Post(Callback<void()>([&queuedRuns] { ++queuedRuns; }));
  started.get_future().wait();

  // Stop is called on another thread because it blocks until the running task returns.
  std::future<void> stopping = std::async(std::launch::async, [&pool] { pool.Stop(); });
  EXPECT_EQ(stopping.wait_for(300ms), std::future_status::timeout);  // still joining the blocker
  release.set_value();
  ASSERT_EQ(stopping.wait_for(30s), std::future_status::ready);

  EXPECT_TRUE(blockerFinished);
  EXPECT_EQ(queuedRuns, 0);
  EXPECT_FALSE(pool.IsRunning());
  EXPECT_EQ(pool.ThreadCount(), 0u);
  // The five tasks queued behind the blocker stay queued rather than being run or dropped.
  EXPECT_EQ(pool.QueuedCount(), 5u);

  // Posting after the stop queues without running; stopping again changes nothing.
  pool.Post(Callback<void()>([&queuedRuns] { queuedRuns += 100; }));
  pool.Stop();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(queuedRuns, 0);
  EXPECT_EQ(pool.QueuedCount(), 6u);

  // Starting again runs what stayed queued, in order.
  pool.Start(1);
  EXPECT_EQ(pool.ThreadCount(), 1u);
  pool.Start(4);  // already running: no change
  EXPECT_EQ(pool.ThreadCount(), 1u);
  Drain(pool);
  // 5 from the earlier queued tasks plus 100 from the one posted after the stop.
  EXPECT_EQ(queuedRuns, 105);
  EXPECT_EQ(pool.QueuedCount(), 0u);
}

TEST(WorkerPool, CopiesPostedFromEachRunTheCallableAndShareOneBinder) {
  RestartWith(2);
  WorkerPool& pool = WorkerPool::Instance();
  const long binders = minilib::BinderBase::LiveCount();
  auto token = std::make_shared<int>(0);
  std::atomic<int> runs{0};
  std::promise<void> all;
  {
    Callback<void()> original([token, &runs, &all] {
      if (++runs == 3) all.set_value();
    });
    Callback<void()> copy1 = original, copy2 = original, copy3 = original;
    // Copying a Callback adds no binder: four handles share one, so the count rises by exactly 1.
    EXPECT_EQ(minilib::BinderBase::LiveCount(), binders + 1);
    pool.Post(copy1);
    pool.Post(copy2);
    pool.Post(copy3);
  }
  ASSERT_EQ(all.get_future().wait_for(30s), std::future_status::ready);
  pool.Stop();  // joined workers have released their task copies
  EXPECT_EQ(runs.load(), 3);
  // A use_count of 1 shows that every copy of the lambda holding token has been destroyed.
  EXPECT_EQ(token.use_count(), 1);
  EXPECT_EQ(minilib::BinderBase::LiveCount(), binders);
}

}  // namespace

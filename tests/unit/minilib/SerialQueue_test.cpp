#include "minilib/SerialQueue.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using minilib::Callback;
using minilib::SerialQueue;
using namespace std::chrono_literals;

// A callback that holds the queue's thread until the test lets it go.
struct Gate {
  std::promise<void> entered;
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();

  Callback<void()> Hold() {
    return Callback<void()>([this] {
      entered.set_value();
      opened.wait();
    });
  }
};

TEST(SerialQueue, RunsEveryCallbackInPostingOrderOnOneOtherThread) {
  SerialQueue queue;
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 50; ++i) {
    EXPECT_TRUE(queue.Post(Callback<void()>([&, i] {
      std::lock_guard<std::mutex> lock(mutex);
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
    })));
  }
  ASSERT_TRUE(queue.Drain(30s));
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
  for (const auto& id : threads) {
    EXPECT_EQ(id, threads[0]);
    EXPECT_NE(id, std::this_thread::get_id());
  }
}

TEST(SerialQueue, PostNeverWaitsForTheWorkAndDrainIsBounded) {
  SerialQueue queue;
  Gate gate;
  bool ranAfter = false;
  queue.Post(gate.Hold());
  ASSERT_EQ(gate.entered.get_future().wait_for(30s), std::future_status::ready);
  // The thread is busy for as long as the test wants: posting still returns, draining gives up.
  EXPECT_TRUE(queue.Post(Callback<void()>([&] { ranAfter = true; })));
  EXPECT_EQ(queue.Pending(), 1u);
  EXPECT_FALSE(queue.Drain(50ms));
  gate.open.set_value();
  EXPECT_TRUE(queue.Drain(30s));
  EXPECT_TRUE(ranAfter);
  EXPECT_TRUE(queue.Drain(0ms));  // nothing left: no wait at all
}

TEST(SerialQueue, StopDropsWhatIsQueuedWaitsForTheRunningOneAndRefusesMore) {
  SerialQueue queue;
  Gate gate;
  bool finished = false;
  bool dropped = true;
  queue.Post(Callback<void()>([&] {
    gate.entered.set_value();
    gate.opened.wait();
    finished = true;
  }));
  queue.Post(Callback<void()>([&] { dropped = false; }));
  ASSERT_EQ(gate.entered.get_future().wait_for(30s), std::future_status::ready);
  // The running callback is let go once Stop has emptied the queue (nothing else empties it while
  // the thread is held).
  std::thread opener([&] {
    while (queue.Pending() != 0) std::this_thread::yield();
    gate.open.set_value();
  });
  queue.Stop();
  EXPECT_TRUE(finished);  // Stop returned only after the running callback
  EXPECT_TRUE(dropped);
  opener.join();
  EXPECT_FALSE(queue.Post(Callback<void()>([&] { dropped = false; })));
  EXPECT_EQ(queue.Pending(), 0u);
  queue.Stop();  // twice is harmless
  EXPECT_TRUE(dropped);
}

TEST(SerialQueue, AQueueNeverPostedToStartsNoThreadAndStopsAtOnce) {
  SerialQueue queue;
  EXPECT_TRUE(queue.Drain(0ms));
  queue.Stop();
}

TEST(SerialQueue, AQueueStoppedFromItsOwnCallbackMayBeGoneBeforeThatCallbackReturns) {
  alignas(SerialQueue) unsigned char storage[sizeof(SerialQueue)];
  auto* queue = new (storage) SerialQueue;
  Gate gate;
  HANDLE thread = nullptr;
  queue->Post(Callback<void()>([&] {
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &thread, SYNCHRONIZE,
                      FALSE, 0);
    queue->Stop();
    gate.entered.set_value();
    gate.opened.wait();
  }));
  ASSERT_EQ(gate.entered.get_future().wait_for(30s), std::future_status::ready);
  queue->~SerialQueue();
  std::memset(storage, 0x11, sizeof storage);  // as a block used again would look
  gate.open.set_value();
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(::WaitForSingleObject(thread, 30000), WAIT_OBJECT_0);
  ::CloseHandle(thread);
}

}  // namespace

/*
 * Checks http::RunStoppable, which runs a call on another thread and reports its end as a CallEnd:
 * Done, Failed with an error, or Stopped. What the call throws becomes Failed:
 * ERROR_NOT_ENOUGH_MEMORY for std::bad_alloc, ERROR_INTERNAL_ERROR otherwise. A thread that cannot
 * start fails the run without running the call. After a stop, the abandoned call stays counted by
 * WaitForStoppedCalls until it ends. UnfinishedResult turns such an end into a failed HttpResult.
 */
#include "http/StoppableCall.h"

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "FailingThreads.h"

namespace {

using namespace std::chrono_literals;

TEST(RunStoppable, WhatTheCallRaisesBecomesAFailedCallNotTheEndOfTheProcess) {
  struct Case {
    const char* name;
    std::function<void()> body;
    http::CallEnd::How how;
    uint32_t error;
  } cases[] = {
      {"returns", [] {}, http::CallEnd::Done, 0},
      {"out of memory", [] { throw std::bad_alloc(); }, http::CallEnd::Failed, ERROR_NOT_ENOUGH_MEMORY},
      {"no thread to be had",
       [] { throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)); },
       http::CallEnd::Failed, ERROR_INTERNAL_ERROR},
      {"anything else", [] { throw 42; }, http::CallEnd::Failed, ERROR_INTERNAL_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DownloadStop stop;
    std::thread::id ranOn;
    const http::CallEnd end = http::RunStoppable(stop, [&](DownloadStop&) {
      ranOn = std::this_thread::get_id();
      c.body();
    });
    EXPECT_EQ(end.how, c.how);
    EXPECT_EQ(end.error, c.error);
    // The body must run on a thread other than the test's.
    EXPECT_NE(ranOn, std::this_thread::get_id());
    if (c.how == http::CallEnd::Failed) {
      const HttpResult result = http::UnfinishedResult(end);
      EXPECT_TRUE(!result.ok && result.error == c.error);
    }
  }
}

// Without a thread the call does not run: the request fails at once, and no call is left counted
// (the process's exit would wait its whole bound for it).
TEST(RunStoppable, WithoutAThreadTheRequestFailsAndNothingIsLeftToWaitFor) {
  // Here the thread start itself throws, so a std::system_error maps to ERROR_NO_SYSTEM_RESOURCES,
  // unlike the same exception thrown by the body.
  struct Case {
    failingthreads::Fault fault;
    uint32_t error;
  } cases[] = {
      {failingthreads::Fault::NoMemory, ERROR_NOT_ENOUGH_MEMORY},
      {failingthreads::Fault::NoThread, ERROR_NO_SYSTEM_RESOURCES},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    DownloadStop stop;
    bool ran = false;
    http::CallEnd end;
    {
      // With zero good starts the first start throws; the scope restores the starter before the
      // checks.
      failingthreads::Scope noThreads(0, c.fault);
      end = http::RunStoppable(stop, [&](DownloadStop&) { ran = true; });
    }
    EXPECT_EQ(end.how, http::CallEnd::Failed);
    EXPECT_EQ(end.error, c.error);
    EXPECT_FALSE(ran);
    // A zero wait passes only when no call is counted.
    EXPECT_TRUE(http::WaitForStoppedCalls(0));
  }
}

TEST(RunStoppable, AStopReturnsAtOnceAndTheCallIsCountedUntilItHasEnded) {
  DownloadStop stop;
  std::promise<void> entered;
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::promise<bool> ownStopSeen;
  // The stopper waits until the body has entered, so the stop lands while the body runs.
  std::thread stopper([&] {
    entered.get_future().wait();
    stop.Request();
  });
  // The future is held by value because the body goes on running after RunStoppable has returned.
  const http::CallEnd end = http::RunStoppable(stop, [&, opened](DownloadStop& own) {
    entered.set_value();
    opened.wait();
    ownStopSeen.set_value(own.requested());
  });
  stopper.join();
  EXPECT_EQ(end.how, http::CallEnd::Stopped);
  const HttpResult result = http::UnfinishedResult(end);
  EXPECT_EQ(result.error, static_cast<uint32_t>(ERROR_WINHTTP_OPERATION_CANCELLED));
  EXPECT_FALSE(result.ok);

  // The call left behind still runs, holding whatever it uses: the wait says so until it has ended.
  EXPECT_FALSE(http::WaitForStoppedCalls(50));
  open.set_value();
  EXPECT_TRUE(http::WaitForStoppedCalls(30000));
  EXPECT_TRUE(ownStopSeen.get_future().get());  // its own stop was requested too

  // A stop requested before the call does not start it.
  bool ran = false;
  EXPECT_EQ(http::RunStoppable(stop, [&](DownloadStop&) { ran = true; }).how, http::CallEnd::Stopped);
  EXPECT_FALSE(ran);
}

}  // namespace

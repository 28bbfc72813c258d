/*
 * Makes every engine thread through one starter that a test can swap, and turns what a failed
 * start raised into a platform error.
 */
#include "http/ThreadStart.h"

#include <windows.h>

#include <atomic>
#include <new>
#include <utility>

namespace http {
namespace {

std::atomic<ThreadStarter> g_starter{nullptr};

}  // namespace

std::thread StartThread(std::function<void()> body) {
  // The starter is loaded once, so a swap made meanwhile is either used whole or not at all.
  if (const ThreadStarter starter = g_starter.load()) return starter(std::move(body));
  return std::thread(std::move(body));
}

ThreadStarter SetThreadStarter(ThreadStarter starter) { return g_starter.exchange(starter); }

unsigned long ThreadStartError() noexcept {
  try {
    // Rethrows the exception being handled; with none, std::terminate runs.
    throw;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (...) {
    return ERROR_NO_SYSTEM_RESOURCES;
  }
}

}  // namespace http

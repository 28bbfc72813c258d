// How the request engine makes its threads, in one place, so that a test can make it fail as an
// exhausted machine would (no memory for the thread's state, no thread to be had).
#pragma once

#include <functional>
#include <thread>

namespace http {

// A thread running `body`. Raises what std::thread raises when none can be made: std::system_error
// or std::bad_alloc.
std::thread StartThread(std::function<void()> body);

// Tests only: makes StartThread call `starter` instead (null: threads are made as usual). Returns
// the starter it replaces.
using ThreadStarter = std::thread (*)(std::function<void()> body);
ThreadStarter SetThreadStarter(ThreadStarter starter);

// The platform error a failed start stands for: ERROR_NOT_ENOUGH_MEMORY or ERROR_NO_SYSTEM_RESOURCES.
// Call only inside a catch block.
unsigned long ThreadStartError() noexcept;

}  // namespace http

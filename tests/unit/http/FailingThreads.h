// Thread starts of the request engine that fail, as on an exhausted machine: after a number of
// good starts, each start raises what std::thread raises then.
#pragma once

#include <atomic>
#include <functional>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "http/ThreadStart.h"

namespace failingthreads {

enum class Fault {
  NoMemory,  // std::bad_alloc: no memory for the thread's state
  NoThread,  // std::system_error: the platform made no thread
};

inline std::atomic<int> g_goodStarts{0};
inline std::atomic<Fault> g_fault{Fault::NoThread};

inline std::thread Start(std::function<void()> body) {
  if (g_goodStarts-- > 0) return std::thread(std::move(body));
  if (g_fault == Fault::NoMemory) throw std::bad_alloc();
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
}

// While in scope, the engine's threads start `goodStarts` times, then fail with `fault`.
class Scope {
 public:
  Scope(int goodStarts, Fault fault) {
    g_goodStarts = goodStarts;
    g_fault = fault;
    previous_ = http::SetThreadStarter(&Start);
  }
  ~Scope() { http::SetThreadStarter(previous_); }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;

 private:
  http::ThreadStarter previous_ = nullptr;
};

}  // namespace failingthreads

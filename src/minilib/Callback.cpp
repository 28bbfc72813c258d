/*
 * Holds the two live-instance counters and the constructors and destructors that feed them. Each
 * BinderBase or CBChecker that is made, whether plain, copied or moved, increments its class's
 * counter, and each one destroyed decrements it. The first increment registers an exit handler
 * that prints the leak line when the count is above zero.
 */
#include "minilib/Callback.h"

#include <cstdio>
#include <cstdlib>

namespace minilib {

namespace {

LiveInstanceCounter g_binderCounter("BinderBase");
LiveInstanceCounter g_checkerCounter("CBChecker");

}  // namespace

void LiveInstanceCounter::EnsureExitReport() {
  // exchange returns the earlier flag, so only the first caller registers a handler, and only the
  // two counters defined here have one.
  if (registered_.exchange(true)) return;
  // Counters are constant-initialised globals, so they are still alive when exit handlers run.
  if (this == &g_binderCounter) {
    std::atexit([] { g_binderCounter.Report(); });
  } else if (this == &g_checkerCounter) {
    std::atexit([] { g_checkerCounter.Report(); });
  }
}

void LiveInstanceCounter::Increment() {
  EnsureExitReport();
  count_.fetch_add(1);
}

void LiveInstanceCounter::Decrement() { count_.fetch_sub(1); }

std::string LiveInstanceCounter::LeakLine(long count, const char* className) {
  // A count of 2 for class BinderBase gives "*** Leaked objects detected: 2 instance(s) of class
  // BinderBase" followed by a newline.
  if (count <= 0) return {};
  return "*** Leaked objects detected: " + std::to_string(count) + " instance(s) of class " +
         className + "\n";
}

void LiveInstanceCounter::Report() const {
  std::string line = LeakLine(count_.load(), className_);
  if (line.empty()) return;
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

BinderBase::BinderBase(InvokeFunction invoke) : invoke_(invoke) { Counter().Increment(); }
BinderBase::BinderBase(const BinderBase& other) : invoke_(other.invoke_) { Counter().Increment(); }
BinderBase::BinderBase(BinderBase&& other) noexcept : invoke_(other.invoke_) { Counter().Increment(); }
BinderBase::~BinderBase() { Counter().Decrement(); }
LiveInstanceCounter& BinderBase::Counter() { return g_binderCounter; }

CBChecker::CBChecker() { Counter().Increment(); }
CBChecker::CBChecker(const CBChecker&) { Counter().Increment(); }
CBChecker::CBChecker(CBChecker&&) noexcept { Counter().Increment(); }
CBChecker::~CBChecker() { Counter().Decrement(); }
LiveInstanceCounter& CBChecker::Counter() { return g_checkerCounter; }

}  // namespace minilib

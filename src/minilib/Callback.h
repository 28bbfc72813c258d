// Copyable bound calls with process-wide live-instance counts.
//
// A Callback shares one type-erased binder between its copies; the binder is destroyed with the
// last copy. Both classes count their live instances so that leaked callbacks show at exit: when a
// count is above zero at process exit, standard output gets
// "*** Leaked objects detected: <n> instance(s) of class <name>".
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>

namespace minilib {

// Process-wide count of live objects of one class; the first use registers the exit-time report.
class LiveInstanceCounter {
 public:
  explicit constexpr LiveInstanceCounter(const char* className) : className_(className) {}
  void Increment();
  void Decrement();
  long Count() const { return count_.load(); }
  // Registers the exit-time report now (idempotent). Objects that outlive the report (such as
  // queued work in a process-wide pool) call this before they are constructed.
  void EnsureExitReport();
  // The report line for `count`, or empty when nothing leaked.
  static std::string LeakLine(long count, const char* className);

 private:
  void Report() const;

  const char* className_;
  std::atomic<long> count_{0};
  std::atomic<bool> registered_{false};
};

// The type-erased bound call.
class BinderBase {
 public:
  using InvokeFunction = void (*)(BinderBase* self);

  explicit BinderBase(InvokeFunction invoke);
  BinderBase(const BinderBase& other);
  BinderBase(BinderBase&& other) noexcept;
  BinderBase& operator=(const BinderBase&) = default;
  BinderBase& operator=(BinderBase&&) = default;
  virtual ~BinderBase();

  void Invoke() { invoke_(this); }

  static LiveInstanceCounter& Counter();
  static long LiveCount() { return Counter().Count(); }

 protected:
  InvokeFunction invoke_;
};

// Owns one callable; invoking the binder calls it.
template <typename F>
class Binder : public BinderBase {
 public:
  explicit Binder(F callable) : BinderBase(&Binder::InvokeCallable), callable_(std::move(callable)) {}
  ~Binder() override = default;

 private:
  static void InvokeCallable(BinderBase* self) { static_cast<Binder*>(self)->callable_(); }

  F callable_;
};

// Base of every Callback; counts live callbacks.
class CBChecker {
 public:
  CBChecker();
  CBChecker(const CBChecker& other);
  CBChecker(CBChecker&& other) noexcept;
  CBChecker& operator=(const CBChecker&) = default;
  CBChecker& operator=(CBChecker&&) = default;
  virtual ~CBChecker();

  static LiveInstanceCounter& Counter();
  static long LiveCount() { return Counter().Count(); }
};

template <typename Signature>
class Callback;

template <>
class Callback<void()> : public CBChecker {
 public:
  Callback() = default;

  template <typename F,
            typename = std::enable_if_t<!std::is_base_of_v<CBChecker, std::decay_t<F>> &&
                                        std::is_invocable_v<std::decay_t<F>&>>>
  Callback(F&& callable)  // NOLINT(google-explicit-constructor): made from lambdas at call sites
      : binder_(std::make_shared<Binder<std::decay_t<F>>>(std::forward<F>(callable))) {}

  Callback(const Callback&) = default;
  Callback(Callback&&) noexcept = default;
  Callback& operator=(const Callback&) = default;
  Callback& operator=(Callback&&) noexcept = default;
  ~Callback() override = default;

  // Runs the bound callable on this thread. Calling an empty callback throws
  // std::bad_function_call.
  void operator()() const {
    if (!binder_) throw std::bad_function_call();
    binder_->Invoke();
  }

  explicit operator bool() const { return binder_ != nullptr; }
  // Number of callbacks sharing this one's binder (0 when empty).
  long ShareCount() const { return binder_.use_count(); }

 private:
  std::shared_ptr<BinderBase> binder_;
};

}  // namespace minilib

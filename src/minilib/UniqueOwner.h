// Move-only owner of one resource value with a fixed release function. The typed owners
// (ScopedLibrary, ComPtr, the WinHTTP handle) are this with their own release and extras.
#pragma once

#include <windows.h>

#include <utility>

namespace minilib {

// `Release` is called with the value whenever an owner lets go of one that is not T{} (nullptr).
template <typename T, auto Release>
class UniqueOwner {
 public:
  UniqueOwner() = default;
  explicit UniqueOwner(T value) : value_(value) {}
  UniqueOwner(const UniqueOwner&) = delete;
  UniqueOwner& operator=(const UniqueOwner&) = delete;
  UniqueOwner(UniqueOwner&& other) noexcept : value_(std::exchange(other.value_, T{})) {}
  UniqueOwner& operator=(UniqueOwner&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.value_, T{}));
    return *this;
  }
  ~UniqueOwner() { Reset(); }

  T Get() const { return value_; }
  explicit operator bool() const { return value_ != T{}; }

  // Releases the current value (keeping the caller's last error, so a failed call can be stored
  // first and its error read afterwards) and owns `value`.
  void Reset(T value = T{}) {
    if (value_ != T{} && value_ != value) {
      DWORD error = ::GetLastError();
      Release(value_);
      ::SetLastError(error);
    }
    value_ = value;
  }

  // Gives up ownership without releasing: the caller now owns the value, so it must keep it.
  [[nodiscard]] T Take() { return std::exchange(value_, T{}); }

 protected:
  // For out parameters: releases what is held, then hands out the storage.
  T* Receive() {
    Reset();
    return &value_;
  }

 private:
  T value_{};
};

}  // namespace minilib

// Move-only owner of one platform handle.
#pragma once

#include <windows.h>

#include <utility>

namespace minilib {

class ScopedHandle {
 public:
  // A plain function: the owner stays two pointers wide and cannot capture state by accident.
  using Deleter = void (*)(HANDLE);

  static void CloseHandleDeleter(HANDLE h) { ::CloseHandle(h); }
  static void FindCloseDeleter(HANDLE h) { ::FindClose(h); }

  explicit ScopedHandle(HANDLE initial = nullptr, Deleter deleter = &CloseHandleDeleter)
      : handle_(initial), deleter_(deleter) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.Take()), deleter_(other.deleter_) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) {
      Reset(other.Take());
      deleter_ = other.deleter_;
    }
    return *this;
  }
  ~ScopedHandle() { Close(); }

  static bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  bool IsValid() const { return IsValid(handle_); }
  HANDLE Get() const { return handle_; }
  explicit operator bool() const { return IsValid(); }

  // Closes the current handle and owns `h`. The caller's last error survives, so a failed
  // CreateFile can be stored first and its error read afterwards.
  void Reset(HANDLE h = INVALID_HANDLE_VALUE) {
    if (h == handle_) return;
    Close();
    handle_ = h;
  }

  // Gives up ownership without closing: the caller now owns the handle, so it must keep it.
  [[nodiscard]] HANDLE Take() {
    HANDLE h = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    return h;
  }

  // Closing keeps the caller's last error, like Reset.
  void Close() {
    if (IsValid(handle_)) {
      DWORD error = ::GetLastError();
      if (deleter_) deleter_(handle_);
      ::SetLastError(error);
    }
    handle_ = INVALID_HANDLE_VALUE;
  }

 private:
  HANDLE handle_;
  Deleter deleter_;
};

}  // namespace minilib

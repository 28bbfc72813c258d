// Owner of a WinHTTP handle (session, connection or request). HINTERNET is not a kernel HANDLE:
// it is closed with WinHttpCloseHandle and never passes through the kernel handle owner.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <utility>

namespace http {

class WinHttpHandle {
 public:
  explicit WinHttpHandle(HINTERNET handle = nullptr) : handle_(handle) {}
  WinHttpHandle(const WinHttpHandle&) = delete;
  WinHttpHandle& operator=(const WinHttpHandle&) = delete;
  WinHttpHandle(WinHttpHandle&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  WinHttpHandle& operator=(WinHttpHandle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.handle_, nullptr));
    return *this;
  }
  ~WinHttpHandle() { Reset(); }

  HINTERNET Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

  // Closes the current handle (keeping the caller's last error) and owns `handle`.
  void Reset(HINTERNET handle = nullptr) {
    if (handle_ && handle_ != handle) {
      DWORD error = ::GetLastError();
      ::WinHttpCloseHandle(handle_);
      ::SetLastError(error);
    }
    handle_ = handle;
  }

 private:
  HINTERNET handle_ = nullptr;
};

}  // namespace http

#include "log/RunCaught.h"

#include <exception>
#include <new>

#include "log/Log.h"

namespace {

void LogFailure(const char* module, const wchar_t* failure, const char* why) noexcept {
  try {
    LOG_ERROR(module) << failure << L": " << why;
  } catch (...) {
    // Not even the line could be had; the result tells the failure all the same.
  }
}

}  // namespace

Raised RunCaught(const char* module, const wchar_t* failure, const std::function<void()>& body) noexcept {
  try {
    body();
    return Raised::Nothing;
  } catch (const std::bad_alloc&) {
    LogFailure(module, failure, "out of memory");
    return Raised::OutOfMemory;
  } catch (const std::exception& error) {
    LogFailure(module, failure, error.what());
  } catch (...) {
    LogFailure(module, failure, "unknown");
  }
  return Raised::Other;
}

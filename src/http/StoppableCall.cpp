#include "http/StoppableCall.h"

#include <winhttp.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "log/Log.h"
#include "http/ThreadStart.h"
#include "minilib/ScopedHandle.h"

namespace http {
namespace {

// The calls running on threads of their own, process-wide. Never destroyed: a call that a stop left
// behind may still end while the process exits.
class StoppableThreads {
 public:
  static StoppableThreads& Instance() {
    static auto* threads = new StoppableThreads;
    return *threads;
  }
  void Started() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  void Ended() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  }
  bool WaitIdle(DWORD ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int running_ = 0;
};

#ifdef QVX_TEST_HOOKS
// Test builds only: QVX_TEST_REQUEST_FAULT=bad_alloc or system_error makes every stoppable call
// raise that as it starts, as an exhausted machine would.
void FaultWhenAsked() {
  const char* fault = std::getenv("QVX_TEST_REQUEST_FAULT");
  if (!fault) return;
  if (std::strcmp(fault, "bad_alloc") == 0) throw std::bad_alloc();
  if (std::strcmp(fault, "system_error") == 0)
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again), "no thread");
}
#endif

void LogFailure(const char* what) noexcept {
  try {
    LOG_ERROR("Download") << L"request ended by an exception: " << what;
  } catch (...) {
    // Not even the line could be had; the result says it all the same.
  }
}

// Runs the call; whatever it raises becomes its failure (0: it returned).
uint32_t CallCaught(const std::function<void(DownloadStop&)>& call, DownloadStop& stop) noexcept {
  try {
#ifdef QVX_TEST_HOOKS
    FaultWhenAsked();
#endif
    call(stop);
    return 0;
  } catch (const std::bad_alloc& error) {
    LogFailure(error.what());
    return ERROR_NOT_ENOUGH_MEMORY;
  } catch (const std::exception& error) {
    LogFailure(error.what());
  } catch (...) {
    LogFailure("unknown");
  }
  return ERROR_INTERNAL_ERROR;
}

CallEnd Ended(uint32_t error) { return error ? CallEnd{CallEnd::Failed, error} : CallEnd{}; }

}  // namespace

CallEnd RunStoppable(DownloadStop& stop, std::function<void(DownloadStop&)> call, DWORD waitMs) {
  if (stop.requested()) return {CallEnd::Stopped, 0};
  struct Shared {
    std::function<void(DownloadStop&)> call;
    DownloadStop stop;
    minilib::ScopedHandle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    uint32_t error = 0;  // written before `done` is set
  };
  std::shared_ptr<Shared> shared;
  try {
    shared = std::make_shared<Shared>();
  } catch (const std::bad_alloc&) {
    return {CallEnd::Failed, ERROR_NOT_ENOUGH_MEMORY};
  }
  shared->call = std::move(call);
  if (shared->done && stop.event()) {
    StoppableThreads& threads = StoppableThreads::Instance();
    threads.Started();
    try {
      StartThread([shared, &threads] {
        shared->error = CallCaught(shared->call, shared->stop);
        ::SetEvent(shared->done.Get());
        threads.Ended();
      }).detach();
    } catch (...) {
      // No thread (or no memory for one): the request fails here and now, and is no longer counted.
      threads.Ended();
      const uint32_t error = ThreadStartError();
      LogFailure("no thread to run it on");
      return {CallEnd::Failed, error};
    }
    HANDLE waits[] = {shared->done.Get(), stop.event()};
    const DWORD waited = ::WaitForMultipleObjects(2, waits, FALSE, waitMs);
    if (waited == WAIT_OBJECT_0) return Ended(shared->error);
    shared->stop.Request();
    return {waited == WAIT_TIMEOUT ? CallEnd::TimedOut : CallEnd::Stopped, 0};
  }
  return Ended(CallCaught(shared->call, stop));
}

HttpResult UnfinishedResult(const CallEnd& end) {
  HttpResult result;
  result.error = end.how == CallEnd::Stopped    ? static_cast<uint32_t>(ERROR_WINHTTP_OPERATION_CANCELLED)
                 : end.how == CallEnd::TimedOut ? static_cast<uint32_t>(ERROR_WINHTTP_TIMEOUT)
                                                : end.error;
  return result;
}

bool WaitForStoppedCalls(DWORD ms) { return StoppableThreads::Instance().WaitIdle(ms); }

}  // namespace http

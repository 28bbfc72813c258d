#include "QVXDownloader/CrashDump.h"

#include <dbghelp.h>
#include <shlobj.h>

#include <atomic>
#include <ctime>
#include <exception>
#include <string>

#include "QVXDownloader/utils.h"
#include "minilib/HeldFile.h"
#include "minilib/ScopedHandle.h"

namespace {

// An uncaught C++ exception is raised again as this code so that it reaches the filter.
constexpr DWORD kUncaughtCxxException = 0xE0515658;

std::atomic<CrashNotifier> g_notifier{nullptr};

// The thread inside the filter; 0 while none is. The filter runs once per process.
std::atomic<DWORD> g_filterThread{0};

// How long a second faulting thread waits for the first one to end the process.
constexpr DWORD kOtherThreadWaitMs = 30000;

[[noreturn]] void OnTerminate() {
  ::RaiseException(kUncaughtCxxException, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  std::abort();
}

}  // namespace

void SetCrashNotifier(CrashNotifier notifier) { g_notifier.store(notifier); }

LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* exception) {
  // One-shot: a fault inside the filter (while dumping or reporting) must not start a second dump
  // or a second report, nor hang; a fault on another thread meanwhile waits for this one.
  const DWORD self = ::GetCurrentThreadId();
  DWORD inside = 0;
  if (!g_filterThread.compare_exchange_strong(inside, self)) {
    if (inside == self) {
      ::TerminateProcess(::GetCurrentProcess(), exception && exception->ExceptionRecord
                                                    ? exception->ExceptionRecord->ExceptionCode
                                                    : static_cast<UINT>(EXCEPTION_NONCONTINUABLE_EXCEPTION));
    }
    ::Sleep(kOtherThreadWaitMs);
    return EXCEPTION_CONTINUE_SEARCH;
  }
  // The dump comes first: it must not wait on the network or on a lock. Nothing here writes to
  // the log: the crash may have happened while its writer's lock was held.
  std::wstring folder = utils::GetKnownFolder(CSIDL_LOCAL_APPDATA) + L"\\downloader_dumps\\";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring file = folder + std::to_wstring(static_cast<long long>(std::time(nullptr))) + L".dmp";
  // Only a new file: a name that is already there (a planted link among them) is left alone.
  minilib::ScopedHandle dump = minilib::CreateNewFile(file, GENERIC_WRITE, 0);
  // The dump needs no symbols. Some implementations load every module's debug information when
  // they write a dump (seconds for each large module, past half a minute on a busy machine); a
  // deferred load skips that.
  ::SymSetOptions(::SymGetOptions() | SYMOPT_DEFERRED_LOADS);
  MINIDUMP_EXCEPTION_INFORMATION info = {};
  info.ThreadId = ::GetCurrentThreadId();
  info.ExceptionPointers = exception;
  info.ClientPointers = FALSE;
  ::MiniDumpWriteDump(::GetCurrentProcess(), ::GetCurrentProcessId(), dump.Get(), MiniDumpNormal,
                      exception ? &info : nullptr, nullptr, nullptr);
  dump.Close();
  if (CrashNotifier notify = g_notifier.load()) notify();
  return EXCEPTION_CONTINUE_SEARCH;
}

void InstallCrashHandlers() {
  ::SetUnhandledExceptionFilter(&WriteCrashDump);
  std::set_terminate(&OnTerminate);
}

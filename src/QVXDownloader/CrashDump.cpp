#include "QVXDownloader/CrashDump.h"

#include <dbghelp.h>
#include <shlobj.h>

#include <atomic>
#include <ctime>
#include <exception>
#include <string>

#include "QVXDownloader/utils.h"
#include "minilib/ScopedHandle.h"

namespace {

// An uncaught C++ exception is raised again as this code so that it reaches the filter.
constexpr DWORD kUncaughtCxxException = 0xE0515658;

std::atomic<CrashNotifier> g_notifier{nullptr};

[[noreturn]] void OnTerminate() {
  ::RaiseException(kUncaughtCxxException, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  std::abort();
}

}  // namespace

void SetCrashNotifier(CrashNotifier notifier) { g_notifier.store(notifier); }

LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* exception) {
  // The dump comes first: it must not wait on the network or on a lock.
  std::wstring folder = utils::GetKnownFolder(CSIDL_LOCAL_APPDATA) + L"\\downloader_dumps\\";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  std::wstring file = folder + std::to_wstring(static_cast<long long>(std::time(nullptr))) + L".dmp";
  minilib::ScopedHandle dump(::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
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

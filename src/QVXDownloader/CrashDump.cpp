#include "QVXDownloader/CrashDump.h"

#include <dbghelp.h>
#include <shlobj.h>

#include <atomic>
#include <cwchar>
#include <ctime>
#include <exception>
#include <iterator>
#include <string>

#include "QVXDownloader/utils.h"
#include "log/Log.h"
#include "log/LogWriter.h"
#include "minilib/HeldFile.h"
#include "minilib/HeldPath.h"
#include "minilib/ScopedHandle.h"

namespace {

// An uncaught C++ exception is raised again as this code so that it reaches the filter.
constexpr DWORD kUncaughtCxxException = 0xE0515658;

std::atomic<CrashNotifier> g_notifier{nullptr};

// The thread inside the filter; 0 while none is. The filter runs once per process.
std::atomic<DWORD> g_filterThread{0};

// How long a second faulting thread waits for the first one to end the process.
constexpr DWORD kOtherThreadWaitMs = 30000;

// The dump folder's full path with its backslash, written once when the handlers are installed and
// the folder is held; its length stays 0 when it could not be, and then no dump is written. A fixed
// buffer, so that the filter allocates nothing: the crash may have come from inside the heap.
constexpr size_t kDumpNameRoom = 32;  // the seconds (at most 20 digits), ".dmp" and the NUL
constexpr size_t kDumpPathSize = MAX_PATH + kDumpNameRoom;
wchar_t g_dumpFolder[kDumpPathSize] = {};
std::atomic<size_t> g_dumpFolderLength{0};

// The dump folder + the decimal `seconds` + ".dmp", into `path`; false when there is no folder.
bool DumpFilePath(wchar_t (&path)[kDumpPathSize], unsigned long long seconds) {
  const size_t folder = g_dumpFolderLength.load();
  if (folder == 0) return false;
  wchar_t digits[24];
  size_t count = 0;
  do {
    digits[count++] = static_cast<wchar_t>(L'0' + seconds % 10);
    seconds /= 10;
  } while (seconds != 0);
  static constexpr wchar_t kExtension[] = L".dmp";
  if (folder + count + std::size(kExtension) > kDumpPathSize) return false;
  std::wmemcpy(path, g_dumpFolder, folder);
  for (size_t i = 0; i < count; ++i) path[folder + i] = digits[count - 1 - i];
  std::wmemcpy(path + folder + count, kExtension, std::size(kExtension));
  return true;
}

// Walks the dump folder from its volume root down, makes it where it is missing, and holds it for
// the rest of the process (never released: a crash may come during exit processing), so that the
// filter can create its file there by name. The local application data is the user's own: a link
// on the way is refused, and the process then writes no dumps.
void HoldDumpFolder() {
  static minilib::HeldFolderPath* const held = new minilib::HeldFolderPath;
  const std::wstring local = utils::GetKnownFolder(CSIDL_LOCAL_APPDATA);
  const std::wstring folder = local.empty() ? std::wstring() : local + L"\\downloader_dumps";
  DWORD error = folder.empty() ? static_cast<DWORD>(ERROR_PATH_NOT_FOUND) : held->Hold(folder, minilib::MakeFolder);
  const std::wstring text = held->path() + L"\\";
  if (error == 0 && text.size() + kDumpNameRoom > kDumpPathSize) error = ERROR_FILENAME_EXCED_RANGE;
  if (error) {
    const std::wstring& at = held->stoppedAt().empty() ? folder : held->stoppedAt();
    LOG_WARN("Main") << L"no crash dumps: the folder " << folder << L" cannot be held (at " << at
                     << L"). error code: " << static_cast<uint32_t>(error);
    held->Release();
    return;
  }
  std::wmemcpy(g_dumpFolder, text.c_str(), text.size());
  g_dumpFolderLength.store(text.size());
}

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
  // The dump comes first: it must not wait on the network or on a lock. Nothing this thread says
  // from here on reaches the log (the crash may have happened while its writer's lock was held, and
  // the crash report's request engine logs), and the dump's part allocates nothing (the crash may
  // have come from inside the heap).
  LogWriter::ThreadSilence silence;
  wchar_t path[kDumpPathSize];
  minilib::ScopedHandle dump;
  // Only a new file in the held folder: a name that is already there (a planted link among them) is
  // left alone.
  if (DumpFilePath(path, static_cast<unsigned long long>(std::time(nullptr))))
    dump = minilib::CreateNewFile(path, GENERIC_WRITE, 0);
  if (dump) {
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
  }
  if (CrashNotifier notify = g_notifier.load()) notify();
  return EXCEPTION_CONTINUE_SEARCH;
}

void InstallCrashHandlers() {
  HoldDumpFolder();
  ::SetUnhandledExceptionFilter(&WriteCrashDump);
  std::set_terminate(&OnTerminate);
}

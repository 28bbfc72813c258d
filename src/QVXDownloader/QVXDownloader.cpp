// Entry point: brings the process up in a fixed order, runs the window, takes it down again.
#include <windows.h>
#include <objbase.h>
#include <psapi.h>

#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "BuildConfig.h"
#include "KXReportMgr/CReportManager.h"
#include "QVXDownloader/AppModule.h"
#include "QVXDownloader/CrashDump.h"
#include "QVXDownloader/DataReport.h"
#include "QVXDownloader/ExitCodes.h"
#include "QVXDownloader/GlobalConfig.h"
#include "QVXDownloader/MainWnd.h"
#include "QVXDownloader/RedirectionTrust.h"
#include "QVXDownloader/ReportLibraryFile.h"
#include "QVXDownloader/Singleton.h"
#include "QVXDownloader/SkinLoader.h"
#include "QVXDownloader/utils.h"
#include "ReportLibraryConstants.h"
#include "http/StoppableCall.h"
#include "log/Log.h"
#include "log/LogWriter.h"
#include "minilib/HeldFile.h"
#include "minilib/HeldPath.h"
#include "minilib/ScopedHandle.h"
#include "minilib/WorkerPool.h"
#include "ui/Preparation.h"

namespace {

#if defined(_WIN64)
constexpr wchar_t kArchitecture[] = L"x64";
#else
constexpr wchar_t kArchitecture[] = L"x86";
#endif
constexpr int kReportLibraryResource = 135;
}

// Refreshes the library copy on disk when it is missing or differs, loads it and picks the
// transport. Its folders are held from the volume root down, and the copy is held against change
// from its check until it is loaded: what is loaded is the file whose digest was read.
bool InitDataReport() {
  DataReport::Instance();
  minilib::HeldFolderPath folder;
  minilib::ScopedHandle copy;
  std::wstring path;
  const std::wstring folderPath = ReportLibraryFolder();
  if (const DWORD error = folder.Hold(folderPath, minilib::MakeFolder)) {
    LOG_WARN("Main") << L"tl.dll is not usable: its folder " << folderPath << L" cannot be held at "
                     << folder.stoppedAt() << L". error code: " << static_cast<uint32_t>(error);
  } else {
    path = folder.path() + L"/tl.dll";
    copy = OpenExpectedReportLibrary(path, kReportLibraryMd5);
    if (!copy) {
      LOG_INFO("Main") << L"tl.dll md5 is not equal or existed. release tl.dll to: " << path;
      if (WriteReportLibrary(path, utils::CustomResource(GetAppModule(), kReportLibraryResource)))
        copy = OpenExpectedReportLibrary(path, kReportLibraryMd5);
      // Only the verified file is loaded; anything else sends reports over HTTPS.
      if (!copy) {
        const DWORD error = ::GetLastError();
        LOG_WARN("Main") << L"tl.dll is not usable: " << path << L". error code: " << static_cast<uint32_t>(error);
      }
    }
  }
  KXReportMgr::CReportManager& manager = KXReportMgr::CReportManager::Instance();
  const bool loaded = copy && manager.Init(path, copy.Get());
  if (copy && !loaded) {
    const DWORD error = manager.LastLoadError();
    if (error == minilib::kErrorLinkRefused) {
      LOG_WARN("Main") << L"the tl.dll loaded is not the copy checked, " << path << L"; reports go over HTTPS";
    } else {
      LOG_WARN("Main") << L"load tl.dll failed. error code: " << static_cast<uint32_t>(error);
    }
  }
  BindReportSinks(loaded);
  return loaded;
}

namespace {
void ReportCrash() { DataReport::Instance().ReportCrash(); }

// The window of the configured mode. A value the program does not know runs the main window, so
// the user still gets an installer; the log names the value.
WindowPtr CreateMainWindow(int32_t silentMode) {
  if (silentMode == 1) return WindowPtr(new CSlientWnd);
  if (silentMode != 0) LOG_WARN("Main") << L"unknown silentMode " << silentMode << L", running the main window";
  return WindowPtr(new CMainWnd);
}

constexpr DWORD kWindowStyle = WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;

#ifdef QVX_TEST_HOOKS
// Test builds only: runs without the window, for the tests of everything around it.
bool WindowSkipped() {
  wchar_t value[4] = {};
  return ::GetEnvironmentVariableW(L"QVX_TEST_NO_WINDOW", value, 4) == 1 && value[0] == L'1';
}

// Test builds only: a crash on request once the configuration is settled, to follow the crash
// report (with the configured ids) from the real program.
void Fault() {
  volatile int* nowhere = nullptr;
  *nowhere = 1;
}

// QVX_TEST_CRASH=log faults inside the log writer, its lock held, at the next line; any other
// value faults here.
void CrashWhenAsked() {
  wchar_t how[8] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"QVX_TEST_CRASH", how, 8);
  if (length == 0) return;
  if (length < 8 && std::wstring_view(how) == L"log") {
    LogWriter::FaultInsideNextPush();
    LOG_INFO("Main") << L"a fault inside the log writer, on request";
    return;
  }
  Fault();
}

// Test builds only: with QVX_TEST_CRASH_WHEN set to a file path, a thread of its own faults once
// that file exists, so a test can crash the program in the middle of a run with its window up.
void CrashWhenFileAppears() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"QVX_TEST_CRASH_WHEN", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  std::thread([file = std::wstring(path)] {
    while (::GetFileAttributesW(file.c_str()) == INVALID_FILE_ATTRIBUTES) ::Sleep(50);
    Fault();
  }).detach();
}

// Test builds only: with QVX_TEST_GUARD_WHEN set to a file path, the single-instance guard is
// checked once that file exists (within a minute), so that a test can meet the guard with a report
// under way.
void WaitForFileBeforeTheGuard() {
  wchar_t path[MAX_PATH] = {};
  const DWORD length = ::GetEnvironmentVariableW(L"QVX_TEST_GUARD_WHEN", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  for (int i = 0; i < 1200 && ::GetFileAttributesW(path) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(50);
}

// Test builds only: the most memory the process held at once, for the tests that bound it.
void LogPeakWorkingSet() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  if (::K32GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) {
    LOG_INFO("Main") << L"peak working set: " << static_cast<uint64_t>(counters.PeakWorkingSetSize);
  }
}
#endif
}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  RestrictDllSearchToSystem32();
  const RedirectionTrust trust = EnforceRedirectionTrust();  // before the log walks its folder
  ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  LOG_INFO("Main") << L"QVXDownload Start.";
  LOG_INFO("Main") << RedirectionTrustText(trust);
  LOG_INFO("Main") << L"version " << build_config::kVersionText << L", " << kArchitecture
                   << L", hosts: primary list " << build_config::kPrimaryListHost << L", fallback list "
                   << build_config::kFallbackListHost << L", report " << build_config::kReportHost << L", tl report "
                   << build_config::kTlReportHost;
  SetAppModule(instance);
  // The window's first picture is prepared meanwhile; the start-up below keeps its order.
  PrepareMainWindowInBackground();
  InitDataReport();
  SetCrashNotifier(&ReportCrash);
  InstallCrashHandlers();
  GlobalConfig::Instance();
#ifdef QVX_TEST_HOOKS
  CrashWhenAsked();
  CrashWhenFileAppears();
  WaitForFileBeforeTheGuard();
#endif

  minilib::ScopedHandle mutex(nullptr);
  if (!CheckSingleton(mutex)) {
    LOG_INFO("Main") << L"QVXDownloader only run one instance";
    ui::FinishPreparation();
    // Ends at once: the reports still queued are dropped, and one already being sent is not waited
    // for (its host may never answer). The log is closed with its closing line, and the process ends
    // here, without the exit processing whose destructors would race the sending thread.
    LogWriter::Instance().Stop();
    ::ExitProcess(kExitSecondInstance);
  }

  ULONGLONG closing = ::GetTickCount64();
  int exitCode = 0;  // a test run without a window has no run to end
#ifdef QVX_TEST_HOOKS
  if (!WindowSkipped())
#endif
  {
    WindowPtr window = CreateMainWindow(GlobalConfig::Instance().silentMode);
    ui::ReadyThreadForWindows();
    ui::FinishPreparation();
    window->LoadSkinArchive();
    // Created hidden and shown once centred: the window system maps it once, where it stays. The
    // silent window is never shown.
    const bool shown = window->IsShownByModalRun();
    window->Create(nullptr, L"QVXDownloader", kWindowStyle, WS_EX_WINDOWEDGE);
    window->CenterWindow();
    window->ShowModal(shown);
    closing = ::GetTickCount64();
    exitCode = window->ExitCode();
  }  // the window goes: a run still going is stopped
  ui::FinishPreparation();  // a run without a window has not waited for it

  // The guard stays until the requests a stop left running have ended too, within the same bound as
  // the run: the next start must not meet their files still open.
  const ULONGLONG spent = ::GetTickCount64() - closing;
  if (!http::WaitForStoppedCalls(spent < kCloseBoundMs ? static_cast<DWORD>(kCloseBoundMs - spent) : 0)) {
    LOG_WARN("Main") << L"a stopped request is still running; the single-instance guard is released all the same";
  }
  LOG_INFO("Main") << L"QVXDownload End.";
  // Then the guard goes: a user who starts the installer again right after closing it must not be
  // refused while the last reports are on their way.
  mutex.Close();
  if (!ReportQueue().Drain(kReportDrainBound)) {
    LOG_WARN("Main") << L"reports not sent at exit: " << static_cast<uint32_t>(ReportQueue().Pending());
  }
  ReportQueue().Stop();
  minilib::WorkerPool::Instance().Stop();
  KXReportMgr::CReportManager::Instance().UnInit();
  ::CoUninitialize();
#ifdef QVX_TEST_HOOKS
  LogPeakWorkingSet();
#endif
  return exitCode;
}

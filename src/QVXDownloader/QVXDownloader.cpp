// Entry point: brings the process up in a fixed order, runs the window, takes it down again.
#include <windows.h>
#include <objbase.h>

#include "QVXDownloader/AppModule.h"
#include "QVXDownloader/CrashDump.h"
#include "QVXDownloader/GlobalConfig.h"
#include "QVXDownloader/Singleton.h"
#include "log/Log.h"
#include "minilib/ScopedHandle.h"

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR, int) {
  RestrictDllSearchToSystem32();
  ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  LOG_INFO("Main") << L"QVXDownload Start.";
  SetAppModule(instance);
  InstallCrashHandlers();
  GlobalConfig::Instance();

  minilib::ScopedHandle mutex(nullptr);
  if (!CheckSingleton(mutex)) {
    LOG_INFO("Main") << L"QVXDownloader only run one instance";
    return 0;
  }

  LOG_INFO("Main") << L"QVXDownload End.";
  ::CoUninitialize();
  return 0;
}

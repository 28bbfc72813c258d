#include "QVXDownloader/ReportLibraryFile.h"

#include <shlobj.h>

#include "QVXDownloader/DataReport.h"
#include "QVXDownloader/utils.h"

std::wstring ReportLibraryFolder() {
  return utils::GetKnownFolder(CSIDL_LOCAL_APPDATA) + L"\\Norvane\\Lumidrome\\QVXDownloader";
}

minilib::ScopedHandle LockReportLibrary(const std::wstring& path) {
  return minilib::ScopedHandle(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
}

bool IsExpectedReportLibrary(const std::wstring& path, const std::wstring& minVersion, const std::wstring& md5) {
  if (!utils::FileExists(path)) return false;
  if (!utils::IsFileVersionAtLeast(path, minVersion)) return false;
  std::wstring actual = utils::GetFileHexMd5(path);
  return !actual.empty() && _wcsicmp(actual.c_str(), md5.c_str()) == 0;
}

void BindReportSinks(bool libraryLoaded) {
  DataReport& report = DataReport::Instance();
  if (libraryLoaded) {
    report.SetSink(&ReportViaManager);
    report.SetCrashSink(&ReportViaManagerNow);
  } else {
    report.SetSink(&ReportViaHttp);
    // The queue never runs again once the process dies: the crash report goes out on the crashing
    // thread, after the dump is written.
    report.SetCrashSink(&ReportViaHttpNow);
  }
}

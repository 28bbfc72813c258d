/*
 * Keeps the local copy of the report client library: the folder it lives in, writing it afresh,
 * opening it only if its MD5 matches, and choosing which report transport DataReport uses
 * depending on whether the library loaded.
 */
#include "QVXDownloader/ReportLibraryFile.h"

#include <shlobj.h>

#include "QVXDownloader/DataReport.h"
#include "QVXDownloader/utils.h"
#include "minilib/HeldFile.h"
#include "minilib/HeldPath.h"

namespace {
constexpr DWORD kErrorDigestDiffers = 577;  // ERROR_INVALID_IMAGE_HASH, which the MinGW headers lack
}  // namespace

std::wstring ReportLibraryFolder() {
  return utils::GetKnownFolder(CSIDL_LOCAL_APPDATA) + L"\\Norvane\\Lumidrome\\QVXDownloader";
}

minilib::ScopedHandle OpenExpectedReportLibrary(const std::wstring& path, const std::wstring& md5) {
  minilib::ScopedHandle file = minilib::OpenPlainFile(path, GENERIC_READ, FILE_SHARE_READ);
  if (!file) return file;
  const std::wstring actual = minilib::HexMd5Through(file.Get());
  // An empty digest, meaning the read failed, is treated as a mismatch; the comparison ignores
  // case.
  if (actual.empty() || _wcsicmp(actual.c_str(), md5.c_str()) != 0) {
    // The error is set after Close, so the closing call cannot overwrite it.
    file.Close();
    ::SetLastError(kErrorDigestDiffers);
  }
  return file;
}

bool WriteReportLibrary(const std::wstring& path, std::string_view bytes) {
  if (!minilib::RemoveFile(path)) return false;
  // No sharing and DELETE access: nobody else can open the new file, and it can be removed through
  // this same handle.
  minilib::ScopedHandle file = minilib::CreateNewFile(path, GENERIC_WRITE | DELETE, 0);
  if (!file) return false;
  if (minilib::WriteThrough(file.Get(), bytes.data(), bytes.size())) return true;
  // Saved first because DeleteThrough may change the last error.
  const DWORD error = ::GetLastError();
  minilib::DeleteThrough(file.Get());
  ::SetLastError(error);
  return false;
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

// The loaded report client library and its five exports.
#pragma once

#include <string>

#include "minilib/ScopedLibrary.h"
#include "tl/IReportClient.h"

namespace KXReportMgr {

class ReportLibrary {
 public:
  ReportLibrary() = default;
  ReportLibrary(const ReportLibrary&) = delete;
  ReportLibrary& operator=(const ReportLibrary&) = delete;

  // Loads the file (wide path) and resolves all exports. A library lacking one is released again.
  // With `checked` (the caller's handle on the file it checked, held so that it cannot change), the
  // module loaded must have come from that very file; another is released again at once with
  // kErrorLinkRefused. On failure the platform's error code is left in LastError().
  bool Load(const std::wstring& path, HANDLE checked = INVALID_HANDLE_VALUE);
  void Unload();
  bool Loaded() const { return static_cast<bool>(module_); }
  DWORD LastError() const { return lastError_; }

  ClientDataReport::InitFn init = nullptr;
  ClientDataReport::CreateIReportClientFn createClient = nullptr;
  ClientDataReport::ReleaseIReportClientFn releaseClient = nullptr;
  ClientDataReport::GetGuidFn getGuid = nullptr;
  ClientDataReport::UnInitFn unInit = nullptr;

 private:
  minilib::ScopedLibrary module_;
  DWORD lastError_ = 0;
};

}  // namespace KXReportMgr

#include "KXReportMgr/ReportLibrary.h"

namespace KXReportMgr {

namespace {
template <class Fn>
bool Resolve(HMODULE module, const char* name, Fn& fn) {
  fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
  return fn != nullptr;
}
}  // namespace

bool ReportLibrary::Load(const std::wstring& path) {
  if (Loaded()) return true;
  lastError_ = 0;
  HMODULE module = ::LoadLibraryW(path.c_str());
  if (!module) {
    lastError_ = ::GetLastError();
    return false;
  }
  module_.Reset(module);
  bool complete = Resolve(module, "Init", init);
  complete = Resolve(module, "CreateIReportClient", createClient) && complete;
  complete = Resolve(module, "ReleaseIReportClient", releaseClient) && complete;
  complete = Resolve(module, "GetGuid", getGuid) && complete;
  complete = Resolve(module, "UnInit", unInit) && complete;
  if (!complete) {
    lastError_ = ERROR_PROC_NOT_FOUND;
    Unload();
    return false;
  }
  return true;
}

void ReportLibrary::Unload() {
  init = nullptr;
  createClient = nullptr;
  releaseClient = nullptr;
  getGuid = nullptr;
  unInit = nullptr;
  module_.Close();
}

}  // namespace KXReportMgr

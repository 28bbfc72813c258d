/*
 * Loads the report client library, optionally checks the loaded module against a file handle the
 * caller holds, and resolves the five exports. Any failure releases everything again, so Loaded()
 * and the export pointers agree.
 */
#include "KXReportMgr/ReportLibrary.h"

#include "minilib/HeldFile.h"
#include "minilib/HeldPath.h"

namespace KXReportMgr {

namespace {
template <class Fn>
bool Resolve(const minilib::ScopedLibrary& module, const char* name, Fn& fn) {
  fn = module.GetProc<Fn>(name);
  return fn != nullptr;
}
}  // namespace

bool ReportLibrary::Load(const std::wstring& path, HANDLE checked) {
  // A second Load on a loaded library returns true without loading the new path or checking
  // `checked`.
  if (Loaded()) return true;
  lastError_ = 0;
  module_ = minilib::ScopedLibrary::Load(path.c_str());
  if (!module_) {
    lastError_ = ::GetLastError();
    return false;
  }
  if (checked != INVALID_HANDLE_VALUE && !minilib::IsModuleOfHeldFile(module_.Get(), checked)) {
    lastError_ = minilib::kErrorLinkRefused;
    module_.Reset();
    return false;
  }
  // Every export is looked up even after one is missing, and Unload then clears those that were
  // found.
  bool complete = Resolve(module_, "Init", init);
  complete = Resolve(module_, "CreateIReportClient", createClient) && complete;
  complete = Resolve(module_, "ReleaseIReportClient", releaseClient) && complete;
  complete = Resolve(module_, "GetGuid", getGuid) && complete;
  complete = Resolve(module_, "UnInit", unInit) && complete;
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
  module_.Reset();
}

}  // namespace KXReportMgr

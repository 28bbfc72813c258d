/*
 * Reads the major, minor and build numbers through RtlGetNtVersionNumbers, looked up in ntdll at
 * run time.
 */
#include "KXReportMgr/NtVersion.h"

#include <windows.h>

#include "minilib/ScopedLibrary.h"

namespace KXReportMgr {

NtVersion GetNtVersionNumbers() {
  NtVersion version;
  using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  minilib::ScopedLibrary ntdll = minilib::ScopedLibrary::Load(L"Ntdll.dll");
  if (auto fn = ntdll.GetProc<RtlGetNtVersionNumbersFn>("RtlGetNtVersionNumbers")) {
    DWORD major = 0, minor = 0, build = 0;
    fn(&major, &minor, &build);
    // When the export cannot be found, the default NtVersion is returned as it is.
    version = {major, minor, build};
  }
  return version;
}

}  // namespace KXReportMgr

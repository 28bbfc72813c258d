#include "KXReportMgr/NtVersion.h"

#include <windows.h>

#include "minilib/ScopedHandle.h"

namespace KXReportMgr {

NtVersion GetNtVersionNumbers() {
  NtVersion version;
  HMODULE ntdll = ::LoadLibraryW(L"Ntdll.dll");
  minilib::ScopedHandle release(ntdll, [](HANDLE module) { ::FreeLibrary(static_cast<HMODULE>(module)); });
  if (!ntdll) return version;
  using RtlGetNtVersionNumbersFn = void(WINAPI*)(DWORD*, DWORD*, DWORD*);
  auto fn = reinterpret_cast<RtlGetNtVersionNumbersFn>(
      reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetNtVersionNumbers")));
  if (fn) {
    DWORD major = 0, minor = 0, build = 0;
    fn(&major, &minor, &build);
    version = {major, minor, build};
  }
  return version;
}

}  // namespace KXReportMgr

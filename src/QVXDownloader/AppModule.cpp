#include "QVXDownloader/AppModule.h"

#ifndef LOAD_LIBRARY_SEARCH_SYSTEM32
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800
#endif

namespace {
HMODULE g_module = nullptr;
}

HMODULE GetAppModule() { return g_module ? g_module : ::GetModuleHandleW(nullptr); }
void SetAppModule(HMODULE module) { g_module = module; }

void RestrictDllSearchToSystem32() {
  using SetDefaultDllDirectoriesFn = BOOL(WINAPI*)(DWORD);
  HMODULE kernel = ::GetModuleHandleW(L"kernel32.dll");
  auto fn = reinterpret_cast<SetDefaultDllDirectoriesFn>(
      reinterpret_cast<void*>(::GetProcAddress(kernel, "SetDefaultDllDirectories")));
  if (fn) fn(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // The current folder is never searched either.
  ::SetDllDirectoryW(L"");
}

/*
 * Holds the module handle that SetAppModule stores, falling back to the executable's own handle
 * while none is set, and limits DLL loading to System32 where the system provides
 * SetDefaultDllDirectories.
 */
#include "QVXDownloader/AppModule.h"

#include "minilib/ScopedLibrary.h"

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
  minilib::ScopedLibrary kernel = minilib::ScopedLibrary::Loaded(L"kernel32.dll");
  if (auto fn = kernel.GetProc<SetDefaultDllDirectoriesFn>("SetDefaultDllDirectories")) fn(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // The current folder is never searched either.
  ::SetDllDirectoryW(L"");
}

// Holds this session's single-instance mutex until the file named by the first argument exists
// (or 60 seconds pass). Prints "held" once it owns the mutex.
//
// The name is written out here, not taken from the program: a wrong GUID or a missing session
// suffix in the program must make the second-instance test fail.
#include <windows.h>

#include <cstdio>
#include <string>

#include "minilib/ScopedHandle.h"

int wmain(int argc, wchar_t** argv) {
  DWORD session = 0;
  if (!::ProcessIdToSessionId(::GetCurrentProcessId(), &session)) {
    std::fprintf(stderr, "ProcessIdToSessionId failed: %lu\n", ::GetLastError());
    return 1;
  }
  const std::wstring name =
      L"{0C196968-D540-49D0-A765-8F113FBECF04}_QVXDownloader" + std::wstring(L"_") + std::to_wstring(session);
  minilib::ScopedHandle mutex(::CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mutex) {
    std::fprintf(stderr, "CreateMutexW failed: %lu\n", ::GetLastError());
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  for (int i = 0; i < 600; ++i) {
    if (argc > 1 && ::GetFileAttributesW(argv[1]) != INVALID_FILE_ATTRIBUTES) break;
    ::Sleep(100);
  }
  return 0;
}

// Holds this session's single-instance mutex until the file named by the first argument exists
// (or 60 seconds pass). Prints "held" once it owns the mutex.
#include <windows.h>

#include <cstdio>

#include "QVXDownloader/Singleton.h"
#include "minilib/ScopedHandle.h"

int wmain(int argc, wchar_t** argv) {
  minilib::ScopedHandle mutex(::CreateMutexW(nullptr, FALSE, SingletonMutexName().c_str()));
  if (!mutex) return 1;
  std::puts("held");
  std::fflush(stdout);
  for (int i = 0; i < 600; ++i) {
    if (argc > 1 && ::GetFileAttributesW(argv[1]) != INVALID_FILE_ATTRIBUTES) break;
    ::Sleep(100);
  }
  return 0;
}

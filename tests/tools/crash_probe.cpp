// Installs the program's crash handlers, then fails the way its argument says:
//   access   write through a null pointer on the main thread
//   thread   the same on a second thread
//   throw    an uncaught C++ exception
//   nested   the access fault, and another one inside the filter: its crash report prints
//            "notified" and faults too
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "QVXDownloader/CrashDump.h"

namespace {
void WriteNull() {
  volatile int* p = nullptr;
  *p = 1;
}

void NotifyThenFault() {
  std::fputs("notified\n", stdout);
  std::fflush(stdout);
  WriteNull();
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
  InstallCrashHandlers();
  const wchar_t* how = argc > 1 ? argv[1] : L"access";
  if (!wcscmp(how, L"nested")) {
    SetCrashNotifier(&NotifyThenFault);
    WriteNull();
  } else if (!wcscmp(how, L"thread")) {
    std::thread t(WriteNull);
    t.join();
  } else if (!wcscmp(how, L"throw")) {
    throw std::runtime_error("nobody catches this");
  } else {
    WriteNull();
  }
  return 0;
}

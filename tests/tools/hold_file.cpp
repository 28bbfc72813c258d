// Creates the file named by the first argument and holds it open without delete sharing (others
// may only read it) until standard input ends. Prints "held" once it has the file.
#include <windows.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "minilib/ScopedHandle.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  minilib::ScopedHandle file(::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    std::fprintf(stderr, "CreateFileW failed: %lu\n", ::GetLastError());
    return 1;
  }
  std::puts("held");
  std::fflush(stdout);
  std::string line;
  std::getline(std::cin, line);
  return 0;
}

// Exits with the code given as its first argument (after an optional delay in ms as the second).
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc > 2) ::Sleep(static_cast<DWORD>(wcstoul(argv[2], nullptr, 10)));
  return argc > 1 ? static_cast<int>(wcstol(argv[1], nullptr, 10)) : 0;
}

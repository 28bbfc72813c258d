// Starts a program for bench/firstpaint_watch.py and tells it when the process was created, so that
// the time to the first painted window is measured from the same instant for every program, and
// nothing in the measured program has to say when it painted.
//   qvx_firstpaint_launch <program.exe> [argument...]
// Prints "created_unix_ms=<ms>" (the process creation time the system recorded, on the host's
// clock), then waits until its standard input ends and terminates the program (a window program
// never ends by itself). Exit code: 0, or 2 when the program could not be started.
//   qvx_firstpaint_launch --hold
// Brings up the desktop and keeps it until its standard input ends. Wine starts its desktop
// process for the first program that uses windows and ends it with the last one; on Windows it is
// always there, so the bench keeps it up rather than timing its start in every run.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

void WaitForEndOfInput() {
  char buffer[256];
  DWORD read = 0;
  HANDLE input = ::GetStdHandle(STD_INPUT_HANDLE);
  while (::ReadFile(input, buffer, sizeof buffer, &read, nullptr) && read > 0) {
  }
}

double UnixMilliseconds(const FILETIME& time) {
  ULARGE_INTEGER t{{time.dwLowDateTime, time.dwHighDateTime}};
  constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns since 1601
  return static_cast<double>(t.QuadPart - kUnixEpoch) / 10000.0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: qvx_firstpaint_launch <program.exe> [argument...] | --hold\n", stderr);
    return 2;
  }
  if (argc == 2 && std::wstring(argv[1]) == L"--hold") {
    ::GetDesktopWindow();
    WaitForEndOfInput();
    return 0;
  }
  // Arguments are plain paths here: quoted, none holds a quote.
  std::wstring commandLine = L"\"" + std::wstring(argv[1]) + L"\"";
  for (int i = 2; i < argc; ++i) commandLine += L" \"" + std::wstring(argv[i]) + L"\"";
  STARTUPINFOW startup{sizeof(startup)};
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(argv[1], commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
    std::fprintf(stderr, "cannot start the program, error code: %lu\n", ::GetLastError());
    return 2;
  }
  FILETIME creation{}, exit{}, kernel{}, user{};
  ::GetProcessTimes(process.hProcess, &creation, &exit, &kernel, &user);
  std::printf("created_unix_ms=%.3f\n", UnixMilliseconds(creation));
  std::fflush(stdout);

  WaitForEndOfInput();
  ::TerminateProcess(process.hProcess, 0);
  ::WaitForSingleObject(process.hProcess, 10000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return 0;
}

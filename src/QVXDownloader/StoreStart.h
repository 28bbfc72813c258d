// Starting a program as the user at the desktop instead of as this elevated process. The store,
// started at the end of an installation, is the user's own program: it gets the token of the
// desktop's shell (the user's unelevated one), none of the administrator's rights. When that token
// cannot be had or used, the program starts as this process, and a Warn line says why.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>

#include "QVXDownloader/utils.h"
#include "minilib/ScopedHandle.h"

// CreateProcessWithTokenW takes a command line of at most this many characters.
inline constexpr size_t kMaxTokenStartCommandLine = 1024;

// What is asked of the shell's process and token, and of the primary token made from it.
inline constexpr DWORD kShellProcessAccess = PROCESS_QUERY_LIMITED_INFORMATION;
inline constexpr DWORD kShellTokenAccess = TOKEN_DUPLICATE | TOKEN_QUERY;
inline constexpr DWORD kUserTokenAccess =
    TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;

// The platform calls the start as the user rests on; tests put their own in front of them. Each
// returns 0 or the platform's error.
class UserStartSystem {
 public:
  virtual ~UserStartSystem() = default;
  // The desktop's shell window (GetShellWindow); null when there is none.
  virtual HWND ShellWindow();
  // The process that made `window` (GetWindowThreadProcessId).
  virtual DWORD WindowProcess(HWND window, DWORD& processId);
  virtual DWORD OpenProcess(DWORD processId, DWORD access, minilib::ScopedHandle& process);
  virtual DWORD OpenToken(HANDLE process, DWORD access, minilib::ScopedHandle& token);
  // Whether `token` is itself elevated (TokenElevation).
  virtual DWORD IsElevated(HANDLE token, bool& elevated);
  // DuplicateTokenEx.
  virtual DWORD Duplicate(HANDLE token, DWORD access, SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type,
                          minilib::ScopedHandle& copy);
  // utils::StartProgram: with `token` through CreateProcessWithTokenW, without it as this process.
  virtual DWORD Start(const utils::ProgramStart& start, HANDLE token, minilib::ScopedHandle& process);

  static UserStartSystem& Platform();
};

// Starts `program` shown normally, with the command line `"<program>" <parameters>` kept as it is
// and `folder` as its working folder, without waiting for it: as the user the desktop's shell runs
// as, and only when the shell's token is not elevated; otherwise (no shell window, a step that
// fails, a command line longer than kMaxTokenStartCommandLine) as this process, after a Warn line
// naming the step and its error. False when it did not start at all.
bool StartAsDesktopUser(const std::wstring& program, const std::wstring& parameters, const std::wstring& folder,
                        UserStartSystem& system = UserStartSystem::Platform());

/*
 * Starts a program as the desktop's unelevated user by borrowing the token of the shell's process,
 * and falls back to this process's own rights when that cannot be done. StartWithShellToken walks
 * a fixed chain: shell window, its process id, the process, its token, an elevation check, a
 * primary copy of the token, then the start. The first step that fails ends the chain with a
 * reason. Every platform call goes through UserStartSystem, whose methods turn a BOOL or handle
 * into 0 or the last error, so tests can replace any step.
 */
#include "QVXDownloader/StoreStart.h"

#include "log/Log.h"

namespace {

// GetLastError is read only on failure, and before any other call can overwrite it, so each caller
// passes the API's result straight in.
DWORD LastErrorUnless(BOOL ok) { return ok ? 0 : ::GetLastError(); }

std::wstring Failed(const wchar_t* step, DWORD error) {
  return std::wstring(step) + L" failed. error code: " + std::to_wstring(error);
}

// Starts the program with the token of the desktop's shell. Empty text when it started; otherwise
// why not, and nothing started.
std::wstring StartWithShellToken(UserStartSystem& system, const utils::ProgramStart& start,
                                 minilib::ScopedHandle& process) {
  // Checked before any handle is opened: a 1025-character line is refused at once and falls back
  // to a start as this process.
  if (start.commandLine.size() > kMaxTokenStartCommandLine)
    return L"the command line has " + std::to_wstring(start.commandLine.size()) +
           L" characters, CreateProcessWithTokenW takes " + std::to_wstring(kMaxTokenStartCommandLine);
  // Each later step needs the handle or id from the step before it, so the order cannot change.
  const HWND shell = system.ShellWindow();
  if (!shell) return L"GetShellWindow found no shell window";
  DWORD processId = 0;
  if (DWORD error = system.WindowProcess(shell, processId)) return Failed(L"GetWindowThreadProcessId", error);
  minilib::ScopedHandle shellProcess;
  if (DWORD error = system.OpenProcess(processId, kShellProcessAccess, shellProcess))
    return Failed(L"OpenProcess", error);
  minilib::ScopedHandle shellToken;
  if (DWORD error = system.OpenToken(shellProcess.Get(), kShellTokenAccess, shellToken))
    return Failed(L"OpenProcessToken", error);
  // An elevated shell (prompts turned off, or the built-in administrator) would hand the store an
  // administrator's token all the same: it is not taken for the user's.
  bool elevated = true;
  if (DWORD error = system.IsElevated(shellToken.Get(), elevated)) return Failed(L"GetTokenInformation", error);
  if (elevated) return L"the shell's token is elevated (TokenElevation)";
  minilib::ScopedHandle userToken;
  if (DWORD error = system.Duplicate(shellToken.Get(), kUserTokenAccess, SecurityImpersonation, TokenPrimary,
                                     userToken))
    return Failed(L"DuplicateTokenEx", error);
  if (DWORD error = system.Start(start, userToken.Get(), process)) return Failed(L"CreateProcessWithTokenW", error);
  return {};
}

}  // namespace

HWND UserStartSystem::ShellWindow() { return ::GetShellWindow(); }

DWORD UserStartSystem::WindowProcess(HWND window, DWORD& processId) {
  // Zero means failure, because the call returns the thread id of the window.
  return LastErrorUnless(::GetWindowThreadProcessId(window, &processId) != 0);
}

DWORD UserStartSystem::OpenProcess(DWORD processId, DWORD access, minilib::ScopedHandle& process) {
  process.Reset(::OpenProcess(access, FALSE, processId));
  // A null handle from OpenProcess counts as failure.
  return LastErrorUnless(static_cast<bool>(process));
}

DWORD UserStartSystem::OpenToken(HANDLE process, DWORD access, minilib::ScopedHandle& token) {
  HANDLE opened = nullptr;
  const BOOL ok = ::OpenProcessToken(process, access, &opened);
  const DWORD error = LastErrorUnless(ok);
  // The caller's handle is replaced only on success, so after a failure it is left as it was.
  if (ok) token.Reset(opened);
  return error;
}

DWORD UserStartSystem::IsElevated(HANDLE token, bool& elevated) {
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  const BOOL ok = ::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size);
  // On failure `elevated` is left unchanged, and the caller returns before it reads it.
  if (ok) elevated = elevation.TokenIsElevated != 0;
  return LastErrorUnless(ok);
}

DWORD UserStartSystem::Duplicate(HANDLE token, DWORD access, SECURITY_IMPERSONATION_LEVEL level, TOKEN_TYPE type,
                                 minilib::ScopedHandle& copy) {
  HANDLE made = nullptr;
  const BOOL ok = ::DuplicateTokenEx(token, access, nullptr, level, type, &made);
  const DWORD error = LastErrorUnless(ok);
  if (ok) copy.Reset(made);
  return error;
}

DWORD UserStartSystem::Start(const utils::ProgramStart& start, HANDLE token, minilib::ScopedHandle& process) {
  return LastErrorUnless(utils::StartProgram(start, process, token));
}

UserStartSystem& UserStartSystem::Platform() {
  // One shared instance, created on first use.
  static UserStartSystem system;
  return system;
}

bool StartAsDesktopUser(const std::wstring& program, const std::wstring& parameters, const std::wstring& folder,
                        UserStartSystem& system) {
  const utils::ProgramStart start = utils::ProgramStartFor(program, parameters, folder, false);
  minilib::ScopedHandle process;
  const std::wstring refused = StartWithShellToken(system, start, process);
  if (refused.empty()) return true;
  LOG_WARN("Window") << L"start " << program << L" as the desktop's user: " << refused
                     << L"; it is started as administrator";
  // A null token starts the program with this process's rights; `process` is dropped on return, so
  // the start is not waited on.
  return system.Start(start, nullptr, process) == 0;
}

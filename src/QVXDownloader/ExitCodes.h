// The process's exit codes. A run that reached its end exits with its outcome code (0 to 22, see
// ComponentRules.h); every other way the process ends has a code of its own, above them all, so a
// script that started the installer can tell each meaning apart. A crash ends with the exception
// code the system gives it (0xC0000005 for an access violation, 0xE0515658 for a C++ exception
// nobody caught).
#pragma once

#include <cstdint>

#include "QVXDownloader/ComponentRules.h"

// Another copy of the installer was already running; this one ended at once.
constexpr int kExitSecondInstance = 100;
// The window was closed before the run reached its end (before it began, or while it went on).
constexpr int kExitUserEnded = 101;
// The window's layout could not be loaded from the program's resources.
constexpr int kExitLayoutFailed = 102;

// The exit code of a window's run from its state when the window has gone: the outcome code once
// the run has ended (0 when it succeeded or nothing needed installing), or when it stopped on an
// unexpected error; kExitUserEnded when it had not ended.
constexpr int RunExitCode(int32_t installState, int32_t errorCode) {
  if (installState == InstallState::Finished) return 0;
  if (installState == InstallState::Failed || errorCode != InstallErrorCode::Success) return errorCode;
  return kExitUserEnded;
}

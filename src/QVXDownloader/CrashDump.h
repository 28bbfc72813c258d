#pragma once

#include <windows.h>

// Unhandled-exception filter: writes %LOCALAPPDATA%\downloader_dumps\<unix seconds>.dmp.
LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* exception);

// Installs the filter, and a terminate handler that sends uncaught C++ exceptions the same way.
void InstallCrashHandlers();

// Called after the dump is written (the report of the crash); may be left unset.
using CrashNotifier = void (*)();
void SetCrashNotifier(CrashNotifier notifier);

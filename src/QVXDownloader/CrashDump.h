#pragma once

#include <windows.h>

// Unhandled-exception filter: writes %LOCALAPPDATA%\downloader_dumps\<unix seconds>.dmp (a new file
// in the folder held by InstallCrashHandlers; none when that folder could not be held), then calls
// the notifier. Runs once per process: a fault inside it ends the process at once.
LONG WINAPI WriteCrashDump(EXCEPTION_POINTERS* exception);

// Walks, makes and holds the dump folder for the rest of the process (a Warn line when it cannot:
// no dumps then), then installs the filter, and a terminate handler that sends uncaught C++
// exceptions the same way.
void InstallCrashHandlers();

// Called after the dump is written (the report of the crash, which must bound its own time and
// take no lock that the crashed code may hold); may be left unset.
using CrashNotifier = void (*)();
void SetCrashNotifier(CrashNotifier notifier);

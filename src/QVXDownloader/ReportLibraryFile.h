// The on-disk copy of the report client library that the program loads.
#pragma once

#include <string>

#include "minilib/ScopedHandle.h"

// Local application data + "\Norvane\Lumidrome\QVXDownloader".
std::wstring ReportLibraryFolder();

// Opens the file for reading and lets others only read it, so it can neither change nor be
// replaced, moved or deleted while it is checked and loaded. Invalid when the file cannot be opened.
minilib::ScopedHandle LockReportLibrary(const std::wstring& path);

// The file is the one this program carries: its version is at least `minVersion` and its MD5
// equals `md5` (any case).
bool IsExpectedReportLibrary(const std::wstring& path, const std::wstring& minVersion, const std::wstring& md5);

// Chooses the transport of DataReport: the report client library through the manager, or the
// signed HTTPS post. The crash filter's sink never waits on another thread.
void BindReportSinks(bool libraryLoaded);

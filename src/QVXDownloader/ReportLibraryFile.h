// The on-disk copy of the report client library that the program loads.
#pragma once

#include <string>
#include <string_view>

#include "minilib/ScopedHandle.h"

// Local application data + "\Norvane\Lumidrome\QVXDownloader".
std::wstring ReportLibraryFolder();

// Opens the copy at `path` as itself (never through a link) for reading and lets others only read
// it: from here on it can neither change nor be replaced, moved or deleted until the handle is
// closed. Valid only when the MD5 read through that handle equals `md5` (any case): the copy is
// then the very library the program carries. Invalid, with the last error, otherwise.
minilib::ScopedHandle OpenExpectedReportLibrary(const std::wstring& path, const std::wstring& md5);

// Puts `bytes` at `path` as a new file: whatever is there is removed through its own handle first
// (a link opened as itself goes as the link, one the platform follows is left, and the new file is
// then refused). A copy that could not be written whole is removed again. False with the last error.
bool WriteReportLibrary(const std::wstring& path, std::string_view bytes);

// Chooses the transport of DataReport: the report client library through the manager, or the
// signed HTTPS post. The crash filter's sink never waits on another thread.
void BindReportSinks(bool libraryLoaded);

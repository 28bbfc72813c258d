// Shell folders shared by the program and the libraries below it.
#pragma once

#include <string>

namespace minilib {

// e.g. CSIDL_LOCAL_APPDATA, created if missing; no trailing backslash. Empty on failure.
std::wstring GetKnownFolder(int csidl);
// Creates `folder` with its parents; true when it exists afterwards as far as the shell says.
bool CreateDirectoryTree(const std::wstring& folder);

}  // namespace minilib

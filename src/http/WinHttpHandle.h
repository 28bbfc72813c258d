// Owner of a WinHTTP handle (session, connection or request). HINTERNET is not a kernel HANDLE:
// it is closed with WinHttpCloseHandle and never passes through the kernel handle owner.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include "minilib/UniqueOwner.h"

namespace http {

// Imported functions have no constant address: the owner calls them through these.
inline void CloseWinHttpHandle(HINTERNET handle) { ::WinHttpCloseHandle(handle); }

using WinHttpHandle = minilib::UniqueOwner<HINTERNET, &CloseWinHttpHandle>;

}  // namespace http

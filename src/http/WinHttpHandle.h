// Owner of a WinHTTP handle (session, connection or request).
#pragma once

#include <windows.h>
#include <winhttp.h>

#include "minilib/ScopedHandle.h"

namespace http {

inline minilib::ScopedHandle MakeWinHttpHandle(HINTERNET handle) {
  return minilib::ScopedHandle(handle, [](HANDLE h) { ::WinHttpCloseHandle(h); });
}

}  // namespace http

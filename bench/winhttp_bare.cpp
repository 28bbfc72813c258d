// The platform's ceiling for the download benchmark: one GET over WinHTTP, every byte read and
// thrown away. Prints one line of JSON: bytes, seconds, status, error, peak working set.
//   qvx_winhttp_bare <url>
#include <windows.h>
#include <psapi.h>
#include <winhttp.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "http/WinHttpHandle.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fwprintf(stderr, L"usage: qvx_winhttp_bare <url>\n");
    return 2;
  }
  LARGE_INTEGER frequency, start, end;
  ::QueryPerformanceFrequency(&frequency);
  ::QueryPerformanceCounter(&start);

  wchar_t host[260] = {};
  wchar_t path[1300] = {};
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = host;
  parts.dwHostNameLength = 260;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 1300;
  unsigned long long bytes = 0;
  DWORD status = 0;
  DWORD error = 0;
  if (::WinHttpCrackUrl(argv[1], 0, 0, &parts)) {
    http::WinHttpHandle session(
        ::WinHttpOpen(L"bare", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    http::WinHttpHandle connection(::WinHttpConnect(session.Get(), host, parts.nPort, 0));
    http::WinHttpHandle request(::WinHttpOpenRequest(
        connection.Get(), L"GET", path, nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
        parts.nScheme == INTERNET_SCHEME_HTTPS ? WINHTTP_FLAG_SECURE : 0));
    if (::WinHttpSendRequest(request.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0) &&
        ::WinHttpReceiveResponse(request.Get(), nullptr)) {
      DWORD size = sizeof(status);
      ::WinHttpQueryHeaders(request.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
      // Asking what is available, then reading up to 1 MiB, is the fastest of the read patterns
      // measured (against reading only what is available, and 1 MiB reads without asking).
      std::vector<unsigned char> buffer(1 << 20);
      for (;;) {
        DWORD available = 0;
        if (!::WinHttpQueryDataAvailable(request.Get(), &available) || available == 0) break;
        DWORD read = 0;
        if (!::WinHttpReadData(request.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read) || read == 0)
          break;
        bytes += read;
      }
    }
    error = ::GetLastError();
  } else {
    error = ::GetLastError();
  }
  ::QueryPerformanceCounter(&end);
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  ::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters));
  std::printf("{\"bytes\":%llu,\"seconds\":%.3f,\"status\":%lu,\"error\":%lu,\"peak_ws\":%llu}\n", bytes,
              static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart),
              status, error, static_cast<unsigned long long>(counters.PeakWorkingSetSize));
  return bytes > 0 ? 0 : 1;
}

// Runs one HTTP client call and prints its result as one line of JSON:
//   qvx_http_probe get <url> [charset]
//   qvx_http_probe post <url> <content type> <body>
//   qvx_http_probe post-once <connect ms> <total ms> <url>       (one try within that budget)
//   qvx_http_probe download <url> <destination> [progress|sha256]
//                                ("progress" lists every callback value; "sha256" takes the SHA-256 too)
//   qvx_http_probe send <verb> <url>                           (HttpRequest::Send with any verb)
//   qvx_http_probe get-stopped <url> <ms>      (a GET stopped from another thread once it has run
//                                              that long; one that ends sooner is not stopped)
// Besides the result fields: "progress_calls" (and "progress") and "seconds" for downloads,
// "peak_ws" (peak working set, bytes).
//
// It never ends without saying why: a result that cannot be written, an exception or a crash is
// reported on stderr with a non-zero exit code (the test prefix runs without a debugger and with
// Wine's own messages off, so a crash would otherwise leave nothing behind).
#include <windows.h>
#include <psapi.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/HttpClient.h"
#include "http/HttpRequest.h"
#include "minilib/TextConv.h"

namespace {

// Straight to the handle: safe in a crash, whatever state the C runtime's streams are in.
void Complain(const char* text) {
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(std::strlen(text)), &written, nullptr);
}

LONG WINAPI OnCrash(EXCEPTION_POINTERS* info) {
  char text[160];
  std::snprintf(text, sizeof(text), "qvx_http_probe: crashed with exception 0x%08lx at %p\n",
                static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode),
                info->ExceptionRecord->ExceptionAddress);
  Complain(text);
  ::ExitProcess(4);
}

void OnTerminate() {
  std::string text = "qvx_http_probe: terminated";
  try {
    if (auto current = std::current_exception()) std::rethrow_exception(current);
  } catch (const std::exception& e) {
    text += std::string(" by an exception: ") + e.what();
  } catch (...) {
    text += " by an unknown exception";
  }
  text += "\n";
  Complain(text.c_str());
  ::ExitProcess(5);
}

// False (with the reason on stderr) when the line could not be written.
bool Print(nlohmann::json& out) {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  if (::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof(counters))) {
    out["peak_ws"] = static_cast<uint64_t>(counters.PeakWorkingSetSize);
  }
  const std::string text = out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    char reason[120];
    std::snprintf(reason, sizeof(reason), "qvx_http_probe: cannot write the result (errno %d, error %lu)\n", errno,
                  static_cast<unsigned long>(::GetLastError()));
    Complain(reason);
    return false;
  }
  return true;
}

nlohmann::json ToJson(const HttpResult& result) {
  return {{"ok", result.ok},
          {"status", result.status},
          {"error", result.error},
          {"body", result.body},
          {"md5", minilib::WideToUtf8(result.md5)},
          {"sha256", minilib::WideToUtf8(result.sha256)},
          {"good", IsGoodResponse(result)}};
}

std::string Narrow(const wchar_t* text) { return minilib::WideToUtf8(text); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::SetUnhandledExceptionFilter(OnCrash);
  std::set_terminate(OnTerminate);
  const std::wstring command = argc > 1 ? argv[1] : L"";
  nlohmann::json out;
  if (command == L"get" && argc >= 3) {
    out = ToJson(HttpGet(Narrow(argv[2]), argc > 3 ? argv[3] : L""));
  } else if (command == L"post" && argc == 5) {
    out = ToJson(HttpPost(Narrow(argv[2]), Narrow(argv[3]), Narrow(argv[4])));
  } else if (command == L"post-once" && argc == 5) {
    const RequestLimits limits = RequestLimits::Once(std::stoi(argv[2]), static_cast<uint32_t>(std::stoul(argv[3])));
    out = ToJson(HttpPost(Narrow(argv[4]), "", "", limits));
  } else if (command == L"download" && argc >= 4) {
    const std::wstring mode = argc > 4 ? argv[4] : L"";
    const bool listProgress = mode == L"progress";
    std::vector<double> values;
    uint64_t calls = 0;
    DownloadOptions options;
    options.sha256 = mode == L"sha256";
    options.progress = [&](double percent, uint64_t, uint64_t total) {
      if (total == 0) return;  // as the percentage callback: only once the size is known
      ++calls;
      if (listProgress) values.push_back(percent);
    };
    LARGE_INTEGER frequency, start, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    HttpResult result = HttpDownload(argv[2], argv[3], options);
    ::QueryPerformanceCounter(&end);
    out = ToJson(result);
    out["seconds"] = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    out["progress_calls"] = calls;
    if (listProgress) out["progress"] = values;
  } else if (command == L"get-stopped" && argc == 4) {
    DownloadStop stop;
    const DWORD after = static_cast<DWORD>(std::stoul(argv[3]));
    const HANDLE ended = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread stopper([&stop, after, ended] {
      if (::WaitForSingleObject(ended, after) == WAIT_TIMEOUT) stop.Request();
    });
    LARGE_INTEGER frequency, start, end;
    ::QueryPerformanceFrequency(&frequency);
    ::QueryPerformanceCounter(&start);
    HttpResult result = HttpGet(Narrow(argv[2]), L"", &stop);
    ::QueryPerformanceCounter(&end);
    ::SetEvent(ended);
    stopper.join();
    ::CloseHandle(ended);
    out = ToJson(result);
    out["seconds"] = static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
  } else if (command == L"send" && argc == 4) {
    HttpRequest request(argv[3]);
    const bool accepted = request.Send(argv[2]);
    out = {{"ok", accepted},
           {"error", request.lastError()},
           {"status_text", Narrow(request.statusText().c_str())}};
  } else {
    std::fwprintf(stderr, L"usage: qvx_http_probe get|post|post-once|download|send|get-stopped ...\n");
    return 2;
  }
  return Print(out) ? 0 : 3;
}

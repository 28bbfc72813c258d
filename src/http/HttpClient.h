// Synchronous HTTP(S) requests: one fresh request object per call; failures arrive in the result,
// never as exceptions.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Receives the transfer's progress in percent.
using ProgressCallback = std::function<void(double)>;

struct HttpResult {
  bool ok = false;      // request accepted (and, for HttpDownload, the file is in place)
  int32_t status = 0;   // HTTP status; 0 when ok is false
  uint32_t error = 0;   // the request's last error, whether or not ok is set
  std::string body;     // response text in UTF-8 (HttpGet, HttpPost); empty for HttpDownload
  std::wstring md5;     // HttpDownload: MD5 of the saved file, 32 lower-case hex digits; else empty
};

// How long one request may take. The defaults are the engine's: three tries with generous
// timeouts. A total above 0 bounds the whole request: each wait is cut to what is left of it.
struct RequestLimits {
  int resolveMs = 0;  // 0: the platform's own
  int connectMs = 60000;
  int sendMs = 30000;
  int receiveMs = 30000;
  int attempts = 3;
  uint32_t totalMs = 0;

  // One try within `totalMs`, `connectMs` of it at most for the connection.
  static constexpr RequestLimits Once(int connectMs, uint32_t totalMs) {
    const int total = static_cast<int>(totalMs);
    return RequestLimits{total, connectMs, total, total, 1, totalMs};
  }
};

// A message that may be lost but must never hold its sender long (a report post of either
// transport): one try, about 5 s to connect, 10 s in all.
inline constexpr RequestLimits kShortRequest = RequestLimits::Once(5000, 10000);

// ok, status below 400 and a non-empty body.
bool IsGoodResponse(const HttpResult& result);

// GET; `charset` is the preset used when the response names none (e.g. L"utf-8").
HttpResult HttpGet(const std::string& url, const std::wstring& charset);

// POST of `body` with the given Content-Type.
HttpResult HttpPost(const std::string& url, const std::string& contentType, const std::string& body,
                    const RequestLimits& limits = RequestLimits());

// GET streamed to `destination`: written to "<destination>.part" as it arrives and renamed into place
// once complete (an existing destination stays untouched otherwise). A transfer that breaks off
// resumes with a Range request, within the call and in a later call for the same destination.
HttpResult HttpDownload(const std::wstring& url, const std::wstring& destination, ProgressCallback progress);

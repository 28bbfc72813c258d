// Synchronous HTTP(S) requests: one fresh request object per call; failures arrive in the result,
// never as exceptions.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "minilib/ScopedHandle.h"

// Receives the transfer's progress in percent.
using ProgressCallback = std::function<void(double)>;

struct HttpResult {
  bool ok = false;      // request accepted (and, for HttpDownload, the file is in place)
  int32_t status = 0;   // HTTP status; 0 when ok is false
  uint32_t error = 0;   // the request's last error, whether or not ok is set
  std::string body;     // response text in UTF-8 (HttpGet, HttpPost); empty for HttpDownload
  std::wstring md5;     // HttpDownload: MD5 of the saved file, 32 lower-case hex digits; else empty
  std::wstring sha256;  // HttpDownload with DownloadOptions::sha256: its SHA-256, 64 hex digits; else empty
};

// How long one request may take, and how much of a body it keeps. The defaults are the engine's:
// three tries with generous timeouts, no size limit. A total above 0 bounds the whole request: each
// wait is cut to what is left of it.
struct RequestLimits {
  int resolveMs = 0;  // 0: the platform's own
  int connectMs = 60000;
  int sendMs = 30000;
  int receiveMs = 30000;
  int attempts = 3;
  uint32_t totalMs = 0;
  // Above 0: a body held in memory that is (or announces itself) larger fails the request at once,
  // with ERROR_FILE_TOO_LARGE, unread and without another try.
  uint64_t bodyBytes = 0;
  // After a failed direct send, the user's proxy settings are looked up and may carry the request.
  bool proxyLookup = true;

  // One try within `totalMs`, `connectMs` of it at most for the connection.
  static constexpr RequestLimits Once(int connectMs, uint32_t totalMs) {
    const int total = static_cast<int>(totalMs);
    return RequestLimits{total, connectMs, total, total, 1, totalMs};
  }
  // The same, sent directly or not at all: no proxy look-up.
  constexpr RequestLimits DirectOnly() const {
    RequestLimits limits = *this;
    limits.proxyLookup = false;
    return limits;
  }
};

// A message that may be lost but must never hold its sender long (a report post of either
// transport): one try, about 5 s to connect, 10 s in all.
inline constexpr RequestLimits kShortRequest = RequestLimits::Once(5000, 10000);

// ok, status below 400 and a non-empty body.
bool IsGoodResponse(const HttpResult& result);

class DownloadStop;

// GET; `charset` is the preset used when the response names none (e.g. L"utf-8"). A `stop`
// requested from another thread ends the call at once, whatever the request is waiting for
// (connection, response or body): ok is false then, with ERROR_WINHTTP_OPERATION_CANCELLED.
HttpResult HttpGet(const std::string& url, const std::wstring& charset, DownloadStop* stop = nullptr,
                   const RequestLimits& limits = RequestLimits());

// POST of `body` with the given Content-Type.
HttpResult HttpPost(const std::string& url, const std::string& contentType, const std::string& body,
                    const RequestLimits& limits = RequestLimits());

// GET streamed to `destination`: written to "<destination>.part" as it arrives and renamed into place
// once complete (an existing destination stays untouched otherwise). A transfer that breaks off
// resumes with a Range request, within the call and in a later call for the same destination.
HttpResult HttpDownload(const std::wstring& url, const std::wstring& destination, ProgressCallback progress);

// Progress of a download with its bytes: the percentage (0 while the size is unknown), the bytes
// received so far (a resumed download counts what it already held) and the whole size (0 when
// unknown).
using DownloadProgress = std::function<void(double percent, uint64_t received, uint64_t total)>;

// Stops a request (a download, a GET) from another thread: the call given it returns at once (see
// http/StoppableCall.h). The stop is a flag and an event, nothing more: it never touches the
// request's handles. The request tests it before each step and ends there, closing its handles on its
// own thread; a wait already in progress ends by itself within the request's timeouts. A download's
// part file is kept for a later resume. Once requested, it stays requested.
class DownloadStop {
 public:
  DownloadStop();
  void Request();
  bool requested() const { return requested_.load(); }
  // Signalled once the stop is requested, for waits that must end with it.
  HANDLE event() const { return event_.Get(); }

 private:
  std::atomic<bool> requested_{false};
  minilib::ScopedHandle event_;
};

struct DownloadOptions {
  DownloadProgress progress;
  DownloadStop* stop = nullptr;
  // When given, receives the finished file open for reading, shared for reading only: nobody can
  // change, replace, move or delete it while the caller holds it (say, until it has checked and
  // started it). It has been held so since its last byte was written, through its move into place.
  minilib::ScopedHandle* file = nullptr;
  // Takes the file's SHA-256 as well (HttpResult::sha256), in a hashing stage of its own.
  bool sha256 = false;
};

// HttpDownload with byte progress, a stop request and the finished file handed back open. A stop
// ends the call at once (ok false, ERROR_WINHTTP_OPERATION_CANCELLED); progress calls end with it.
HttpResult HttpDownload(const std::wstring& url, const std::wstring& destination, const DownloadOptions& options);

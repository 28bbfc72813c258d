// One synchronous HTTP(S) request over WinHTTP.
#pragma once

#include <windows.h>
#include <winhttp.h>

#include <cstdint>
#include <string>
#include <vector>

#include "http/HttpClient.h"
#include "http/WinHttpHandle.h"

namespace http {
class BodySink;
struct ProxyRoute;
}

class HttpRequest {
 public:
  explicit HttpRequest(std::wstring url, ProgressCallback progress = {});
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Sends the request (verb "GET" or "POST", any case), up to three times unless the limits say
  // otherwise; true when a response was received and accepted. Results are left in the accessors
  // below.
  bool Send(const std::wstring& verb);

  // Inputs.
  void SetCharset(std::wstring charset) { charset_ = std::move(charset); }
  void SetRequestBody(std::vector<uint8_t> body) { requestBody_ = std::move(body); hasRequestBody_ = true; }
  // Request headers, CR LF separated; added once per request.
  void SetExtraHeaders(std::wstring headers) { extraHeaders_ = std::move(headers); }
  // Streams the body into `sink` instead of memory (downloads); the truncated-page rule is off then.
  void SetBodySink(http::BodySink* sink) { sink_ = sink; }
  // Timeouts, tries and an overall deadline (the engine's defaults otherwise).
  void SetLimits(const RequestLimits& limits) { limits_ = limits; }
  // Progress with bytes, besides the percentage callback.
  void SetByteProgress(DownloadProgress progress) { byteProgress_ = std::move(progress); }
  // Ends the request when asked from another thread: the request tests it before each call that
  // can wait, and ends there, closing its handles on its own thread.
  void SetStop(DownloadStop* stop) { stop_ = stop; }

  // Outputs.
  const std::wstring& url() const { return url_; }
  const std::wstring& responseHeaders() const { return responseHeaders_; }
  const std::wstring& statusText() const { return statusText_; }
  const std::wstring& bodyText() const { return bodyText_; }
  const std::wstring& charset() const { return charset_; }
  const std::vector<uint8_t>& bodyBytes() const { return bodyBytes_; }
  uint64_t contentLength() const { return contentLength_; }
  uint32_t lastError() const { return lastError_; }

  static constexpr const wchar_t* kUserAgent = L"QVXDownloader";
  static constexpr DWORD kHostBufferSize = 260;
  static constexpr DWORD kPathBufferSize = 1300;

 private:
  enum class Outcome {
    Accepted,
    Retry,     // failed; try again while attempts last
    Continue,  // a part of a streamed body arrived; ask for the rest
    Fail,
  };

  // Where the URL points.
  struct Target {
    wchar_t host[kHostBufferSize] = {};
    wchar_t path[kPathBufferSize] = {};
    INTERNET_PORT port = 0;
    bool secure = false;
  };

  // One way to the server: a connection and its request on a session. Only the request's own
  // thread opens, uses and closes them.
  class Route {
   public:
    Route() = default;
    Route(const Route&) = delete;
    Route& operator=(const Route&) = delete;
    ~Route();
    // False when a handle cannot be opened.
    bool Open(HINTERNET session, const Target& target, const std::wstring& verb);
    void Close();
    HINTERNET request() const { return request_.Get(); }
    // Names of the headers the last attempt added (replaced by the next one).
    std::vector<std::wstring>& headerNames() { return headerNames_; }

   private:
    http::WinHttpHandle connection_;
    http::WinHttpHandle request_;
    std::vector<std::wstring> headerNames_;
  };

  // Send without its failure line.
  bool Perform(const std::wstring& verb);
  // lastError_ = the platform's last error, a timeout always as ERROR_WINHTTP_TIMEOUT.
  void RecordLastError();
  bool SplitUrl(Target& target) const;
  bool OpenRoute(Route& route, HINTERNET session, const Target& target, const std::wstring& verb);
  bool RunAttempts(Route& direct, Route& proxied, const Target& target, const std::wstring& verb);
  Route* SendOnce(Route& direct, Route& proxied, const Target& target, const std::wstring& verb);
  bool OpenProxied(Route& direct, Route& proxied, const Target& target, const std::wstring& verb);
  bool SendOn(Route& route);
  void SetAttemptHeaders(Route& route);
  bool FindUserProxy(const Target& target, http::ProxyRoute& route);
  // True (with a cancelled error) once the stop is requested. Tested before every call that can
  // wait on the network; the stop itself never touches the handles.
  bool StoppedHere();
  // Cuts the request's timeouts to what is left of the overall deadline; false (with a timeout
  // error) once nothing is left.
  bool WithinDeadline(HINTERNET request);
  void ReadHeaders(HINTERNET request);
  Outcome ReadBodyToMemory(HINTERNET request, bool isGet);
  bool BodyTooLarge(uint64_t size) const;
  Outcome RefuseBody();  // a body over the limit: the request fails, the rest stays unread
  Outcome ReadBodyToSink(HINTERNET request);
  void ReportProgress(uint64_t done, uint64_t total);
  std::wstring QueryHeader(HINTERNET request, DWORD query);

  http::WinHttpHandle session_;
  http::WinHttpHandle proxySession_;  // opened with the user's proxy once a direct send failed
  std::wstring url_;
  std::wstring responseHeaders_;
  std::wstring bodyText_;
  std::wstring charset_;
  std::vector<uint8_t> bodyBytes_;
  ProgressCallback progress_;
  DownloadProgress byteProgress_;
  DownloadStop* stop_ = nullptr;
  uint64_t contentLength_ = 0;
  std::vector<uint8_t> requestBody_;
  bool hasRequestBody_ = false;
  std::wstring extraHeaders_;
  uint32_t lastError_ = 0;
  std::wstring statusText_;
  http::BodySink* sink_ = nullptr;
  RequestLimits limits_;
  ULONGLONG started_ = 0;
  bool deadlineLeft_ = true;  // false once an attempt ran out of the overall deadline
};

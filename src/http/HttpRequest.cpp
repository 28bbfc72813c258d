#include "http/HttpRequest.h"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "http/BodySink.h"
#include "http/BodyText.h"
#include "http/ProxyRoute.h"
#include "http/ResponseHeaders.h"
#include "http/WinHttpHandle.h"
#include "log/Log.h"
#include "minilib/HexText.h"

namespace {

constexpr size_t kInitialBodyCapacity = 10240;

// An HTML page that opened but never closed: the connection broke off mid-page.
bool IsTruncatedHtml(const std::wstring& text) {
  return minilib::FindIgnoringAsciiCase(text, L"<html>") != std::wstring::npos &&
         minilib::FindIgnoringAsciiCase(text, L"</html>") == std::wstring::npos;
}

// Header names of "Name: value\r\n..." text.
std::vector<std::wstring> HeaderNames(const std::wstring& headers) {
  std::vector<std::wstring> names;
  size_t pos = 0;
  while (pos < headers.size()) {
    size_t end = headers.find(L"\r\n", pos);
    if (end == std::wstring::npos) end = headers.size();
    const size_t colon = headers.find(L':', pos);
    if (colon != std::wstring::npos && colon < end) names.push_back(headers.substr(pos, colon - pos));
    pos = end + 2;
  }
  return names;
}

// The four timeouts of a request, and the wait for the response headers, which has a timeout of its
// own (90 s on Windows unless set): it gets the receive timeout, as every other wait for the server.
void SetRequestTimeouts(HINTERNET request, int resolveMs, int connectMs, int sendMs, int receiveMs) {
  ::WinHttpSetTimeouts(request, resolveMs, connectMs, sendMs, receiveMs);
  DWORD headersTimeout = static_cast<DWORD>(receiveMs);
  ::WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &headersTimeout, sizeof(headersTimeout));
}

#ifdef QVX_TEST_HOOKS
// Test builds only: QVX_TEST_RECEIVE_TIMEOUT_MS shortens every wait for an answer or for more of a
// body, so that a test of a server that accepts and never answers ends in seconds, not minutes.
RequestLimits WithTestTimeouts(RequestLimits limits) {
  const char* value = std::getenv("QVX_TEST_RECEIVE_TIMEOUT_MS");
  const int ms = value ? std::atoi(value) : 0;
  if (ms > 0 && (limits.receiveMs <= 0 || ms < limits.receiveMs)) limits.receiveMs = ms;
  return limits;
}
#endif

}  // namespace

HttpRequest::HttpRequest(std::wstring url, ProgressCallback progress)
    : url_(std::move(url)), progress_(std::move(progress)) {}

HttpRequest::Route::~Route() { Close(); }

void HttpRequest::Route::Close() {
  request_.Reset();
  connection_.Reset();
  headerNames_.clear();
}

bool HttpRequest::Route::Open(HINTERNET session, const Target& target, const std::wstring& verb) {
  Close();
  connection_.Reset(::WinHttpConnect(session, target.host, target.port, 0));
  if (!connection_) return false;
  request_.Reset(::WinHttpOpenRequest(connection_.Get(), verb.c_str(), target.path, nullptr, WINHTTP_NO_REFERER,
                                      WINHTTP_DEFAULT_ACCEPT_TYPES, target.secure ? WINHTTP_FLAG_SECURE : 0));
  return static_cast<bool>(request_);
}

bool HttpRequest::Send(const std::wstring& verbArgument) {
  const std::wstring verb = minilib::EqualsIgnoringAsciiCase(verbArgument, L"GET")    ? L"GET"
                           : minilib::EqualsIgnoringAsciiCase(verbArgument, L"POST") ? L"POST"
                                                                                      : L"";
  const bool accepted = Perform(verb);
  // A stop is the caller's decision, not a failure of the request.
  if (!accepted && !(stop_ && stop_->requested())) {
    LOG_WARN("Download") << L"request " << verbArgument << L" " << url_ << L" failed. error code: " << lastError_;
  }
  return accepted;
}

bool HttpRequest::Perform(const std::wstring& verb) {
  if (url_.empty()) {
    lastError_ = ERROR_PATH_NOT_FOUND;
    return false;
  }
  if (verb.empty()) {
    lastError_ = ERROR_INVALID_PARAMETER;
    return false;
  }
  if (!session_) {
    session_.Reset(::WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session_) {
      RecordLastError();
      return false;
    }
  }
  started_ = ::GetTickCount64();
#ifdef QVX_TEST_HOOKS
  limits_ = WithTestTimeouts(limits_);
#endif
  ::WinHttpSetTimeouts(session_.Get(), limits_.resolveMs, limits_.connectMs, limits_.sendMs, limits_.receiveMs);

  Target target;
  if (!SplitUrl(target)) return false;
  Route direct;
  if (!OpenRoute(direct, session_.Get(), target, verb)) return false;
  Route proxied;
  const bool accepted = RunAttempts(direct, proxied, target, verb);
  // Whatever arrived before a stop, the request did not end by itself.
  return !StoppedHere() && accepted;
}

// A stop never closes or cancels the request's handles from another thread (a closed handle's value
// can be given to the next request at once); it only raises a flag that is tested here, before every
// call that can wait on the network.
bool HttpRequest::StoppedHere() {
  if (!stop_ || !stop_->requested()) return false;
  lastError_ = ERROR_WINHTTP_OPERATION_CANCELLED;
  return true;
}

// Wine reports a wait that timed out as the socket's own WSAETIMEDOUT; Windows, and this engine's
// callers, know it as ERROR_WINHTTP_TIMEOUT.
void HttpRequest::RecordLastError() {
  const DWORD error = ::GetLastError();
  lastError_ = error == WSAETIMEDOUT ? ERROR_WINHTTP_TIMEOUT : error;
}

bool HttpRequest::SplitUrl(Target& target) const {
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof(parts);
  parts.lpszHostName = target.host;
  parts.dwHostNameLength = kHostBufferSize;
  parts.lpszUrlPath = target.path;
  parts.dwUrlPathLength = kPathBufferSize;
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  // The buffers hold 259 and 1299 characters; longer parts do not fit.
  if (!::WinHttpCrackUrl(url_.c_str(), 0, 0, &parts) || parts.dwHostNameLength >= kHostBufferSize ||
      parts.dwUrlPathLength >= kPathBufferSize) {
    return false;
  }
  target.port = parts.nPort;
  target.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  return true;
}

// Opens the route's request and gives it the caller's headers. Certificates are checked: an unknown
// CA, an expired certificate or a wrong host name fails the request. The headers stay on the request
// handle, so a retry sends them exactly once.
bool HttpRequest::OpenRoute(Route& route, HINTERNET session, const Target& target, const std::wstring& verb) {
  if (!route.Open(session, target, verb)) {
    RecordLastError();
    return false;
  }
  SetRequestTimeouts(route.request(), limits_.resolveMs, limits_.connectMs, limits_.sendMs, limits_.receiveMs);
  if (!extraHeaders_.empty() &&
      !::WinHttpAddRequestHeaders(route.request(), extraHeaders_.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    RecordLastError();
  }
  return true;
}

// The attempts: each sends directly first and, when that fails, through the user's proxy settings,
// then reads the response from whichever route carried the request.
bool HttpRequest::RunAttempts(Route& direct, Route& proxied, const Target& target, const std::wstring& verb) {
  for (int attempt = 0; attempt < limits_.attempts; ++attempt) {
    if (StoppedHere()) return false;
    Route* route = SendOnce(direct, proxied, target, verb);
    if (!route) {
      if (!deadlineLeft_) return false;
      continue;
    }
    HINTERNET request = route->request();
    if (hasRequestBody_ && !requestBody_.empty()) {
      if (StoppedHere()) return false;
      DWORD written = 0;
      if (!::WinHttpWriteData(request, requestBody_.data(), static_cast<DWORD>(requestBody_.size()), &written)) {
        RecordLastError();
      }
    }
    if (StoppedHere() || !WithinDeadline(request)) return false;
    if (!::WinHttpReceiveResponse(request, nullptr)) {
      RecordLastError();
      continue;
    }
    ReadHeaders(request);
    const Outcome outcome = sink_ ? ReadBodyToSink(request) : ReadBodyToMemory(request, verb == L"GET");
    if (outcome == Outcome::Retry) continue;
    if (outcome == Outcome::Continue) {
      // A part arrived whole: that is progress, not a failed attempt. Every part holds at least one
      // byte, so this ends.
      --attempt;
      continue;
    }
    return outcome == Outcome::Accepted;
  }
  return false;
}

// The headers of this attempt (a streamed body's Range and validators) replace the last attempt's.
void HttpRequest::SetAttemptHeaders(Route& route) {
  if (!sink_) return;
  HINTERNET request = route.request();
  for (const auto& name : route.headerNames()) {
    const std::wstring removal = name + L":";
    ::WinHttpAddRequestHeaders(request, removal.c_str(), static_cast<DWORD>(-1), WINHTTP_ADDREQ_FLAG_REPLACE);
  }
  const std::wstring headers = sink_->AttemptHeaders();
  route.headerNames() = HeaderNames(headers);
  if (!headers.empty() &&
      !::WinHttpAddRequestHeaders(request, headers.c_str(), static_cast<DWORD>(-1),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
    RecordLastError();
  }
}

bool HttpRequest::SendOn(Route& route) {
  SetAttemptHeaders(route);
  if (StoppedHere()) return false;
  if (!WithinDeadline(route.request())) {
    deadlineLeft_ = false;
    return false;
  }
  const DWORD total = hasRequestBody_ ? static_cast<DWORD>(requestBody_.size()) : 0;
  if (::WinHttpSendRequest(route.request(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, total, 0)) {
    return true;
  }
  RecordLastError();
  return false;
}

// The route that carried this attempt's request, or null when neither could send it.
HttpRequest::Route* HttpRequest::SendOnce(Route& direct, Route& proxied, const Target& target,
                                          const std::wstring& verb) {
  deadlineLeft_ = true;
  // Once the direct way has failed and the proxy took over, the proxy carries the later attempts.
  if (proxied.request()) return SendOn(proxied) ? &proxied : nullptr;
  if (SendOn(direct)) return &direct;
  if (!deadlineLeft_ || StoppedHere()) return nullptr;
  if (!OpenProxied(direct, proxied, target, verb)) return nullptr;
  return SendOn(proxied) ? &proxied : nullptr;
}

// The platform honours a proxy given to the session it opens, not one set on a request: the
// proxied request gets a session of its own, opened with the user's proxy and bypass list.
bool HttpRequest::OpenProxied(Route& direct, Route& proxied, const Target& target, const std::wstring& verb) {
  http::ProxyRoute proxy;
  if (!FindUserProxy(target, proxy)) return false;
  proxySession_.Reset(::WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy.proxy.c_str(),
                                    proxy.bypass.empty() ? WINHTTP_NO_PROXY_BYPASS : proxy.bypass.c_str(), 0));
  if (!proxySession_) {
    RecordLastError();
    return false;
  }
  ::WinHttpSetTimeouts(proxySession_.Get(), limits_.resolveMs, limits_.connectMs, limits_.sendMs, limits_.receiveMs);
  direct.Close();
  if (!OpenRoute(proxied, proxySession_.Get(), target, verb)) return false;
  // Wine keeps a finished tunnel for the next request to the same proxy, whatever host that request
  // is for: a proxied connection serves one request only.
  DWORD feature = WINHTTP_DISABLE_KEEP_ALIVE;
  ::WinHttpSetOption(proxied.request(), WINHTTP_OPTION_DISABLE_FEATURE, &feature, sizeof(feature));
  return true;
}

// The proxy the user's settings give for this URL (see http::AskUserSettings). False when the
// settings cannot be read (with their error), name no proxy, the script gives no answer (with its
// error), or the bypass list names the host (the request would go directly again, and fail the same
// way). A request with an overall deadline looks up only while more than a connection's time is
// left, and stops waiting for the look-up at the deadline: the platform's look-up cannot be cut short.
bool HttpRequest::FindUserProxy(const Target& target, http::ProxyRoute& route) {
  if (!limits_.proxyLookup) return false;
  DWORD waitMs = INFINITE;
  if (limits_.totalMs != 0) {
    const ULONGLONG left = limits_.totalMs - std::min<ULONGLONG>(limits_.totalMs, ::GetTickCount64() - started_);
    if (left <= static_cast<ULONGLONG>(std::max(limits_.connectMs, 0))) return false;
    waitMs = static_cast<DWORD>(left);
  }
  uint32_t error = 0;
  if (!http::LookUpUserProxy(url_, stop_, waitMs, route, error)) {
    if (error) lastError_ = error;  // otherwise the failed send's error stands
    if (error == ERROR_WINHTTP_TIMEOUT && waitMs != INFINITE) {
      deadlineLeft_ = false;
      LOG_WARN("Download") << L"the proxy look-up for " << url_ << L" ran past the request's deadline";
    }
    return false;
  }
  if (http::Bypassed(route, target.host)) {
    LOG_WARN("Download") << L"the bypass list of the proxy " << route.proxy << L" names the host of " << url_
                         << L": not sent through the proxy";
    return false;
  }
  LOG_INFO("Download") << L"sending " << url_ << L" through the proxy " << route.proxy;
  return true;
}

bool HttpRequest::WithinDeadline(HINTERNET request) {
  if (limits_.totalMs == 0) return true;
  const ULONGLONG spent = ::GetTickCount64() - started_;
  if (spent >= limits_.totalMs) {
    lastError_ = ERROR_WINHTTP_TIMEOUT;
    return false;
  }
  const int left = static_cast<int>(limits_.totalMs - spent);
  auto cut = [left](int timeout) { return timeout <= 0 || timeout > left ? left : timeout; };
  SetRequestTimeouts(request, cut(limits_.resolveMs), cut(limits_.connectMs), cut(limits_.sendMs),
                     cut(limits_.receiveMs));
  return true;
}

std::wstring HttpRequest::QueryHeader(HINTERNET request, DWORD query) {
  DWORD size = 0;
  ::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &size,
                        WINHTTP_NO_HEADER_INDEX);
  if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
  if (!::WinHttpQueryHeaders(request, query, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                             WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

void HttpRequest::ReadHeaders(HINTERNET request) {
  contentLength_ = 0;
  responseHeaders_ = QueryHeader(request, WINHTTP_QUERY_RAW_HEADERS_CRLF);
  if (!responseHeaders_.empty()) {
    std::wstring found = http::FindCharset(responseHeaders_);
    if (!found.empty()) charset_ = std::move(found);
    uint64_t length = 0;
    if (http::FindContentLength(responseHeaders_, length)) contentLength_ = length;
  }
  statusText_ = QueryHeader(request, WINHTTP_QUERY_STATUS_CODE);
}

void HttpRequest::ReportProgress(uint64_t done, uint64_t total) {
  const double percent = total != 0 ? static_cast<double>(done) * 100.0 / static_cast<double>(total) : 0.0;
  if (progress_ && total != 0) progress_(percent);
  if (byteProgress_) byteProgress_(percent, done, total);
}

bool HttpRequest::BodyTooLarge(uint64_t size) const { return limits_.bodyBytes != 0 && size > limits_.bodyBytes; }

HttpRequest::Outcome HttpRequest::RefuseBody() {
  bodyBytes_.clear();
  bodyText_.clear();
  lastError_ = ERROR_FILE_TOO_LARGE;
  LOG_WARN("Download") << L"the body of " << url_ << L" is larger than " << limits_.bodyBytes
                       << L" bytes: not read";
  return Outcome::Fail;
}

HttpRequest::Outcome HttpRequest::ReadBodyToMemory(HINTERNET request, bool isGet) {
  bodyBytes_.clear();
  if (BodyTooLarge(contentLength_)) return RefuseBody();
  bool enlargeFailed = false;
  try {
    bodyBytes_.reserve(kInitialBodyCapacity);
  } catch (const std::bad_alloc&) {
    return Outcome::Fail;
  }
  std::vector<uint8_t> chunk;
  DWORD available = 0;
  do {
    available = 0;
    if (StoppedHere()) return Outcome::Fail;
    if (!WithinDeadline(request)) return Outcome::Fail;
    if (!::WinHttpQueryDataAvailable(request, &available)) {
      RecordLastError();
      break;
    }
    ReportProgress(bodyBytes_.size(), contentLength_);
    if (available == 0) break;
    if (BodyTooLarge(bodyBytes_.size() + available)) return RefuseBody();
    try {
      chunk.resize(available);
    } catch (const std::bad_alloc&) {
      enlargeFailed = true;
      break;
    }
    DWORD read = 0;
    if (!::WinHttpReadData(request, chunk.data(), available, &read)) {
      RecordLastError();
      continue;
    }
    try {
      if (bodyBytes_.size() + read > bodyBytes_.capacity()) {
        size_t capacity = bodyBytes_.capacity();
        while (capacity < bodyBytes_.size() + read) capacity *= 2;
        bodyBytes_.reserve(capacity);
      }
      bodyBytes_.insert(bodyBytes_.end(), chunk.begin(), chunk.begin() + read);
    } catch (const std::bad_alloc&) {
      enlargeFailed = true;
      break;
    }
  } while (available > 0);
  ReportProgress(bodyBytes_.size(), contentLength_);

  bodyText_ = http::DecodeBodyText(bodyBytes_.data(), bodyBytes_.size(), charset_);
  if (enlargeFailed) return Outcome::Fail;
  if (isGet && IsTruncatedHtml(bodyText_)) {
    lastError_ = ERROR_INVALID_DATA;
    return Outcome::Retry;
  }
  return Outcome::Accepted;
}

HttpRequest::Outcome HttpRequest::ReadBodyToSink(HINTERNET request) {
  bodyBytes_.clear();
  bodyText_.clear();
  http::ResponseInfo info;
  info.status = http::ParseStatusCode(statusText_);
  info.hasContentLength = http::FindContentLength(responseHeaders_, info.contentLength);
  info.contentRange = QueryHeader(request, WINHTTP_QUERY_CONTENT_RANGE);
  info.etag = QueryHeader(request, WINHTTP_QUERY_ETAG);
  info.lastModified = QueryHeader(request, WINHTTP_QUERY_LAST_MODIFIED);
  uint32_t error = 0;
  if (!sink_->Begin(info)) return sink_->Failed(error) ? Outcome::Accepted : Outcome::Retry;

  const uint64_t held = sink_->HeldBytes();
  const uint64_t total = sink_->TotalBytes();
  uint64_t received = 0;
  bool readFailed = false;
  uint8_t* buffer = nullptr;
  size_t capacity = 0;
  size_t filled = 0;
  for (;;) {
    DWORD available = 0;
    if (StoppedHere()) {
      readFailed = true;
      break;
    }
    if (!::WinHttpQueryDataAvailable(request, &available)) {
      RecordLastError();
      readFailed = true;
      break;
    }
    ReportProgress(held + received, total);
    if (available == 0) break;
    if (!buffer) {
      buffer = sink_->NextBuffer(capacity);
      filled = 0;
      if (!buffer) break;  // the writer failed; nothing more is worth reading
    }
    const DWORD want = static_cast<DWORD>(std::min<size_t>(available, capacity - filled));
    DWORD read = 0;
    if (!::WinHttpReadData(request, buffer + filled, want, &read)) {
      RecordLastError();
      readFailed = true;
      break;
    }
    if (read == 0) break;
    filled += read;
    received += read;
    if (filled == capacity) {
      sink_->Commit(filled);
      buffer = nullptr;
    }
  }
  if (buffer) sink_->Commit(filled);
  ReportProgress(held + received, total);

  const http::BodyEnd end = sink_->End(readFailed);
  if (sink_->Failed(error)) return Outcome::Accepted;
  switch (end) {
    case http::BodyEnd::Complete:
      return Outcome::Accepted;
    case http::BodyEnd::More:
      return Outcome::Continue;
    case http::BodyEnd::Broken:
      break;
  }
  if (!readFailed) lastError_ = ERROR_WINHTTP_CONNECTION_ERROR;  // the body ended short
  return Outcome::Retry;
}

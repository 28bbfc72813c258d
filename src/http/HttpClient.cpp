/*
 * Builds GET and POST requests on a fresh HttpRequest per call, sends them and folds the request's
 * state into an HttpResult. A GET given a stop runs through RunStoppable on its own thread, which
 * writes its result into a shared slot.
 */
#include "http/HttpClient.h"

#include <memory>

#include "http/HttpRequest.h"
#include "http/ResponseHeaders.h"
#include "http/StoppableCall.h"
#include "minilib/TextConv.h"

namespace {

// Status and body are filled only for an accepted request; the error is copied either way, so a
// failed request still carries its code.
HttpResult ResultOf(const HttpRequest& request, bool accepted) {
  HttpResult result;
  if (accepted) {
    result.ok = true;
    result.status = http::ParseStatusCode(request.statusText());
    result.body = minilib::WideToUtf8(request.bodyText());
  }
  result.error = request.lastError();
  return result;
}

HttpResult Get(const std::string& url, const std::wstring& charset, DownloadStop* stop, const RequestLimits& limits) {
  HttpRequest request(minilib::Utf8ToWide(url));
  request.SetLimits(limits);
  request.SetCharset(charset);
  request.SetStop(stop);
  const bool accepted = request.Send(L"GET");
  return ResultOf(request, accepted);
}

}  // namespace

bool IsGoodResponse(const HttpResult& result) {
  return result.ok && result.status < 400 && !result.body.empty();
}

HttpResult HttpGet(const std::string& url, const std::wstring& charset, DownloadStop* stop,
                   const RequestLimits& limits) {
  if (!stop) return Get(url, charset, nullptr, limits);
  // Held by shared_ptr, and the lambda captures url, charset and limits by value, so the request's
  // thread can still write the result after a stop has ended the call.
  auto result = std::make_shared<HttpResult>();
  const http::CallEnd end = http::RunStoppable(*stop, [result, url, charset, limits](DownloadStop& own) {
    *result = Get(url, charset, &own, limits);
  });
  // Only a Done end reads *result; any other end becomes a result through UnfinishedResult.
  return end.how == http::CallEnd::Done ? *result : http::UnfinishedResult(end);
}

HttpResult HttpPost(const std::string& url, const std::string& contentType, const std::string& body,
                    const RequestLimits& limits) {
  HttpRequest request(minilib::Utf8ToWide(url));
  request.SetLimits(limits);
  request.SetRequestBody(std::vector<uint8_t>(body.begin(), body.end()));
  // The length is the UTF-8 byte count of the body: "abc" gives "Content-Length: 3".
  request.SetExtraHeaders(L"Content-Length: " + std::to_wstring(body.size()) + L"\r\nContent-Type: " +
                          minilib::Utf8ToWide(contentType) + L"\r\n");
  const bool accepted = request.Send(L"POST");
  return ResultOf(request, accepted);
}

#include "http/HttpClient.h"

#include <memory>
#include <system_error>
#include <thread>

#include "http/HttpRequest.h"
#include "http/ResponseHeaders.h"
#include "minilib/TextConv.h"

namespace {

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

HttpResult Get(const std::string& url, const std::wstring& charset, DownloadStop* stop) {
  HttpRequest request(minilib::Utf8ToWide(url));
  request.SetCharset(charset);
  request.SetStop(stop);
  const bool accepted = request.Send(L"GET");
  return ResultOf(request, accepted);
}

HttpResult Cancelled() {
  HttpResult result;
  result.error = ERROR_WINHTTP_OPERATION_CANCELLED;
  return result;
}

}  // namespace

bool IsGoodResponse(const HttpResult& result) {
  return result.ok && result.status < 400 && !result.body.empty();
}

HttpResult HttpGet(const std::string& url, const std::wstring& charset, DownloadStop* stop) {
  if (!stop) return Get(url, charset, nullptr);
  if (stop->requested()) return Cancelled();
  // Closing a request handle does not end every wait of a synchronous request (under Wine the wait
  // for the response lasts its whole timeout). So the request runs on a thread of its own that owns
  // all it uses, and a stop returns at once, leaving the request to end by itself: with the handle
  // closed, after the wait in progress at the latest.
  struct Pending {
    std::string url;
    std::wstring charset;
    DownloadStop stop;
    HttpResult result;
    minilib::ScopedHandle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  };
  auto pending = std::make_shared<Pending>();
  pending->url = url;
  pending->charset = charset;
  if (!pending->done || !stop->event()) return Get(url, charset, stop);
  try {
    std::thread([pending] {
      pending->result = Get(pending->url, pending->charset, &pending->stop);
      ::SetEvent(pending->done.Get());
    }).detach();
  } catch (const std::system_error&) {
    return Get(url, charset, stop);
  }
  HANDLE waits[] = {pending->done.Get(), stop->event()};
  if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) return pending->result;
  pending->stop.Request();
  return Cancelled();
}

HttpResult HttpPost(const std::string& url, const std::string& contentType, const std::string& body,
                    const RequestLimits& limits) {
  HttpRequest request(minilib::Utf8ToWide(url));
  request.SetLimits(limits);
  request.SetRequestBody(std::vector<uint8_t>(body.begin(), body.end()));
  request.SetExtraHeaders(L"Content-Length: " + std::to_wstring(body.size()) + L"\r\nContent-Type: " +
                          minilib::Utf8ToWide(contentType) + L"\r\n");
  const bool accepted = request.Send(L"POST");
  return ResultOf(request, accepted);
}

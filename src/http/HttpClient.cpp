#include "http/HttpClient.h"

#include <memory>
#include <system_error>
#include <thread>

#include "http/HttpRequest.h"
#include "http/ResponseHeaders.h"
#include "http/StoppableCall.h"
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

}  // namespace

bool IsGoodResponse(const HttpResult& result) {
  return result.ok && result.status < 400 && !result.body.empty();
}

HttpResult HttpGet(const std::string& url, const std::wstring& charset, DownloadStop* stop) {
  if (!stop) return Get(url, charset, nullptr);
  auto result = std::make_shared<HttpResult>();
  const bool done = http::RunStoppable(*stop, [result, url, charset](DownloadStop& own) {
    *result = Get(url, charset, &own);
  });
  return done ? *result : http::StoppedResult();
}

namespace http {

bool RunStoppable(DownloadStop& stop, std::function<void(DownloadStop&)> call) {
  if (stop.requested()) return false;
  struct Shared {
    std::function<void(DownloadStop&)> call;
    DownloadStop stop;
    minilib::ScopedHandle done{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  };
  auto shared = std::make_shared<Shared>();
  shared->call = std::move(call);
  if (shared->done && stop.event()) {
    try {
      std::thread([shared] {
        shared->call(shared->stop);
        ::SetEvent(shared->done.Get());
      }).detach();
      HANDLE waits[] = {shared->done.Get(), stop.event()};
      if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) return true;
      shared->stop.Request();
      return false;
    } catch (const std::system_error&) {
    }
  }
  shared->call(stop);
  return true;
}

HttpResult StoppedResult() {
  HttpResult result;
  result.error = ERROR_WINHTTP_OPERATION_CANCELLED;
  return result;
}

}  // namespace http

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

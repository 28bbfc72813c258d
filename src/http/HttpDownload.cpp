#include "http/HttpClient.h"
#include "http/HttpRequest.h"
#include "http/ResponseHeaders.h"
#include "http/ResumableDownload.h"
#include "log/Log.h"

HttpResult HttpDownload(const std::wstring& url, const std::wstring& destination, ProgressCallback progress) {
  HttpResult result;
  http::ResumableDownload download(url, destination);
  HttpRequest request(url, std::move(progress));
  request.SetBodySink(&download);
  const bool accepted = request.Send(L"GET");
  result.error = request.lastError();
  if (!accepted) {
    download.Abandon();
    LOG_WARN("Download") << L"download failed: " << url << L" error code: " << result.error;
    return result;
  }
  result.status = http::ParseStatusCode(request.statusText());
  uint32_t fileError = 0;
  result.ok = download.Finish(result.md5, fileError);
  if (fileError) result.error = fileError;
  return result;
}

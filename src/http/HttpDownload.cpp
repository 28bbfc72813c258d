#include <mutex>
#include <utility>

#include "http/HttpClient.h"
#include "http/HttpRequest.h"
#include "http/ResponseHeaders.h"
#include "http/ResumableDownload.h"
#include "log/Log.h"

DownloadStop::DownloadStop() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void DownloadStop::Request() {
  std::lock_guard<std::mutex> lock(mutex_);
  requested_ = true;
  ::SetEvent(event_.Get());
  if (request_ && !closed_) {
    // Closing a request handle in use is how the platform cancels a synchronous read on it.
    ::WinHttpCloseHandle(request_);
    closed_ = true;
  }
}

bool DownloadStop::Attach(void* request) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (requested_) return false;
  request_ = request;
  closed_ = false;
  return true;
}

bool DownloadStop::Detach() {
  std::lock_guard<std::mutex> lock(mutex_);
  request_ = nullptr;
  return std::exchange(closed_, false);
}

HttpResult HttpDownload(const std::wstring& url, const std::wstring& destination, const DownloadOptions& options) {
  HttpResult result;
  http::ResumableDownload download(url, destination);
  HttpRequest request(url);
  request.SetByteProgress(options.progress);
  request.SetStop(options.stop);
  request.SetBodySink(&download);
  const bool accepted = request.Send(L"GET") && !(options.stop && options.stop->requested());
  result.error = request.lastError();
  if (!accepted) {
    download.Abandon();
    LOG_WARN("Download") << L"download failed: " << url << L" error code: " << result.error;
    return result;
  }
  result.status = http::ParseStatusCode(request.statusText());
  uint32_t fileError = 0;
  result.ok = download.Finish(result.md5, fileError, options.file);
  if (fileError) result.error = fileError;
  return result;
}

HttpResult HttpDownload(const std::wstring& url, const std::wstring& destination, ProgressCallback progress) {
  DownloadOptions options;
  if (progress) {
    options.progress = [progress = std::move(progress)](double percent, uint64_t, uint64_t total) {
      if (total != 0) progress(percent);
    };
  }
  return HttpDownload(url, destination, options);
}

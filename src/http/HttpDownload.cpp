/*
 * Streams a GET body into a ResumableDownload, which holds the part file, and finishes it into
 * place once the request is accepted. With a stop, the download runs on its own thread through
 * RunStoppable. The result, the held file handle and progress pass through a shared Outbox, whose
 * gate keeps progress from reaching the caller once it has stopped waiting.
 */
#include <memory>
#include <mutex>
#include <utility>

#include "http/HttpClient.h"
#include "http/HttpRequest.h"
#include "http/ResponseHeaders.h"
#include "http/ResumableDownload.h"
#include "http/StoppableCall.h"

// A manual-reset event, not signalled at first: once set, it stays signalled for every waiter, as
// a requested stop stays requested.
DownloadStop::DownloadStop() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

void DownloadStop::Request() {
  requested_ = true;
  ::SetEvent(event_.Get());
}

namespace {

HttpResult DownloadHere(const std::wstring& url, const std::wstring& destination, const DownloadOptions& options) {
  HttpResult result;
  DownloadStop* stop = options.stop;
  http::ResumableDownload download(url, destination, [stop] { return stop && stop->requested(); }, options.sha256);
  if (download.Unavailable(result.error)) return result;
  HttpRequest request(url);
  request.SetByteProgress(options.progress);
  request.SetStop(options.stop);
  request.SetBodySink(&download);
  // A stop that lands after Send succeeded still counts as not accepted, so the body goes to
  // Abandon instead of Finish.
  const bool accepted = request.Send(L"GET") && !(options.stop && options.stop->requested());
  result.error = request.lastError();
  if (!accepted) {
    download.Abandon();  // the request has logged why
    return result;
  }
  result.status = http::ParseStatusCode(request.statusText());
  uint32_t fileError = 0;
  result.ok = download.Finish(result.md5, fileError, options.file);
  result.sha256 = download.sha256();
  // A file error from Finish takes the place of the request's error.
  if (fileError) result.error = fileError;
  return result;
}

}  // namespace

HttpResult HttpDownload(const std::wstring& url, const std::wstring& destination, const DownloadOptions& options) {
  if (!options.stop) return DownloadHere(url, destination, options);
  // What the download's own thread hands back. Its progress reaches the caller only until the caller
  // has stopped waiting.
  struct Outbox {
    std::mutex gate;
    bool abandoned = false;
    DownloadProgress progress;
    HttpResult result;
    minilib::ScopedHandle file;
  };
  auto outbox = std::make_shared<Outbox>();
  outbox->progress = options.progress;
  const bool wantFile = options.file != nullptr;
  const bool wantSha256 = options.sha256;
  const http::CallEnd end =
      http::RunStoppable(*options.stop, [outbox, url, destination, wantFile, wantSha256](DownloadStop& own) {
    DownloadOptions here;
    here.stop = &own;
    here.sha256 = wantSha256;
    // The finished file lands in the Outbox and moves to the caller only when the call ends Done.
    here.file = wantFile ? &outbox->file : nullptr;
    if (outbox->progress) {
      here.progress = [outbox](double percent, uint64_t received, uint64_t total) {
        std::lock_guard<std::mutex> lock(outbox->gate);
        if (!outbox->abandoned) outbox->progress(percent, received, total);
      };
    }
    outbox->result = DownloadHere(url, destination, here);
  });
  if (end.how == http::CallEnd::Stopped) {
    // Taking the gate waits for a progress call already running; with abandoned set, no later call
    // reaches the caller's callback.
    std::lock_guard<std::mutex> lock(outbox->gate);  // waits for a progress call in work
    outbox->abandoned = true;
  }
  if (end.how != http::CallEnd::Done) return http::UnfinishedResult(end);
  if (options.file) *options.file = std::move(outbox->file);
  return outbox->result;
}

HttpResult HttpDownload(const std::wstring& url, const std::wstring& destination, ProgressCallback progress) {
  DownloadOptions options;
  if (progress) {
    options.progress = [progress = std::move(progress)](double percent, uint64_t, uint64_t total) {
      // The percent-only callback hears nothing while the size is unknown (total 0).
      if (total != 0) progress(percent);
    };
  }
  return HttpDownload(url, destination, options);
}

// The body of a download on its way to disk: a temporary file beside the destination, the record
// that lets a broken transfer continue, and the move into place once the body is complete.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "http/BodySink.h"
#include "http/DownloadWriter.h"
#include "minilib/ScopedHandle.h"

namespace http {

class ResumableDownload : public BodySink {
 public:
  // Picks up "<destination>.part" left by an earlier transfer of the same URL when its record is
  // there and the part is a plain file with no other name (whoever holds another name of it, a hard
  // link planted beside it, could read or change what is written: such a part is removed, with a
  // Warn line, and fetched again); otherwise removes leftovers. A part that is still in use
  // elsewhere (a run that is still ending holds it), or whose digest `stopped` cut short, is left
  // as it is, record included: the download is then unavailable. The record is only ever removed
  // together with its part. With `withSha256` the file's SHA-256 is taken beside its MD5.
  ResumableDownload(std::wstring url, std::wstring destination, std::function<bool()> stopped = {},
                    bool withSha256 = false);
  ~ResumableDownload() override;

  // True (with the platform error) when the part could not be taken up and was left for later, or
  // when the writer's threads could not start: nothing is to be sent, received or removed.
  bool Unavailable(uint32_t& error) const {
    error = unavailable_;
    return unavailable_ != 0;
  }

  static std::wstring TempPathFor(const std::wstring& destination) { return destination + L".part"; }
  static std::wstring RecordPathFor(const std::wstring& destination) { return destination + L".part.validator"; }

  // The request was accepted: moves the complete body into place. False (with the platform error)
  // when nothing was received, the file could not be written, or the content is still short of its
  // total (the partial file then stays for a later call, as after Abandon).
  // The handle that wrote the file moves it into place, so from the first byte written until then
  // nobody else can write, move or delete it. With `file`, the file is handed over there, held for
  // reading while others may only read it, and its content is hashed again through that handle:
  // the file handed over holds exactly the bytes that `md5` (and sha256()) was taken of.
  bool Finish(std::wstring& md5, uint32_t& error, minilib::ScopedHandle* file = nullptr);
  // After a Finish that succeeded, for a download taken with `withSha256`: the file's SHA-256, 64
  // lower-case hex digits; empty otherwise.
  std::wstring sha256() const { return finished_ ? writer_.sha256() : std::wstring(); }
  // The request failed: keeps the partial file when a later call can resume it, else removes it.
  void Abandon();

  // BodySink
  std::wstring AttemptHeaders() override;
  bool Begin(const ResponseInfo& response) override;
  uint64_t HeldBytes() const override { return held_; }
  uint64_t TotalBytes() const override { return total_; }
  uint8_t* NextBuffer(size_t& capacity) override { return writer_.Acquire(capacity); }
  void Commit(size_t size) override { writer_.Submit(size); }
  BodyEnd End(bool readFailed) override;
  bool Failed(uint32_t& error) const override;

 private:
  bool StartOver();
  bool OpenForBody(bool emptyFirst);
  void ForgetValidator();
  void RemoveFiles();

  std::wstring url_;
  std::wstring destination_;
  std::wstring tempPath_;
  std::wstring recordPath_;
  std::wstring validator_;  // of the bytes in the temporary file
  uint64_t held_ = 0;
  uint64_t total_ = 0;        // size of the whole content; 0 when unknown
  uint64_t expectedEnd_ = 0;  // file size at the end of the current body; 0 when unknown
  uint32_t openError_ = 0;
  uint32_t unavailable_ = 0;
  bool done_ = false;
  bool finished_ = false;  // Finish moved the file into place
  DownloadWriter writer_;
};

}  // namespace http

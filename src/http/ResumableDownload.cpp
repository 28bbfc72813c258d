#include "http/ResumableDownload.h"

#include <windows.h>

#include "http/PartialDownload.h"
#include "http/ResponseHeaders.h"
#include "log/Log.h"
#include "minilib/HeldFile.h"

namespace http {

namespace {

// The part is held by someone else (a run that is still ending), or its digest was stopped: it may
// well be resumable later.
bool LeftForLater(uint32_t error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_OPERATION_ABORTED;
}

}  // namespace

ResumableDownload::ResumableDownload(std::wstring url, std::wstring destination, std::function<bool()> stopped,
                                     bool withSha256)
    : url_(std::move(url)),
      destination_(std::move(destination)),
      tempPath_(TempPathFor(destination_)),
      recordPath_(RecordPathFor(destination_)),
      writer_(::WriteFile, withSha256) {
  if (const uint32_t error = writer_.startError()) {
    // Nothing can be written: whatever an earlier run left stays as it is for a later one.
    unavailable_ = error;
    done_ = true;
    LOG_ERROR("Download") << L"no thread to write " << destination_ << L" error code: " << error;
    return;
  }
  PartialDownload record;
  const DWORD attributes = ::GetFileAttributesW(tempPath_.c_str());
  const bool haveTemp = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (haveTemp && ReadPartialDownload(recordPath_, record) && record.url == url_) {
    if (writer_.Open(tempPath_, true, stopped) && writer_.size() > 0) {
      validator_ = record.validator;
      LOG_INFO("Download") << L"resuming " << destination_ << L" at " << writer_.size();
      return;
    }
    if (writer_.error() == DownloadWriter::kErrorPartHasOtherNames) {
      LOG_WARN("Download") << tempPath_ << L" has another name too (a hard link): discarded, fetched again";
    } else if (LeftForLater(writer_.error())) {
      unavailable_ = writer_.error();
      writer_.Close();
      done_ = true;
      LOG_WARN("Download") << tempPath_ << L" is in use, kept for a later resume. error code: " << unavailable_;
      return;
    }
  }
  writer_.Close();
  RemoveFiles();
}

ResumableDownload::~ResumableDownload() {
  if (!done_) Abandon();
}

std::wstring ResumableDownload::AttemptHeaders() {
  if (writer_.size() == 0 || validator_.empty()) return {};
  return L"Range: bytes=" + std::to_wstring(writer_.size()) + L"-\r\nIf-Range: " + validator_ + L"\r\n";
}

bool ResumableDownload::Begin(const ResponseInfo& response) {
  writer_.Flush();
  const uint64_t have = writer_.size();
  held_ = 0;
  total_ = 0;
  expectedEnd_ = 0;
  if (response.status == 206) {
    // A part: it must continue exactly what is held, and what is held must be of the content that
    // the validator we sent vouches for. A part the client never asked for may only start the file.
    ContentRange range;
    if (!ParseContentRange(response.contentRange, range) || range.first != have ||
        (have > 0 && validator_.empty())) {
      if (have > 0) StartOver();  // ask for the whole file instead
      return false;
    }
    if (!OpenForBody(false)) return false;
    held_ = have;
    total_ = range.total;
    expectedEnd_ = range.last + 1;
  } else if (response.status == 416 && have > 0) {
    StartOver();
    return false;
  } else {
    // Any other answer is a whole body (an error page included): the file starts over.
    if (!OpenForBody(have > 0)) return false;
    if (response.hasContentLength) total_ = expectedEnd_ = response.contentLength;
  }

  const std::wstring& validator = !response.etag.empty() ? response.etag : response.lastModified;
  if ((response.status == 200 || response.status == 206) && !validator.empty()) {
    validator_ = validator;
    WritePartialDownload(recordPath_, {url_, validator_});
  } else {
    ForgetValidator();
  }
  return true;
}

BodyEnd ResumableDownload::End(bool readFailed) {
  if (readFailed) return BodyEnd::Broken;
  if (expectedEnd_ == 0) return BodyEnd::Complete;  // no length: the body ends where the connection does
  if (writer_.size() != expectedEnd_) return BodyEnd::Broken;
  // A server may answer a range with less than was asked for (HTTP allows it): the rest follows.
  return expectedEnd_ < total_ ? BodyEnd::More : BodyEnd::Complete;
}

bool ResumableDownload::OpenForBody(bool emptyFirst) {
  if (!writer_.isOpen() ? writer_.Open(tempPath_, false) : (!emptyFirst || writer_.Restart())) return true;
  openError_ = writer_.error();
  LOG_ERROR("Download") << L"cannot write " << tempPath_ << L" error code: " << openError_;
  return false;
}

bool ResumableDownload::Failed(uint32_t& error) const {
  if (openError_) {
    error = openError_;
    return true;
  }
  error = writer_.error();
  return error != 0;
}

bool ResumableDownload::StartOver() {
  ForgetValidator();
  return writer_.Restart();
}

void ResumableDownload::ForgetValidator() {
  validator_.clear();
  minilib::RemoveFile(recordPath_);
}

void ResumableDownload::RemoveFiles() {
  // The record goes only with its part: a part that cannot go (still held open by a run that is
  // ending) keeps its record, so that a later run can still resume it.
  // Both go through a checked handle: a link in their place is never followed.
  if (minilib::RemoveFile(tempPath_)) minilib::RemoveFile(recordPath_);
}

namespace {

bool SameFile(HANDLE file, const BY_HANDLE_FILE_INFORMATION& held) {
  BY_HANDLE_FILE_INFORMATION now = {};
  return ::GetFileInformationByHandle(file, &now) && now.dwVolumeSerialNumber == held.dwVolumeSerialNumber &&
         now.nFileIndexHigh == held.nFileIndexHigh && now.nFileIndexLow == held.nFileIndexLow;
}

minilib::ScopedHandle ReopenForReading(HANDLE from, DWORD share) {
  return minilib::ScopedHandle(::ReOpenFile(from, GENERIC_READ, share, 0));
}

// True when `path` names the file `held` holds.
bool NamesHeldFile(const std::wstring& path, HANDLE held) {
  BY_HANDLE_FILE_INFORMATION ours = {};
  minilib::ScopedHandle named(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!named) return false;
  return ::GetFileInformationByHandle(held, &ours) && SameFile(named.Get(), ours);
}

// The handle the caller gets: read access only, and others may only read. A handle with write or
// delete access refuses every later open that does not share them, and a package that reads its
// own payload opens itself that way (and so does the start of a program), so the writing handle
// cannot be handed over as it is. The file is reopened from the handle, never by name, in two
// steps, since an open must share what the handles before it hold: first sharing write and delete
// beside the writing handle, then, once that one is closed, sharing read only. Between the two
// another program could open the file for a change, so once the reader holds it (from then on
// nobody can write, move or delete it) the name is checked to name it still, and its content is
// hashed again through that very handle: it must be `written` (the SHA-256 too when one was taken).
minilib::ScopedHandle HandOver(minilib::ScopedHandle writing, const std::wstring& path,
                               const minilib::HexDigests& written, uint32_t& error) {
  minilib::ScopedHandle bridge =
      ReopenForReading(writing.Get(), FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!bridge) {
    error = ::GetLastError();
    return minilib::ScopedHandle();
  }
  writing.Close();
  minilib::ScopedHandle reader = ReopenForReading(bridge.Get(), FILE_SHARE_READ);
  if (!reader) {
    error = ::GetLastError();
    return minilib::ScopedHandle();
  }
  bridge.Close();
  const bool withSha256 = !written.sha256.empty();
  const minilib::HexDigests read = NamesHeldFile(path, reader.Get())
                                       ? minilib::HexDigestsThrough(reader.Get(), withSha256)
                                       : minilib::HexDigests();
  if (read.md5.empty() || read.md5 != written.md5 || read.sha256 != written.sha256) {
    error = ERROR_FILE_INVALID;
    return minilib::ScopedHandle();
  }
  return reader;
}

}  // namespace

bool ResumableDownload::Finish(std::wstring& md5, uint32_t& error, minilib::ScopedHandle* file) {
  error = 0;
  const uint64_t size = writer_.size();
  if (total_ != 0 && size != total_ && !Failed(error)) {
    // Only a file that reaches its total goes into place; a part stays for a later call.
    LOG_WARN("Download") << destination_ << L" holds " << size << L" of " << total_ << L" bytes";
    Abandon();
    md5.clear();
    error = ERROR_INCORRECT_SIZE;
    return false;
  }
  done_ = true;
  // The writing handle stays open: the file moves into place through it, so from the first byte
  // written to the hand-over nobody else can write, move or delete it.
  minilib::ScopedHandle written;
  md5 = writer_.Close(&written);
  if (Failed(error) || size == 0 || md5.empty()) {
    if (!error && size > 0) error = ERROR_WRITE_FAULT;
    md5.clear();
    written.Close();
    RemoveFiles();
    return false;
  }
  if (!minilib::RenameThrough(written.Get(), destination_)) {
    error = ::GetLastError();
    LOG_ERROR("Download") << L"cannot move " << tempPath_ << L" to " << destination_ << L" error code: " << error;
    written.Close();
    md5.clear();
    RemoveFiles();
    return false;
  }
  minilib::RemoveFile(recordPath_);
  if (file) {
    *file = HandOver(std::move(written), destination_, {md5, writer_.sha256()}, error);
    if (!*file) {
      LOG_ERROR("Download") << L"cannot hold " << destination_ << L" for reading. error code: " << error;
      md5.clear();
      return false;
    }
  }
  finished_ = true;
  return true;
}

void ResumableDownload::Abandon() {
  done_ = true;
  const uint64_t size = writer_.size();
  writer_.Close();
  uint32_t error = 0;
  if (size > 0 && !validator_.empty() && !Failed(error)) return;  // a later call asks for the rest
  RemoveFiles();
}

}  // namespace http

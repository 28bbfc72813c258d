#include "http/ResumableDownload.h"

#include <windows.h>

#include <cstring>
#include <vector>

#include "http/PartialDownload.h"
#include "http/ResponseHeaders.h"
#include "log/Log.h"

namespace http {

namespace {

// The part is held by someone else (a run that is still ending), or its digest was stopped: it may
// well be resumable later.
bool LeftForLater(uint32_t error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_OPERATION_ABORTED;
}

}  // namespace

ResumableDownload::ResumableDownload(std::wstring url, std::wstring destination, std::function<bool()> stopped)
    : url_(std::move(url)),
      destination_(std::move(destination)),
      tempPath_(TempPathFor(destination_)),
      recordPath_(RecordPathFor(destination_)) {
  PartialDownload record;
  const DWORD attributes = ::GetFileAttributesW(tempPath_.c_str());
  const bool haveTemp = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (haveTemp && ReadPartialDownload(recordPath_, record) && record.url == url_) {
    if (writer_.Open(tempPath_, true, stopped) && writer_.size() > 0) {
      validator_ = record.validator;
      LOG_INFO("Download") << L"resuming " << destination_ << L" at " << writer_.size();
      return;
    }
    if (LeftForLater(writer_.error())) {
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
  ::DeleteFileW(recordPath_.c_str());
}

void ResumableDownload::RemoveFiles() {
  // The record goes only with its part: a part that cannot go (still held open by a run that is
  // ending) keeps its record, so that a later run can still resume it.
  if (!::DeleteFileW(tempPath_.c_str())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return;
  }
  ::DeleteFileW(recordPath_.c_str());
}

namespace {

// Opens the finished file for the hand-over: read access for the caller, delete access for the
// move, and others may only read it.
minilib::ScopedHandle OpenHeld(const std::wstring& path) {
  return minilib::ScopedHandle(::CreateFileW(path.c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ, nullptr,
                                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                               &minilib::ScopedHandle::CloseHandleDeleter);
}

bool SameFile(HANDLE file, const BY_HANDLE_FILE_INFORMATION& written) {
  BY_HANDLE_FILE_INFORMATION now = {};
  return ::GetFileInformationByHandle(file, &now) && now.dwVolumeSerialNumber == written.dwVolumeSerialNumber &&
         now.nFileIndexHigh == written.nFileIndexHigh && now.nFileIndexLow == written.nFileIndexLow &&
         now.nFileSizeHigh == written.nFileSizeHigh && now.nFileSizeLow == written.nFileSizeLow;
}

// Renames the open file to `destination`, replacing a file there: the file moves with its handle, so
// it stays held throughout.
bool MoveHeld(HANDLE file, const std::wstring& path) {
  // The platform takes a name without a root folder as one in the file's own folder.
  std::wstring destination(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(destination.size()), destination.data(),
                                            nullptr);
    if (length == 0) return false;
    const bool fits = length < destination.size();
    destination.resize(length);
    if (fits) break;
  }
  const size_t nameBytes = destination.size() * sizeof(wchar_t);
  std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, destination.c_str(), nameBytes);
  return ::SetFileInformationByHandle(file, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}

// The handle the caller gets: read access only, others may only read. A handle with delete access
// refuses every later open that does not share delete, and a package that reads its own payload
// opens itself that way, so the moving handle cannot be handed over as it is. The file is reopened
// from the handle (not the name) in two steps, since an open must share what the handles before it
// hold: first sharing delete beside the moving handle, then, once that one is closed, sharing read
// only. Writing is refused throughout. In between a move or deletion is possible, so the name is
// checked to still name the held file; once that holds, nobody can move or delete it.
minilib::ScopedHandle HandOver(minilib::ScopedHandle held, const std::wstring& path, uint32_t& error) {
  auto reopen = [](HANDLE from, DWORD share) {
    return minilib::ScopedHandle(::ReOpenFile(from, GENERIC_READ, share, 0), &minilib::ScopedHandle::CloseHandleDeleter);
  };
  minilib::ScopedHandle bridge = reopen(held.Get(), FILE_SHARE_READ | FILE_SHARE_DELETE);
  if (!bridge) {
    error = ::GetLastError();
    return minilib::ScopedHandle();
  }
  held.Close();
  minilib::ScopedHandle reader = reopen(bridge.Get(), FILE_SHARE_READ);
  if (!reader) {
    error = ::GetLastError();
    return minilib::ScopedHandle();
  }
  bridge.Close();
  BY_HANDLE_FILE_INFORMATION ours = {};
  minilib::ScopedHandle named(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr),
                              &minilib::ScopedHandle::CloseHandleDeleter);
  if (!named || !::GetFileInformationByHandle(reader.Get(), &ours) || !SameFile(named.Get(), ours)) {
    error = named ? ERROR_FILE_INVALID : ::GetLastError();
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
  BY_HANDLE_FILE_INFORMATION written = {};
  md5 = writer_.Close(&written);
  if (Failed(error) || size == 0 || md5.empty()) {
    if (!error && size > 0) error = ERROR_WRITE_FAULT;
    md5.clear();
    RemoveFiles();
    return false;
  }
  // The writer's handle holds write access, which a program start does not share, so the file
  // changes hands here to one that only reads (and moves) it. Across that change only the file as it
  // was written, at its size, is taken; from here on nobody else can write, move or delete it.
  minilib::ScopedHandle held = OpenHeld(tempPath_);
  if (!held || !SameFile(held.Get(), written)) {
    error = held ? ERROR_FILE_INVALID : ::GetLastError();
    LOG_ERROR("Download") << L"cannot hold " << tempPath_ << L" as written. error code: " << error;
    held.Close();
    md5.clear();
    RemoveFiles();
    return false;
  }
  if (!MoveHeld(held.Get(), destination_)) {
    error = ::GetLastError();
    LOG_ERROR("Download") << L"cannot move " << tempPath_ << L" to " << destination_ << L" error code: " << error;
    held.Close();
    md5.clear();
    RemoveFiles();
    return false;
  }
  ::DeleteFileW(recordPath_.c_str());
  if (file) {
    *file = HandOver(std::move(held), destination_, error);
    if (!*file) {
      LOG_ERROR("Download") << L"cannot hold " << destination_ << L" for reading. error code: " << error;
      md5.clear();
      return false;
    }
  }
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

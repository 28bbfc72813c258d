#include "http/ResumableDownload.h"

#include <windows.h>

#include "http/PartialDownload.h"
#include "http/ResponseHeaders.h"
#include "log/Log.h"

namespace http {

ResumableDownload::ResumableDownload(std::wstring url, std::wstring destination)
    : url_(std::move(url)),
      destination_(std::move(destination)),
      tempPath_(TempPathFor(destination_)),
      recordPath_(RecordPathFor(destination_)) {
  PartialDownload record;
  const DWORD attributes = ::GetFileAttributesW(tempPath_.c_str());
  const bool haveTemp = attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
  if (haveTemp && ReadPartialDownload(recordPath_, record) && record.url == url_ &&
      writer_.Open(tempPath_, true) && writer_.size() > 0) {
    validator_ = record.validator;
    LOG_INFO("Download") << L"resuming " << destination_ << L" at " << writer_.size();
    return;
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
  if (response.status == 206 && have > 0) {
    ContentRange range;
    if (!ParseContentRange(response.contentRange, range) || range.first != have) {
      // Not the rest we asked for: ask for the whole file instead.
      StartOver();
      return false;
    }
    held_ = have;
    total_ = range.total;
    expectedEnd_ = range.last + 1;
  } else if (response.status == 416 && have > 0) {
    StartOver();
    return false;
  } else {
    // Any other answer is a whole body (an error page included): the file starts over.
    if (!writer_.isOpen() ? !writer_.Open(tempPath_, false) : (have > 0 && !writer_.Restart())) {
      openError_ = writer_.error();
      LOG_ERROR("Download") << L"cannot write " << tempPath_ << L" error code: " << openError_;
      return false;
    }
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

bool ResumableDownload::End(bool readFailed) {
  return !readFailed && (expectedEnd_ == 0 || writer_.size() == expectedEnd_);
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
  ::DeleteFileW(tempPath_.c_str());
  ::DeleteFileW(recordPath_.c_str());
}

bool ResumableDownload::Finish(std::wstring& md5, uint32_t& error) {
  done_ = true;
  error = 0;
  const uint64_t size = writer_.size();
  md5 = writer_.Close();
  if (Failed(error) || size == 0 || md5.empty()) {
    if (!error && size > 0) error = ERROR_WRITE_FAULT;
    md5.clear();
    RemoveFiles();
    return false;
  }
  if (!::MoveFileExW(tempPath_.c_str(), destination_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = ::GetLastError();
    LOG_ERROR("Download") << L"cannot move " << tempPath_ << L" to " << destination_ << L" error code: " << error;
    md5.clear();
    RemoveFiles();
    return false;
  }
  ::DeleteFileW(recordPath_.c_str());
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

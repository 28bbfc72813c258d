// The record kept beside a partial download, so that a later run can ask for the rest: the URL and
// the validator (ETag, else Last-Modified) of the content that the partial file holds.
#pragma once

#include <string>

namespace http {

struct PartialDownload {
  std::wstring url;
  std::wstring validator;
};

// Reads the record; false when it is missing or unreadable.
bool ReadPartialDownload(const std::wstring& path, PartialDownload& record);
bool WritePartialDownload(const std::wstring& path, const PartialDownload& record);

}  // namespace http

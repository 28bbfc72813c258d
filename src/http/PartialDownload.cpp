/*
 * Stores the resume record as a small file of two UTF-8 lines, each ending in '\n': the URL, then
 * the validator. Reading takes the file in a single ReadFile. Writing removes the old name and
 * makes a new file.
 */
#include "http/PartialDownload.h"

#include <windows.h>

#include "minilib/HeldFile.h"
#include "minilib/ScopedHandle.h"
#include "minilib/TextConv.h"

namespace http {
namespace {
// A record must be shorter than this. A read that fills the whole buffer is refused, since it
// cannot be told apart from a longer file.
constexpr DWORD kMaxRecordSize = 16 * 1024;
}

// Two UTF-8 lines: the URL, then the validator.
bool ReadPartialDownload(const std::wstring& path, PartialDownload& record) {
  minilib::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  std::string text(kMaxRecordSize, '\0');
  DWORD read = 0;
  if (!::ReadFile(file.Get(), text.data(), kMaxRecordSize, &read, nullptr) || read == kMaxRecordSize) return false;
  text.resize(read);
  const size_t first = text.find('\n');
  if (first == std::string::npos) return false;
  // A second '\n' is required, so a record cut off after the URL is refused. Example: "u\nv\n"
  // gives first=1, second=3, and the validator is substr(2, 1), "v".
  const size_t second = text.find('\n', first + 1);
  if (second == std::string::npos) return false;
  record.url = minilib::Utf8ToWide(std::string_view(text).substr(0, first));
  record.validator = minilib::Utf8ToWide(std::string_view(text).substr(first + 1, second - first - 1));
  // An empty URL or validator line makes the record unreadable.
  return !record.url.empty() && !record.validator.empty();
}

bool WritePartialDownload(const std::wstring& path, const PartialDownload& record) {
  const std::string text = minilib::WideToUtf8(record.url) + "\n" + minilib::WideToUtf8(record.validator) + "\n";
  // A new file in place of the old one: whatever else has the name (a link) is neither written
  // through nor followed.
  if (!minilib::RemoveFile(path)) return false;
  minilib::ScopedHandle file = minilib::CreateNewFile(path, GENERIC_WRITE, 0);
  if (!file) return false;
  DWORD written = 0;
  // The write succeeds only when every byte was written.
  return ::WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
         written == text.size();
}

}  // namespace http

/*
 * Small parsers over response header text and values. Charset and Content-Length are found by
 * substring search with ASCII case folding. The status code is read as a clamped decimal, and
 * Content-Range by a strict parser. Unsigned numbers go through ReadNumber, which refuses
 * overflow.
 */
#include "http/ResponseHeaders.h"

#include <cwctype>
#include <limits>

#include "minilib/HexText.h"

namespace http {
namespace {

bool IsCharsetChar(wchar_t c) {
  return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') || c == L'-' ||
         c == L'_';
}

// Digits at `pos`; false when there is none or the number overflows.
bool ReadNumber(std::wstring_view text, size_t& pos, uint64_t& value) {
  const size_t start = pos;
  value = 0;
  while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') {
    const uint64_t digit = static_cast<uint64_t>(text[pos] - L'0');
    // Refuses when value * 10 + digit would pass the maximum. Example: value 1844674407370955161
    // with digit 6 is over (max - 6) / 10 = 1844674407370955160, so it is refused. With digit 5 it
    // passes and reaches the maximum exactly.
    if (value > (std::numeric_limits<uint64_t>::max() - digit) / 10) return false;
    value = value * 10 + digit;
    ++pos;
  }
  return pos > start;
}

}  // namespace

std::wstring FindCharset(std::wstring_view headers) {
  static constexpr std::wstring_view kKey = L"charset=";
  size_t from = 0;
  while (from < headers.size()) {
    const size_t at = minilib::FindIgnoringAsciiCase(headers, kKey, from);
    if (at == std::wstring_view::npos) return {};
    size_t pos = at + kKey.size();
    const size_t start = pos;
    while (pos < headers.size() && IsCharsetChar(headers[pos])) ++pos;
    // A key not followed by a name character, as in charset="x", is skipped, and the search goes
    // on after it.
    if (pos > start) return std::wstring(headers.substr(start, pos - start));
    from = start;
  }
  return {};
}

bool FindContentLength(std::wstring_view headers, uint64_t& length) {
  // The key includes the blank after the colon, so "Content-Length:12" is not found.
  static constexpr std::wstring_view kKey = L"Content-Length: ";
  size_t from = 0;
  while (from < headers.size()) {
    const size_t at = minilib::FindIgnoringAsciiCase(headers, kKey, from);
    if (at == std::wstring_view::npos) return false;
    size_t pos = at + kKey.size();
    if (ReadNumber(headers, pos, length)) return true;
    // A key without digits or with an overflowing number is passed over for a later one.
    from = at + kKey.size();
  }
  return false;
}

int32_t ParseStatusCode(std::wstring_view text) {
  size_t pos = 0;
  while (pos < text.size() && std::iswspace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-')) negative = text[pos++] == L'-';
  int64_t value = 0;
  while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9' && value <= INT32_MAX) {
    value = value * 10 + (text[pos++] - L'0');
  }
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(negative ? -value : value);
}

bool ParseContentRange(std::wstring_view value, ContentRange& range) {
  static constexpr std::wstring_view kUnit = L"bytes ";
  size_t pos = 0;
  while (pos < value.size() && value[pos] == L' ') ++pos;
  if (!minilib::EqualsIgnoringAsciiCase(value.substr(pos, kUnit.size()), kUnit)) return false;
  pos += kUnit.size();
  while (pos < value.size() && value[pos] == L' ') ++pos;
  ContentRange r;
  // No blanks are allowed around '-' or '/'.
  if (!ReadNumber(value, pos, r.first) || pos >= value.size() || value[pos++] != L'-') return false;
  if (!ReadNumber(value, pos, r.last) || pos >= value.size() || value[pos++] != L'/') return false;
  // A total of "*" has no digits, so a range of unknown total is refused.
  if (!ReadNumber(value, pos, r.total)) return false;
  // Example: "bytes 100-199/1000" passes. "bytes 0-1000/1000" is refused, since last must be below
  // total.
  if (r.last < r.first || r.last >= r.total) return false;
  // `range` is written only when the whole value is valid.
  range = r;
  return true;
}

}  // namespace http

/*
 * Decodes a response body to UTF-16 with MultiByteToWideChar, taking UTF-8 or the ANSI code page
 * from the charset text.
 */
#include "http/BodyText.h"

#include <windows.h>

#include <climits>

#include "minilib/HexText.h"

namespace http {
namespace {

bool Convert(const uint8_t* data, size_t size, UINT codePage, DWORD flags, std::wstring& out) {
  // The platform takes an int length, so a larger body is refused rather than cut short by the
  // cast.
  if (size > INT_MAX) return false;
  const char* text = reinterpret_cast<const char*>(data);
  // The first call only measures; the second converts into a buffer of exactly that size.
  const int needed = ::MultiByteToWideChar(codePage, flags, text, static_cast<int>(size), nullptr, 0);
  if (needed <= 0) return false;
  out.assign(static_cast<size_t>(needed), L'\0');
  return ::MultiByteToWideChar(codePage, flags, text, static_cast<int>(size), out.data(), needed) > 0;
}

bool IsUtf8(std::wstring_view charset) {
  return minilib::EqualsIgnoringAsciiCase(charset.substr(0, 5), L"utf-8");
}

}  // namespace

std::wstring DecodeBodyText(const uint8_t* data, size_t size, std::wstring_view charset) {
  std::wstring text;
  if (size == 0) return text;
  const bool converted = IsUtf8(charset) ? Convert(data, size, CP_UTF8, 0, text)
                                         : Convert(data, size, CP_ACP, MB_PRECOMPOSED, text);
  // A failed UTF-8 pass is retried with the ANSI code page; when both conversions fail, the result
  // is empty text.
  if (!converted && !Convert(data, size, CP_ACP, MB_PRECOMPOSED, text)) return {};
  const size_t nul = text.find(L'\0');
  if (nul != std::wstring::npos) text.resize(nul);
  return text;
}

}  // namespace http

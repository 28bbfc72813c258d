#include "http/BodyText.h"

#include <windows.h>

#include <climits>
#include <cwctype>

namespace http {
namespace {

bool Convert(const uint8_t* data, size_t size, UINT codePage, DWORD flags, std::wstring& out) {
  if (size > INT_MAX) return false;
  const char* text = reinterpret_cast<const char*>(data);
  const int needed = ::MultiByteToWideChar(codePage, flags, text, static_cast<int>(size), nullptr, 0);
  if (needed <= 0) return false;
  out.assign(static_cast<size_t>(needed), L'\0');
  return ::MultiByteToWideChar(codePage, flags, text, static_cast<int>(size), out.data(), needed) > 0;
}

bool IsUtf8(std::wstring_view charset) {
  static constexpr std::wstring_view kUtf8 = L"utf-8";
  if (charset.size() < kUtf8.size()) return false;
  for (size_t i = 0; i < kUtf8.size(); ++i) {
    if (std::towlower(charset[i]) != kUtf8[i]) return false;
  }
  return true;
}

}  // namespace

std::wstring DecodeBodyText(const uint8_t* data, size_t size, std::wstring_view charset) {
  std::wstring text;
  if (size == 0) return text;
  const bool converted = IsUtf8(charset) ? Convert(data, size, CP_UTF8, 0, text)
                                         : Convert(data, size, CP_ACP, MB_PRECOMPOSED, text);
  if (!converted && !Convert(data, size, CP_ACP, MB_PRECOMPOSED, text)) return {};
  const size_t nul = text.find(L'\0');
  if (nul != std::wstring::npos) text.resize(nul);
  return text;
}

}  // namespace http

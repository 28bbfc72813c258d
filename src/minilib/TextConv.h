// Explicit conversions between UTF-16 and narrow text.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace minilib {

// Both return an empty string for empty input or for text the code page cannot convert.
std::wstring MultiByteToWide(std::string_view text, UINT codePage);
std::string WideToMultiByte(std::wstring_view text, UINT codePage);

// CP_ACP follows the machine's active code page, so the Ansi pair can give different bytes on
// different machines.
inline std::wstring Utf8ToWide(std::string_view text) { return MultiByteToWide(text, CP_UTF8); }
inline std::string WideToUtf8(std::wstring_view text) { return WideToMultiByte(text, CP_UTF8); }
inline std::wstring AnsiToWide(std::string_view text) { return MultiByteToWide(text, CP_ACP); }
inline std::string WideToAnsi(std::wstring_view text) { return WideToMultiByte(text, CP_ACP); }

}  // namespace minilib

// Turning a response body into UTF-16 text by its charset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace http {

// A charset beginning with "utf-8" (any case) decodes as UTF-8, anything else with the ANSI code
// page; when that gives nothing the ANSI code page is tried. The text ends at the first NUL.
std::wstring DecodeBodyText(const uint8_t* data, size_t size, std::wstring_view charset);

}  // namespace http

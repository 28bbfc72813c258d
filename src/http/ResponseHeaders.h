// Reading values out of response header text and header values.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace http {

// The name after the first "charset=" in the header text (letters, digits, '-' and '_'; the key is
// matched without regard to case); empty when there is none.
std::wstring FindCharset(std::wstring_view headers);

// The number after the first "Content-Length: " in the header text (case-insensitive).
bool FindContentLength(std::wstring_view headers, uint64_t& length);

// The status text read as a decimal integer: leading blanks skipped, digits up to the first
// non-digit; 0 when there are none.
int32_t ParseStatusCode(std::wstring_view text);

// A Content-Range value "bytes <first>-<last>/<total>" with a known total.
struct ContentRange {
  uint64_t first = 0;
  uint64_t last = 0;
  uint64_t total = 0;
};
bool ParseContentRange(std::wstring_view value, ContentRange& range);

}  // namespace http

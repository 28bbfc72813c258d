// Bytes as hexadecimal text and back.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace minilib {

// Two lower-case hex digits per byte.
std::string ToLowerHex(const uint8_t* data, size_t size);
// Reads exactly 2 * size hex digits (either case) into `out`; false otherwise.
bool ParseHexBytes(std::string_view text, uint8_t* out, size_t size);

// Equal when they differ at most in the case of ASCII letters (hex digests, language codes).
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b);
// Where `key` first occurs in `text` at or after `from`, ASCII letters matched in either case; npos
// when it does not.
size_t FindIgnoringAsciiCase(std::wstring_view text, std::wstring_view key, size_t from = 0);

}  // namespace minilib

/*
 * Converts between byte arrays and hexadecimal text, and compares or searches strings while
 * ignoring the case of ASCII letters only. The templates serve both narrow and wide strings.
 */
#include "minilib/HexText.h"

namespace minilib {

namespace {

// Gives -1 for any character that is not a hex digit.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <class Char>
Char AsciiLower(Char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <class Char>
bool EqualsIgnoringCase(std::basic_string_view<Char> a, std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

}  // namespace

std::string ToLowerHex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    // The high nibble comes first: 0xA7 gives "a7".
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0f]);
  }
  return text;
}

bool ParseHexBytes(std::string_view text, uint8_t* out, size_t size) {
  // The length is checked before any digit: 16 bytes need exactly 32 characters.
  if (text.size() != size * 2) return false;
  for (size_t i = 0; i < size; ++i) {
    int high = HexValue(text[2 * i]);
    int low = HexValue(text[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) { return EqualsIgnoringCase(a, b); }
bool EqualsIgnoringAsciiCase(std::wstring_view a, std::wstring_view b) { return EqualsIgnoringCase(a, b); }

size_t FindIgnoringAsciiCase(std::wstring_view text, std::wstring_view key, size_t from) {
  // Checking that i is at most text.size() before taking text.size() - i keeps the subtraction
  // from wrapping. For example, "abc" with key "BC" from 0 matches at i = 1, and an empty key
  // matches at from.
  for (size_t i = from; i <= text.size() && key.size() <= text.size() - i; ++i)
    if (EqualsIgnoringCase(text.substr(i, key.size()), key)) return i;
  return std::wstring_view::npos;
}

}  // namespace minilib

/*
 * Strict parsers for layout attribute values, built on a shared blank trim and a decimal integer
 * parser. The pair and rectangle parsers split on commas and pass each part to ParseInt, and
 * ParseImage uses ParseRect for its source and dest items. ParseInt, ParseColor, ParsePair and
 * ParseRect write their output only on success. ParseImage clears its output first and fills it
 * item by item.
 */
#include "ui/Values.h"

#include <vector>

namespace ui {

namespace {

// Only spaces and tabs are trimmed; other whitespace stays and makes the number parsers fail.
std::wstring_view Trim(std::wstring_view s) {
  while (!s.empty() && (s.front() == L' ' || s.front() == L'\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == L' ' || s.back() == L'\t')) s.remove_suffix(1);
  return s;
}

// Expects exactly `count` comma-separated integers: "1,2,3" with count 3 fills all three and
// succeeds. "1,2" fails at the final check, "1,2,3,4" fails when the fourth part finds n == count,
// and "1,2," fails on the empty last part.
bool ParseIntList(std::wstring_view text, int* out, size_t count) {
  size_t n = 0;
  while (true) {
    size_t comma = text.find(L',');
    std::wstring_view part = text.substr(0, comma);
    // Testing n == count before the write keeps every write inside the caller's array.
    if (n == count || !ParseInt(part, out[n])) return false;
    ++n;
    if (comma == std::wstring_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return n == count;
}

int HexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

}  // namespace

bool ParseInt(std::wstring_view text, int& out) {
  text = Trim(text);
  bool negative = false;
  if (!text.empty() && (text.front() == L'-' || text.front() == L'+')) {
    negative = text.front() == L'-';
    text.remove_prefix(1);
  }
  // At most nine digits, so the largest value, 999999999, fits in int without overflow; a lone
  // sign fails here as empty.
  if (text.empty() || text.size() > 9) return false;  // layout numbers are small; no overflow
  int value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + (c - L'0');
  }
  out = negative ? -value : value;
  return true;
}

bool ParseBool(std::wstring_view text, bool& out) {
  text = Trim(text);
  if (text == L"true") {
    out = true;
    return true;
  }
  if (text == L"false") {
    out = false;
    return true;
  }
  return false;
}

bool ParseColor(std::wstring_view text, uint32_t& argb) {
  text = Trim(text);
  // The length includes the '#': 7 for RRGGBB and 9 for AARRGGBB.
  if (text.empty() || text.front() != L'#' || (text.size() != 9 && text.size() != 7)) return false;
  uint32_t value = 0;
  for (wchar_t c : text.substr(1)) {
    int d = HexDigit(c);
    if (d < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  // The six-digit form gets opaque alpha, so "#336699" gives 0xFF336699, while "#80336699" stays
  // 0x80336699.
  argb = text.size() == 7 ? (0xFF000000u | value) : value;
  return true;
}

bool ParsePair(std::wstring_view text, int& a, int& b) {
  int v[2];
  if (!ParseIntList(text, v, 2)) return false;
  a = v[0];
  b = v[1];
  return true;
}

bool ParseRect(std::wstring_view text, RECT& out) {
  int v[4];
  if (!ParseIntList(text, v, 4)) return false;
  out = RECT{v[0], v[1], v[2], v[3]};
  return true;
}

bool ParseSize(std::wstring_view text, SizeSpec& out) {
  // Compares after trimming, so " auto " is accepted; numbers get their trimming inside ParseInt.
  if (Trim(text) == L"auto") {
    out = SizeSpec{SizeMode::Auto, 0};
    return true;
  }
  int v = 0;
  if (!ParseInt(text, v) || v < 0) return false;
  out = SizeSpec{SizeMode::Fixed, v};
  return true;
}

bool ParseImage(std::wstring_view text, ImageSpec& out) {
  out = ImageSpec{};
  text = Trim(text);
  // Without '=', the whole trimmed text is the file name. An empty text yields an empty ImageSpec
  // and true, which is the "no image" case; a quote without '=' is rejected.
  if (text.find(L'=') == std::wstring_view::npos) {
    if (text.find(L'\'') != std::wstring_view::npos) return false;
    out.file.assign(text);
    return true;
  }
  // key='value' items separated by blanks.
  while (!(text = Trim(text)).empty()) {
    size_t eq = text.find(L'=');
    // The quote must follow '=' directly. In "file='a.png' source='0,0,10,10'", eq is 4, the value
    // is the text up to the next quote, and the remainder starts with a blank.
    if (eq == std::wstring_view::npos || eq + 1 >= text.size() || text[eq + 1] != L'\'') return false;
    std::wstring_view key = Trim(text.substr(0, eq));
    size_t close = text.find(L'\'', eq + 2);
    if (close == std::wstring_view::npos) return false;
    std::wstring_view value = text.substr(eq + 2, close - eq - 2);
    text.remove_prefix(close + 1);
    // Items must be separated by blanks, so "file='a.png'dest='0,0,1,1'" fails here.
    if (!text.empty() && text.front() != L' ' && text.front() != L'\t') return false;
    if (key == L"file") {
      if (value.empty()) return false;
      out.file.assign(value);
    } else if (key == L"source") {
      // A source must have positive width and height and a non-negative origin; a dest may be
      // empty but not inverted.
      if (!ParseRect(value, out.source) || out.source.right <= out.source.left ||
          out.source.bottom <= out.source.top || out.source.left < 0 || out.source.top < 0)
        return false;
      out.hasSource = true;
    } else if (key == L"dest") {
      if (!ParseRect(value, out.dest) || out.dest.right < out.dest.left || out.dest.bottom < out.dest.top)
        return false;
      out.hasDest = true;
    } else {
      return false;
    }
  }
  // Source or dest items without a file item are rejected; a repeated key keeps the last value.
  return !out.file.empty();
}

}  // namespace ui

/*
 * Tests single names against the platform's device names and forbidden characters, and cuts paths
 * at either slash.
 */
#include "minilib/FileNames.h"

#include "minilib/HexText.h"

namespace minilib {

bool IsDeviceName(std::wstring_view name) {
  // The base ends at the first dot, or is the whole name when there is none, and loses its
  // trailing blanks, so "nul .txt" is tested as "nul".
  std::wstring_view base = name.substr(0, name.find(L'.'));
  while (!base.empty() && base.back() == L' ') base.remove_suffix(1);
  for (std::wstring_view device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"})
    if (EqualsIgnoringAsciiCase(base, device)) return true;
  // Only COM or LPT followed by one digit is left to check: "lpt2.log" gives base "lpt2", which is
  // a port with the digit 2.
  if (base.size() != 4) return false;
  const bool port =
      EqualsIgnoringAsciiCase(base.substr(0, 3), L"COM") || EqualsIgnoringAsciiCase(base.substr(0, 3), L"LPT");
  const wchar_t number = base[3];
  return port &&
         ((number >= L'0' && number <= L'9') || number == L'\u00B9' || number == L'\u00B2' || number == L'\u00B3');
}

bool IsPlainName(std::wstring_view name) {
  if (name.empty() || name.back() == L'.' || name.back() == L' ') return false;  // "." and ".." too
  for (wchar_t c : name)
    if (c < 0x20 || std::wstring_view(L"\\/:*?\"<>|").find(c) != std::wstring_view::npos) return false;
  return !IsDeviceName(name);
}

bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

std::vector<std::wstring_view> SplitPath(std::wstring_view path) {
  std::vector<std::wstring_view> parts;
  size_t start = 0;
  // Running up to i == size pushes the last part too: "a\\b\" gives "a", "", "b" and "".
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || IsPathSeparator(path[i])) {
      parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

}  // namespace minilib

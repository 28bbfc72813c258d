// Names that address exactly the folder entry they spell, and nothing else: what a name taken from
// outside (the component list, the configuration block, the user) must be before it becomes part of
// a path or a registry key. Platform-free.
#pragma once

#include <string_view>
#include <vector>

namespace minilib {

// A name the platform takes for a device wherever it stands in a path: CON, PRN, AUX, NUL, CONIN$,
// CONOUT$, COM0 to COM9 and LPT0 to LPT9 (the superscript digits 1 to 3 included), in any letter
// case, alone or with any extension, blanks before the extension included ("nul .txt").
bool IsDeviceName(std::wstring_view name);

// One entry of one folder, as it stands: not empty, not "." or "..", no separator, drive colon,
// wildcard, quote, angle bracket, bar or control character, no trailing dot or blank (the platform
// drops them, so the name would address another entry), and no device name.
bool IsPlainName(std::wstring_view name);

// A path separator: either slash.
bool IsPathSeparator(wchar_t c);
// The parts of `path` between separators, empty ones (doubled, leading or trailing separators)
// included.
std::vector<std::wstring_view> SplitPath(std::wstring_view path);

}  // namespace minilib

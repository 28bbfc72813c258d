/*
 * Appends ".lnk" for a shortcut and returns the name only when minilib::IsPlainName accepts it.
 */
#include "config/ConfigNames.h"

#include "minilib/FileNames.h"

std::optional<std::wstring> ConfigFileName(ConfigName use, std::wstring_view text) {
  std::wstring name(text);
  if (use == ConfigName::GameShortcut) name += L".lnk";
  if (!minilib::IsPlainName(name)) return std::nullopt;
  return name;
}

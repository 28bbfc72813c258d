// The configuration block's texts that become file names. A block lies outside the executable's
// signature: anyone can append one to a signed copy and hand it out, and the program runs as
// administrator. So a text becomes a name only when the name addresses one entry of its own folder
// and nothing else: never a path ("..\x"), a device (CON, NUL, COM1 with any extension) or a name
// the platform would change (a trailing dot or blank). One rule for the program and the channel tool.
#pragma once

#include <optional>
#include <string>
#include <string_view>

enum class ConfigName {
  Package,       // "pkgName": the game icon's folder, Icons\<pkgName>
  GameShortcut,  // "gameName": the desktop shortcut <gameName>.lnk (an empty name gives ".lnk")
};

// The file name `text` (the key's value as wide text) becomes; nothing when that is not a plain
// name (minilib::IsPlainName), so that nothing is made under it.
std::optional<std::wstring> ConfigFileName(ConfigName use, std::wstring_view text);

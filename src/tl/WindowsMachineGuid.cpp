#include "tl/WindowsMachineGuid.h"

#include <windows.h>

#include <string>

#include "minilib/RegKey.h"
#include "minilib/HexText.h"

namespace tl {

bool WindowsMachineGuid(uint8_t guid[16]) {
  // The value lives in the native view only; a 32-bit process must ask for it.
  minilib::RegKey key(minilib::RegKey::kNativeView);
  if (key.OpenKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", KEY_READ) != ERROR_SUCCESS) return false;
  std::optional<std::wstring> text = key.ReadString(L"MachineGuid");
  if (!text) return false;
  // "{xxxxxxxx-xxxx-...}" without its punctuation is 32 hex digits.
  std::string digits;
  for (const wchar_t* p = text->c_str(); *p; ++p) {
    if (*p == L'-' || *p == L'{' || *p == L'}') continue;
    if (*p > 0x7F) return false;
    digits.push_back(static_cast<char>(*p));
  }
  return minilib::ParseHexBytes(digits, guid, 16);
}

}  // namespace tl

#include "tl/WindowsMachineGuid.h"

#include <windows.h>

#include <string>

#include "QVXDownloader/RegKey.h"
#include "minilib/HexText.h"

namespace tl {

bool WindowsMachineGuid(uint8_t guid[16]) {
  utils::RegKey key;
  // The value lives in the native view only; a 32-bit process must ask for it.
  if (key.OpenKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", KEY_READ | KEY_WOW64_64KEY) != ERROR_SUCCESS) {
    return false;
  }
  wchar_t text[64] = {};
  DWORD length = ARRAYSIZE(text);
  if (key.ReadText(L"MachineGuid", text, &length) != ERROR_SUCCESS) return false;
  // "{xxxxxxxx-xxxx-...}" without its punctuation is 32 hex digits.
  std::string digits;
  for (const wchar_t* p = text; *p; ++p) {
    if (*p == L'-' || *p == L'{' || *p == L'}') continue;
    if (*p > 0x7F) return false;
    digits.push_back(static_cast<char>(*p));
  }
  return minilib::ParseHexBytes(digits, guid, 16);
}

}  // namespace tl

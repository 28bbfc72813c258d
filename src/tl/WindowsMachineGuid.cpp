#include "tl/WindowsMachineGuid.h"

#include <windows.h>

#include <cwctype>

#include "QVXDownloader/RegKey.h"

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
  uint8_t bytes[16] = {};
  int digits = 0;
  for (const wchar_t* p = text; *p; ++p) {
    if (*p == L'-' || *p == L'{' || *p == L'}') continue;
    if (!std::iswxdigit(*p) || digits == 32) return false;
    int value = (*p <= L'9') ? *p - L'0' : (std::towlower(*p) - L'a' + 10);
    bytes[digits / 2] = static_cast<uint8_t>(bytes[digits / 2] << 4 | value);
    ++digits;
  }
  if (digits != 32) return false;
  for (int i = 0; i < 16; ++i) guid[i] = bytes[i];
  return true;
}

}  // namespace tl

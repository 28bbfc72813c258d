// Sets a registry value with exact bytes, for values the import format cannot express (text
// without its terminator, odd sizes). Writes the 32-bit view, where the program keeps its keys.
//   qvx_reg_set HKCU|HKLM <key> <value name> <type number> <hex bytes>
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 6) {
    std::fputs("usage: qvx_reg_set HKCU|HKLM key name type hexbytes\n", stderr);
    return 2;
  }
  HKEY root = std::wstring(argv[1]) == L"HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  DWORD type = static_cast<DWORD>(std::wcstoul(argv[4], nullptr, 10));
  std::wstring hex = argv[5];
  std::vector<BYTE> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  // The system counts a terminator the caller left out when one follows the data: make sure none does.
  size_t size = bytes.size();
  bytes.push_back(0xFF);
  bytes.push_back(0xFF);
  HKEY key = nullptr;
  LONG rc = ::RegCreateKeyExW(root, argv[2], 0, nullptr, 0, KEY_READ | KEY_WRITE | KEY_WOW64_32KEY, nullptr, &key,
                              nullptr);
  if (rc == ERROR_SUCCESS) {
    rc = ::RegSetValueExW(key, argv[3], 0, type, bytes.data(), static_cast<DWORD>(size));
    ::RegCloseKey(key);
  }
  if (rc != ERROR_SUCCESS) std::fprintf(stderr, "error %ld\n", rc);
  return rc == ERROR_SUCCESS ? 0 : 1;
}

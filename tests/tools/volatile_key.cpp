// Makes a registry key volatile (it lasts only until the registry service stops), as a key an
// earlier program left behind can be; its parent is created as a lasting key when missing. Works in
// the 32-bit view, where the program keeps its keys.
//   qvx_volatile_key HKLM|HKCU <key>
// Exit code 0 when the key is volatile now; 1 when a key of that name was there already (its kind
// cannot change) or could not be created.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

LONG Create(HKEY root, const std::wstring& path, DWORD options, DWORD& disposition) {
  HKEY key = nullptr;
  LONG rc = ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, options, KEY_READ | KEY_WRITE | KEY_WOW64_32KEY, nullptr,
                              &key, &disposition);
  if (rc == ERROR_SUCCESS) ::RegCloseKey(key);
  return rc;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: qvx_volatile_key HKLM|HKCU key\n", stderr);
    return 2;
  }
  HKEY root = std::wstring(argv[1]) == L"HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  const std::wstring path = argv[2];
  DWORD disposition = 0;
  if (auto slash = path.find_last_of(L'\\'); slash != std::wstring::npos) {
    LONG rc = Create(root, path.substr(0, slash), REG_OPTION_NON_VOLATILE, disposition);
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "parent: error %ld\n", rc);
      return 1;
    }
  }
  LONG rc = Create(root, path, REG_OPTION_VOLATILE, disposition);
  if (rc != ERROR_SUCCESS || disposition != REG_CREATED_NEW_KEY) {
    std::fprintf(stderr, rc != ERROR_SUCCESS ? "error %ld\n" : "already there\n", rc);
    return 1;
  }
  return 0;
}

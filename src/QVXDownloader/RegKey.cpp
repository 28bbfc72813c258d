/*
 * Wraps one open registry key so that it is closed exactly once: Replace closes the old handle
 * before taking a new one, moves hand the handle over and null the source, and every read, write,
 * enumerate and delete call goes through that handle. The key's view flags are added to each open,
 * create and delete call, so a subkey is opened and deleted in the same registry view as its
 * parent. Text and DWORD reads check the stored type and size before handing a value back, and
 * DeleteTree removes a key with all its subkeys, depth first.
 */
#include "QVXDownloader/RegKey.h"

namespace utils {

namespace {

using RegDeleteKeyExWFn = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

// Looked up once: older systems have only RegDeleteKeyW.
RegDeleteKeyExWFn DeleteKeyExFunction() {
  // The static is initialised once, on first call, even with several threads; GetModuleHandleW
  // does not load the module, and a null handle or a missing export leaves the pointer null.
  static RegDeleteKeyExWFn fn = [] {
    HMODULE advapi = ::GetModuleHandleW(L"Advapi32.dll");
    return advapi ? reinterpret_cast<RegDeleteKeyExWFn>(
                        reinterpret_cast<void*>(::GetProcAddress(advapi, "RegDeleteKeyExW")))
                  : nullptr;
  }();
  return fn;
}

}  // namespace

RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    // Replace closes this object's own key first, so nothing leaks when a valid key is
    // overwritten.
    Replace(other.key_);
    viewFlags_ = other.viewFlags_;
    other.key_ = nullptr;
  }
  return *this;
}

void RegKey::Replace(HKEY key) {
  Close();
  key_ = key;
}

void RegKey::Close() {
  if (key_) {
    ::RegCloseKey(key_);
    key_ = nullptr;
  }
}

LONG RegKey::CreateKey(HKEY root, const std::wstring& path, DWORD* disposition) {
  HKEY key = nullptr;
  DWORD disp = 0;
  LONG rc = ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE | viewFlags_,
                              nullptr, &key, &disp);
  // On failure the key held so far is kept and the disposition is left untouched.
  if (rc != ERROR_SUCCESS) return rc;
  Replace(key);
  if (disposition) *disposition = disp;
  return rc;
}

LONG RegKey::OpenKey(HKEY root, const std::wstring& path, REGSAM access) {
  HKEY key = nullptr;
  LONG rc = ::RegOpenKeyExW(root, path.c_str(), 0, access | viewFlags_, &key);
  if (rc == ERROR_SUCCESS) Replace(key);
  return rc;
}

LONG RegKey::ReadText(const wchar_t* name, wchar_t* buffer, DWORD* length) const {
  if (!buffer || !length || *length == 0) return ERROR_INVALID_PARAMETER;
  DWORD type = 0;
  // A buffer of 10 characters offers 20 bytes; a value that does not fit returns the platform's
  // error unchanged.
  DWORD bytes = *length * sizeof(wchar_t);
  LONG rc = ::RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &bytes);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return ERROR_INVALID_DATA;
  if (bytes % sizeof(wchar_t) != 0 || bytes == 0) return ERROR_INVALID_DATA;
  DWORD chars = bytes / sizeof(wchar_t);
  // Example: "abc" stored with its terminator gives 8 bytes, 4 characters and a null at index 3,
  // so length becomes 4; the same text stored without a terminator gives 6 bytes and 'c' at index
  // 2, and is refused.
  if (buffer[chars - 1] != L'\0') return ERROR_INVALID_DATA;
  *length = chars;
  return ERROR_SUCCESS;
}

LONG RegKey::WriteText(const wchar_t* name, const wchar_t* text) {
  if (!text) return ERROR_INVALID_DATA;
  // The terminator is stored too: "abc" is written as 8 bytes.
  DWORD bytes = static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
}

LONG RegKey::ReadDword(const wchar_t* name, DWORD* value) const {
  DWORD type = 0;
  DWORD bytes = 0;
  // Asking only for type and size first means a value of another type or size is refused before
  // anything is read into the DWORD.
  LONG rc = ::RegQueryValueExW(key_, name, nullptr, &type, nullptr, &bytes);
  if (rc != ERROR_SUCCESS) return rc;
  if (type != REG_DWORD || bytes != sizeof(DWORD)) return ERROR_INVALID_DATA;
  DWORD data = 0;
  rc = ::RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &bytes);
  if (rc != ERROR_SUCCESS) return rc;
  *value = data;
  return ERROR_SUCCESS;
}

LONG RegKey::WriteDword(const wchar_t* name, DWORD value) {
  return ::RegSetValueExW(key_, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

LONG RegKey::EnumSubkey(DWORD index, std::wstring& name) const {
  std::wstring buffer(260, L'\0');
  for (;;) {
    // The full buffer is offered at every call.
    DWORD size = static_cast<DWORD>(buffer.size());
    LONG rc = ::RegEnumKeyExW(key_, index, buffer.data(), &size, nullptr, nullptr, nullptr, nullptr);
    // The buffer grows 260, 1040, 4160, 16640, 66560; once it has reached 65536 characters or
    // more, ERROR_MORE_DATA is returned as it is.
    if (rc == ERROR_MORE_DATA && buffer.size() < 65536) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    // On success size holds the character count without the terminator.
    if (rc == ERROR_SUCCESS) name.assign(buffer.data(), size);
    return rc;
  }
}

LONG RegKey::DeleteValue(const wchar_t* name) { return ::RegDeleteValueW(key_, name); }

LONG RegKey::DeleteSubkey(const wchar_t* name) {
  // Deleting with the same view flags targets the key that OpenKey and CreateKey reached.
  if (auto fn = DeleteKeyExFunction()) return fn(key_, name, viewFlags_, 0);
  return ::RegDeleteKeyW(key_, name);
}

LONG RegKey::DeleteTree(const wchar_t* name) {
  RegKey sub;
  LONG rc = sub.OpenKey(key_, name, KEY_READ | KEY_WRITE);
  if (rc != ERROR_SUCCESS) return rc;
  LONG first = ERROR_SUCCESS;
  for (;;) {
    wchar_t child[256];
    DWORD size = 256;
    // Index 0 each time: deleting a child shifts the rest down, so the first entry is always the
    // next one; the loop ends on ERROR_NO_MORE_ITEMS or any other error.
    LONG e = ::RegEnumKeyExW(sub.key_, 0, child, &size, nullptr, nullptr, nullptr, nullptr);
    if (e != ERROR_SUCCESS) break;
    // A child that cannot be deleted would be enumerated forever.
    if (LONG d = sub.DeleteTree(child); d != ERROR_SUCCESS) {
      if (first == ERROR_SUCCESS) first = d;
      break;
    }
  }
  // This object's handle to the key is closed before the key itself is deleted.
  sub.Close();
  LONG d = DeleteSubkey(name);
  // A child's error is reported in place of the key's own, which then usually fails because the
  // key still has subkeys.
  return first != ERROR_SUCCESS ? first : d;
}

}  // namespace utils

/*
 * Owns one registry key handle and applies one registry view to every open, create and delete, so
 * each key comes from the same view. Moving or replacing the object closes the old handle first.
 * Value reads check both type and size, and a read retries with a larger buffer when told to.
 * DeleteTree removes children depth first before deleting the key itself.
 */
#include "minilib/RegKey.h"

#include "minilib/ScopedLibrary.h"

namespace minilib {

namespace {

using RegDeleteKeyExWFn = LONG(WINAPI*)(HKEY, LPCWSTR, REGSAM, DWORD);

// Looked up once: older systems have only RegDeleteKeyW, which always works in the native view.
RegDeleteKeyExWFn DeleteKeyExFunction() {
  // Looked up once per process; a null result makes DeleteSubkey fall back to RegDeleteKeyW.
  static const RegDeleteKeyExWFn fn = ScopedLibrary::Loaded(L"Advapi32.dll").GetProc<RegDeleteKeyExWFn>("RegDeleteKeyExW");
  return fn;
}

}  // namespace

// Replace closes this object's own key before adopting the other's, and the other's key is nulled,
// so exactly one owner closes it.
RegKey& RegKey::operator=(RegKey&& other) noexcept {
  if (this != &other) {
    Replace(other.key_);
    view_ = other.view_;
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
  // view_ is added to the requested access, so the key comes from this object's view.
  LONG rc = ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE | view_,
                              nullptr, &key, &disp);
  if (rc != ERROR_SUCCESS) return rc;
  Replace(key);
  if (disposition) *disposition = disp;
  return rc;
}

LONG RegKey::OpenKey(HKEY root, const std::wstring& path, REGSAM access) {
  HKEY key = nullptr;
  // KEY_WOW64_RES covers both view flags, so any view in the caller's access is dropped and view_
  // always wins.
  LONG rc = ::RegOpenKeyExW(root, path.c_str(), 0, (access & ~KEY_WOW64_RES) | view_, &key);
  if (rc == ERROR_SUCCESS) Replace(key);
  return rc;
}

std::optional<std::wstring> RegKey::ReadString(const wchar_t* name, LONG* error) const {
  LONG ignored = 0;
  LONG& rc = error ? *error : ignored;
  std::wstring buffer(260, L'\0');
  for (;;) {
    DWORD type = 0;
    DWORD bytes = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    rc = ::RegQueryValueExW(key_, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes);
    if (rc == ERROR_MORE_DATA) {
      // The value may grow between the calls: offer what it needs now, and ask again.
      buffer.resize(bytes / sizeof(wchar_t) + 1);
      continue;
    }
    if (rc != ERROR_SUCCESS) return std::nullopt;
    // From here on, each early return reports ERROR_INVALID_DATA through rc.
    rc = ERROR_INVALID_DATA;
    if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
    if (bytes % sizeof(wchar_t) != 0 || bytes == 0) return std::nullopt;
    DWORD chars = bytes / sizeof(wchar_t);
    // "ab" stored with its terminator is 6 bytes, 3 characters with a zero last; the value
    // returned is "ab".
    if (buffer[chars - 1] != L'\0') return std::nullopt;
    rc = ERROR_SUCCESS;
    buffer.resize(chars - 1);
    return buffer;
  }
}

LONG RegKey::WriteText(const wchar_t* name, const wchar_t* text) {
  if (!text) return ERROR_INVALID_DATA;
  // The terminator is counted in the stored size.
  DWORD bytes = static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(key_, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes);
}

LONG RegKey::ReadDword(const wchar_t* name, DWORD* value) const {
  DWORD type = 0;
  DWORD bytes = 0;
  // The first query only learns the type and size, so no data is read into value unless the value
  // is a 4-byte REG_DWORD.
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
    // Growth stops once the buffer reaches 65536 characters (260, 1040, 4160, 16640, 66560); after
    // that, ERROR_MORE_DATA is returned to the caller.
    if (rc == ERROR_MORE_DATA && buffer.size() < 65536) {
      buffer.resize(buffer.size() * 4);
      continue;
    }
    // On success, size is the name's length without its terminator.
    if (rc == ERROR_SUCCESS) name.assign(buffer.data(), size);
    return rc;
  }
}

LONG RegKey::DeleteValue(const wchar_t* name) { return ::RegDeleteValueW(key_, name); }

LONG RegKey::DeleteSubkey(const wchar_t* name) {
  // view_ is passed so the delete reaches the same view the key was opened in.
  if (auto fn = DeleteKeyExFunction()) return fn(key_, name, view_, 0);
  return ::RegDeleteKeyW(key_, name);
}

LONG RegKey::DeleteTree(const wchar_t* name) {
  RegKey sub(view_);
  LONG rc = sub.OpenKey(key_, name, KEY_READ | KEY_WRITE);
  if (rc != ERROR_SUCCESS) return rc;
  LONG first = ERROR_SUCCESS;
  for (;;) {
    std::wstring child;
    // Index 0 is asked every time because each deletion moves the remaining subkeys down.
    if (sub.EnumSubkey(0, child) != ERROR_SUCCESS) break;
    // A child that cannot be deleted would be enumerated forever.
    if (LONG d = sub.DeleteTree(child.c_str()); d != ERROR_SUCCESS) {
      if (first == ERROR_SUCCESS) first = d;
      break;
    }
  }
  // This object's handle to the subkey is closed before the subkey itself is deleted.
  sub.Close();
  LONG d = DeleteSubkey(name);
  // The first child error is preferred to the result of deleting this key.
  return first != ERROR_SUCCESS ? first : d;
}

}  // namespace minilib

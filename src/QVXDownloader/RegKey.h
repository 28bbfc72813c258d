// Registry key object: one open key, closed when replaced or destroyed.
#pragma once

#include <windows.h>

#include <string>

namespace utils {

class RegKey {
 public:
  RegKey() = default;
  ~RegKey() { Close(); }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&& other) noexcept : key_(other.key_), viewFlags_(other.viewFlags_) { other.key_ = nullptr; }
  RegKey& operator=(RegKey&& other) noexcept;

  // All operations return the platform's error code, 0 for success.
  LONG CreateKey(HKEY root, const std::wstring& path, DWORD* disposition = nullptr);
  LONG OpenKey(HKEY root, const std::wstring& path, REGSAM access = KEY_READ | KEY_WRITE);
  // `length` is the buffer size in characters on entry, the characters read including the
  // terminator on return. A value that is not terminated text gives ERROR_INVALID_DATA.
  LONG ReadText(const wchar_t* name, wchar_t* buffer, DWORD* length) const;
  LONG WriteText(const wchar_t* name, const wchar_t* text);
  LONG ReadDword(const wchar_t* name, DWORD* value) const;
  LONG WriteDword(const wchar_t* name, DWORD value);
  LONG DeleteValue(const wchar_t* name);
  // Name of the subkey at `index`, however long; ERROR_NO_MORE_ITEMS past the last one.
  LONG EnumSubkey(DWORD index, std::wstring& name) const;
  LONG DeleteSubkey(const wchar_t* name);
  LONG DeleteTree(const wchar_t* name);
  void Close();

  HKEY Handle() const { return key_; }
  bool Valid() const { return key_ != nullptr; }

 private:
  void Replace(HKEY key);

  HKEY key_ = nullptr;
  REGSAM viewFlags_ = 0;
};

}  // namespace utils

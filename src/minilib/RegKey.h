// Registry key object: one open key, closed when replaced or destroyed.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace minilib {

class RegKey {
 public:
  // The program ships as a 32-bit process, and the component installers and the maker's other
  // software read and write the 32-bit view: every build works there, whatever its own bitness.
  static constexpr REGSAM kShippingView = KEY_WOW64_32KEY;
  // The system's own view, for values the system keeps there (the installation's MachineGuid).
  static constexpr REGSAM kNativeView = KEY_WOW64_64KEY;

  // `view` applies to every key this object opens, creates or deletes.
  explicit RegKey(REGSAM view = kShippingView) : view_(view) {}
  ~RegKey() { Close(); }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  RegKey(RegKey&& other) noexcept : key_(other.key_), view_(other.view_) { other.key_ = nullptr; }
  RegKey& operator=(RegKey&& other) noexcept;

  // All operations return the platform's error code, 0 for success.
  LONG CreateKey(HKEY root, const std::wstring& path, DWORD* disposition = nullptr);
  LONG OpenKey(HKEY root, const std::wstring& path, REGSAM access = KEY_READ | KEY_WRITE);
  // A REG_SZ or REG_EXPAND_SZ value (not expanded) of any length. Absent when the value cannot be
  // read, is of another type, or is not terminated text (ERROR_INVALID_DATA); `error` gets the code.
  std::optional<std::wstring> ReadString(const wchar_t* name, LONG* error = nullptr) const;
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
  REGSAM View() const { return view_; }

 private:
  void Replace(HKEY key);

  HKEY key_ = nullptr;
  REGSAM view_;
};

}  // namespace minilib

/*
 * Tests RegKey against the real registry: creating and opening keys, reading and writing text and
 * numbers, the view used under HKEY_LOCAL_MACHINE, and deleting subkeys. Fixture tests get a fresh
 * key under the current user, named by the process id and opened in key_. TearDown deletes that
 * whole subtree through its parent. SetRaw writes values with the platform call directly, so reads
 * can be tested on data RegKey would not write itself.
 */
#include "minilib/RegKey.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

class RegKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = L"Software\\QVXTest\\" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_EQ(key_.CreateKey(HKEY_CURRENT_USER, path_), ERROR_SUCCESS);
  }
  void TearDown() override {
    key_.Close();
    // key_ is closed first. The subtree is then deleted by name from its parent, and if the parent
    // cannot be opened there is nothing to delete.
    minilib::RegKey parent;
    if (parent.OpenKey(HKEY_CURRENT_USER, L"Software\\QVXTest") == ERROR_SUCCESS)
      parent.DeleteTree(std::to_wstring(::GetCurrentProcessId()).c_str());
  }
  LONG SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    return ::RegSetValueExW(key_.Handle(), name, 0, type, static_cast<const BYTE*>(data), bytes);
  }
  std::wstring path_;
  minilib::RegKey key_;
};

TEST_F(RegKeyTest, CreateReportsNewThenExisting) {
  minilib::RegKey k;
  DWORD disposition = 0;
  // disposition tells whether the call made the key or found it already there.
  ASSERT_EQ(k.CreateKey(HKEY_CURRENT_USER, path_ + L"\\Fresh", &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(k.CreateKey(HKEY_CURRENT_USER, path_ + L"\\Fresh", &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // A failed open keeps the key that was open.
  HKEY before = k.Handle();
  EXPECT_EQ(k.OpenKey(HKEY_CURRENT_USER, path_ + L"\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k.Handle(), before);
}

TEST_F(RegKeyTest, TextRoundTripAndRefusals) {
  ASSERT_EQ(key_.WriteText(L"TempPath", L"C:\\Games\\\u6e38\u620f\\"), ERROR_SUCCESS);
  EXPECT_EQ(key_.ReadString(L"TempPath"), L"C:\\Games\\\u6e38\u620f\\");
  // Longer than the first buffer offered: the read grows it.
  const std::wstring longText(70000, L'x');
  ASSERT_EQ(key_.WriteText(L"Long", longText.c_str()), ERROR_SUCCESS);
  EXPECT_EQ(key_.ReadString(L"Long"), longText);

  DWORD number = 686;
  // A non-zero character after the data: the system would count a terminator that follows.
  const wchar_t unterminated[] = {L'a', L'b', L'c'};
  const char odd[] = "abc";
  SetRaw(L"Number", REG_DWORD, &number, sizeof(number));
  // Only a and b are stored, 2 * sizeof(wchar_t) bytes with no terminator among them.
  SetRaw(L"Unterminated", REG_SZ, unterminated, 2 * sizeof(wchar_t));
  // Three bytes is an odd count, so the data cannot be whole wide characters.
  SetRaw(L"Odd", REG_SZ, odd, 3);
  // 14 bytes is the six characters of %TEMP% plus the terminator, at 2 bytes each.
  SetRaw(L"Expand", REG_EXPAND_SZ, L"%TEMP%", 14);
  // 2 bytes is the terminator alone, which is expected to read as an empty string, not as an
  // error.
  SetRaw(L"Empty", REG_SZ, L"", 2);
  struct Case {
    const wchar_t* name;
    LONG expected;
    std::optional<std::wstring> text;
  } cases[] = {
      {L"Number", ERROR_INVALID_DATA, std::nullopt},  {L"Unterminated", ERROR_INVALID_DATA, std::nullopt},
      {L"Odd", ERROR_INVALID_DATA, std::nullopt},     {L"Missing", ERROR_FILE_NOT_FOUND, std::nullopt},
      {L"Expand", ERROR_SUCCESS, L"%TEMP%"},           {L"Empty", ERROR_SUCCESS, L""},
  };
  for (const auto& c : cases) {
    // No case expects -1, so a read that never set error would show up.
    LONG error = -1;
    EXPECT_EQ(key_.ReadString(c.name, &error), c.text) << c.name;
    EXPECT_EQ(error, c.expected) << c.name;
  }
  // A null text is refused, not written as an empty string.
  EXPECT_EQ(key_.WriteText(L"Nothing", nullptr), ERROR_INVALID_DATA);

  DWORD read = 0;
  EXPECT_EQ(key_.ReadDword(L"Number", &read), ERROR_SUCCESS);
  EXPECT_EQ(read, 686u);
  // A string value read as a number is refused with ERROR_INVALID_DATA, just as a number read as a
  // string is.
  EXPECT_EQ(key_.ReadDword(L"TempPath", &read), ERROR_INVALID_DATA);
}

// Machine keys are written where the shipping 32-bit build and the component installers look,
// whatever the bitness of this build; the native view stays reachable on request.
TEST(RegKeyView, MachineKeysLiveInTheShippingView) {
  const std::wstring path = L"Software\\QVXTestView" + std::to_wstring(::GetCurrentProcessId());
  minilib::RegKey key;
  ASSERT_EQ(key.CreateKey(HKEY_LOCAL_MACHINE, path), ERROR_SUCCESS);
  ASSERT_EQ(key.WriteText(L"InstallPath", L"C:\\x\\"), ERROR_SUCCESS);
  key.Close();

  HKEY raw = nullptr;
  // The raw call finds the key in the 32-bit view, which shows that CreateKey used that view
  // without being asked.
  ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &raw), ERROR_SUCCESS);
  ::RegCloseKey(raw);
#ifdef _WIN64
  // A 64-bit process sees the other view natively: the key is not there.
  minilib::RegKey native(minilib::RegKey::kNativeView);
  EXPECT_EQ(native.OpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ), ERROR_FILE_NOT_FOUND);
#endif
  // A view flag in the access mask never mixes with the key's own view.
  minilib::RegKey again;
  EXPECT_EQ(again.OpenKey(HKEY_LOCAL_MACHINE, path, KEY_READ | KEY_WOW64_64KEY), ERROR_SUCCESS);
  // The value written earlier reads back through the key opened with the other view's flag in its
  // mask.
  EXPECT_EQ(again.ReadString(L"InstallPath"), L"C:\\x\\");
  again.Close();

  minilib::RegKey software;
  ASSERT_EQ(software.OpenKey(HKEY_LOCAL_MACHINE, L"Software"), ERROR_SUCCESS);
  // substr(9) drops the 9 characters of the leading Software\, leaving the subkey's name relative
  // to the opened Software key.
  EXPECT_EQ(software.DeleteTree(path.substr(9).c_str()), ERROR_SUCCESS);
  EXPECT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ | KEY_WOW64_32KEY, &raw),
            ERROR_FILE_NOT_FOUND);
}

TEST_F(RegKeyTest, DeleteSubkeyOnlyEmptyDeleteTreeEverything) {
  minilib::RegKey k;
  ASSERT_EQ(k.CreateKey(HKEY_CURRENT_USER, path_ + L"\\Product\\UI\\Deep\\Deeper"), ERROR_SUCCESS);
  ASSERT_EQ(k.CreateKey(HKEY_CURRENT_USER, path_ + L"\\Product\\Market"), ERROR_SUCCESS);
  k.WriteText(L"InstallPath", L"D:\\Market\\");
  k.Close();

  // DeleteSubkey fails on a key that has subkeys, while DeleteTree removes it along with
  // everything below it.
  EXPECT_NE(key_.DeleteSubkey(L"Product"), ERROR_SUCCESS);
  EXPECT_EQ(key_.DeleteTree(L"Product"), ERROR_SUCCESS);
  minilib::RegKey gone;
  EXPECT_EQ(gone.OpenKey(HKEY_CURRENT_USER, path_ + L"\\Product"), ERROR_FILE_NOT_FOUND);
  // Deleting a tree that is already gone reports ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(key_.DeleteTree(L"Product"), ERROR_FILE_NOT_FOUND);
}

}  // namespace

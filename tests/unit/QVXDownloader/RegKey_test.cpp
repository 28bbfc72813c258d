/*
 * Tests the registry key wrapper against the real current-user hive: creation with its
 * disposition, an open that fails without losing the key already open, text and number reads that
 * refuse malformed or wrongly typed data, and the difference between deleting one empty subkey and
 * deleting a whole tree.
 */
#include "QVXDownloader/RegKey.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each process works under its own key, HKCU\Software\QVXTest\<pid>, which TearDown deletes as a
// tree so that no run leaves keys behind.
class RegKeyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = L"Software\\QVXTest\\" + std::to_wstring(::GetCurrentProcessId());
    ASSERT_EQ(key_.CreateKey(HKEY_CURRENT_USER, path_), ERROR_SUCCESS);
  }
  void TearDown() override {
    key_.Close();
    utils::RegKey parent;
    if (parent.OpenKey(HKEY_CURRENT_USER, L"Software\\QVXTest") == ERROR_SUCCESS)
      parent.DeleteTree(std::to_wstring(::GetCurrentProcessId()).c_str());
  }
  // Writes straight through the Win32 call, bypassing the wrapper, so the tests can plant data
  // WriteText would never produce.
  LONG SetRaw(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    return ::RegSetValueExW(key_.Handle(), name, 0, type, static_cast<const BYTE*>(data), bytes);
  }
  std::wstring path_;
  utils::RegKey key_;
};

TEST_F(RegKeyTest, CreateReportsNewThenExisting) {
  utils::RegKey k;
  DWORD disposition = 0;
  ASSERT_EQ(k.CreateKey(HKEY_CURRENT_USER, path_ + L"\\Fresh", &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(k.CreateKey(HKEY_CURRENT_USER, path_ + L"\\Fresh", &disposition), ERROR_SUCCESS);
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  // A failed open keeps the key that was open.
  HKEY before = k.Handle();
  // The open of a missing key fails, and the handle from the earlier create is still held.
  EXPECT_EQ(k.OpenKey(HKEY_CURRENT_USER, path_ + L"\\Missing"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k.Handle(), before);
}

TEST_F(RegKeyTest, TextRoundTripAndRefusals) {
  ASSERT_EQ(key_.WriteText(L"TempPath", L"C:\\Games\\\u6e38\u620f\\"), ERROR_SUCCESS);
  wchar_t buffer[260];
  DWORD length = 260;
  ASSERT_EQ(key_.ReadText(L"TempPath", buffer, &length), ERROR_SUCCESS);
  EXPECT_STREQ(buffer, L"C:\\Games\\\u6e38\u620f\\");
  // The returned length counts characters including the terminator.
  EXPECT_EQ(length, wcslen(buffer) + 1);

  DWORD number = 686;
  // A non-zero character after the data: the system would count a terminator that follows.
  const wchar_t unterminated[] = {L'a', L'b', L'c'};
  const char odd[] = "abc";
  SetRaw(L"Number", REG_DWORD, &number, sizeof(number));
  // Only two of the three characters are stored, so the stored data carries no terminator.
  SetRaw(L"Unterminated", REG_SZ, unterminated, 2 * sizeof(wchar_t));
  // Three bytes is an odd length, which cannot hold whole wide characters.
  SetRaw(L"Odd", REG_SZ, odd, 3);
  // 14 bytes is the seven characters of %TEMP% plus its terminator; an expandable string is
  // accepted as text.
  SetRaw(L"Expand", REG_EXPAND_SZ, L"%TEMP%", 14);
  struct Case {
    const wchar_t* name;
    DWORD size;
    LONG expected;
  } cases[] = {
      {L"Number", 260, ERROR_INVALID_DATA}, {L"Unterminated", 260, ERROR_INVALID_DATA},
      {L"Odd", 260, ERROR_INVALID_DATA},    {L"TempPath", 4, ERROR_MORE_DATA},
      {L"Missing", 260, ERROR_FILE_NOT_FOUND}, {L"Expand", 260, ERROR_SUCCESS},
  };
  // A DWORD value is refused as text, and a four-character buffer is too small for TempPath, which
  // gives ERROR_MORE_DATA.
  for (const auto& c : cases) {
    DWORD len = c.size;
    EXPECT_EQ(key_.ReadText(c.name, buffer, &len), c.expected) << c.name;
  }
  EXPECT_EQ(key_.WriteText(L"Nothing", nullptr), ERROR_INVALID_DATA);

  DWORD read = 0;
  EXPECT_EQ(key_.ReadDword(L"Number", &read), ERROR_SUCCESS);
  EXPECT_EQ(read, 686u);
  // The type check works both ways: a string value is refused as a DWORD.
  EXPECT_EQ(key_.ReadDword(L"TempPath", &read), ERROR_INVALID_DATA);
}

TEST_F(RegKeyTest, DeleteSubkeyOnlyEmptyDeleteTreeEverything) {
  utils::RegKey k;
  ASSERT_EQ(k.CreateKey(HKEY_CURRENT_USER, path_ + L"\\Product\\UI\\Deep\\Deeper"), ERROR_SUCCESS);
  ASSERT_EQ(k.CreateKey(HKEY_CURRENT_USER, path_ + L"\\Product\\Market"), ERROR_SUCCESS);
  k.WriteText(L"InstallPath", L"D:\\Market\\");
  k.Close();

  // DeleteSubkey refuses Product because it has subkeys; DeleteTree removes it with everything
  // below, and a second DeleteTree finds nothing.
  EXPECT_NE(key_.DeleteSubkey(L"Product"), ERROR_SUCCESS);
  EXPECT_EQ(key_.DeleteTree(L"Product"), ERROR_SUCCESS);
  utils::RegKey gone;
  EXPECT_EQ(gone.OpenKey(HKEY_CURRENT_USER, path_ + L"\\Product"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(key_.DeleteTree(L"Product"), ERROR_FILE_NOT_FOUND);
}

}  // namespace

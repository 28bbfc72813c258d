/*
 * Checks, name by name, which single names minilib counts as plain, which it counts as reserved
 * device names, and how a path splits into its parts. Every name in the table goes through both
 * IsPlainName and IsDeviceName, so the two flags together put it in one of three groups: plain,
 * device, or neither. SplitPath is expected to cut at either slash and to keep empty parts.
 */
#include "minilib/FileNames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace minilib {
namespace {

TEST(FileNames, PlainNamesAndWhatElseANameCouldAddress) {
  // In every row plain and device are never both true. A row with both false is a name the
  // platform would read as another entry or as a path.
  struct Case {
    const wchar_t* name;
    bool plain;
    bool device;
  } cases[] = {
      {L"UI_setup.exe", true, false},
      {L"Vessel Disks", true, false},
      {L"com.p.game", true, false},
      {L".hidden", true, false},
      {L"CONSOLE", true, false},
      {L"COM10", true, false},
      {L"LPT", true, false},
      {L"nul_1", true, false},
      {L"\u661F\u6838\u76D2", true, false},
      // Devices, alone, in any case, with any extension.
      {L"NUL", false, true},
      {L"con", false, true},
      {L"Aux.txt", false, true},
      {L"prn.tar.gz", false, true},
      {L"nul .txt", false, true},
      {L"COM1", false, true},
      {L"com9.exe", false, true},
      {L"COM0", false, true},
      {L"LPT5", false, true},
      {L"lpt\u00B2", false, true},
      {L"CONIN$", false, true},
      {L"conout$.log", false, true},
      // Names the platform would read as another entry, or as a path.
      {L"", false, false},
      {L".", false, false},
      {L"..", false, false},
      {L"game.", false, false},
      {L"game ", false, false},
      {L"game. . ", false, false},
      {L"a\\b", false, false},
      {L"a/b", false, false},
      {L"C:game", false, false},
      {L"game:stream", false, false},
      {L"*.exe", false, false},
      {L"g?me", false, false},
      {L"\"quoted\"", false, false},
      {L"<a>", false, false},
      {L"a|b", false, false},
      {L"tab\there", false, false},
  };
  for (const auto& c : cases) {
    // Printing the name shows which row failed, because EXPECT_EQ by itself would only report the
    // two booleans.
    EXPECT_EQ(IsPlainName(c.name), c.plain) << testing::PrintToString(std::wstring(c.name));
    EXPECT_EQ(IsDeviceName(c.name), c.device) << testing::PrintToString(std::wstring(c.name));
  }
}

TEST(FileNames, PathPartsBetweenEitherSlash) {
  using Parts = std::vector<std::wstring_view>;
  EXPECT_EQ(SplitPath(L"UI"), (Parts{L"UI"}));
  EXPECT_EQ(SplitPath(L"Vessel\\Disks/7"), (Parts{L"Vessel", L"Disks", L"7"}));
  // Each separator ends a part, so a leading, doubled or trailing slash yields an empty part: four
  // separators give five parts.
  EXPECT_EQ(SplitPath(L"\\a\\\\b\\"), (Parts{L"", L"a", L"", L"b", L""}));
  // An empty path gives one empty part, not an empty list.
  EXPECT_EQ(SplitPath(L""), (Parts{L""}));
}

}  // namespace
}  // namespace minilib

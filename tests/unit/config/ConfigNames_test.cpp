/*
 * Checks ConfigFileName against a table of names. A package name comes back unchanged only when it
 * is one plain file name. A game name comes back with ".lnk" appended. Texts with a separator, a
 * drive prefix, a device name, control or wildcard characters, or, for a package, a trailing dot,
 * give no name.
 */
#include "config/ConfigNames.h"

#include <gtest/gtest.h>

namespace {

TEST(ConfigFileName, APlainNameOrNothing) {
  struct Case {
    ConfigName use;
    const wchar_t* text;
    // std::nullopt means the text is rejected; otherwise this is the exact file name expected, for
    // example "Game G" giving "Game G.lnk".
    std::optional<std::wstring> name;
  } cases[] = {
      {ConfigName::Package, L"com.p.game", L"com.p.game"},
      {ConfigName::Package, L"", std::nullopt},
      {ConfigName::Package, L"..", std::nullopt},
      {ConfigName::Package, L"..\\..\\Windows", std::nullopt},
      {ConfigName::Package, L"games/evil", std::nullopt},
      {ConfigName::Package, L"C:evil", std::nullopt},
      {ConfigName::Package, L"NUL", std::nullopt},
      {ConfigName::Package, L"com1.game", std::nullopt},
      {ConfigName::Package, L"game.", std::nullopt},
      {ConfigName::GameShortcut, L"Game G", L"Game G.lnk"},
      {ConfigName::GameShortcut, L"Jeu \u00E9t\u00E9 \u738B", L"Jeu \u00E9t\u00E9 \u738B.lnk"},
      {ConfigName::GameShortcut, L"", L".lnk"},          // as the documents have it
      {ConfigName::GameShortcut, L"game.", L"game..lnk"},  // the whole name counts: it ends in "lnk"
      {ConfigName::GameShortcut, L"..", L"...lnk"},
      {ConfigName::GameShortcut, L"..\\x", std::nullopt},
      {ConfigName::GameShortcut, L"..\\..\\..\\ProgramData\\x", std::nullopt},
      {ConfigName::GameShortcut, L"Start/x", std::nullopt},
      {ConfigName::GameShortcut, L"C:x", std::nullopt},
      {ConfigName::GameShortcut, L"CON", std::nullopt},
      {ConfigName::GameShortcut, L"nul ", std::nullopt},  // "nul .lnk" is the device too
      {ConfigName::GameShortcut, L"com1", std::nullopt},
      {ConfigName::GameShortcut, L"a\tb", std::nullopt},
      {ConfigName::GameShortcut, L"a?b", std::nullopt},
  };
  for (const Case& c : cases) {
    // The message names the field the text stands for and prints the text, so a failing row can be
    // found in the table.
    EXPECT_EQ(ConfigFileName(c.use, c.text), c.name)
        << (c.use == ConfigName::Package ? "pkgName " : "gameName ") << testing::PrintToString(std::wstring(c.text));
  }
}

}  // namespace

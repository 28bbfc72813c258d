/*
 * Tests the steps run after installing: building the store's command line from the configuration,
 * making desktop shortcuts for a game and for the store, writing the game icon below the store
 * folder, and working out which store folder to start and link to. Each test gets COM in a
 * multithreaded apartment and a fresh store folder holding a copy of a real helper program, so the
 * shell can resolve link targets. Shortcuts are checked by reading them back with ReadShellLink.
 * The name tests check that a game or package name that is not a plain name leaves the desktop and
 * the store folder untouched.
 */
#include "QVXDownloader/FinishActions.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <cwchar>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "QVXDownloader/ComponentRules.h"
#include "QVXDownloader/GlobalConfig.h"
#include "QVXDownloader/TestFiles.h"
#include "ShellLinkRead.h"

namespace {

class FinishActions : public ::testing::Test {
 protected:
  void SetUp() override {
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // A fresh folder per test keeps files left by an earlier test from changing the result.
    storeFolder_ = testfiles::FreshFolder() + L"Bazaarly";
    ::CreateDirectoryW(storeFolder_.c_str(), nullptr);
    // A real program as the target: the shell resolves link targets that exist.
    ::CopyFileW(testfiles::ToolPath(L"qvx_exit_with.exe").c_str(), StoreExecutable(storeFolder_).c_str(), FALSE);
  }
  // Balances the CoInitializeEx in SetUp; the shell link objects that the shortcut calls use need
  // COM.
  void TearDown() override { ::CoUninitialize(); }

  // A name beginning with "..\\" climbs out of the desktop folder; the escape test relies on this.
  static std::wstring OnDesktop(const std::wstring& name) { return DesktopFolder() + L"\\" + name; }

  std::wstring storeFolder_;
};

TEST_F(FinishActions, StoreCommandLine) {
  // Each case pairs configuration fields with the exact command line expected, blanks included.
  struct Case {
    const char* pkg;
    const wchar_t* game;
    uint32_t supplyid;
    const char* extra;
    const wchar_t* expected;
  } cases[] = {
      {"com.p.game", L"Game G", 686, "", L" -pkg com.p.game -apksupplyid 686 -displayname Game G "},
      {"com.p.game", L"G", 4294967295u, "-x 1", L" -pkg com.p.game -apksupplyid 4294967295 -displayname G -x 1"},
      {"", L"G", 686, "-x 1", L" -x 1"},          // no package: the extra parameters only
      {"com.p.game", L"", 686, "", L" "},         // no game name: no package part either
  };
  for (const auto& c : cases) {
    GlobalConfigFields config;
    config.pkgName = c.pkg;
    config.gameName = c.game;
    config.supplyid = c.supplyid;
    config.marketExternParams = c.extra;
    EXPECT_EQ(BuildStoreCommandLine(config), c.expected) << c.pkg << "/" << c.extra;
  }
}

// A character of the candidates that the machine's ANSI code page holds (it comes back from the
// code page as it was), or one that it lacks (it becomes the code page's default character, "?").
wchar_t CandidateCharacter(bool inCodePage) {
  // The candidates are tried in order. The first one that fits the requested kind is used, so the
  // result depends on the machine's ANSI code page.
  for (wchar_t c : std::wstring_view(L"\u00E9\u0416\u661F\u05D0\u0E01\u2603")) {
    char narrow[8] = {};
    BOOL defaulted = FALSE;
    // Here defaulted tells whether the code page had to use its default character, which means it
    // lacks c.
    const int size = ::WideCharToMultiByte(CP_ACP, 0, &c, 1, narrow, sizeof narrow, nullptr, &defaulted);
    wchar_t back[4] = {};
    // A held character needs no default and must convert back to exactly the single character c.
    const bool roundTrips = !defaulted && ::MultiByteToWideChar(CP_ACP, 0, narrow, size, back, 4) == 1 && back[0] == c;
    // A lacked character must become exactly "?", so that the expected line in the test can spell
    // it out.
    if (inCodePage ? roundTrips : defaulted && std::string_view(narrow, size) == "?") return c;
  }
  // Returns 0 when no candidate fits; the test turns that into a failed assertion that shows the
  // code page.
  return 0;
}

TEST_F(FinishActions, StoreCommandLineGameNameGoesThroughTheAnsiCodePage) {
  const wchar_t held = CandidateCharacter(true), lacked = CandidateCharacter(false);
  ASSERT_TRUE(held && lacked) << "code page " << ::GetACP();
  GlobalConfigFields config;
  config.pkgName = "p";
  config.gameName = std::wstring(L"Caf") + held + L" " + lacked;
  config.supplyid = 1;
  // The held character passes through unchanged, the lacked one becomes "?", and the empty extra
  // parameters leave a trailing blank.
  EXPECT_EQ(BuildStoreCommandLine(config), std::wstring(L" -pkg p -apksupplyid 1 -displayname Caf") + held + L" ? ")
      << "code page " << ::GetACP();
}

TEST_F(FinishActions, GameShortcutReplacesAnOldFileAndReadsBack) {
  const std::wstring name = L"Game G \u661F";  // the file name keeps characters the code page lacks
  // Plants a file that is not a link under the shortcut's name. S_OK and a readable link show that
  // it was replaced.
  testfiles::WriteFile(OnDesktop(name + L".lnk"), "not a link");
  std::wstring icon = storeFolder_ + L"\\Icons\\com.p\\Game.Ico";

  // An empty parameter string, which produces the doubled blank checked below.
  HRESULT result = CreateGameShortcut(storeFolder_, L"com.p", name, L"", icon);
  ASSERT_EQ(result, S_OK);

  ShellLinkFields link = ReadShellLink(OnDesktop(name + L".lnk"));
  ASSERT_EQ(link.result, S_OK);
  EXPECT_EQ(link.target, StoreExecutable(storeFolder_));
  // An empty parameter list leaves two blanks before the last option.
  EXPECT_EQ(link.arguments, L" -startpkg com.p  -from DesktopLink");
  EXPECT_EQ(link.description, name);
  EXPECT_EQ(link.iconPath, icon);
  EXPECT_EQ(link.iconIndex, 0);
  ::DeleteFileW(OnDesktop(name + L".lnk").c_str());
}

// A game name that would lead the shortcut out of the desktop folder (or to a device) neither
// removes nor makes anything there.
TEST_F(FinishActions, GameShortcutOfANameThatIsNotPlainTouchesNothing) {
  // The process id makes the name unique to this run. The "..\\" prefix would put the link in the
  // desktop's parent folder.
  const std::wstring escape = L"..\\qvx-escape-" + std::to_wstring(::GetCurrentProcessId());
  const std::wstring outside = OnDesktop(escape + L".lnk");  // in the folder above the desktop
  // A planted file at the escaped location shows whether anything was written there.
  testfiles::WriteFile(outside, "planted");
  // A path that climbs out of the desktop and a device name must both be refused with
  // ERROR_INVALID_NAME.
  for (const std::wstring& name : {escape, std::wstring(L"CON")}) {
    HRESULT result = CreateGameShortcut(storeFolder_, L"com.p", name, L"", L"");
    EXPECT_EQ(result, HRESULT_FROM_WIN32(ERROR_INVALID_NAME)) << testing::PrintToString(name);
  }
  EXPECT_TRUE(testfiles::ReadBytes(outside) == "planted") << "the file outside the desktop was replaced";
  ::DeleteFileW(outside.c_str());
}

TEST_F(FinishActions, MarketShortcutIsNamedAfterTheEdition) {
  // The edition alone decides the shortcut's name; each round removes any old link first, so the
  // link read back is the new one.
  for (bool international : {true, false}) {
    const std::wstring name = international ? L"Orbitale" : L"\u661F\u6838\u76D2";
    ::DeleteFileW(OnDesktop(name + L".lnk").c_str());
    ASSERT_EQ(CreateMarketShortcut(StoreExecutable(storeFolder_), international), S_OK) << international;
    ShellLinkFields link = ReadShellLink(OnDesktop(name + L".lnk"));
    ASSERT_EQ(link.result, S_OK);
    EXPECT_EQ(link.target, StoreExecutable(storeFolder_));
    // The store shortcut has no arguments and no icon path.
    EXPECT_EQ(link.arguments, L"");
    EXPECT_EQ(link.description, name);
    EXPECT_EQ(link.iconPath, L"");
    ::DeleteFileW(OnDesktop(name + L".lnk").c_str());
  }
}

TEST_F(FinishActions, ShellLinkSaveFailureIsReturned) {
  // The link's parent folder does not exist, so saving must fail, with the failure returned and no
  // file left behind.
  std::wstring missingFolder = testfiles::FreshFolder() + L"missing\\x.lnk";
  HRESULT result = CreateShellLink(StoreExecutable(storeFolder_), missingFolder, std::nullopt, L"x", std::nullopt);
  EXPECT_TRUE(FAILED(result)) << std::hex << result;
  EXPECT_FALSE(testfiles::Exists(missingFolder));
}

// The icon is a new file: an old one goes by its own name only, so a second name of it (a hard link
// to a file elsewhere) keeps what it held.
TEST_F(FinishActions, GameIconIsANewFileBelowTheStoreReplacingAnOldOne) {
  const std::wstring folder = storeFolder_ + L"\\Icons\\com.p.game";
  ASSERT_EQ(SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr), ERROR_SUCCESS);
  const std::wstring elsewhere = testfiles::FreshFolder() + L"elsewhere.ico";
  testfiles::WriteFile(elsewhere, "old");
  // A hard link at the icon's own path gives the old icon a second name in another folder.
  ASSERT_TRUE(::CreateHardLinkW((folder + L"\\Game.Ico").c_str(), elsewhere.c_str(), nullptr)) << ::GetLastError();

  // The test binary carries the program's game icon (resource "CUSTOM" 134, with the skin).
  std::wstring icon = CreateGameIcon(storeFolder_, L"com.p.game", ::GetModuleHandleW(nullptr));
  // The icon lives at Icons\\<package>\\Game.Ico below the store.
  EXPECT_EQ(icon, folder + L"\\Game.Ico");
  std::string bytes = testfiles::ReadBytes(icon);
  // The new file must have exactly this size; a short or partial write would fail here.
  ASSERT_EQ(bytes.size(), 9662u);
  EXPECT_EQ(bytes.substr(0, 4), std::string("\0\0\1\0", 4));  // an icon file header
  // The old content survives only if the icon was written as a new file and not through the
  // existing name.
  EXPECT_TRUE(testfiles::ReadBytes(elsewhere) == "old") << "the other name of the old icon was written through";
}

// A file where a folder of the icon's path should be: no icon, the file untouched, nothing thrown.
TEST_F(FinishActions, GameIconFolderBlockedByAFileMakesNoIcon) {
  // An empty string plants the file at the store path itself. The other two plant it where the
  // Icons folder or the package folder should be.
  for (const wchar_t* planted : {L"", L"\\Icons", L"\\Icons\\com.p.game"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(planted)));
    // The suffix is the planted part's length (0, 6 or 17), which gives each case its own store
    // path.
    const std::wstring store = testfiles::FreshFolder() + L"store" + std::to_wstring(std::wcslen(planted));
    const std::wstring file = store + planted;
    // For the nested cases, creates the folders above the planted file so that the file sits
    // exactly where a folder is needed.
    if (*planted) ::SHCreateDirectoryExW(nullptr, file.substr(0, file.rfind(L'\\')).c_str(), nullptr);
    testfiles::WriteFile(file, "x");
    EXPECT_EQ(CreateGameIcon(store, L"com.p.game", ::GetModuleHandleW(nullptr)), L"");
    EXPECT_EQ(testfiles::ReadBytes(file), "x");
    EXPECT_FALSE(testfiles::Exists(store + L"\\Icons\\com.p.game\\Game.Ico"));
  }
}

TEST_F(FinishActions, GameIconOfAPackageThatIsNotAPlainNameMakesNoFolder) {
  const std::wstring store = testfiles::FreshFolder() + L"store";
  ::CreateDirectoryW(store.c_str(), nullptr);
  // The refused packages are: paths that climb out, separators, a drive path, "..", the device
  // names NUL and COM1 (even with an extension), and a trailing dot.
  for (const wchar_t* package : {L"..\\..\\Windows", L"a\\b", L"C:\\x", L"..", L"NUL", L"com1.game", L"game."}) {
    const std::string shown = testing::PrintToString(std::wstring(package));
    EXPECT_EQ(CreateGameIcon(store, package, ::GetModuleHandleW(nullptr)), L"") << shown;
    // Checks that the Icons folder is never created, so a refused name is caught before any folder
    // is made.
    EXPECT_FALSE(testfiles::Exists(store + L"\\Icons")) << shown;
  }
}

TEST_F(FinishActions, TheStoreIsOnlyWhereThisRunKnowsItToBe) {
  const std::wstring gone = testfiles::FreshFolder() + L"removed";
  const std::wstring file = testfiles::FreshFolder() + L"a-file";
  testfiles::WriteFile(file, "x");
  // Builds a component record that holds only an install path.
  auto store = [](std::wstring folder) {
    ComponentLocalInfo info;
    info.installPath = std::move(folder);
    return info;
  };
  struct Case {
    const char* what;
    std::map<int32_t, ComponentLocalInfo> infos;
    std::optional<std::wstring> folder;
  } cases[] = {
      {"read or just installed", {{ComponentId::Market, store(storeFolder_)}}, storeFolder_},
      {"no store in this run", {{ComponentId::UI, store(storeFolder_)}}, std::nullopt},
      {"no folder recorded", {{ComponentId::Market, store(L"")}}, std::nullopt},
      {"a folder that is gone", {{ComponentId::Market, store(gone)}}, std::nullopt},
      {"a file, not a folder", {{ComponentId::Market, store(file)}}, std::nullopt},
  };
  // A folder counts only when the store's component record holds a non-empty path that exists and
  // is a folder.
  for (const auto& c : cases) EXPECT_EQ(KnownStoreFolder(c.infos), c.folder) << c.what;
}

TEST_F(FinishActions, TheShortcutFollowsTheRegisteredStoreWhenThisRunDoesNotInstallIt) {
  const std::wstring registered = testfiles::FreshFolder() + L"registered";
  ::CreateDirectoryW(registered.c_str(), nullptr);
  ::CopyFileW(StoreExecutable(storeFolder_).c_str(), StoreExecutable(registered).c_str(), FALSE);
  const std::wstring empty = testfiles::FreshFolder() + L"empty";
  ::CreateDirectoryW(empty.c_str(), nullptr);
  const std::wstring folderNamedLikeIt = testfiles::FreshFolder() + L"folder-named-like-it";
  ::CreateDirectoryW(folderNamedLikeIt.c_str(), nullptr);
  ::CreateDirectoryW(StoreExecutable(folderNamedLikeIt).c_str(), nullptr);
  const std::wstring gone = testfiles::FreshFolder() + L"removed";
  auto store = [](std::wstring folder) {
    ComponentLocalInfo info;
    info.installPath = std::move(folder);
    return info;
  };
  const std::map<int32_t, ComponentLocalInfo> withStore = {{ComponentId::Market, store(storeFolder_)}};
  const std::map<int32_t, ComponentLocalInfo> withoutStore = {{ComponentId::UI, store(storeFolder_)}};
  // The start of every note written when this run does not install the store.
  const std::wstring notStarted = L"the store (id 7) is not installed by this run: it is not started";
  struct Case {
    const char* what;
    std::map<int32_t, ComponentLocalInfo> infos;
    bool wantShortcut;
    // nullopt means the registry holds no record of the store.
    std::optional<ComponentLocalInfo> record;  // the store's record in the registry
    std::optional<std::wstring> start;
    std::optional<std::wstring> shortcut;
    std::wstring note;
    // Whether the registry reader is expected to be called. It is called only when this run has no
    // store record and a shortcut is wanted.
    bool recordRead;
  } cases[] = {
      {"this run's record", withStore, true, store(registered), storeFolder_, storeFolder_, L"", false},
      {"this run's record, no shortcut wanted", withStore, false, store(registered), storeFolder_, std::nullopt, L"",
       false},
      {"this run's record of a folder that is gone", {{ComponentId::Market, store(gone)}}, true, store(registered),
       std::nullopt, std::nullopt,
       L"no store install folder known to this run: the store is not started and no desktop shortcut is made", false},
      {"the registry's record with the store in its folder", withoutStore, true, store(registered), std::nullopt,
       registered, notStarted + L"; the desktop shortcut points at its registered folder " + registered, true},
      {"the registry's record of a folder without the store", withoutStore, true, store(empty), std::nullopt,
       std::nullopt,
       notStarted + L", and no desktop shortcut is made: its registered folder " + empty + L" holds no Bazaarly.exe",
       true},
      {"the registry's record of a folder where the store's name is a folder", withoutStore, true,
       store(folderNamedLikeIt), std::nullopt, std::nullopt,
       notStarted + L", and no desktop shortcut is made: its registered folder " + folderNamedLikeIt +
           L" holds no Bazaarly.exe",
       true},
      {"no record anywhere", withoutStore, true, std::nullopt, std::nullopt, std::nullopt,
       notStarted + L", and no desktop shortcut is made: the registry holds no record of it", true},
      {"no store in this run, no shortcut wanted", withoutStore, false, store(registered), std::nullopt, std::nullopt,
       notStarted, false},
  };
  for (const auto& c : cases) {
    bool read = false;
    // The registry reader is passed as a callback, so it runs only when it is needed; read records
    // whether it ran.
    const StoreFolders found = LocateStore(c.infos, c.wantShortcut, [&] {
      read = true;
      return c.record;
    });
    EXPECT_EQ(found.start, c.start) << c.what;
    EXPECT_EQ(found.shortcut, c.shortcut) << c.what;
    EXPECT_EQ(found.note, c.note) << c.what;
    EXPECT_EQ(read, c.recordRead) << c.what;
  }
}

}  // namespace

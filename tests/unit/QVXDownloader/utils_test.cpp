#include "QVXDownloader/utils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "QVXDownloader/TestFiles.h"
#include "minilib/ScopedHandle.h"

namespace {

constexpr uint64_t V(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return (a << 48) + (b << 32) + (c << 16) + d; }

TEST(ParseVersionNumber, Table) {
  struct Case {
    const wchar_t* text;
    bool ok;
    uint64_t number;
  } cases[] = {
      {L"6.4.1782.202", true, V(6, 4, 1782, 202)},
      {L"1.2.3.4", true, V(1, 2, 3, 4)},
      {L"v1.2.3.4", true, V(1, 2, 3, 4)},        // a leading letter is skipped
      {L"1.2a.3.4", true, V(1, 2, 3, 4)},        // so is one inside a field
      {L"1.2.3.4.5", true, V(1, 2, 3, 4) + 5},   // a fifth field is added unshifted
      {L"1.65536.0.0", true, V(2, 0, 0, 0)},     // fields are added, not masked
      {L"0.0.0.0", true, 0},
      {L"1.2.3", false, 0},
      {L"", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t n = 0;
    EXPECT_EQ(utils::ParseVersionNumber(c.text, n), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(n, c.number) << c.text;
    }
  }
}

TEST(ShellRunAndWait, ReturnsTheChildExitCode) {
  std::wstring tool = testfiles::ToolPath(L"qvx_exit_with.exe");
  for (DWORD code : {0u, 7u, 1000u}) {
    DWORD exitCode = 12345;
    EXPECT_TRUE(utils::ShellRunAndWait(tool, std::to_wstring(code) + L" 50", true, &exitCode));
    EXPECT_EQ(exitCode, code);
  }
  DWORD untouched = 99;
  EXPECT_FALSE(utils::ShellRunAndWait(testfiles::FreshFolder() + L"missing.exe", L"", true, &untouched));
  EXPECT_EQ(untouched, 99u);
}

TEST(DeleteDirectoryTree, KeepsGoingPastAFileHeldOpen) {
  std::wstring root = testfiles::FreshFolder() + L"tree";
  ::CreateDirectoryW(root.c_str(), nullptr);
  ::CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
  ::CreateDirectoryW((root + L"\\sub\\empty").c_str(), nullptr);
  testfiles::WriteFile(root + L"\\a.txt", "a");
  testfiles::WriteFile(root + L"\\sub\\held.bin", "held");
  testfiles::WriteFile(root + L"\\sub\\b.txt", "b");
  minilib::ScopedHandle held(::CreateFileW((root + L"\\sub\\held.bin").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);

  std::vector<std::wstring> notDeleted;
  EXPECT_FALSE(utils::DeleteDirectoryTree(root, notDeleted, false));
  EXPECT_EQ(notDeleted, std::vector<std::wstring>{root + L"\\sub\\held.bin"});
  EXPECT_FALSE(testfiles::Exists(root + L"\\a.txt"));
  EXPECT_FALSE(testfiles::Exists(root + L"\\sub\\b.txt"));
  EXPECT_FALSE(testfiles::Exists(root + L"\\sub\\empty"));
  EXPECT_TRUE(testfiles::Exists(root + L"\\sub\\held.bin"));

  held.Close();
  notDeleted.clear();
  EXPECT_TRUE(utils::DeleteDirectoryTree(root, notDeleted, false));
  EXPECT_FALSE(testfiles::Exists(root));

  EXPECT_FALSE(utils::DeleteDirectoryTree(root, notDeleted, false));
  EXPECT_TRUE(notDeleted.empty());
}

TEST(DeleteDirectoryTree, StopsBetweenEntriesWhenAsked) {
  const std::wstring root = testfiles::FreshFolder() + L"stoppable";
  ::CreateDirectoryW(root.c_str(), nullptr);
  const std::wstring files[] = {root + L"\\1.txt", root + L"\\2.txt", root + L"\\3.txt"};
  for (const auto& file : files) testfiles::WriteFile(file, "x");
  auto left = [&] {
    size_t count = 0;
    for (const auto& file : files) count += testfiles::Exists(file);
    return count;
  };
  std::vector<std::wstring> notDeleted;
  // Asked before every entry: it stops as soon as one file is gone.
  EXPECT_FALSE(utils::DeleteDirectoryTree(root, notDeleted, false, [&] { return left() < 3; }));
  EXPECT_EQ(left(), 2u);
  EXPECT_TRUE(testfiles::Exists(root));
  EXPECT_TRUE(notDeleted.empty());

  EXPECT_TRUE(utils::DeleteDirectoryTree(root + L"\\", notDeleted, false, [] { return false; }));
  EXPECT_FALSE(testfiles::Exists(root));
}

TEST(ReleaseResourceToFile, WritesTheResourceBytes) {
  std::wstring path = testfiles::FreshFolder() + L"released.bin";
  testfiles::WriteFile(path, std::string(5000, 'z'));  // replaced, not appended to
  ASSERT_TRUE(utils::ReleaseResourceToFile(::GetModuleHandleW(nullptr), 135, path));
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, "resource payload for the tests\n");
  EXPECT_FALSE(utils::ReleaseResourceToFile(::GetModuleHandleW(nullptr), 136, path));
  EXPECT_FALSE(utils::ReleaseResourceToFile(nullptr, 135, path));
  EXPECT_FALSE(utils::ReleaseResourceToFile(::GetModuleHandleW(nullptr), 135, L""));
}

TEST(BuildStoreLaunchParams, Table) {
  struct Case {
    utils::StoreLaunchParams params;
    const wchar_t* expected;
  } cases[] = {
      {{686, "com.game.x", "Game X", "-from web"}, L" -pkg com.game.x -apksupplyid 686 -displayname Game X -from web"},
      {{686, "", "Game X", "-from web"}, L" -from web"},
      {{686, "com.game.x", "", ""}, L" "},
      {{18446744073709551615ull, "p", "d", ""}, L" -pkg p -apksupplyid 18446744073709551615 -displayname d "},
  };
  for (const auto& c : cases) EXPECT_EQ(utils::BuildStoreLaunchParams(c.params), c.expected);
}

// Whether a path needs double-byte characters depends on the system's ANSI code page; ctest runs
// this once with a Western and once with a Chinese locale.
TEST(ContainsDbcsChar, FollowsTheAnsiCodePage) {
  CPINFO info;
  ::GetCPInfo(CP_ACP, &info);
  const bool doubleByte = info.MaxCharSize == 2;
  EXPECT_FALSE(utils::ContainsDbcsChar(L"C:\\Games\\Norvane\\"));
  EXPECT_EQ(utils::ContainsDbcsChar(L"C:\\\u6e38\u620f\\"), doubleByte) << "code page " << ::GetACP();
  if (::GetACP() == 936) {
    EXPECT_TRUE(doubleByte);
  }
}

TEST(FileMd5, ReadsFilesOfAnySizeAndRefusesOthers) {
  std::wstring folder = testfiles::FreshFolder();
  testfiles::WriteFile(folder + L"empty", "");
  EXPECT_EQ(utils::GetFileHexMd5(folder + L"empty"), L"d41d8cd98f00b204e9800998ecf8427e");

  // Several read pieces of 64 KiB plus a tail.
  std::string big(3 * 65536 + 123, 'q');
  testfiles::WriteFile(folder + L"big", big);
  EXPECT_EQ(utils::GetFileHexMd5(folder + L"big"), utils::GetDataHexMd5(big.data(), big.size()));

  EXPECT_EQ(utils::GetFileHexMd5(folder + L"missing"), L"");
  EXPECT_EQ(utils::GetFileHexMd5(folder), L"");  // a folder
}

}  // namespace

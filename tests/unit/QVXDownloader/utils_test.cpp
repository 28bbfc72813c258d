/*
 * Tests the utils helpers: version parsing, describing and starting a process, deleting a folder
 * tree, copying a resource into a file, building store launch text, double-byte detection and MD5
 * hashing. Table tests feed each case through the helper and tag any failure with the case's text.
 * Process tests copy helper executables into folders from testfiles::FreshFolder, pass them
 * through ProgramStartFor into StartProgram, and wait on the handle it fills. File tests build
 * their trees under such folders and check what remains with testfiles::Exists.
 */
#include "QVXDownloader/utils.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "QVXDownloader/TestFiles.h"
#include "minilib/HeldFile.h"
#include "minilib/ScopedHandle.h"
#include "minilib/TextConv.h"

namespace {

// Packs four fields into 16-bit slots from high to low; because it adds rather than masks, a field
// above 0xFFFF spills into the next slot. For example, V(1,2,3,4) is 0x0001000200030004.
constexpr uint64_t V(uint64_t a, uint64_t b, uint64_t c, uint64_t d) { return (a << 48) + (b << 32) + (c << 16) + d; }

// Worked case: "1.65536.0.0" gives (1<<48) + (65536<<32), which is (1<<48) + (1<<48), the same as
// V(2,0,0,0). Fewer than four fields, or an empty string, must fail.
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
    // Only successful parses are compared, so nothing is assumed about n after a failure.
    if (c.ok) {
      EXPECT_EQ(n, c.number) << c.text;
    }
  }
}

// The command line is the quoted program, followed by a blank and the parameters only when there
// are any. Parameters that already begin with a blank therefore leave two blanks after the closing
// quote. hidden picks SW_HIDE and otherwise SW_SHOWNORMAL; program and folder come back as given,
// and no case inherits handles.
TEST(ProgramStartFor, Table) {
  struct Case {
    const char* what;
    const wchar_t* program;
    const wchar_t* parameters;
    const wchar_t* folder;
    bool hidden;
    const wchar_t* commandLine;
    WORD show;
  } cases[] = {
      {"package: no parameters, no trailing blank", L"C:\\Temp\\Ferrowind\\UI\\ui.exe", L"",
       L"C:\\Temp\\Ferrowind\\UI\\", true, L"\"C:\\Temp\\Ferrowind\\UI\\ui.exe\"", SW_HIDE},
      {"installer", L"C:\\dl\\Setup\\Unfurl.exe", L"-nodesktopIcon", L"C:\\dl\\", true,
       L"\"C:\\dl\\Setup\\Unfurl.exe\" -nodesktopIcon", SW_HIDE},
      {"store: its parameters as they are, leading and trailing blanks kept", L"D:\\Store\\Bazaarly.exe",
       L" -pkg com.p -apksupplyid 686 -displayname G ", L"D:\\Store", false,
       L"\"D:\\Store\\Bazaarly.exe\"  -pkg com.p -apksupplyid 686 -displayname G ", SW_SHOWNORMAL},
      {"blanks in the path, this process's folder", L"C:\\Program Files\\a b.exe", L"x", L"", false,
       L"\"C:\\Program Files\\a b.exe\" x", SW_SHOWNORMAL},
  };
  for (const auto& c : cases) {
    const utils::ProgramStart start = utils::ProgramStartFor(c.program, c.parameters, c.folder, c.hidden);
    EXPECT_EQ(start.application, c.program) << c.what;
    EXPECT_EQ(start.commandLine, c.commandLine) << c.what;
    EXPECT_EQ(start.folder, c.folder) << c.what;
    EXPECT_EQ(start.show, c.show) << c.what;
    EXPECT_FALSE(start.inheritHandles) << c.what;
  }
}

// Waits without a timeout. If GetExitCodeProcess fails, 12345 comes back, which equals none of the
// codes these tests expect.
DWORD WaitForExit(const minilib::ScopedHandle& process) {
  DWORD exitCode = 12345;
  ::WaitForSingleObject(process.Get(), INFINITE);
  ::GetExitCodeProcess(process.Get(), &exitCode);
  return exitCode;
}

TEST(StartProgram, RunsTheFileInTheFolderWithTheCommandLine) {
  // The stand-in store records its command line and working folder beside itself.
  const std::wstring programFolder = testfiles::FreshFolder();
  const std::wstring program = programFolder + L"Bazaarly.exe";
  ASSERT_TRUE(::CopyFileW(testfiles::ToolPath(L"qvx_fixture_store.exe").c_str(), program.c_str(), FALSE));
  // The record's name follows the copied file's name, and it lands in the program's folder, not
  // the working folder.
  const std::wstring record = programFolder + L"Bazaarly.record.jsonl";
  ::DeleteFileW(record.c_str());  // left by an earlier run that had the same process id
  const std::wstring workFolder = testfiles::FreshFolder() + L"work";
  ::CreateDirectoryW(workFolder.c_str(), nullptr);
  minilib::ScopedHandle process;
  // The parameters begin and end with a blank, so the record must show the doubled blank after the
  // quoted path and the trailing blank kept.
  ASSERT_TRUE(utils::StartProgram(utils::ProgramStartFor(program, L" -pkg p ", workFolder, true), process));
  EXPECT_EQ(WaitForExit(process), 0u);
  std::ifstream in{std::filesystem::path(record)};
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const auto recorded = nlohmann::json::parse(line);
  EXPECT_EQ(recorded["commandLine"], minilib::WideToUtf8(L"\"" + program + L"\"  -pkg p "));
  EXPECT_EQ(recorded["cwd"], minilib::WideToUtf8(workFolder));
  // The fixture writes one line per start, so a second line would mean the program ran twice.
  EXPECT_FALSE(std::getline(in, line)) << "one start, one record";

  const std::wstring tool = testfiles::ToolPath(L"qvx_exit_with.exe");
  // One ScopedHandle is passed to every start, and each wait uses the handle that start left in
  // it. The codes 0, 7 and 1000 show the exit code passes through unchanged, including a value
  // above 255.
  for (DWORD code : {0u, 7u, 1000u}) {
    ASSERT_TRUE(utils::StartProgram(utils::ProgramStartFor(tool, std::to_wstring(code) + L" 50", L"", true), process));
    EXPECT_EQ(WaitForExit(process), code);
  }
}

TEST(StartProgram, WhatIsNotAProgramFileDoesNotStart) {
  const std::wstring folder = testfiles::FreshFolder();
  // No DOS header either: Wine hands a file starting with "MZ" to its DOS runner.
  testfiles::WriteFile(folder + L"junk.exe", "not a program at all");
  struct Case {
    std::wstring program;
    DWORD error;
  } cases[] = {
      {folder + L"missing.exe", ERROR_FILE_NOT_FOUND},
      {folder + L"junk.exe", ERROR_BAD_EXE_FORMAT},
  };
  // A failed start must report the listed error through GetLastError and leave the handle empty.
  for (const auto& c : cases) {
    minilib::ScopedHandle process;
    EXPECT_FALSE(utils::StartProgram(utils::ProgramStartFor(c.program, L"", folder, true), process));
    EXPECT_EQ(::GetLastError(), c.error) << testing::PrintToString(c.program);
    EXPECT_FALSE(process);
  }
}

TEST(DeleteDirectoryTree, KeepsGoingPastAFileHeldOpen) {
  std::wstring root = testfiles::FreshFolder() + L"tree";
  ::CreateDirectoryW(root.c_str(), nullptr);
  ::CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
  ::CreateDirectoryW((root + L"\\sub\\empty").c_str(), nullptr);
  testfiles::WriteFile(root + L"\\a.txt", "a");
  testfiles::WriteFile(root + L"\\sub\\held.bin", "held");
  testfiles::WriteFile(root + L"\\sub\\b.txt", "b");
  // Opened with only FILE_SHARE_READ, so deleting held.bin fails while this handle lives.
  minilib::ScopedHandle held(::CreateFileW((root + L"\\sub\\held.bin").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);

  std::vector<std::wstring> notDeleted;
  // Returns false when anything is left, yet still removes the held file's sibling and the empty
  // subfolder. Only the held file is listed; its parent folder stays behind but is not reported.
  EXPECT_FALSE(utils::DeleteDirectoryTree(root, notDeleted, false));
  EXPECT_EQ(notDeleted, std::vector<std::wstring>{root + L"\\sub\\held.bin"});
  EXPECT_FALSE(testfiles::Exists(root + L"\\a.txt"));
  EXPECT_FALSE(testfiles::Exists(root + L"\\sub\\b.txt"));
  EXPECT_FALSE(testfiles::Exists(root + L"\\sub\\empty"));
  EXPECT_TRUE(testfiles::Exists(root + L"\\sub\\held.bin"));

  held.Close();
  // Cleared so the next check sees only what the next call adds.
  notDeleted.clear();
  EXPECT_TRUE(utils::DeleteDirectoryTree(root, notDeleted, false));
  EXPECT_FALSE(testfiles::Exists(root));

  // A root that no longer exists gives false and lists nothing.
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
  // Exactly one file was removed and the root is kept; stopping is reported as false but adds
  // nothing to notDeleted.
  EXPECT_EQ(left(), 2u);
  EXPECT_TRUE(testfiles::Exists(root));
  EXPECT_TRUE(notDeleted.empty());

  // A trailing backslash on the root is accepted, and a callback that never stops lets the whole
  // tree go.
  EXPECT_TRUE(utils::DeleteDirectoryTree(root + L"\\", notDeleted, false, [] { return false; }));
  EXPECT_FALSE(testfiles::Exists(root));
}

TEST(ReleaseResourceToFile, WritesTheResourceBytesThroughTheHandle) {
  std::wstring path = testfiles::FreshFolder() + L"released.bin";
  {
    minilib::ScopedHandle file = minilib::CreateNewFile(path, GENERIC_WRITE, 0);
    ASSERT_TRUE(file);
    // Resource 135 exists in the test executable and 136 does not; a null module also fails.
    ASSERT_TRUE(utils::ReleaseResourceToFile(::GetModuleHandleW(nullptr), 135, file.Get()));
    EXPECT_FALSE(utils::ReleaseResourceToFile(::GetModuleHandleW(nullptr), 136, file.Get()));
    EXPECT_FALSE(utils::ReleaseResourceToFile(nullptr, 135, file.Get()));
  }
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file holds exactly one copy of the payload, so the failed calls wrote nothing.
  EXPECT_EQ(bytes, "resource payload for the tests\n");
  EXPECT_FALSE(utils::ReleaseResourceToFile(::GetModuleHandleW(nullptr), 135, INVALID_HANDLE_VALUE));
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
  // A MaxCharSize of 2 marks a double-byte ANSI code page.
  const bool doubleByte = info.MaxCharSize == 2;
  EXPECT_FALSE(utils::ContainsDbcsChar(L"C:\\Games\\Norvane\\"));
  // The two CJK characters need double-byte encoding only under such a code page.
  EXPECT_EQ(utils::ContainsDbcsChar(L"C:\\\u6e38\u620f\\"), doubleByte) << "code page " << ::GetACP();
  // On code page 936 the page must report double-byte, so that run really compares the CJK path
  // against true.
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
  // Matching the in-memory digest of the same bytes shows the file is hashed across all its read
  // pieces, tail included.
  EXPECT_EQ(utils::GetFileHexMd5(folder + L"big"), utils::GetDataHexMd5(big.data(), big.size()));

  // An empty result marks a path that cannot be read as a file, whether it is missing or is a
  // folder.
  EXPECT_EQ(utils::GetFileHexMd5(folder + L"missing"), L"");
  EXPECT_EQ(utils::GetFileHexMd5(folder), L"");  // a folder
}

}  // namespace

/*
 * Tests HeldFolderPath and the helpers that go with it. HeldFolderPath walks a folder path from
 * its volume root and keeps a handle on every folder along the way. The helpers cover the link
 * rule, finding a volume root, opening only plain files, and telling whether a name or a loaded
 * module is the very file a handle holds. FreshFolder here returns a folder with no trailing
 * backslash, so the tests join names with a leading one.
 */
#include "minilib/HeldPath.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "minilib/HeldFile.h"

namespace {

std::wstring FreshFolder() {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  // Naming the folder after the running test and the process keeps tests and runs apart.
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string("qvx_path_") + info->name();
  std::wstring folder = std::wstring(temp) + std::wstring(name.begin(), name.end()) + L"_" +
                        std::to_wstring(::GetCurrentProcessId());
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// False for a missing path as well as for a file.
bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The platform here cannot make a link of its own (the end-to-end tests plant host links); this is
// the rule the walk applies to what a handle and a name report.
TEST(HeldPath, RefusesNameSurrogatesAndUntaggedReparsePoints) {
  // IsLinkEntry gets only the attributes and the tag. A tag means nothing unless the reparse
  // attribute is set. With it set, the table expects a link for a mount point, a symbolic link or
  // a zero tag, and not for either of the two named tags here.
  constexpr DWORD kCloudTag = 0x9000001A;  // a placeholder of a cloud file provider
  constexpr DWORD kDedupTag = 0x80000013;
  struct Case {
    DWORD attributes;
    DWORD tag;
    bool link;
  } cases[] = {
      {FILE_ATTRIBUTE_DIRECTORY, 0, false},
      {FILE_ATTRIBUTE_DIRECTORY, IO_REPARSE_TAG_MOUNT_POINT, false},  // the tag means nothing without the attribute
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_MOUNT_POINT, true},  // junction
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, true},
      {FILE_ATTRIBUTE_REPARSE_POINT, IO_REPARSE_TAG_SYMLINK, true},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, 0, true},  // a host link on the test platform
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, kCloudTag, false},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, kDedupTag, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(minilib::IsLinkEntry(c.attributes, c.tag), c.link) << std::hex << c.attributes << " " << c.tag;
}

TEST(HeldPath, VolumeRoots) {
  struct Case {
    const wchar_t* path;
    const wchar_t* root;
  } cases[] = {
      {L"C:\\Temp\\x", L"C:\\"},
      {L"c:/Temp", L"c:\\"},
      {L"C:\\", L"C:\\"},
      {L"\\\\?\\C:\\Temp", L"C:\\"},
      {L"\\\\server\\share\\folder", L"\\\\server\\share\\"},
      {L"\\\\?\\UNC\\server\\share\\folder", L"\\\\server\\share\\"},
      {L"\\\\.\\C:\\Temp", L""},
      {L"\\\\.\\PhysicalDrive0", L""},
      {L"\\\\server", L""},
      {L"Temp\\x", L""},
      {L"C:Temp", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(minilib::VolumeRootOf(c.path), c.root) << c.path;
}

TEST(HeldPath, HoldsEveryFolderFromTheRootSoNoneCanBeRenamed) {
  const std::wstring base = FreshFolder();
  const std::wstring deep = base + L"\\a\\b";
  ASSERT_TRUE(::CreateDirectoryW((base + L"\\a").c_str(), nullptr));
  ASSERT_TRUE(::CreateDirectoryW(deep.c_str(), nullptr));

  minilib::HeldFolderPath held;
  // Hold returns 0 on success and an error code otherwise, and stoppedAt names where the walk
  // ended. The trailing backslash given here is dropped, since path() reports deep without it.
  ASSERT_EQ(held.Hold(deep + L"\\"), 0u) << held.stoppedAt();
  EXPECT_EQ(held.path(), deep);
  // made lists only the folders this call created; here every folder already existed.
  EXPECT_TRUE(held.made().empty());
  // Every folder on the path, the walked one and those above it, is held against a rename.
  for (const std::wstring& folder : {deep, base + L"\\a", base}) {
    // The sharing violation shows that each held handle refuses the delete sharing a rename needs.
    EXPECT_FALSE(::MoveFileW(folder.c_str(), (folder + L"_moved").c_str())) << folder;
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION)) << folder;
  }
  // What is inside stays usable by name.
  const std::wstring file = deep + L"\\x.txt";
  // Holding the folders does not block creating a file inside them by name.
  EXPECT_TRUE(minilib::CreateNewFile(file, GENERIC_WRITE, 0));

  // Release drops every handle, after which the middle folder can be renamed again.
  held.Release();
  EXPECT_TRUE(::MoveFileW((base + L"\\a").c_str(), (base + L"\\a_moved").c_str())) << ::GetLastError();
}

TEST(HeldPath, MakesMissingFoldersBelowTheirHeldParentOnlyWhenAsked) {
  const std::wstring base = FreshFolder();
  const std::wstring deep = base + L"\\new\\deeper";

  minilib::HeldFolderPath held;
  // Without MakeFolder, a missing folder ends the walk with ERROR_PATH_NOT_FOUND. stoppedAt names
  // the first missing folder, not the full target.
  EXPECT_EQ(held.Hold(deep), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(held.stoppedAt(), base + L"\\new");
  // A failed Hold leaves nothing held and creates no folder.
  EXPECT_FALSE(held.held());
  EXPECT_FALSE(IsFolder(base + L"\\new"));

  // The same object is used again after its failed Hold.
  ASSERT_EQ(held.Hold(deep, minilib::MakeFolder), 0u) << held.stoppedAt();
  EXPECT_TRUE(IsFolder(deep));
  // made lists the created folders in walk order, parent first.
  EXPECT_EQ(held.made(), (std::vector<std::wstring>{base + L"\\new", deep}));
  EXPECT_FALSE(::MoveFileW((base + L"\\new").c_str(), (base + L"\\moved").c_str()));
}

TEST(HeldPath, AFileOnThePathOrAPathWithoutARootStopsTheWalkAndHoldsNothing) {
  const std::wstring base = FreshFolder();
  { std::ofstream((base + L"\\file").c_str(), std::ios::binary) << "x"; }

  minilib::HeldFolderPath held;
  // A file where a folder should be ends the walk with ERROR_DIRECTORY even when MakeFolder is
  // passed.
  EXPECT_EQ(held.Hold(base + L"\\file\\below", minilib::MakeFolder), static_cast<DWORD>(ERROR_DIRECTORY));
  EXPECT_EQ(held.stoppedAt(), base + L"\\file");
  EXPECT_FALSE(held.held());
  // Nothing stays held: the folder above can be renamed again.
  EXPECT_TRUE(::MoveFileW(base.c_str(), (base + L"_moved").c_str())) << ::GetLastError();

  EXPECT_EQ(held.Hold(L"\\\\.\\C:\\Temp"), static_cast<DWORD>(ERROR_BAD_PATHNAME));
  EXPECT_FALSE(held.held());
}

TEST(HeldPath, OpensOnlyAPlainFile) {
  const std::wstring base = FreshFolder();
  { std::ofstream((base + L"\\file").c_str(), std::ios::binary) << "x"; }
  EXPECT_TRUE(minilib::OpenPlainFile(base + L"\\file", GENERIC_READ, FILE_SHARE_READ));
  // A folder is refused with ERROR_ACCESS_DENIED. A missing file reports ERROR_FILE_NOT_FOUND.
  EXPECT_FALSE(minilib::OpenPlainFile(base, GENERIC_READ, FILE_SHARE_READ));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(minilib::OpenPlainFile(base + L"\\none", GENERIC_READ, FILE_SHARE_READ));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

// What the report library's load relies on: the file a name leads to now is, or is not, the one
// held open (and checked through that handle).
TEST(HeldPath, TellsWhetherANameLeadsToTheHeldFile) {
  const std::wstring base = FreshFolder();
  // All three files get the same bytes, so a match cannot come from content. The third is then
  // deleted, leaving a name with no file behind it.
  for (const wchar_t* name : {L"\\held", L"\\other", L"\\gone"})
    std::ofstream((base + name).c_str(), std::ios::binary) << "same bytes";
  ASSERT_TRUE(::DeleteFileW((base + L"\\gone").c_str()));
  minilib::ScopedHandle held = minilib::OpenPlainFile(base + L"\\held", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(held);
  struct Case {
    const wchar_t* name;
    // HELD differs only in case yet counts as the same file, while other, with identical content,
    // does not. The check is about which file the name leads to, not the text of the name or the
    // bytes.
    bool same;
  } cases[] = {
      {L"\\held", true},
      {L"\\HELD", true},
      {L"\\other", false},  // the same content is not the same file
      {L"", false},          // a folder
      {L"\\gone", false},   // a file no longer there
  };
  for (const Case& c : cases) EXPECT_EQ(minilib::IsHeldFile(base + c.name, held.Get()), c.same) << c.name;
}

TEST(HeldPath, TellsWhetherAModuleCameFromTheHeldFile) {
  const std::wstring base = FreshFolder();
  wchar_t self[MAX_PATH] = {};
  ASSERT_NE(::GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  minilib::ScopedHandle image(::CreateFileW(self, FILE_READ_ATTRIBUTES,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr));
  // FALSE lets the copy overwrite one left by an earlier run.
  ASSERT_TRUE(::CopyFileW(self, (base + L"\\copy.exe").c_str(), FALSE));
  minilib::ScopedHandle copy = minilib::OpenPlainFile(base + L"\\copy.exe", GENERIC_READ, FILE_SHARE_READ);
  ASSERT_TRUE(image);
  ASSERT_TRUE(copy);
  // The running process's module came from the executable itself, not from a byte-for-byte copy of
  // it.
  EXPECT_TRUE(minilib::IsModuleOfHeldFile(::GetModuleHandleW(nullptr), image.Get()));
  EXPECT_FALSE(minilib::IsModuleOfHeldFile(::GetModuleHandleW(nullptr), copy.Get()));
}

}  // namespace

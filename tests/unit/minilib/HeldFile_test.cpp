/*
 * Exercises minilib's handle-based file helpers on real files in a temporary folder made for each
 * test: classifying what a handle refers to, and opening, creating, renaming, hashing and deleting
 * through a held handle. Each test gets its own folder from FreshFolder, named after the test and
 * the process id, so tests and runs do not collide. Files are written by Write and checked by name
 * through Exists, apart from the helpers under test. ClassifyEntry is checked on its own from a
 * table, because the platform here cannot make links.
 */
#include "minilib/HeldFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Returns the folder path with a trailing backslash, so callers append file names directly.
// CreateDirectoryW's result is ignored, so a folder left by an earlier run with the same name is
// simply reused.
std::wstring FreshFolder() {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  // The test name is narrow text, and widening it one char at a time below relies on test names
  // being ASCII, which gtest's identifier-based names are.
  const std::string name = std::string("qvx_held_") + info->name();
  std::wstring folder = std::wstring(temp) + std::wstring(name.begin(), name.end()) + L"_" +
                        std::to_wstring(::GetCurrentProcessId()) + L"\\";
  ::CreateDirectoryW(folder.c_str(), nullptr);
  return folder;
}

// Writes the bytes in binary mode, with no newline translation. The stream closes when the
// function returns, so the file is complete before the caller opens it.
void Write(const std::wstring& path, const std::string& bytes) {
  std::ofstream out(path.c_str(), std::ios::binary);
  out << bytes;
}

// Any attributes at all mean some entry, file or folder, exists under the path.
bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Wine cannot make a link of its own (the end-to-end tests plant host links); this is the rule.
TEST(HeldFile, ClassifiesWhatTheHandleSays) {
  // namesItself says whether the handle's final path is the one that was opened, and it outweighs
  // the attributes. When it is false the result is Elsewhere whatever the reparse bit says. Only
  // when it is true does the reparse bit turn Plain into Link.
  struct Case {
    DWORD attributes;
    bool namesItself;
    minilib::EntryKind kind;
  } cases[] = {
      {FILE_ATTRIBUTE_ARCHIVE, true, minilib::EntryKind::Plain},
      {FILE_ATTRIBUTE_DIRECTORY, true, minilib::EntryKind::Plain},
      {FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT, true, minilib::EntryKind::Link},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, true, minilib::EntryKind::Link},
      // A handle whose final path is another one's: a link the platform followed.
      {FILE_ATTRIBUTE_ARCHIVE, false, minilib::EntryKind::Elsewhere},
      {FILE_ATTRIBUTE_DIRECTORY, false, minilib::EntryKind::Elsewhere},
      {FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT, false, minilib::EntryKind::Elsewhere},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(minilib::ClassifyEntry({c.attributes, c.namesItself}), c.kind) << c.attributes << " " << c.namesItself;
  }
}

TEST(HeldFile, AFileAndAFolderNameThemselves) {
  const std::wstring folder = FreshFolder();
  Write(folder + L"a.txt", "a");
  // The paths cover a spelling that differs only in case, and the folder with and without its
  // trailing backslash. EntryKindOf is expected to treat each of them as naming itself.
  for (const std::wstring& path : {folder + L"a.txt", folder + L"A.TXT", folder, folder.substr(0, folder.size() - 1)}) {
    minilib::ScopedHandle entry = minilib::OpenEntry(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ);
    ASSERT_TRUE(entry) << ::GetLastError();
    // On failure the handle's final path is printed, showing what the opened path was compared
    // against.
    EXPECT_EQ(minilib::EntryKindOf(entry.Get(), path), minilib::EntryKind::Plain) << minilib::FinalPathOf(entry.Get());
  }
}

TEST(HeldFile, RemovesAFileThroughItsHandleButNotOneInUse) {
  const std::wstring folder = FreshFolder();
  Write(folder + L"gone.txt", "x");
  Write(folder + L"held.txt", "x");
  // Opened without FILE_SHARE_DELETE, so the file cannot be deleted by anyone else while this
  // handle lives.
  minilib::ScopedHandle held(::CreateFileW((folder + L"held.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(held);

  EXPECT_TRUE(minilib::RemoveFile(folder + L"gone.txt"));
  EXPECT_FALSE(Exists(folder + L"gone.txt"));
  // A file that is not there counts as removed.
  EXPECT_TRUE(minilib::RemoveFile(folder + L"never-there.txt"));
  // On failure RemoveFile leaves the platform's error for the caller to read.
  EXPECT_FALSE(minilib::RemoveFile(folder + L"held.txt"));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_TRUE(Exists(folder + L"held.txt"));
}

TEST(HeldFile, CreatesOnlyANewFile) {
  const std::wstring folder = FreshFolder();
  Write(folder + L"there.txt", "keep");
  // CreateNewFile never replaces an existing file: it fails, and the error says the name is taken.
  EXPECT_FALSE(minilib::CreateNewFile(folder + L"there.txt", GENERIC_WRITE, 0));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_TRUE(minilib::CreateNewFile(folder + L"new.txt", GENERIC_WRITE, 0));
  EXPECT_TRUE(Exists(folder + L"new.txt"));
}

// A name that is taken is passed over for the next one; what is there stays as it was.
TEST(HeldFile, CreatesANewFileUnderTheFirstFreeName) {
  const std::wstring folder = FreshFolder();
  Write(folder + L"rec.xml", "keep");
  Write(folder + L"rec_1.xml", "keep");
  std::wstring path;
  // With 3 the expected candidates are rec.xml, rec_1.xml and rec_2.xml. The first two exist, so
  // the file is made under rec_2.xml and that full path comes back through path.
  minilib::ScopedHandle file = minilib::CreateNewFileIn(folder, L"rec", L".xml", 3, GENERIC_WRITE, 0, path);
  ASSERT_TRUE(file) << ::GetLastError();
  EXPECT_EQ(path, folder + L"rec_2.xml");
  EXPECT_TRUE(minilib::WriteThrough(file.Get(), "new", 3));
  file.Close();
  // Reopening the file by the reported path and hashing it checks that the written bytes reached
  // the file under that name.
  EXPECT_EQ(minilib::HexMd5Through(minilib::OpenEntry(path, GENERIC_READ, 0).Get()),
            L"22af645d1859cb5ca6da0c484f1f37ea");  // "new"

  // All three candidate names now exist, so the call fails with ERROR_FILE_EXISTS and clears path
  // instead of leaving the last name it tried.
  EXPECT_FALSE(minilib::CreateNewFileIn(folder, L"rec", L".xml", 3, GENERIC_WRITE, 0, path));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_EXISTS));
  EXPECT_EQ(path, L"");
  std::ifstream kept((folder + L"rec.xml").c_str(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

// The file moves with its handle, replacing what was at the destination, and its digest is read
// through the same handle.
TEST(HeldFile, RenamesAndHashesThroughTheHandle) {
  const std::wstring folder = FreshFolder();
  Write(folder + L"pkg.part", "abc");
  Write(folder + L"pkg", "older content");
  // DELETE access is requested so the rename can be made through this handle.
  minilib::ScopedHandle file(::CreateFileW((folder + L"pkg.part").c_str(), GENERIC_READ | DELETE, FILE_SHARE_READ,
                                           nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(file);
  // The destination already exists and is replaced.
  ASSERT_TRUE(minilib::RenameThrough(file.Get(), folder + L"pkg")) << ::GetLastError();
  EXPECT_FALSE(Exists(folder + L"pkg.part"));
  EXPECT_EQ(minilib::HexMd5Through(file.Get()), L"900150983cd24fb0d6963f7d28e17f72");
  // Passing true asks for SHA-256 as well as MD5. With false the SHA-256 text stays empty, as the
  // next check shows.
  const minilib::HexDigests both = minilib::HexDigestsThrough(file.Get(), true);
  EXPECT_EQ(both.md5, L"900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(both.sha256, L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(minilib::HexDigestsThrough(file.Get(), false).sha256, L"");
  // After the move the handle's final path is the new name, so the handle still names itself.
  EXPECT_EQ(minilib::EntryKindOf(file.Get(), folder + L"pkg"), minilib::EntryKind::Plain);
  // A stop flag that is already set makes each hash call give up and return empty text.
  std::atomic<bool> stopped{true};
  EXPECT_EQ(minilib::HexMd5Through(file.Get(), &stopped), L"");
  EXPECT_EQ(minilib::HexDigestsThrough(file.Get(), true, &stopped).sha256, L"");
}

TEST(HeldFile, DeletesAnEmptyFolderThroughItsHandleOnly) {
  const std::wstring folder = FreshFolder();
  ::CreateDirectoryW((folder + L"full").c_str(), nullptr);
  ::CreateDirectoryW((folder + L"empty").c_str(), nullptr);
  Write(folder + L"full\\a.txt", "a");
  for (const wchar_t* name : {L"full", L"empty"}) {
    // DELETE access is what removing an entry through its handle needs.
    minilib::ScopedHandle entry = minilib::OpenEntry(folder + name, DELETE, FILE_SHARE_READ);
    ASSERT_TRUE(entry);
    // Only the empty folder goes. Deleting through the handle of a folder that still has contents
    // fails and leaves the contents in place.
    EXPECT_EQ(minilib::DeleteThrough(entry.Get()), std::wstring(name) == L"empty") << name;
  }
  EXPECT_TRUE(Exists(folder + L"full\\a.txt"));
  EXPECT_FALSE(Exists(folder + L"empty"));
}

}  // namespace

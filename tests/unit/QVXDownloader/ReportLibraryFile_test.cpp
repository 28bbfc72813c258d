/*
 * Tests the report library file: it is opened only when its MD5 matches, in either case, and the
 * open handle blocks writing, deleting and moving while still allowing reading and loading as
 * data. Writing a file that differs puts a new file in place rather than writing into the old one,
 * and a file another handle holds is left unchanged.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <cwctype>

#include "QVXDownloader/ReportLibraryFile.h"
#include "QVXDownloader/utils.h"
#include "TestFiles.h"

namespace {

// A real library file (the test tool).
std::wstring LibraryCopy(const std::wstring& folder) {
  // The test tool executable is a real PE image, so the copy can be loaded as a data file later
  // on.
  std::wstring copy = folder + L"tl.dll";
  EXPECT_TRUE(::CopyFileW(testfiles::ToolPath(L"qvx_exit_with.exe").c_str(), copy.c_str(), FALSE));
  return copy;
}

TEST(ReportLibraryFile, OpenedOnlyWithTheExpectedMd5) {
  std::wstring folder = testfiles::FreshFolder();
  std::wstring path = LibraryCopy(folder);
  std::wstring md5 = utils::GetFileHexMd5(path);
  std::wstring upper = md5;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));

  // The MD5 comparison ignores case: both the lower and the upper case hex are accepted.
  EXPECT_TRUE(OpenExpectedReportLibrary(path, md5));
  EXPECT_TRUE(OpenExpectedReportLibrary(path, upper));
  EXPECT_FALSE(OpenExpectedReportLibrary(path, L"2814acbd607ba47bdbcdf6ac3076ee95"));
  EXPECT_FALSE(OpenExpectedReportLibrary(folder + L"missing.dll", md5));
  // A missing file fails with ERROR_FILE_NOT_FOUND left as the last error.
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(ReportLibraryFile, OpenedCopyCannotChangeOrMoveButCanBeReadAndLoaded) {
  std::wstring folder = testfiles::FreshFolder();
  std::wstring path = LibraryCopy(folder);
  // The returned handle itself holds the file, so the checks below run while it is open.
  minilib::ScopedHandle copy = OpenExpectedReportLibrary(path, utils::GetFileHexMd5(path));
  ASSERT_TRUE(copy);

  // Even an open that shares everything is refused, because the library handle does not share
  // writing.
  minilib::ScopedHandle writer(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(writer);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(::DeleteFileW(path.c_str()));
  EXPECT_FALSE(::MoveFileW(path.c_str(), (folder + L"moved.dll").c_str()));

  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_NE(module, nullptr);
  if (module) ::FreeLibrary(module);

  // Once the handle is closed the file can be deleted again.
  copy.Close();
  EXPECT_TRUE(::DeleteFileW(path.c_str()));
}

// A copy that differs is replaced by a new file, never written through: a hard link planted as the
// copy leaves the file it shares untouched. A copy in use stays as it is.
TEST(ReportLibraryFile, WrittenAsANewFile) {
  const std::wstring folder = testfiles::FreshFolder();
  const std::wstring path = folder + L"tl.dll";
  testfiles::WriteFile(folder + L"other.txt", "keep");
  // The hard link makes tl.dll and other.txt one and the same file.
  ASSERT_TRUE(::CreateHardLinkW(path.c_str(), (folder + L"other.txt").c_str(), nullptr)) << ::GetLastError();

  ASSERT_TRUE(WriteReportLibrary(path, "library")) << ::GetLastError();
  EXPECT_TRUE(OpenExpectedReportLibrary(path, L"d521f765a49c72507257a2620612ee96"));  // "library"
  // other.txt still hashes as "keep", so the write replaced the link rather than writing through
  // it.
  EXPECT_TRUE(OpenExpectedReportLibrary(folder + L"other.txt", utils::GetDataHexMd5("keep", 4)));

  // This handle shares only reading, so the replacement below is refused and the earlier content
  // stays.
  minilib::ScopedHandle user(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(user);
  EXPECT_FALSE(WriteReportLibrary(path, "other"));
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  user.Close();
  EXPECT_TRUE(OpenExpectedReportLibrary(path, L"d521f765a49c72507257a2620612ee96"));
}

}  // namespace

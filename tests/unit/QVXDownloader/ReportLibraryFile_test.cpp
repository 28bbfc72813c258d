#include <gtest/gtest.h>

#include <windows.h>

#include <cwctype>

#include "QVXDownloader/ReportLibraryFile.h"
#include "QVXDownloader/utils.h"
#include "TestFiles.h"

namespace {

// A real file with version 6.4.1782.202 (the test tool).
std::wstring VersionedCopy(const std::wstring& folder) {
  std::wstring copy = folder + L"tl.dll";
  EXPECT_TRUE(::CopyFileW(testfiles::ToolPath(L"qvx_exit_with.exe").c_str(), copy.c_str(), FALSE));
  return copy;
}

TEST(ReportLibraryFile, KeptOnlyWithTheVersionAndMd5) {
  std::wstring folder = testfiles::FreshFolder();
  std::wstring path = VersionedCopy(folder);
  std::wstring md5 = utils::GetFileHexMd5(path);
  std::wstring upper = md5;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(c));

  EXPECT_TRUE(IsExpectedReportLibrary(path, L"6.4.1782.202", md5));
  EXPECT_TRUE(IsExpectedReportLibrary(path, L"6.4.1782.202", upper));
  EXPECT_TRUE(IsExpectedReportLibrary(path, L"6.3.9999.9999", md5));
  EXPECT_FALSE(IsExpectedReportLibrary(path, L"6.4.1782.203", md5));
  EXPECT_FALSE(IsExpectedReportLibrary(path, L"6.4.1782.202", L"2814acbd607ba47bdbcdf6ac3076ee95"));
  EXPECT_FALSE(IsExpectedReportLibrary(folder + L"missing.dll", L"6.4.1782.202", md5));
}

TEST(ReportLibraryFile, LockedCopyCannotChangeOrMoveButCanBeReadAndLoaded) {
  std::wstring folder = testfiles::FreshFolder();
  std::wstring path = VersionedCopy(folder);
  minilib::ScopedHandle lock = LockReportLibrary(path);
  ASSERT_TRUE(lock);

  minilib::ScopedHandle writer(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                             nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_FALSE(writer);
  EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(::DeleteFileW(path.c_str()));
  EXPECT_FALSE(::MoveFileW(path.c_str(), (folder + L"moved.dll").c_str()));

  // What the check and the load need still works.
  EXPECT_TRUE(IsExpectedReportLibrary(path, L"6.4.1782.202", utils::GetFileHexMd5(path)));
  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  EXPECT_NE(module, nullptr);
  if (module) ::FreeLibrary(module);

  lock.Close();
  EXPECT_TRUE(::DeleteFileW(path.c_str()));
}

TEST(ReportLibraryFile, MissingFileGivesNoLock) {
  EXPECT_FALSE(LockReportLibrary(testfiles::FreshFolder() + L"tl.dll"));
}

}  // namespace

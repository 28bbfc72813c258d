// What an earlier run left is taken up or kept for later; a download resumed past 4 GiB asks for the
// rest at the exact byte, continues the file there, and its digest covers every byte (on a 32-bit
// build any size or offset kept in 32 bits on the way would show here).
#include "http/ResumableDownload.h"

#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "FailingThreads.h"
#include "QVXDownloader/LogCapture.h"
#include "QVXDownloader/TestFiles.h"
#include "http/PartialDownload.h"
#include "minilib/ScopedHandle.h"

namespace {

constexpr const wchar_t* kUrl = L"https://localhost/packages/ui.exe";

// What an earlier run left: the part and its record, or the part does not go back to it.
TEST(ResumableDownload, APartInUseOrADigestCutShortKeepsItsRecordForALaterResume) {
  struct Case {
    const char* name;
    bool recordOfThisUrl;
    bool partHeld;  // open elsewhere as a writer holds it (a run that is still ending)
    bool stopped;
    bool noWriterThread;  // the writer's second thread cannot start
    uint32_t unavailable;
    bool kept;  // part and record stay
  } cases[] = {
      {"a part of this URL", true, false, false, false, 0, true},
      {"a part held by a run still ending", true, true, false, false, ERROR_SHARING_VIOLATION, true},
      {"its digest stopped", true, false, true, false, ERROR_OPERATION_ABORTED, true},
      {"no thread for its writer", true, false, false, true, ERROR_NO_SYSTEM_RESOURCES, true},
      {"a part of another URL", false, false, false, false, 0, false},
      {"a part of another URL, held", false, true, false, false, 0, true},  // the part cannot go, so its record stays
  };
  const std::wstring resumeHeaders = L"Range: bytes=" + std::to_wstring(3 << 20) + L"-\r\nIf-Range: \"v1\"\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring destination = testfiles::FreshFolder() + L"ui.exe";
    const std::wstring part = http::ResumableDownload::TempPathFor(destination);
    const std::wstring record = http::ResumableDownload::RecordPathFor(destination);
    testfiles::WriteFile(part, std::string(3 << 20, 'p'));  // more than one buffer of the digest
    const wchar_t* recordUrl = c.recordOfThisUrl ? kUrl : L"https://elsewhere/ui.exe";
    ASSERT_TRUE(http::WritePartialDownload(record, {recordUrl, L"\"v1\""}));
    minilib::ScopedHandle holder;
    if (c.partHeld) {
      holder.Reset(::CreateFileW(part.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(holder);
    }
    {
      std::optional<failingthreads::Scope> threads;
      if (c.noWriterThread) threads.emplace(1, failingthreads::Fault::NoThread);
      http::ResumableDownload download(kUrl, destination, [&c] { return c.stopped; });
      uint32_t error = 0;
      EXPECT_EQ(download.Unavailable(error), c.unavailable != 0);
      EXPECT_EQ(error, c.unavailable);
      if (!c.unavailable && c.kept && !c.partHeld) {
        EXPECT_EQ(download.AttemptHeaders(), resumeHeaders);
      }
    }
    EXPECT_EQ(testfiles::Exists(part), c.kept);
    EXPECT_EQ(testfiles::Exists(record), c.kept);
    holder.Close();

    // Once the part is free, the next run of this URL takes it up where it ended.
    if (c.kept && c.recordOfThisUrl) {
      http::ResumableDownload download(kUrl, destination);
      uint32_t error = 0;
      EXPECT_FALSE(download.Unavailable(error));
      EXPECT_EQ(download.AttemptHeaders(), resumeHeaders);
    }
  }
}

// A part with a second name (a hard link planted before the folder was taken over) is not taken up:
// its bytes could be read, and changed, through the other name. It goes, the download starts from
// the first byte in a file of its own, and the other name keeps what it held.
TEST(ResumableDownload, APartWithAnotherNameIsFetchedAgainLeavingTheOtherNameAlone) {
  const std::wstring destination = testfiles::FreshFolder() + L"ui.exe";
  const std::wstring part = http::ResumableDownload::TempPathFor(destination);
  const std::wstring other = testfiles::FreshFolder() + L"planted.bin";
  const std::string planted(3 << 20, 'p');
  testfiles::WriteFile(part, planted);
  ASSERT_TRUE(http::WritePartialDownload(http::ResumableDownload::RecordPathFor(destination), {kUrl, L"\"v1\""}));
  ASSERT_TRUE(::CreateHardLinkW(other.c_str(), part.c_str(), nullptr)) << ::GetLastError();

  std::vector<testlog::Line> lines = testlog::Capture([&] {
    http::ResumableDownload download(kUrl, destination);
    uint32_t error = 0;
    EXPECT_FALSE(download.Unavailable(error));
    EXPECT_EQ(download.AttemptHeaders(), L"");  // no range: the whole file is asked for
    http::ResponseInfo response;
    response.status = 200;
    response.hasContentLength = true;
    response.contentLength = 3;
    ASSERT_TRUE(download.Begin(response));
    EXPECT_EQ(download.HeldBytes(), 0u);
    size_t capacity = 0;
    uint8_t* buffer = download.NextBuffer(capacity);
    ASSERT_NE(buffer, nullptr);
    std::memcpy(buffer, "new", 3);
    download.Commit(3);
    EXPECT_EQ(download.End(false), http::BodyEnd::Complete);
    std::wstring md5;
    ASSERT_TRUE(download.Finish(md5, error)) << error;
  });
  EXPECT_EQ(testfiles::ReadBytes(destination), "new");
  EXPECT_TRUE(testfiles::ReadBytes(other) == planted) << "the other name no longer holds what was planted";
  EXPECT_FALSE(testfiles::Exists(part));
  std::vector<std::string> joined;
  for (const testlog::Line& line : lines) joined.push_back(line.Joined());
  EXPECT_NE(std::find(joined.begin(), joined.end(),
                      "Warn|Download|ResumableDownload::ResumableDownload|" + minilib::WideToUtf8(part) +
                          " has another name too (a hard link): discarded, fetched again"),
            joined.end())
      << testing::PrintToString(joined);
}


constexpr uint64_t kHeld = (4ull << 30) + 5;  // past 2^32
constexpr char kRest[] = "abc";
constexpr uint64_t kTotal = kHeld + 3;

class Folder {
 public:
  Folder() {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + L"qvx_resume_" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~Folder() {
    for (const wchar_t* name : {L"\\pkg.exe", L"\\pkg.exe.part", L"\\pkg.exe.part.validator"}) {
      ::DeleteFileW((path_ + name).c_str());
    }
    ::RemoveDirectoryW(path_.c_str());
  }
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// A file of `size` zero bytes that takes no room on disk (where the file system cannot mark it
// sparse, extending it still leaves a hole on most hosts).
bool MakeSparse(const std::wstring& path, uint64_t size) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD ignored = 0;
  ::DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  const bool sized = ::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(file);
  ::CloseHandle(file);
  return sized;
}

std::string ReadAt(HANDLE file, uint64_t offset, DWORD count) {
  std::string bytes(count, '\0');
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(offset);
  DWORD read = 0;
  if (!::SetFilePointerEx(file, at, nullptr, FILE_BEGIN) || !::ReadFile(file, bytes.data(), count, &read, nullptr)) {
    return {};
  }
  bytes.resize(read);
  return bytes;
}

TEST(ResumableDownload, ResumesAPartialFileHeldPastFourGiB) {
  Folder folder;
  const std::wstring destination = folder.path() + L"\\pkg.exe";
  const std::wstring url = L"https://localhost/pkg.exe";
  ASSERT_TRUE(MakeSparse(http::ResumableDownload::TempPathFor(destination), kHeld));
  ASSERT_TRUE(http::WritePartialDownload(http::ResumableDownload::RecordPathFor(destination), {url, L"\"v1\""}));

  http::ResumableDownload download(url, destination);
  EXPECT_EQ(download.AttemptHeaders(), L"Range: bytes=4294967301-\r\nIf-Range: \"v1\"\r\n");

  http::ResponseInfo response;
  response.status = 206;
  response.contentRange = L"bytes 4294967301-4294967303/4294967304";
  response.etag = L"\"v1\"";
  ASSERT_TRUE(download.Begin(response));
  EXPECT_EQ(download.HeldBytes(), kHeld);
  EXPECT_EQ(download.TotalBytes(), kTotal);
  size_t capacity = 0;
  uint8_t* buffer = download.NextBuffer(capacity);
  ASSERT_NE(buffer, nullptr);
  ASSERT_GE(capacity, 3u);
  std::memcpy(buffer, kRest, 3);
  download.Commit(3);
  EXPECT_EQ(download.End(false), http::BodyEnd::Complete);

  std::wstring md5;
  uint32_t error = 0;
  minilib::ScopedHandle file;
  ASSERT_TRUE(download.Finish(md5, error, &file)) << error;
  // The MD5 of 4 GiB + 5 zero bytes followed by "abc".
  EXPECT_EQ(md5, L"864de9fa84fc8d7ab48e78d69e51c9f4");
  LARGE_INTEGER size = {};
  ASSERT_TRUE(::GetFileSizeEx(file.Get(), &size));
  EXPECT_EQ(static_cast<uint64_t>(size.QuadPart), kTotal);
  EXPECT_EQ(ReadAt(file.Get(), kHeld - 2, 5), std::string("\0\0abc", 5));
}

}  // namespace

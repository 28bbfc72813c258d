// What the writer does when the disk takes less than it was given: it goes on with the rest, and
// when the disk then refuses, the error it names is the one the run reports (112 for a full disk).
#include "http/DownloadWriter.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "FailingThreads.h"
#include "QVXDownloader/TestFiles.h"
#include "minilib/Md5.h"
#include "minilib/Sha256.h"

namespace {

// The disk the writer's thread sees: each call takes at most `perCall` bytes; from call `refuseAt`
// on, calls fail with `error` (or, with error 0, succeed having written nothing).
struct Disk {
  DWORD perCall = 0;
  int refuseAt = -1;
  DWORD error = 0;
  std::atomic<int> calls{0};
};
Disk* g_disk = nullptr;

BOOL WINAPI DiskWrite(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
  const int call = g_disk->calls++;
  if (g_disk->refuseAt >= 0 && call >= g_disk->refuseAt) {
    *written = 0;
    if (g_disk->error == 0) return TRUE;
    ::SetLastError(g_disk->error);
    return FALSE;
  }
  return ::WriteFile(file, data, std::min(size, g_disk->perCall), written, overlapped);
}

TEST(DownloadWriter, AShortWriteGoesOnWithTheRestAndAFailingOneKeepsItsError) {
  struct Case {
    const char* name;
    DWORD perCall;
    int refuseAt;
    DWORD error;
    DWORD expected;  // the writer's error; 0: the whole file is written
  } cases[] = {
      {"short writes, each followed by the rest", 100000, -1, 0, 0},
      {"a short write, then a full disk", 200000, 1, ERROR_DISK_FULL, ERROR_DISK_FULL},
      {"a call that writes nothing and names no error", 200000, 1, 0, ERROR_WRITE_FAULT},
  };
  std::string data(http::DownloadWriter::kBufferSize + 1234, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 7);
  const std::wstring folder = testfiles::FreshFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Disk disk;
    disk.perCall = c.perCall;
    disk.refuseAt = c.refuseAt;
    disk.error = c.error;
    g_disk = &disk;
    const std::wstring path = folder + L"package.bin";
    ::DeleteFileW(path.c_str());
    std::wstring md5;
    uint32_t error = 0;
    {
      http::DownloadWriter writer(&DiskWrite);
      ASSERT_TRUE(writer.Open(path, false));
      for (size_t at = 0; at < data.size();) {
        size_t capacity = 0;
        uint8_t* buffer = writer.Acquire(capacity);
        if (!buffer) break;
        const size_t n = std::min(capacity, data.size() - at);
        std::memcpy(buffer, data.data() + at, n);
        writer.Submit(n);
        at += n;
      }
      md5 = writer.Close();
      error = writer.error();
    }
    EXPECT_EQ(error, c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(md5, minilib::GetDataHexMd5(data.data(), data.size()));
      EXPECT_TRUE(testfiles::ReadBytes(path) == data) << "the file differs from what was written";
      EXPECT_GT(disk.calls.load(), 2) << "the writes were not short";
    } else {
      EXPECT_TRUE(md5.empty());
    }
  }
}

// The SHA-256 is taken only when asked for, of the whole content: the bytes a resumed file already
// held and those written after them.
TEST(DownloadWriter, TakesTheSha256OfTheWholeContentWhenAskedFor) {
  struct Case {
    const char* name;
    bool withSha256;
    size_t held;  // bytes already in the file, resumed
  } cases[] = {
      {"a new file", true, 0},
      {"a resumed file", true, http::DownloadWriter::kBufferSize + 77},
      {"no SHA-256 asked for", false, 0},
  };
  std::string data(3 * http::DownloadWriter::kBufferSize + 999, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 131) >> 5);
  const std::wstring path = testfiles::FreshFolder() + L"package.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::DeleteFileW(path.c_str());
    if (c.held) testfiles::WriteFile(path, data.substr(0, c.held));
    http::DownloadWriter writer(::WriteFile, c.withSha256);
    ASSERT_TRUE(writer.Open(path, c.held > 0)) << writer.error();
    ASSERT_EQ(writer.size(), c.held);
    for (size_t at = c.held; at < data.size();) {
      size_t capacity = 0;
      uint8_t* buffer = writer.Acquire(capacity);
      ASSERT_NE(buffer, nullptr);
      const size_t n = std::min(capacity, data.size() - at);
      std::memcpy(buffer, data.data() + at, n);
      writer.Submit(n);
      at += n;
    }
    EXPECT_EQ(writer.Close(), minilib::GetDataHexMd5(data.data(), data.size()));
    EXPECT_EQ(writer.sha256(), c.withSha256 ? minilib::GetDataHexSha256(data.data(), data.size()) : L"");
  }
}

// A writer whose threads cannot all start takes no file: the download fails with the reason, and
// the process goes on.
TEST(DownloadWriter, WithoutItsThreadsItTakesNoFile) {
  struct Case {
    const char* name;
    int goodStarts;
    failingthreads::Fault fault;
    DWORD error;
    bool withSha256 = false;
  } cases[] = {
      {"no thread at all", 0, failingthreads::Fault::NoThread, ERROR_NO_SYSTEM_RESOURCES},
      {"no second thread", 1, failingthreads::Fault::NoThread, ERROR_NO_SYSTEM_RESOURCES},
      {"no memory for the second thread", 1, failingthreads::Fault::NoMemory, ERROR_NOT_ENOUGH_MEMORY},
      {"no thread for the SHA-256", 2, failingthreads::Fault::NoThread, ERROR_NO_SYSTEM_RESOURCES, true},
  };
  const std::wstring path = testfiles::FreshFolder() + L"package.bin";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    failingthreads::Scope threads(c.goodStarts, c.fault);
    http::DownloadWriter writer(::WriteFile, c.withSha256);
    EXPECT_FALSE(writer.Open(path, false));
    EXPECT_EQ(writer.error(), c.error);
    EXPECT_FALSE(testfiles::Exists(path));
    size_t capacity = 0;
    EXPECT_EQ(writer.Acquire(capacity), nullptr);
    EXPECT_FALSE(writer.Flush());
    EXPECT_TRUE(writer.Close().empty());
  }
}

}  // namespace

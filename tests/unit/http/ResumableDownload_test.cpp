#include "http/ResumableDownload.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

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
    uint32_t unavailable;
    bool kept;  // part and record stay
  } cases[] = {
      {"a part of this URL", true, false, false, 0, true},
      {"a part held by a run still ending", true, true, false, ERROR_SHARING_VIOLATION, true},
      {"its digest stopped", true, false, true, ERROR_OPERATION_ABORTED, true},
      {"a part of another URL", false, false, false, 0, false},
      {"a part of another URL, held", false, true, false, 0, true},  // the part cannot go, so its record stays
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

}  // namespace

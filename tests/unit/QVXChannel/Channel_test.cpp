#include <windows.h>
#include <imagehlp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>

#include "QVXChannel/BlockAppender.h"
#include "QVXChannel/ChannelDocument.h"
#include "QVXChannel/FileReplace.h"
#include "QVXChannel/PeImage.h"
#include "QVXDownloader/TestFiles.h"
#include "config/ConfigBlockWalk.h"
#include "minilib/Md5.h"
#include "minilib/ScopedHandle.h"
#include "minilib/TextConv.h"

namespace {

using ::testing::HasSubstr;

std::vector<uint8_t> Load(const std::wstring& path) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(ReadWholeFile(path, bytes, error)) << error;
  return bytes;
}

// A real program built beside the tests, unsigned.
std::vector<uint8_t> UnsignedProgram() { return Load(testfiles::ToolPath(L"qvx_exit_with.exe")); }

// The same program with a certificate table of the given entry lengths at its end (the content is
// not a real signature; the tool only walks the entries).
std::vector<uint8_t> SignedProgram(std::vector<uint32_t> entryLengths) {
  std::vector<uint8_t> image = UnsignedProgram();
  image.resize((image.size() + 7) / 8 * 8, 0);
  PeLayout layout;
  std::string error;
  EXPECT_TRUE(ParsePeLayout(image, layout, error));
  uint32_t table = static_cast<uint32_t>(image.size());
  for (uint32_t length : entryLengths) {
    size_t at = image.size();
    image.resize(at + (length + 7) / 8 * 8, 0xAB);
    WriteLe32(image, at, length);
    image[at + 4] = 0x00, image[at + 5] = 0x02, image[at + 6] = 0x02, image[at + 7] = 0x00;
  }
  WriteLe32(image, layout.securityEntryOffset, table);
  WriteLe32(image, layout.securityEntryOffset + 4, static_cast<uint32_t>(image.size()) - table);
  return image;
}

std::wstring Save(const std::vector<uint8_t>& image, const wchar_t* name = L"program.exe") {
  std::wstring path = testfiles::FreshFolder() + name;
  testfiles::WriteFile(path, std::string(image.begin(), image.end()));
  return path;
}

// What the program applies from the file: the same walk and application its reader runs.
GlobalConfigFields ReadBack(const std::vector<uint8_t>& image) {
  GlobalConfigFields fields;
  minilib::ScopedHandle file(::CreateFileW(Save(image, L"readback.exe").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  EXPECT_TRUE(file);
  ConfigBlockWalk walk = WalkConfigBlocks(file.Get(), static_cast<int64_t>(image.size()));
  ApplyConfigBlocks(walk, fields);
  return fields;
}

// The platform's own checksum routine, to hold ours against.
DWORD PlatformChecksum(std::vector<uint8_t> image) {
  DWORD header = 0, computed = 0;
  EXPECT_NE(::CheckSumMappedFile(image.data(), static_cast<DWORD>(image.size()), &header, &computed), nullptr);
  return computed;
}

TEST(ExternDataBlock, LayoutByteByByte) {
  std::vector<uint8_t> block = BuildExternDataBlock("{}", 3);
  ASSERT_EQ(block.size(), 7u + 40u);
  std::string data(block.begin(), block.begin() + 7);
  EXPECT_EQ(data, std::string("{}\0\0\0\0\0", 7));
  EXPECT_EQ(block[7], 0xF4);
  EXPECT_EQ(block[8], 0x0E);
  EXPECT_EQ(ReadLe32(block, 9), 7u);
  std::string md5(block.begin() + 13, block.begin() + 45);
  std::string expected = minilib::GetNarrowDataHexMd5(data.data(), data.size());
  for (auto& c : expected) c = static_cast<char>(toupper(c));
  EXPECT_EQ(md5, expected);
  EXPECT_EQ(block[45], 0);
  EXPECT_EQ(block[46], 1);
}

TEST(AppendConfigBlock, UnsignedProgramGetsBlocksAtItsEnd) {
  std::vector<uint8_t> original = UnsignedProgram();
  std::vector<uint8_t> image = original;
  std::string error;
  const std::string first = R"({"supplyid":686,"pkgName":"a"})", second = R"({"pkgName":"b"})";
  ASSERT_TRUE(AppendConfigBlock(image, first, error)) << error;
  ASSERT_TRUE(AppendConfigBlock(image, second, error)) << error;
  PeLayout layout;
  ASSERT_TRUE(ParsePeLayout(image, layout, error));
  EXPECT_FALSE(layout.signed_());
  // Only the checksum changed in front of the blocks; two NULs end each text.
  std::size_t firstBlock = original.size();
  EXPECT_EQ(image.size(), firstBlock + first.size() + 2 + 40 + second.size() + 2 + 40);
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + layout.checksumOffset, image.begin()));
  EXPECT_TRUE(std::equal(original.begin() + layout.checksumOffset + 4, original.end(),
                         image.begin() + layout.checksumOffset + 4));
  EXPECT_EQ(ReadLe32(image, layout.checksumOffset), PlatformChecksum(image));

  GlobalConfigFields fields = ReadBack(image);
  EXPECT_EQ(fields.supplyid, 686u);
  EXPECT_EQ(fields.pkgName, "b");
}

TEST(AppendConfigBlock, SignedProgramGetsBlocksInsideTheLastCertificateEntry) {
  for (auto entries : {std::vector<uint32_t>{0x5B3}, std::vector<uint32_t>{0x100, 0x2C5}}) {
    std::vector<uint8_t> image = SignedProgram(entries);
    PeLayout before;
    std::string error;
    ASSERT_TRUE(ParsePeLayout(image, before, error));
    uint32_t lastEntry = 0;
    ASSERT_TRUE(FindLastCertificate(image, before, lastEntry, error));
    std::vector<uint8_t> original = image;

    for (const char* text : {R"({"supplyid":686})", R"({"title":"\u6e38\u620f","installUI":true})"}) {
      ASSERT_TRUE(AppendConfigBlock(image, text, error)) << error;
      PeLayout after;
      ASSERT_TRUE(ParsePeLayout(image, after, error));
      EXPECT_EQ(after.certTableOffset, before.certTableOffset);
      EXPECT_EQ(static_cast<size_t>(after.certTableOffset) + after.certTableSize, image.size());
      EXPECT_EQ(after.certTableSize % 8, 0u);
      // The last entry covers the rest of the table; earlier entries keep their lengths.
      EXPECT_EQ(ReadLe32(image, after.certTableOffset + lastEntry), after.certTableSize - lastEntry);
      if (lastEntry) {
        EXPECT_EQ(ReadLe32(image, after.certTableOffset), entries[0]);
      }
      EXPECT_EQ(ReadLe32(image, after.checksumOffset), PlatformChecksum(image));
    }
    // The signature bytes themselves are untouched.
    size_t entryData = before.certTableOffset + lastEntry + 4;
    EXPECT_TRUE(std::equal(original.begin() + entryData, original.end(), image.begin() + entryData));

    GlobalConfigFields fields = ReadBack(image);
    EXPECT_EQ(fields.supplyid, 686u);
    EXPECT_EQ(fields.title, L"\u6e38\u620f");
    EXPECT_TRUE(fields.installUI);
  }
}

TEST(AppendConfigBlock, RefusalsLeaveTheImageAlone) {
  std::vector<uint8_t> notPe(4096, 'x');
  std::vector<uint8_t> tableInside = SignedProgram({0x100});
  tableInside.push_back(0);  // a byte after the table
  std::vector<uint8_t> corrupt = SignedProgram({0x100});
  {
    PeLayout layout;
    std::string e;
    ParsePeLayout(corrupt, layout, e);
    WriteLe32(corrupt, layout.certTableOffset, 4);
  }
  std::vector<uint8_t> truncated = UnsignedProgram();
  truncated.resize(0x90);
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    std::string text;
    const char* message;
  } cases[] = {
      {"not a PE file", notPe, "{}", "not a PE file"},
      {"PE headers cut short", truncated, "{}", "not a PE file"},
      {"certificate table before other data", tableInside, "{}", "not at the end of the file"},
      {"certificate entries that do not tile the table", corrupt, "{}", "corrupt"},
      {"data part over 1 MiB", UnsignedProgram(), "\"" + std::string(1024 * 1024 - 3, 'a') + "\"", "larger than"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> image = c.image;
    std::string error;
    EXPECT_FALSE(AppendConfigBlock(image, c.text, error));
    EXPECT_THAT(error, HasSubstr(c.message));
    EXPECT_EQ(image, c.image);
  }
  // Exactly 1 MiB of data part still goes in.
  std::vector<uint8_t> image = UnsignedProgram();
  std::string error;
  EXPECT_TRUE(AppendConfigBlock(image, "\"" + std::string(1024 * 1024 - 4, 'a') + "\"", error)) << error;
}

TEST(ChannelDocument, JsonTextChecks) {
  struct Case {
    const char* text;
    const char* refusal;  // nullptr: accepted
  } cases[] = {
      {R"({"buildid":1.5,"supplyid":true,"title":"x","installMarket":false,"silentMode":1})", nullptr},
      {R"({"buildid":18446744073709551615,"supplyid":4294967295,"bkgPngNumber":2147483647})", nullptr},
      {"{}", nullptr},
      {R"({"supplyid":)", "does not parse"},
      {R"([{"supplyid":1}])", "must be a JSON object, not array"},
      {R"({"supplyId":1})", "unknown key \"supplyId\""},
      {R"({"supplyid":"686"})", "\"supplyid\" must be a number or a boolean, not string"},
      {R"({"buildid":true})", "\"buildid\" must be a number, not boolean"},
      {R"({"installUI":1})", "\"installUI\" must be a boolean, not number"},
      {R"({"title":5})", "\"title\" must be a string, not number"},
      {R"({"silentMode":2})", "\"silentMode\" must lie between 0 and 1"},
      {R"({"supplyid":-1})", "\"supplyid\" must lie between"},
      {R"({"supplyid":4294967296})", "\"supplyid\" must lie between"},
      {R"({"buildid":-0.5})", nullptr},  // truncates to 0
      {R"({"buildid":-1.5})", "\"buildid\" must lie between"},
      {R"({"bkgPngNumber":2147483648})", "\"bkgPngNumber\" must lie between"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    nlohmann::json document;
    std::string error;
    bool ok = DocumentFromJsonText(c.text, document, error);
    EXPECT_EQ(ok, c.refusal == nullptr) << error;
    if (c.refusal) {
      EXPECT_THAT(error, HasSubstr(c.refusal));
    }
  }
}

TEST(ChannelDocument, PairsAreTypedByTheirKeys) {
  nlohmann::json document;
  std::string error;
  ASSERT_TRUE(DocumentFromPairs({"supplyid=686", "installUI=true", "title=\xe6\xb8\xb8 x=y", "international=false",
                                 "buildid=18446744073709551615", "pkgName=com.a"},
                                document, error))
      << error;
  EXPECT_EQ(document, nlohmann::json::parse(R"({"supplyid":686,"installUI":true,"title":"\u6e38 x=y",
      "international":false,"buildid":18446744073709551615,"pkgName":"com.a"})"));

  struct Case {
    std::vector<std::string> pairs;
    const char* refusal;
  } cases[] = {
      {{"supplyid=abc"}, "\"supplyid\" must be a whole number, true or false, not \"abc\""},
      {{"installUI=yes"}, "\"installUI\" must be true or false"},
      {{"buildid=true"}, "\"buildid\" must be a whole number"},
      {{"buildid=-1"}, "\"buildid\" must lie between"},
      {{"silentMode=2"}, "\"silentMode\" must lie between 0 and 1"},
      {{"colour=red"}, "unknown key \"colour\""},
      {{"supplyid"}, "is not key=value"},
      {{"supplyid=1", "supplyid=2"}, "given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refusal);
    EXPECT_FALSE(DocumentFromPairs(c.pairs, document, error));
    EXPECT_THAT(error, HasSubstr(c.refusal));
  }
}

bool NoTempFiles(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE find = ::FindFirstFileW((folder + L"*.tmp").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return true;
  ::FindClose(find);
  return false;
}

TEST(ReplaceFileContent, ReplacesWholeAndLeavesNoTemporaryFile) {
  std::wstring folder = testfiles::FreshFolder();
  std::wstring path = folder + L"target.exe";
  testfiles::WriteFile(path, "old content");
  std::string error;
  ASSERT_TRUE(ReplaceFileContent(path, {'n', 'e', 'w'}, error)) << error;
  EXPECT_EQ(Load(path), (std::vector<uint8_t>{'n', 'e', 'w'}));
  EXPECT_TRUE(NoTempFiles(folder));

  // A target that cannot be replaced (a folder) keeps its place and no temporary file stays.
  std::wstring dir = folder + L"adir";
  ::CreateDirectoryW(dir.c_str(), nullptr);
  EXPECT_FALSE(ReplaceFileContent(dir, {'x'}, error));
  EXPECT_TRUE(::GetFileAttributesW(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(NoTempFiles(folder));
}

}  // namespace

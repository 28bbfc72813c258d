/*
 * Tests the channel tool: building configuration blocks, appending them to a PE program whether
 * signed or not, checking channel documents given as JSON text or key=value pairs, replacing a
 * file's content, and the append and show commands run end to end. Signed inputs come from
 * SignedProgram, which adds a made-up certificate table. Results are checked by parsing the layout
 * again, against the platform's CheckSumMappedFile, and by ReadBack, which runs the same block
 * walk and application the program itself uses.
 */
#include <windows.h>
#include <imagehlp.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "QVXChannel/BlockAppender.h"
#include "QVXChannel/ChannelCommands.h"
#include "QVXChannel/ChannelDocument.h"
#include "QVXChannel/FileReplace.h"
#include "QVXChannel/PeImage.h"
#include "QVXDownloader/TestFiles.h"
#include "config/ConfigBlockWalk.h"
#include "minilib/Md5.h"
#include "minilib/ScopedHandle.h"
#include "minilib/TextConv.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// Joins the errors one per line, so a failing expectation prints them all.
std::string Joined(const std::vector<std::string>& errors) {
  std::string text;
  for (const auto& e : errors) text += e + "\n";
  return text;
}

// Fails the current test, with the read error, when the file cannot be read, and then returns
// whatever bytes were read.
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
// `image` defaults to the unsigned program; a program carrying blocks gets the table after them, as a
// signing tool run after the channel tool puts it.
std::vector<uint8_t> SignedProgram(std::vector<uint32_t> entryLengths, std::vector<uint8_t> image = {}) {
  // With no image given, the unsigned program is used.
  if (image.empty()) image = UnsignedProgram();
  // Pads the image to a multiple of 8 so the table starts aligned: 1001 bytes become 1008.
  image.resize((image.size() + 7) / 8 * 8, 0);
  PeLayout layout;
  std::string error;
  EXPECT_TRUE(ParsePeLayout(image, layout, error));
  // The table starts at the padded end of the image.
  uint32_t table = static_cast<uint32_t>(image.size());
  for (uint32_t length : entryLengths) {
    size_t at = image.size();
    // Each entry takes its length rounded up to 8 and is filled with 0xAB: an entry of 0x5B3
    // (1459) bytes occupies 1464.
    image.resize(at + (length + 7) / 8 * 8, 0xAB);
    // The length field keeps the unrounded length, as the rounding rule expects.
    WriteLe32(image, at, length);
    // Revision and type fields, little-endian 0x0200 and 0x0002.
    image[at + 4] = 0x00, image[at + 5] = 0x02, image[at + 6] = 0x02, image[at + 7] = 0x00;
  }
  // The security data directory gets the table's offset and its whole size, padding included.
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
  // Saved to a file first, because the walk reads through a file handle and a size.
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
  // CheckSumMappedFile returns null on failure; `computed` is the checksum over the image with the
  // stored checksum field left out, so it can be compared with the stored one.
  EXPECT_NE(::CheckSumMappedFile(image.data(), static_cast<DWORD>(image.size()), &header, &computed), nullptr);
  return computed;
}

TEST(ExternDataBlock, LayoutByteByByte) {
  // The data part is "{}" and five zeros, 7 bytes; the 40-byte tail is the bytes F4 0E, the data
  // length as little-endian 32 bits, the data part's MD5 as 32 upper-case hex characters, then 0
  // and 1 (2+4+32+2 = 40).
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
  // Apart from the four checksum bytes, the original bytes are unchanged.
  EXPECT_TRUE(std::equal(original.begin(), original.begin() + layout.checksumOffset, image.begin()));
  EXPECT_TRUE(std::equal(original.begin() + layout.checksumOffset + 4, original.end(),
                         image.begin() + layout.checksumOffset + 4));
  EXPECT_EQ(ReadLe32(image, layout.checksumOffset), PlatformChecksum(image));

  // Blocks apply in file order: supplyid comes from the first, and pkgName from the second
  // overrides "a".
  GlobalConfigFields fields = ReadBack(image);
  EXPECT_EQ(fields.supplyid, 686u);
  EXPECT_EQ(fields.pkgName, "b");
}

TEST(AppendConfigBlock, SignedProgramGetsBlocksInsideTheLastCertificateEntry) {
  // One entry and two entries, so the last entry sits at offset 0 in one case and later in the
  // other.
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
      // After each append the table still ends the file and its size stays a multiple of 8.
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
  // A byte after the table leaves it no longer at the end of the file.
  tableInside.push_back(0);  // a byte after the table
  std::vector<uint8_t> corrupt = SignedProgram({0x100});
  {
    PeLayout layout;
    std::string e;
    ParsePeLayout(corrupt, layout, e);
    // A first entry of length 4 cannot tile the table, so the entries no longer cover it.
    WriteLe32(corrupt, layout.certTableOffset, 4);
  }
  std::vector<uint8_t> truncated = UnsignedProgram();
  // 0x90 bytes cut the PE headers short.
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
    // A refusal leaves the image byte for byte as it was.
    EXPECT_EQ(image, c.image);
  }
  // Exactly 1 MiB of data part still goes in.
  std::vector<uint8_t> image = UnsignedProgram();
  std::string error;
  // The text is 1 MiB - 4 letters plus two quotes, and two NULs bring the data part to exactly 1
  // MiB; in the refused case, 1 MiB - 3 letters make it 1 MiB + 1.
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
    std::vector<std::string> errors;
    // A refused text gives exactly one error, holding the refusal's words.
    bool ok = DocumentFromJsonText(c.text, document, errors);
    EXPECT_EQ(ok, c.refusal == nullptr) << Joined(errors);
    if (c.refusal) {
      EXPECT_THAT(errors, ElementsAre(HasSubstr(c.refusal)));
    }
  }
}

TEST(ChannelDocument, PairsAreTypedByTheirKeys) {
  nlohmann::json document;
  std::vector<std::string> errors;
  // Values are typed by key; only the first '=' splits a pair, so the title keeps " x=y".
  ASSERT_TRUE(DocumentFromPairs({"supplyid=686", "installUI=true", "title=\xe6\xb8\xb8 x=y", "international=false",
                                 "buildid=18446744073709551615", "pkgName=com.a"},
                                document, errors))
      << Joined(errors);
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
    errors.clear();
    // Each refused list of pairs gives exactly one error.
    EXPECT_FALSE(DocumentFromPairs(c.pairs, document, errors));
    EXPECT_THAT(errors, ElementsAre(HasSubstr(c.refusal)));
  }
}

// True when no "*.tmp" file is found; `folder` must end with a backslash.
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
  // A folder cannot have its content replaced, so the call fails and the folder stays.
  EXPECT_FALSE(ReplaceFileContent(dir, {'x'}, error));
  EXPECT_TRUE(::GetFileAttributesW(dir.c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(NoTempFiles(folder));
}

TEST(ChannelDocument, EveryRefusalOfADocumentIsReported) {
  struct Case {
    const char* text;
    std::vector<const char*> refusals;  // empty: accepted
  } cases[] = {
      {R"({"pkgName":"","gameName":""})", {}},  // empty names stay allowed
      {R"({"pkgName":"com.a.b","gameName":"Star Game"})", {}},
      {R"({"gameName":"..\\x"})", {"\"gameName\" \"..\\x\" does not make a plain shortcut name"}},
      {R"({"gameName":"CON"})", {"\"gameName\" \"CON\" does not make a plain shortcut name"}},
      {R"({"gameName":"a."})", {}},  // "a..lnk"
      {R"({"pkgName":"a."})", {"\"pkgName\" \"a.\" is not a plain file name"}},
      {R"({"pkgName":"a\\b"})", {"\"pkgName\" \"a\\b\" is not a plain file name"}},
      {R"({"pkgName":"nul "})", {"\"pkgName\" \"nul \" is not a plain file name"}},
      {R"({"supplyid":1,"supplyid":2})", {"\"supplyid\" is given twice"}},
      {R"({"supplyid":"x","colour":1,"installUI":1,"pkgName":"..","supplyid":3})",
       {"\"supplyid\" is given twice", "unknown key \"colour\"", "\"installUI\" must be a boolean",
        "\"pkgName\" \"..\" is not a plain file name"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    nlohmann::json document;
    std::vector<std::string> errors;
    // All refusals are reported, each once, in a fixed order of checks and not in input order: in
    // the pairs below gameName, given first, is reported last.
    EXPECT_EQ(DocumentFromJsonText(c.text, document, errors), c.refusals.empty());
    ASSERT_EQ(errors.size(), c.refusals.size()) << Joined(errors);
    for (size_t i = 0; i < errors.size(); ++i) EXPECT_THAT(errors[i], HasSubstr(c.refusals[i]));
  }
  // The pairs go through the same checks, and every bad pair is named.
  nlohmann::json document;
  std::vector<std::string> errors;
  EXPECT_FALSE(DocumentFromPairs({"gameName=..\\x", "supplyid=abc", "supplyid=1", "pkgName=CON.txt", "title=ok"},
                                 document, errors));
  EXPECT_THAT(errors, ElementsAre(HasSubstr("\"supplyid\" must be a whole number"),
                                  HasSubstr("\"supplyid\" is given twice"),
                                  HasSubstr("\"pkgName\" \"CON.txt\" is not a plain"),
                                  HasSubstr("\"gameName\" \"..\\x\" does not make a plain shortcut name")));
}

struct ToolRun {
  int code;
  ChannelOutput output;
};

// Runs the tool in process and keeps its exit code and its captured out and err text.
ToolRun Tool(std::vector<std::wstring> args) {
  ToolRun run{};
  run.code = RunChannelTool(args, run.output);
  return run;
}

bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

TEST(ChannelTool, RefusedAppendsWriteNothing) {
  std::wstring folder = testfiles::FreshFolder();
  std::wstring exe = Save(SignedProgram({0x100}));
  // The JSON file and the output sit beside the saved program.
  folder = exe.substr(0, exe.rfind(L'\\') + 1);
  std::wstring json = folder + L"channel.json", output = folder + L"new.exe";
  // Names the input with a dot segment and other letter case, so the tool must see that both paths
  // are the same file.
  std::wstring otherSpelling = folder + L".\\PROGRAM.EXE";
  struct Case {
    const char* name;
    std::vector<std::wstring> args;
    std::string json;  // written to channel.json first
    int code;
    std::vector<const char*> messages;
  } cases[] = {
      {"--output without its path", {L"supplyid=1", L"--output"}, "", 2, {"usage:"}},
      {"--output alone", {L"--output", output.c_str()}, "", 2, {"usage:"}},
      {"output naming the input", {L"supplyid=1", L"--output", otherSpelling}, "", 1, {"the output names the input"}},
      {"lone argument neither file nor pair", {folder + L"missing.json"}, "", 1,
       {"is neither an existing file nor key=value"}},
      {"unsafe gameName pair", {L"gameName=..\\x", L"--output", output}, "", 1, {"does not make a plain shortcut"}},
      {"duplicate pair", {L"supplyid=1", L"supplyid=2"}, "", 1, {"\"supplyid\" is given twice"}},
      {"duplicate JSON key", {json}, R"({"title":"a","title":"b"})", 1, {"\"title\" is given twice"}},
      {"several errors in one document", {json, L"--output", output}, R"({"gameName":"CON","silentMode":7,"x":1})", 1,
       {"\"silentMode\" must lie between 0 and 1", "unknown key \"x\"", "\"gameName\" \"CON\" does not make"}},
  };
  std::vector<uint8_t> before = Load(exe);
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.json.empty()) testfiles::WriteFile(json, c.json);
    std::vector<std::wstring> args = {L"append", exe};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Exit code 2 marks a usage error and 1 a refusal.
    ToolRun run = Tool(args);
    EXPECT_EQ(run.code, c.code) << run.output.err;
    for (const char* message : c.messages) EXPECT_THAT(run.output.err, HasSubstr(message));
    // With several refusals, err holds one line for each.
    if (c.messages.size() > 1) {  // one line each
      EXPECT_EQ(std::count(run.output.err.begin(), run.output.err.end(), '\n'), static_cast<long>(c.messages.size()));
    }
    // A refused append writes nothing: the input is unchanged, there is no output and no temporary
    // file.
    EXPECT_EQ(Load(exe), before);
    EXPECT_FALSE(Exists(output));
    EXPECT_TRUE(NoTempFiles(folder));
  }
}

TEST(ChannelTool, OutputLeavesTheInputAndReplacesAnExistingOutput) {
  std::vector<uint8_t> original = SignedProgram({0x200});
  std::wstring exe = Save(original);
  std::wstring folder = exe.substr(0, exe.rfind(L'\\') + 1);
  std::wstring output = folder + L"channel-686.exe";
  testfiles::WriteFile(output, "an older copy");

  ToolRun run = Tool({L"append", exe, L"supplyid=686", L"gameName=Star", L"--output", output});
  ASSERT_EQ(run.code, 0) << run.output.err;
  EXPECT_EQ(run.output.err, "");  // signed, no block before: nothing to warn about
  EXPECT_EQ(Load(exe), original);
  std::vector<uint8_t> written = Load(output);
  std::vector<uint8_t> expected = original;
  std::string error;
  // The expected text has its keys sorted, not in argument order, and the written output must
  // match it byte for byte.
  ASSERT_TRUE(AppendConfigBlock(expected, R"({"gameName":"Star","supplyid":686})", error)) << error;
  EXPECT_EQ(written, expected);
  EXPECT_TRUE(NoTempFiles(folder));

  // A JSON file as the lone argument before --output.
  std::wstring json = folder + L"c.json";
  testfiles::WriteFile(json, R"({"supplyid":7})");
  run = Tool({L"append", exe, json, L"--output", output});
  ASSERT_EQ(run.code, 0) << run.output.err;
  EXPECT_EQ(ReadBack(Load(output)).supplyid, 7u);
  EXPECT_EQ(Load(exe), original);
}

TEST(ChannelTool, InPlaceAppendWarnsAboutBlocksAlreadyThereAndAMissingSignature) {
  std::wstring signedExe = Save(SignedProgram({0x100}), L"signed.exe");
  ToolRun first = Tool({L"append", signedExe, L"supplyid=1"});
  ASSERT_EQ(first.code, 0) << first.output.err;
  EXPECT_EQ(first.output.err, "");
  ToolRun second = Tool({L"append", signedExe, L"pkgName=b"});
  ASSERT_EQ(second.code, 0);
  // The second append warns about the one block already there; the program is signed, so there is
  // no certificate table warning.
  EXPECT_THAT(second.output.err, HasSubstr("already carried 1 configuration block(s)"));
  EXPECT_THAT(second.output.err, Not(HasSubstr("certificate table")));

  std::wstring unsignedExe = Save(UnsignedProgram(), L"unsigned.exe");
  ToolRun run = Tool({L"append", unsignedExe, L"supplyid=1"});
  ASSERT_EQ(run.code, 0);
  // An unsigned program gets a warning after a successful append.
  EXPECT_THAT(run.output.err, HasSubstr("no certificate table: signing it afterwards drops its configuration blocks"));
}

TEST(ChannelTool, ShowJsonAfterAppend) {
  std::wstring exe = Save(SignedProgram({0x100}));
  ASSERT_EQ(Tool({L"append", exe, L"supplyid=686", L"title=\u6e38"}).code, 0);
  ASSERT_EQ(Tool({L"append", exe, L"installUI=true", L"supplyid=700"}).code, 0);
  ToolRun run = Tool({L"show", L"--json", exe});
  ASSERT_EQ(run.code, 0) << run.output.err << run.output.out;
  EXPECT_EQ(run.output.err, "");
  nlohmann::json shown = nlohmann::json::parse(run.output.out);  // exactly one object
  EXPECT_EQ(shown["signed"], true);
  ASSERT_EQ(shown["blocks"].size(), 2u);
  EXPECT_EQ(shown["blocks"][0]["text"], std::string("{\"supplyid\":686,\"title\":\"\xe6\xb8\xb8\"}"));
  EXPECT_EQ(shown["blocks"][1]["text"], R"({"installUI":true,"supplyid":700})");
  // Blocks are listed in file order, by rising offset.
  EXPECT_LT(shown["blocks"][0]["offset"].get<int64_t>(), shown["blocks"][1]["offset"].get<int64_t>());
  for (const auto& block : shown["blocks"]) {
    EXPECT_EQ(block["state"], "applied");
    EXPECT_EQ(block["why"], "");
  }
  // All 18 fields are shown, with unset ones at their defaults, such as installMarket true.
  EXPECT_EQ(shown["config"].size(), 18u);
  EXPECT_EQ(shown["config"]["supplyid"], 700);
  EXPECT_EQ(shown["config"]["title"], std::string("\xe6\xb8\xb8"));
  EXPECT_EQ(shown["config"]["installUI"], true);
  EXPECT_EQ(shown["config"]["installMarket"], true);
  EXPECT_EQ(shown["problems"], nlohmann::json::array());
}

TEST(ChannelTool, ShowFailsOnWhatTheProgramWillNotUse) {
  std::vector<uint8_t> withBlock = UnsignedProgram();
  std::vector<uint8_t> unsafeName = SignedProgram({0x100});
  std::vector<uint8_t> badMd5 = SignedProgram({0x100});
  std::string error;
  ASSERT_TRUE(AppendConfigBlock(withBlock, R"({"supplyid":686})", error));
  ASSERT_TRUE(AppendConfigBlock(unsafeName, R"({"supplyid":686,"gameName":"..\\x"})", error));
  ASSERT_TRUE(AppendConfigBlock(badMd5, R"({"supplyid":1})", error));
  ASSERT_TRUE(AppendConfigBlock(badMd5, R"({"supplyid":2})", error));
  // The tail is 40 bytes, so size - 41 is the last byte of the newest data part; changing it
  // breaks that block's MD5.
  badMd5[badMd5.size() - 41] = ' ';  // the last NUL of the newest data part
  struct Case {
    const char* name;
    std::vector<uint8_t> image;
    bool isSigned;
    size_t blocks;
    const char* problem;
  } cases[] = {
      {"no block", UnsignedProgram(), false, 0, "no configuration block"},
      {"signature added after the block", SignedProgram({0x100}, withBlock), true, 0,
       "a signature added after the blocks drops them"},
      {"applied name the program refuses", unsafeName, true, 1, "\"gameName\" \"..\\x\" does not make a plain"},
      {"block ignored", badMd5, true, 2, "ignored: MD5 differs"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::wstring exe = Save(c.image);
    ToolRun json = Tool({L"show", L"--json", exe});
    // show exits with 1 when it finds a problem, in both JSON and text form.
    EXPECT_EQ(json.code, 1);
    nlohmann::json shown = nlohmann::json::parse(json.output.out);
    EXPECT_EQ(shown["signed"], c.isSigned);
    EXPECT_EQ(shown["blocks"].size(), c.blocks);
    std::string problems;
    for (const auto& problem : shown["problems"]) problems += problem.get<std::string>() + "\n";
    EXPECT_THAT(problems, HasSubstr(c.problem));
    ToolRun text = Tool({L"show", exe});
    EXPECT_EQ(text.code, 1);
    EXPECT_THAT(text.output.out, HasSubstr(std::string("problems:\n")));
    EXPECT_THAT(text.output.out, HasSubstr(c.problem));
  }
  for (auto args : {std::vector<std::wstring>{L"show"}, {L"show", L"--json"}, {L"show", L"a.exe", L"--json"},
                    {L"show", L"--xml", L"a.exe"}}) {
    // A missing program path, an option in the wrong place or an unknown option is a usage error,
    // exit code 2.
    EXPECT_EQ(Tool(args).code, 2);
  }
}

}  // namespace

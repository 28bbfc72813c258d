/*
 * Tests how GlobalConfig::InitParamsFromSelf reads JSON config blocks appended to a program file
 * and fills GlobalConfigFields. Bytes lays out one block as its data part followed by a 40-byte
 * trailer (magic, little-endian length, MD5 text, NUL, reserved byte). ProgramFile writes a filler
 * prefix plus the blocks to a fresh folder. Read runs the call under log capture and returns the
 * fields with the log texts. The cases show that blocks are found walking back from the file end,
 * that newer blocks override older ones key by key, and where bad MD5s, bad lengths, and parse or
 * type errors stop the work, each with exact log lines.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <regex>

#include "QVXDownloader/GlobalConfig.h"
#include "QVXDownloader/LogCapture.h"
#include "QVXDownloader/TestFiles.h"
#include "QVXDownloader/utils.h"

namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// ECMAScript regular expression (gtest's own are too simple on this platform).
MATCHER_P(Re, pattern, std::string("matches ") + pattern) { return std::regex_match(arg, std::regex(pattern)); }

// Upper is the default; Lower checks that case is ignored when comparing; Wrong writes a fixed hex
// string that never matches the data.
enum class Md5 { Upper, Lower, Wrong };

// One block laid out byte by byte: data part, then magic, length, MD5 text, NUL, reserved.
struct Block {
  // JSON text of the block, written as is with no terminator of its own.
  std::string text;
  Md5 md5 = Md5::Upper;
  // NUL bytes appended to the text; they count toward the length and the MD5, and zero tests a
  // text that runs to the end of the data part.
  size_t nuls = 2;
  // When unset, the header carries the true data size; set it to point the reader past the file
  // start or over its size limit.
  std::optional<uint32_t> length;  // a header length other than the data part's
};

// Returns data part plus trailer, so a file ends with the newest block's trailer and the reader
// steps backwards from there.
std::string Bytes(const Block& b) {
  std::string data = b.text + std::string(b.nuls, '\0');
  // The MD5 covers the NULs too, so changing nuls changes the digest the reader must reproduce.
  std::string md5 = utils::GetNarrowDataHexMd5(data.data(), data.size());
  if (b.md5 == Md5::Upper) std::transform(md5.begin(), md5.end(), md5.begin(), ::toupper);
  if (b.md5 == Md5::Wrong) md5 = "0123456789ABCDEF0123456789ABCDEF";
  // Example: {"supplyid":7} is 14 characters plus 2 NULs, giving length 16, which the loop below
  // writes as bytes 10 00 00 00.
  uint32_t length = b.length.value_or(static_cast<uint32_t>(data.size()));
  std::string header = "\xF4\x0E";
  // Writes the length lowest byte first, one byte per shift of 8 bits.
  for (int i = 0; i < 4; ++i) header += static_cast<char>(length >> (8 * i));
  // 2 magic + 4 length + 32 hex + NUL + reserved byte make the 40-byte trailer.
  header += md5 + std::string(1, '\0') + "\x01";
  return data + header;
}

// A stand-in program file: some bytes that are not a block, then the blocks, oldest first.
std::wstring ProgramFile(const std::vector<Block>& blocks, size_t filler = 4096) {
  // filler counts the two "MZ" bytes, so the prefix is exactly filler bytes long before the first
  // block.
  std::string bytes = "MZ" + std::string(filler - 2, 'x');
  for (const auto& b : blocks) bytes += Bytes(b);
  // A fresh folder per call keeps files from different cases apart.
  std::wstring path = testfiles::FreshFolder() + L"program.exe";
  testfiles::WriteFile(path, bytes);
  return path;
}

struct Reading {
  GlobalConfigFields fields;
  std::vector<std::string> log;
};

Reading Read(const std::wstring& path) {
  Reading run;
  // Every captured line must come from this one function in the GConfig module, so stray logging
  // from elsewhere fails the test.
  auto lines = testlog::Capture([&] { GlobalConfig::InitParamsFromSelf(path, run.fields); });
  for (const auto& line : lines) {
    EXPECT_EQ(line.module, "GConfig") << line.text;
    EXPECT_EQ(line.function, "GlobalConfig::InitParamsFromSelf") << line.text;
  }
  run.log = testlog::Texts(lines);
  return run;
}

// Summary line for an empty pkgName; it begins the fixed run of 18 summary lines logged after the
// walk.
const char kSummaryDefaults[] = "Info need install pkg []";
// The address is printed as 8 to 16 upper-case hex digits, so the pattern fits both pointer
// widths.
const auto kFound = Re("Info find the inject data: 0x[0-9A-F]{8,16}");
// Logged once when the walk backwards meets bytes that are not a block.
const auto kEndOfWalk = "Warn check magic failed or length is zero";

TEST(ConfigBlock, NoBlockLeavesDefaultsAndLogsTheEndOfTheWalkOnce) {
  // Only the filler: the first header tried fails its magic check, nothing is found, and the
  // defaults are summarised.
  Reading run = Read(ProgramFile({}));
  EXPECT_THAT(run.log,
              ElementsAre(kEndOfWalk, kSummaryDefaults, "Info QVXDownloader inner SupplyId [0]",
                          "Info QVXDownloader inner buildid [0]", "Info QVXDownloader inner appid []",
                          "Info Background png number: 0", "Info config international [0]", "Info config area []",
                          "Info config silentMode [0]", "Info config marketExternParams []",
                          "Info config createMarketIcon [false]", "Info config installMarket [true]",
                          "Info config installUI [false]", "Info config installRootfs [false]",
                          "Info config installVDI [false]", "Info config installVDI71 [false]",
                          "Info config installCradle [false]", "Info config gameName []", "Info config title []"));
  GlobalConfigFields defaults;
  EXPECT_EQ(run.fields.supplyid, defaults.supplyid);
  EXPECT_TRUE(run.fields.installMarket);
  // userLanguage is never set by a block and keeps its default.
  EXPECT_EQ(run.fields.userLanguage, L"zh_CN");
}

TEST(ConfigBlock, OneBlockSetsItsKeysOnly) {
  Reading run = Read(ProgramFile({{R"({"supplyid":686,"createMarketIcon":true,"title":"\u6e38\u620f Caf\u00e9",
      "pkgName":"com.example.game","gameName":"Jeu \u00e9t\u00e9 \u738b","bkgPngNumber":3,
      "buildid":18446744073709551615,"installMarket":false,"unknown":[1,2]})"}}));
  // Keys in the block are applied, keys absent from it (international, silentMode, installUI,
  // sourceid) keep defaults, and unknown keys are ignored.
  EXPECT_EQ(run.fields.supplyid, 686u);
  EXPECT_TRUE(run.fields.createMarketIcon);
  EXPECT_EQ(run.fields.title, L"\u6e38\u620f Caf\u00e9");
  EXPECT_EQ(run.fields.gameName, L"Jeu \u00e9t\u00e9 \u738b");
  EXPECT_EQ(run.fields.pkgName, "com.example.game");
  EXPECT_EQ(run.fields.bkgPngNumber, 3);
  // The largest 64-bit value survives unchanged in buildid.
  EXPECT_EQ(run.fields.buildid, 18446744073709551615ull);
  EXPECT_FALSE(run.fields.installMarket);
  EXPECT_EQ(run.fields.international, 0);
  EXPECT_EQ(run.fields.silentMode, 0);
  EXPECT_FALSE(run.fields.installUI);
  EXPECT_TRUE(run.fields.sourceid.empty());
  // One found line, one end-of-walk line, then the 18 summary lines.
  ASSERT_EQ(run.log.size(), 20u);
  EXPECT_THAT(run.log[0], kFound);
  EXPECT_EQ(run.log[1], kEndOfWalk);
  EXPECT_EQ(run.log[2], "Info need install pkg [com.example.game]");
  EXPECT_EQ(run.log[3], "Info QVXDownloader inner SupplyId [686]");
  EXPECT_EQ(run.log[4], "Info QVXDownloader inner buildid [18446744073709551615]");
  EXPECT_EQ(run.log[6], "Info Background png number: 3");
  EXPECT_EQ(run.log[11], "Info config createMarketIcon [true]");
  EXPECT_EQ(run.log[12], "Info config installMarket [false]");
  // The log shows the wide fields as the UTF-8 form of the same text given in the JSON.
  EXPECT_EQ(run.log[18], "Info config gameName [Jeu \xc3\xa9t\xc3\xa9 \xe7\x8e\x8b]");
  EXPECT_EQ(run.log[19], "Info config title [\xe6\xb8\xb8\xe6\x88\x8f Caf\xc3\xa9]");
}

// Each case: the blocks oldest first, what the fields must show, and log lines that must appear.
struct Case {
  const char* name;
  std::vector<Block> blocks;
  std::function<void(const GlobalConfigFields&)> check;
  std::vector<std::string> lines;
  // How many "find the inject data" lines the run must log.
  size_t found;
  // Bytes before the first block; raised for the 1 MiB case so its length stays inside the file.
  size_t filler = 4096;
};

TEST(ConfigBlock, FailureTable) {
  // Shared prefix of the json type_error.302 message; each case appends the library's own detail.
  const std::string typeError = "Error init params from json failed. exception: [json.exception.type_error.302] ";
  std::vector<Case> cases = {
      {"later block overrides key by key",
       {{R"({"supplyid":1,"pkgName":"old","sourceid":"app1"})"}, {R"({"supplyid":2,"pkgName":"new"})"}},
       [](const GlobalConfigFields& f) {
         EXPECT_EQ(f.supplyid, 2u);
         EXPECT_EQ(f.pkgName, "new");
         EXPECT_EQ(f.sourceid, "app1");
       },
       {"Info QVXDownloader inner SupplyId [2]", "Info QVXDownloader inner appid [app1]"}, 2},
      {"wrong MD5 on the last block discards every block",
       {{R"({"supplyid":1})"}, {R"({"supplyid":2})", Md5::Wrong}},
       [](const GlobalConfigFields& f) { EXPECT_EQ(f.supplyid, 0u); },
       {"Error extern data md5 is not equal to header md5. header md5: 0123456789ABCDEF0123456789ABCDEF data md5: "
        "1ff37a297c751fe049b81b9d7a512ff0"}, 0},
      {"lower-case MD5 is accepted",
       {{R"({"supplyid":7})", Md5::Lower}},
       [](const GlobalConfigFields& f) { EXPECT_EQ(f.supplyid, 7u); },
       {kEndOfWalk}, 1},
      {"a string silentMode stops at that key and skips later documents",
       {{R"({"buildid":5,"supplyid":6,"international":1,"pkgName":"p","area":"a","silentMode":"1",
             "sourceid":"s","installUI":true,"title":"t"})"},
        {R"({"bkgPngNumber":9})"}},
       [](const GlobalConfigFields& f) {
         EXPECT_EQ(f.buildid, 5u);
         EXPECT_EQ(f.supplyid, 6u);
         EXPECT_EQ(f.international, 1);
         EXPECT_EQ(f.area, "a");
         EXPECT_EQ(f.silentMode, 0);
         EXPECT_TRUE(f.sourceid.empty());
         EXPECT_FALSE(f.installUI);
         EXPECT_TRUE(f.title.empty());
         EXPECT_EQ(f.bkgPngNumber, 0);
       },
       {typeError + "type must be number, but is string"}, 2},
      {"an array parses, is found, and changes nothing",
       {{R"([{"supplyid":3}])"}},
       [](const GlobalConfigFields& f) { EXPECT_EQ(f.supplyid, 0u); },
       {kEndOfWalk, "Info QVXDownloader inner SupplyId [0]"}, 1},
      {"booleans count for 32-bit fields and are refused for buildid",
       {{R"({"supplyid":true,"silentMode":true})"}, {R"({"international":false,"buildid":true})"}},
       [](const GlobalConfigFields& f) {
         EXPECT_EQ(f.supplyid, 1u);
         EXPECT_EQ(f.silentMode, 1);
         EXPECT_EQ(f.buildid, 0u);
       },
       {typeError + "type must be number, but is boolean"}, 2},
      {"numbers are truncated to their fields",
       {{R"({"buildid":12.9,"supplyid":4294967297,"bkgPngNumber":-2.5})"}},
       [](const GlobalConfigFields& f) {
         EXPECT_EQ(f.buildid, 12u);
         EXPECT_EQ(f.supplyid, 1u);
         EXPECT_EQ(f.bkgPngNumber, -2);
       },
       {"Info QVXDownloader inner buildid [12]"}, 1},
      {"a flag given as a number raises the boolean type error",
       {{R"({"installUI":1})"}},
       [](const GlobalConfigFields& f) { EXPECT_FALSE(f.installUI); },
       {typeError + "type must be boolean, but is number"}, 1},
      {"a title that is not text raises the string type error",
       {{R"({"title":5,"installUI":true})"}},
       [](const GlobalConfigFields& f) { EXPECT_TRUE(f.installUI); },
       {typeError + "type must be string, but is number"}, 1},
      {"a syntax error ends the walk; newer blocks still apply",
       {{R"({"supplyid":1})"}, {R"({"supplyid":)"}, {R"({"pkgName":"n"})"}},
       [](const GlobalConfigFields& f) {
         // Walking back, the newest block is found, the broken middle one ends the walk, and the
         // oldest is never applied.
         EXPECT_EQ(f.supplyid, 0u);
         EXPECT_EQ(f.pkgName, "n");
       },
       {}, 1},
      {"a data part without NUL ends its text at the part's end",
       {{R"({"supplyid":11})", Md5::Upper, 0}},
       [](const GlobalConfigFields& f) { EXPECT_EQ(f.supplyid, 11u); },
       {kEndOfWalk}, 1},
      {"a length reaching before the file start ends the walk",
       {{R"({"supplyid":1})", Md5::Upper, 2, 100000}, {R"({"pkgName":"n"})"}},
       [](const GlobalConfigFields& f) {
         // The older block claims 100000 bytes, more than the file holds before it, so only the
         // newer block applies.
         EXPECT_EQ(f.supplyid, 0u);
         EXPECT_EQ(f.pkgName, "n");
       },
       {"Warn read extern data failed. error code: 38"}, 1},
      {"a length over 1 MiB is never read",
       {{R"({"supplyid":1})", Md5::Upper, 2, 1024 * 1024 + 1}, {R"({"pkgName":"n"})"}},
       [](const GlobalConfigFields& f) {
         // A length of 1048577 fits in the 2 MiB filler yet is refused, so the limit is on size
         // and not on file bounds.
         EXPECT_EQ(f.supplyid, 0u);
         EXPECT_EQ(f.pkgName, "n");
       },
       {"Warn read extern data failed. error code: 8"}, 1,
       2 * 1024 * 1024},
      {"a length of 0xFFFFFFFF is never read",
       {{R"({"supplyid":1})", Md5::Upper, 2, 0xFFFFFFFFu}},
       [](const GlobalConfigFields& f) { EXPECT_EQ(f.supplyid, 0u); },
       {"Warn read extern data failed. error code: 38"}, 0},
  };
  for (const auto& c : cases) {
    // Names the case in every failure reported inside this iteration.
    SCOPED_TRACE(c.name);
    Reading run = Read(ProgramFile(c.blocks, c.filler));
    c.check(run.fields);
    // Listed lines must appear somewhere in the log; their order and the other lines are not
    // checked.
    for (const auto& line : c.lines) EXPECT_THAT(run.log, Contains(line));
    // Every usable block is logged as found, up to the first one that is not.
    size_t found = std::count_if(run.log.begin(), run.log.end(), [](const std::string& l) {
      return l.starts_with("Info find the inject data: ");
    });
    // A failing case keeps the found lines logged before the failure, which is why found varies
    // from 0 to 2.
    EXPECT_EQ(found, c.found);
    // Whatever failed, the summary is still logged.
    EXPECT_THAT(run.log, Contains(StartsWith("Info Background png number: ")));
  }
}

TEST(ConfigBlock, ParseErrorLogsTheLibraryText) {
  // An unterminated object makes the JSON parser throw, and the block is then logged as not parsed
  // instead of found.
  Reading run = Read(ProgramFile({{R"({"supplyid":)"}}));
  EXPECT_THAT(run.log, Contains(AllOf(Re("Info parse the inject data: 0x[0-9A-F]{8,16} failed\\. exception: .*"),
                                      HasSubstr("[json.exception.parse_error.101]"))));
  EXPECT_THAT(run.log, ::testing::Not(Contains(kFound)));
}

TEST(ConfigBlock, FilesTooShortOrMissing) {
  // Blocks that fill the file from its first byte: the next header would lie before the start.
  std::string only = Bytes({R"({"supplyid":12})"});
  std::wstring exact = testfiles::FreshFolder() + L"exact.bin";
  testfiles::WriteFile(exact, only);
  Reading run = Read(exact);
  // The block is still applied even though the next header read fails.
  EXPECT_EQ(run.fields.supplyid, 12u);
  EXPECT_THAT(run.log, Contains("Error read extern data header failed. error code: 131"));

  std::wstring tiny = testfiles::FreshFolder() + L"tiny.bin";
  // Two bytes are shorter than one 40-byte trailer, so even the first header read fails.
  testfiles::WriteFile(tiny, "MZ");
  EXPECT_THAT(Read(tiny).log, Contains("Error read extern data header failed. error code: 131"));

  Reading missing = Read(testfiles::FreshFolder() + L"missing.exe");
  // For a missing file the size lookup fails first and nothing else is logged, not even the
  // summary.
  EXPECT_THAT(missing.log, ElementsAre("Error get file size failed. error code: 2"));
}

}  // namespace

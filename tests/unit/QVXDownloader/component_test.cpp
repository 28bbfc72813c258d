/*
 * Unit tests for the component pipeline: number and channel-range conversion, checks on the names,
 * keys and digests of component records, reading the component list document into default and
 * channel maps, choosing the records to install, and the install stage failing when a registry key
 * cannot be created. Each pipeline test builds a ComponentPipeline over a QuietHost, writes the
 * document into a fresh temporary folder and calls ParseComponentXml first, because
 * GetNeedInstallComponentItems, DownloadComponent and InstallComponent each work on what the stage
 * before left. StepsAndLines swaps DataReport's sink and captures the log, so a stage's report
 * steps and error lines can be compared whole.
 */
#include "QVXDownloader/component.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <stdexcept>
#include <tuple>

#include "LogCapture.h"
#include "QVXDownloader/DataReport.h"
#include "TestFiles.h"
#include "minilib/Md5.h"
#include "minilib/RegKey.h"

namespace {

// Number conversions ----------------------------------------------------------------------------

TEST(ConvertDocumentNumber, ReadsLikeTheStandardConversion) {
  // The conversion behaves like stoull in base 10. It skips leading whitespace and stops at the
  // first non-digit ("  \t\n7x9" gives 7, "0x1f" gives 0). A minus sign negates in unsigned
  // arithmetic, so "-1" wraps to 2^64 - 1.
  struct Case {
    const wchar_t* text;
    uint64_t value;
  } cases[] = {
      {L"0", 0},
      {L"42", 42},
      {L"  \t\n7x9", 7},
      {L"+15", 15},
      {L"-1", UINT64_MAX},
      {L"-0", 0},
      {L"18446744073709551615", UINT64_MAX},
      {L"007", 7},
      {L"12 34", 12},
      {L"0x1f", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertDocumentNumber(c.text), c.value) << testing::PrintToString(std::wstring(c.text));
}

TEST(ConvertDocumentNumber, RaisesTheConversionErrors) {
  // None of these has an ASCII digit where conversion begins; the last is a single character
  // outside the ASCII digits. Each must raise invalid_argument.
  for (const wchar_t* text : {L"", L" ", L"x1", L"-", L"+-1", L"\x0661"}) {
    try {
      ConvertDocumentNumber(text);
      ADD_FAILURE() << "no error for " << testing::PrintToString(std::wstring(text));
    } catch (const std::invalid_argument& error) {
      // The tests expect the stoull messages unchanged, so the conversion must let those
      // exceptions through as they are.
      EXPECT_STREQ(error.what(), "invalid stoull argument");
    }
  }
  // A magnitude past 2^64 - 1 overflows even with a minus sign, unlike "-1" above, which wraps.
  for (const wchar_t* text : {L"18446744073709551616", L"-18446744073709551616", L"99999999999999999999999"}) {
    try {
      ConvertDocumentNumber(text);
      ADD_FAILURE() << "no error for " << testing::PrintToString(std::wstring(text));
    } catch (const std::out_of_range& error) {
      EXPECT_STREQ(error.what(), "stoull argument out of range");
    }
  }
}

// The count is how many pieces of the range text hold supplyid. Each "low-high" with digits on
// both sides is taken first, then each number left over; any other character only separates. For
// "1-3-5", "1-3" is taken as a range and "-5" leaves the number 5. "5-10,7" counts 7 twice, and
// "10-5" holds nothing because low is above high.
TEST(ChannelRangeMatches, RangesFirstThenTheNumbersTheyLeave) {
  struct Case {
    const wchar_t* range;
    uint32_t supplyid;
    int matches;
  } cases[] = {
      {L"100-199,250,300-310", 150, 1},
      {L"100-199,250,300-310", 250, 1},
      {L"100-199,250,300-310", 310, 1},
      {L"100-199,250,300-310", 200, 0},
      {L"5-10", 5, 1},
      {L"5-10", 10, 1},
      {L"5-10", 11, 0},
      {L"10-5", 7, 0},          // low above high
      {L"5-10,7", 7, 2},        // a range and a number: taken twice
      {L"1-3-5", 4, 0},         // "1-3" is the range, "-5" leaves the number 5
      {L"1-3-5", 5, 1},
      {L"", 0, 0},
      {L"abc", 0, 0},
      {L"a686b", 686, 1},       // anything else only separates
      {L"0-4294967295", 4294967295u, 1},
      {L"1--2", 2, 1},          // no range without digits on both sides
      {L"7-8-9-10", 9, 1},      // two ranges, nothing left over
      {L"7-8-9-10", 8, 1},
      {L"-12-", 12, 1},
      {L"2-3x4-5", 4, 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChannelRangeMatches(c.range, c.supplyid), c.matches)
        << testing::PrintToString(std::wstring(c.range)) << " " << c.supplyid;
  // Range bounds go through the same conversion, so an overflowing bound throws rather than being
  // skipped.
  EXPECT_THROW(ChannelRangeMatches(L"1-99999999999999999999", 5), std::out_of_range);
}

// Names checked before they reach the disk or the registry ---------------------------------------

TEST(UnsafeComponentName, AcceptsPlainNamesAndRefusesEscapes) {
  // Builds a record with only the name, folder and registry key set, the three fields these cases
  // vary.
  auto item = [](std::wstring name, std::wstring folder, std::wstring key) {
    ComponentItem record;
    record.name = std::move(name);
    record.localaddpath = std::move(folder);
    record.writePathToRegKey = std::move(key);
    return record;
  };
  const std::wstring key = L"Software\\Norvane\\Kestrova\\UI";
  // The table shows the rules. A name is one non-empty path segment with no separator or drive. A
  // folder may be empty or relative, with no "." or ".." segment. A key must lie below Software,
  // with no empty or ".." segment and no leading backslash. In every part, device names (with or
  // without an extension), trailing dots or blanks, and wildcards are refused. A trailing or
  // doubled backslash is accepted in a folder but not in a name or key.
  struct Case {
    ComponentItem record;
    bool safe;
  } cases[] = {
      {item(L"ui.exe", L"UI", key), true},
      {item(L"ui.exe", L"", key), true},
      {item(L"ui.exe", L"Vessel\\Disks", L"software\\AndroidCradle"), true},
      {item(L"", L"UI", key), false},
      {item(L"..", L"UI", key), false},
      {item(L"..\\ui.exe", L"UI", key), false},
      {item(L"sub/ui.exe", L"UI", key), false},
      {item(L"C:ui.exe", L"UI", key), false},
      {item(L"ui.exe", L"..", key), false},
      {item(L"ui.exe", L"UI\\..\\..\\Windows", key), false},
      {item(L"ui.exe", L"UI/../x", key), false},
      {item(L"ui.exe", L"\\Windows", key), false},
      {item(L"ui.exe", L"C:\\Windows", key), false},
      {item(L"ui.exe", L"UI", L"Software"), false},
      {item(L"ui.exe", L"UI", L"Software\\"), false},
      {item(L"ui.exe", L"UI", L"System\\CurrentControlSet"), false},
      {item(L"ui.exe", L"UI", L"Software\\Norvane\\\\UI"), false},
      {item(L"ui.exe", L"UI", L"Software\\Norvane\\..\\..\\System"), false},
      {item(L"ui.exe", L"UI", L"\\Software\\Norvane"), false},
      // Names that address a device, or another entry once the platform drops trailing dots and blanks.
      {item(L"UI\\", L"UI\\", key), false},
      {item(L"ui.exe", L"UI\\", key), true},
      {item(L"ui.exe", L"Vessel\\\\Disks", key), true},
      {item(L"NUL", L"UI", key), false},
      {item(L"con.exe", L"UI", key), false},
      {item(L"ui.exe.", L"UI", key), false},
      {item(L"ui.exe ", L"UI", key), false},
      {item(L"ui.exe", L"COM1", key), false},
      {item(L"ui.exe", L"UI\\aux.dir", key), false},
      {item(L"ui.exe", L"UI.", key), false},
      {item(L"ui.exe", L"UI \\x", key), false},
      {item(L"ui.exe", L".", key), false},
      {item(L"ui.exe", L"U*I", key), false},
      {item(L"ui.exe", L"UI", L"Software\\Norvane\\LPT1"), false},
      {item(L"ui.exe", L"UI", L"Software\\Norvane\\Kestrova."), false},
      {item(L"ui.exe", L"UI", L"Software\\Norvane \\UI"), false},
  };
  // An empty reason means the record is accepted; any text means it is refused.
  for (const auto& c : cases)
    EXPECT_EQ(UnsafeComponentName(c.record).empty(), c.safe)
        << testing::PrintToString(c.record.name) << " " << testing::PrintToString(c.record.localaddpath) << " "
        << testing::PrintToString(c.record.writePathToRegKey);
}

// folder is tempPath, then localaddpath (or "Component" plus the id when it is empty), then a
// backslash, joined with no separator added: "D:\dl" and "UI" give "D:\dlUI\". root is tempPath up
// to its last backslash, which is kept only for a drive root, and relative is what follows root in
// folder.
TEST(DownloadPlaceOf, BelowTheRootInTheRecordsFolderOrOneOfItsOwn) {
  struct Case {
    const wchar_t* tempPath;
    const wchar_t* localaddpath;
    int32_t id;
    const wchar_t* root;
    const wchar_t* relative;
    const wchar_t* folder;
  } cases[] = {
      {L"C:\\Temp\\Ferrowind\\Component\\", L"Market", 7, L"C:\\Temp\\Ferrowind\\Component", L"Market",
       L"C:\\Temp\\Ferrowind\\Component\\Market\\"},
      {L"D:\\dl\\", L"Disk\\VDI", 3, L"D:\\dl", L"Disk\\VDI", L"D:\\dl\\Disk\\VDI\\"},
      {L"D:\\dl\\", L"", 3, L"D:\\dl", L"Component3", L"D:\\dl\\Component3\\"},  // never the root itself
      {L"D:\\dl", L"UI", 1, L"D:\\", L"dlUI", L"D:\\dlUI\\"},  // joined as they stand
      {L"E:\\", L"UI", 1, L"E:\\", L"UI", L"E:\\UI\\"},
  };
  for (const auto& c : cases) {
    ComponentItem item;
    item.id = c.id;
    item.localaddpath = c.localaddpath;
    const DownloadPlace place = DownloadPlaceOf(c.tempPath, item);
    EXPECT_EQ(place.root, c.root) << testing::PrintToString(std::wstring(c.tempPath));
    EXPECT_EQ(place.relative, c.relative) << testing::PrintToString(std::wstring(c.tempPath));
    EXPECT_EQ(place.folder, c.folder) << testing::PrintToString(std::wstring(c.tempPath));
  }
}

// True only for exactly `digits` characters, each 0-9, a-f or A-F. A leading blank, a non-ASCII
// letter, or one character too many or too few all fail.
TEST(IsHexDigest, ExactlyTheDigitsInEitherCase) {
  const std::wstring sha256 = L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
  struct Case {
    std::wstring text;
    size_t digits;
    bool digest;
  } cases[] = {
      {L"9e107d9d372bb6826bd81d3542a419d6", 32, true},
      {L"9E107D9D372BB6826BD81D3542A419D6", 32, true},
      {L"", 32, false},
      {L"9e107d9d372bb6826bd81d3542a419d", 32, false},
      {L"9e107d9d372bb6826bd81d3542a419d6a", 32, false},
      {L"9e107d9d372bb6826bd81d3542a419dg", 32, false},
      {L" 9e107d9d372bb6826bd81d3542a419d", 32, false},
      {L"9e107d9d372bb6826bd81d3542a419d\u00e9", 32, false},
      {sha256, 64, true},
      {L"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", 64, true},
      {L"9e107d9d372bb6826bd81d3542a419d6", 64, false},  // an MD5 where a SHA-256 belongs
      {sha256, 32, false},
      {sha256.substr(1), 64, false},
      {sha256 + L"0", 64, false},
      {sha256.substr(0, 63) + L"g", 64, false},
      {L"", 64, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsHexDigest(c.text, c.digits), c.digest) << testing::PrintToString(c.text) << " " << c.digits;
}

// Only the records this run installs are checked. For each installed id the channel record stands
// in for the default one, and an id with no record in either map is passed over. Within one record
// the name is checked before the 32-digit hash, and the hash before the optional sha256, which
// must be 64 digits whenever it is present, even when empty.
TEST(FirstUnsafeRecord, NamesAndHashesOfTheRecordsInstalled) {
  auto record = [](int32_t id, std::wstring name, std::wstring hash,
                   std::optional<std::wstring> sha256 = std::nullopt) {
    ComponentItem item;
    item.id = id;
    item.name = std::move(name);
    item.hash = std::move(hash);
    item.sha256 = std::move(sha256);
    // Each record gets its own sound folder and key, so only the field a case changes can be
    // refused.
    item.localaddpath = L"C" + std::to_wstring(id);
    item.writePathToRegKey = L"Software\\Norvane\\C" + std::to_wstring(id);
    return std::make_pair(id, item);
  };
  using Records = std::map<int32_t, ComponentItem>;
  // Digests of the right lengths. Their letters' case does not matter to IsHexDigest.
  const std::wstring md5(32, L'e');
  const std::wstring sha256(64, L'F');
  auto unkeyed = [&](int32_t id, std::wstring key) {
    auto entry = record(id, L"k.exe", md5);
    entry.second.writePathToRegKey = std::move(key);
    return entry;
  };
  struct Case {
    const char* what;
    Records defaults, channel;
    std::vector<int32_t> installed;
    std::optional<std::pair<int32_t, std::wstring>> refused;  // id and reason
  } cases[] = {
      {"every record sound", {record(7, L"m.exe", md5), record(1, L"u.exe", md5)}, {}, {7, 1}, std::nullopt},
      {"a record this run does not install may carry any hash", {record(7, L"m.exe", md5), record(9, L"o.exe", L"")},
       {}, {7}, std::nullopt},
      {"an id the document does not name has nothing to refuse", {record(7, L"m.exe", md5)}, {}, {7, 1, 3},
       std::nullopt},
      {"a default record the channel replaces may carry any hash", {record(1, L"u.exe", L"n/a")},
       {record(1, L"cu.exe", md5)}, {1}, std::nullopt},
      {"an installed record without a digest", {record(7, L"m.exe", md5), record(1, L"u.exe", L"abc")}, {}, {7, 1},
       std::make_pair(1, std::wstring(L"hash is not 32 hexadecimal digits"))},
      {"an installed channel record without a digest", {record(1, L"u.exe", md5)}, {record(1, L"cu.exe", L"")}, {1},
       std::make_pair(1, std::wstring(L"hash is not 32 hexadecimal digits"))},
      {"a device name in a record nobody installs", {record(7, L"m.exe", md5)}, {record(9, L"NUL.exe", md5)}, {7},
       std::nullopt},
      {"an empty key in a record nobody installs", {record(7, L"m.exe", md5), unkeyed(9, L"")}, {}, {7}, std::nullopt},
      {"a default record the channel replaces may carry any name", {record(1, L"..\\u.exe", md5)},
       {record(1, L"cu.exe", md5)}, {1}, std::nullopt},
      {"a device name in an installed record", {record(7, L"m.exe", md5)}, {record(9, L"NUL.exe", md5)}, {7, 9},
       std::make_pair(9, std::wstring(L"name is not a plain file name"))},
      {"an empty key in an installed record", {record(7, L"m.exe", md5), unkeyed(9, L"")}, {}, {9, 7},
       std::make_pair(9, std::wstring(L"writePathToRegKey is not below Software"))},
      {"a record's name before its hash", {record(1, L"u.exe.", L"")}, {}, {1},
       std::make_pair(1, std::wstring(L"name is not a plain file name"))},
      {"an installed record with a sha256", {record(7, L"m.exe", md5, sha256)}, {}, {7}, std::nullopt},
      {"an installed record with a short sha256", {record(7, L"m.exe", md5, sha256.substr(1))}, {}, {7},
       std::make_pair(7, std::wstring(L"sha256 is not 64 hexadecimal digits"))},
      {"an installed record with an MD5 for a sha256", {record(7, L"m.exe", md5, md5)}, {}, {7},
       std::make_pair(7, std::wstring(L"sha256 is not 64 hexadecimal digits"))},
      {"an installed record with an empty sha256", {record(7, L"m.exe", md5, L"")}, {}, {7},
       std::make_pair(7, std::wstring(L"sha256 is not 64 hexadecimal digits"))},
      {"a record's hash before its sha256", {record(7, L"m.exe", L"", L"")}, {}, {7},
       std::make_pair(7, std::wstring(L"hash is not 32 hexadecimal digits"))},
      {"a record nobody installs may carry any sha256", {record(7, L"m.exe", md5), record(9, L"o.exe", md5, L"x")},
       {}, {7}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The result carries the refused record's id and the reason text.
    auto refused = FirstUnsafeRecord(c.defaults, c.channel, c.installed);
    ASSERT_EQ(refused.has_value(), c.refused.has_value()) << c.what;
    if (!refused) continue;
    EXPECT_EQ(refused->id, c.refused->first) << c.what;
    EXPECT_EQ(refused->reason, c.refused->second) << c.what;
  }
}

// The table holds 22 ids looked up by code. A code past it, such as 22, or a negative code falls
// back to error_common.
TEST(ErrorCodeTextIds, HasTheTwentyTwoCodesAndFallsBack) {
  EXPECT_EQ(ErrorCodeTextIds().size(), 22u);
  EXPECT_EQ(ErrorCodeTextId(0), L"success");
  EXPECT_EQ(ErrorCodeTextId(3), L"error_xml_parse");
  EXPECT_EQ(ErrorCodeTextId(7), L"error_http_download");
  EXPECT_EQ(ErrorCodeTextId(15), L"error_invalid_package");
  EXPECT_EQ(ErrorCodeTextId(17), L"error_reg_access");
  EXPECT_EQ(ErrorCodeTextId(22), L"error_common");
  EXPECT_EQ(ErrorCodeTextId(-1), L"error_common");
}

// The ids come in install order 7, 1, 3, 8, 10, 2 whatever flags are set. installMarket is on by
// default, so a default config with installUI adds only 1 after 7, and clearing installMarket
// alone leaves none.
TEST(EnabledComponentIds, FollowsTheInstallOrder) {
  GlobalConfigFields all;
  all.installMarket = all.installUI = all.installVDI = all.installVDI71 = all.installRootfs = all.installCradle = true;
  EXPECT_EQ(EnabledComponentIds(all), (std::vector<int32_t>{7, 1, 3, 8, 10, 2}));
  GlobalConfigFields some;
  some.installUI = true;  // the store is enabled by default
  EXPECT_EQ(EnabledComponentIds(some), (std::vector<int32_t>{7, 1}));
  GlobalConfigFields none;
  none.installMarket = false;
  EXPECT_TRUE(EnabledComponentIds(none).empty());
}

// The list document -----------------------------------------------------------------------------

class QuietHost : public IComponentHost {
 public:
  // Every callback does nothing. PostTask drops its task, so nothing posted ever runs and the
  // tests drive each stage directly.
  void PostTask(std::function<void()>) override {}
  void OnDownloadProgress(double, uint32_t) override {}
  void OnDownloadsVerified() override {}
  void StartStatusTimer() override {}
  void StopStatusTimer() override {}
  void OnInstallComplete() override {}
  void OnInstallFailed() override {}
};

// Clears installMarket, which is on by default, so each test enables exactly the components it
// sets.
GlobalConfigFields Config(uint32_t supplyid) {
  GlobalConfigFields config;
  config.supplyid = supplyid;
  config.installMarket = false;
  return config;
}

// A well-formed Item with the attributes a record needs to be read. `extra` goes before the
// closing "/>", so a hash or any other attribute can be added.
std::string Item(const std::string& id, const std::string& name, const std::string& extra = "") {
  return "<Item id=\"" + id + "\" name=\"" + name +
         "\" DL_ID=\"1\" filesize=\"2\" writePathToRegKey=\"Software\\X\" " + extra + "/>";
}

// What reading one document gave: ids and names of both maps, the result, the outcome code, or the
// text of the conversion error.
struct Read {
  bool result = false;
  int32_t code = 0;
  // The message of a logic_error thrown out of ParseComponentXml; empty when nothing was thrown.
  std::string error;
  // Each map's ids with their names, enough to tell which record was kept.
  std::map<int32_t, std::wstring> defaults, channel;
};

// Parses `bytes` with a fresh pipeline. invalid_argument and out_of_range both derive from
// logic_error, so both are caught, and the maps and code left after a throw can still be compared.
// The default supplyid 250 is the one the channel sections below are written for.
Read ReadDocument(const std::string& bytes, uint32_t supplyid = 250, bool installUI = false) {
  QuietHost host;
  GlobalConfigFields config = Config(supplyid);
  config.installUI = installUI;
  auto pipeline = ComponentPipeline::Create(host, config);
  // A fresh folder named after the test and process keeps tests and concurrent runs from reading
  // each other's document.
  const std::wstring path = testfiles::FreshFolder() + L"compoment.xml";
  testfiles::WriteFile(path, bytes);
  Read read;
  try {
    read.result = pipeline->ParseComponentXml(path);
  } catch (const std::logic_error& error) {
    read.error = error.what();
  }
  read.code = pipeline->errorCode();
  for (const auto& [id, item] : pipeline->defaultComponents()) read.defaults[id] = item.name;
  for (const auto& [id, item] : pipeline->channelComponents()) read.channel[id] = item.name;
  return read;
}

using Names = std::map<int32_t, std::wstring>;

// A record's names are checked when the run installs it (here the UI component, id 1); the same
// record in a run that does not install it names nothing the run touches.
TEST(ParseComponentXml, AnUnsafeRecordFailsTheDocumentOnlyWhenTheRunInstallsIt) {
  // A sound 32-digit hash, so only the name or the key can make the record unsafe.
  const std::string hash = "hash=\"" + std::string(32, 'e') + "\"";
  const std::string unsafeName = "<list>" + Item("1", "..\\..\\evil.exe", hash) + "</list>";
  // This section matches supplyid 250, so its record with the key System\x is the one a run
  // installing id 1 would take.
  const std::string unsafeKey =
      "<list><other><OtherConfig><ChannelComponents ChannelRange=\"250\"><Item id=\"1\" name=\"a.exe\" "
      "DL_ID=\"1\" filesize=\"1\" " + hash + " writePathToRegKey=\"System\\x\"/></ChannelComponents>"
      "</OtherConfig></other></list>";
  for (const auto& [what, document] :
       {std::pair{"an unsafe name", unsafeName}, std::pair{"an unsafe key in a taken section", unsafeKey}}) {
    Read installed = ReadDocument(document, 250, true);
    EXPECT_FALSE(installed.result) << what;
    // Code 3 is the same outcome as a document that is not well-formed.
    EXPECT_EQ(installed.code, 3) << what;
    Read other = ReadDocument(document, 250, false);
    EXPECT_TRUE(other.result) << what;
    EXPECT_EQ(other.code, 0) << what;
  }
}

TEST(ParseComponentXml, DocumentReadingRules) {
  // The first two sections match 250 ("100-199,250" and "250-260") and the third does not. The
  // last matching section wins, so the channel map comes from the second one, where the first of
  // the two id-1 items stays.
  const std::string other =
      "<other><OtherConfig>"
      "<ChannelComponents ChannelRange=\"100-199,250\">" + Item("7", "first.exe") + "</ChannelComponents>"
      "<ChannelComponents ChannelRange=\"250-260\">" + Item("1", "second.exe") + Item("1", "dup.exe") +
      "<Note/></ChannelComponents>"
      "<ChannelComponents ChannelRange=\"300\">" + Item("3", "other.exe") + "</ChannelComponents>"
      "</OtherConfig></other>";
  // The cases also show that a throw during conversion leaves result false and the code at 0 while
  // keeping every record stored before it. They show that only XML that cannot be loaded gives
  // code 3, and that bytes are read as UTF-8 whatever encoding the prolog declares, so "\xC3\xA9"
  // is one character.
  struct Case {
    const char* what;
    std::string document;
    Read expected;
  } cases[] = {
      {"two items with one id: the first stays",
       "<list>" + Item("7", "a.exe") + Item("7", "b.exe") + Item("1", "c.exe") + "</list>",
       {true, 0, "", Names{{1, L"c.exe"}, {7, L"a.exe"}}, {}}},
      {"names in other cases, any root name, unknown children ignored",
       "<Whatever><ITEM id=\"3\" name=\"v.exe\" DL_ID=\"0\" filesize=\"0\" writePathToRegKey=\"Software\\V\"/>"
       "<Component id=\"9\"/>" + std::string("<Other><OtherConfig><channelcomponents ChannelRange=\"250\">") +
           Item("8", "c.exe") + "</channelcomponents></OtherConfig></Other></Whatever>",
       {true, 0, "", Names{{3, L"v.exe"}}, Names{{8, L"c.exe"}}}},
      {"the last matching section wins, counting all its children",
       "<list>" + Item("7", "d.exe") + other + "</list>",
       {true, 0, "", Names{{7, L"d.exe"}}, Names{{1, L"second.exe"}}}},
      {"OtherConfig is named exactly", "<list><other><otherconfig><ChannelComponents ChannelRange=\"250\">" +
                                           Item("7", "x.exe") + "</ChannelComponents></otherconfig></other></list>",
       {true, 0, "", {}, {}}},
      {"a matching section without items empties the channel map",
       "<list><other><OtherConfig><ChannelComponents ChannelRange=\"250\">" + Item("7", "x.exe") +
           "</ChannelComponents><ChannelComponents ChannelRange=\"1-1000\"/></OtherConfig></other></list>",
       {true, 0, "", {}, {}}},
      {"an other element without OtherConfig is skipped", "<list><other/>" + Item("2", "e.exe") + "</list>",
       {true, 0, "", Names{{2, L"e.exe"}}, {}}},
      {"id -1", "<list>" + Item("-1", "m.exe") + "</list>", {true, 0, "", Names{{-1, L"m.exe"}}, {}}},
      {"an attribute written ID reads as missing",
       "<list><Item ID=\"1\" name=\"a.exe\" DL_ID=\"1\" filesize=\"1\"/></list>",
       {false, 0, "invalid stoull argument", {}, {}}},
      {"an item without filesize keeps the items before it",
       "<list>" + Item("1", "a.exe") + "<Item id=\"2\" name=\"b.exe\" DL_ID=\"1\"/></list>",
       {false, 0, "invalid stoull argument", Names{{1, L"a.exe"}}, {}}},
      {"a number beyond 64 bits", "<list>" + Item("99999999999999999999", "a.exe") + "</list>",
       {false, 0, "stoull argument out of range", {}, {}}},
      {"a channel range beyond 64 bits",
       "<list><other><OtherConfig><ChannelComponents ChannelRange=\"1-99999999999999999999\"/></OtherConfig>"
       "</other></list>",
       {false, 0, "stoull argument out of range", {}, {}}},
      {"not well-formed", "<list>" + Item("1", "a.exe"), {false, 3, "", {}, {}}},
      {"a repeated attribute is not well-formed", "<list><Item id=\"1\" id=\"2\"/></list>", {false, 3, "", {}, {}}},
      {"no element", "<?xml version=\"1.0\"?>", {false, 3, "", {}, {}}},
      {"a DOCTYPE still loads",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE list SYSTEM \"http://localhost:1/list.dtd\">\n<list>" + Item("1", "d.exe") +
           "</list>",
       {true, 0, "", Names{{1, L"d.exe"}}, {}}},
      {"UTF-8 whatever the prolog declares",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><list>" + Item("1", "\xC3\xA9t\xC3\xA9.exe") + "</list>",
       {true, 0, "", Names{{1, L"\u00e9t\u00e9.exe"}}, {}}},
  };
  // Every case is read with supplyid 250 and no installed component, so no record's names or
  // digests are checked here.
  for (const auto& c : cases) {
    Read read = ReadDocument(c.document);
    EXPECT_EQ(read.result, c.expected.result) << c.what;
    EXPECT_EQ(read.code, c.expected.code) << c.what;
    EXPECT_EQ(read.error, c.expected.error) << c.what;
    EXPECT_EQ(read.defaults, c.expected.defaults) << c.what;
    EXPECT_EQ(read.channel, c.expected.channel) << c.what;
  }
}

// FF FE is the UTF-16 little-endian byte order mark, and wchar_t text on Windows is UTF-16 in that
// order.
TEST(ParseComponentXml, Utf16WithByteOrderMark) {
  const std::wstring text = L"<list>" L"<Item id=\"10\" name=\"\u6839.exe\" DL_ID=\"1\" filesize=\"1\" "
                            L"writePathToRegKey=\"Software\\R\"/></list>";
  std::string bytes = "\xFF\xFE";
  bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
  Read read = ReadDocument(bytes);
  EXPECT_TRUE(read.result);
  EXPECT_EQ(read.defaults, (Names{{10, L"\u6839.exe"}}));
}

TEST(ParseComponentXml, ReadsEveryFieldOfAnItem) {
  QuietHost host;
  auto pipeline = ComponentPipeline::Create(host, Config(0));
  const std::wstring path = testfiles::FreshFolder() + L"compoment.xml";
  // id is 2^32 + 7 to show that only the low 32 bits are kept. DL_ID has a leading blank that
  // conversion skips. The nested Item, the text and the unknown attribute must all be ignored.
  testfiles::WriteFile(path,
                       "<list><Item id=\"4294967303\" name=\"m.exe\" localaddpath=\"Market\" installInX86=\"1\" "
                       "installInX64=\"true\" writePathToRegKey=\"Software\\Norvane\\Kestrova\\Bazaarly\" "
                       "DL_ID=\" 77\" hash=\"ABCDEF\" filesize=\"123456789012\" url=\"https://h/m.exe\" "
                       "version=\"6.4.1782.202\" unknown=\"x\"><Item id=\"5\"/>text</Item></list>");
  ASSERT_TRUE(pipeline->ParseComponentXml(path));
  ASSERT_EQ(pipeline->defaultComponents().size(), 1u);
  const auto& [key, item] = *pipeline->defaultComponents().begin();
  EXPECT_EQ(key, 7);  // the low 32 bits
  EXPECT_EQ(item.id, 7);
  EXPECT_EQ(item.name, L"m.exe");
  EXPECT_EQ(item.localaddpath, L"Market");
  EXPECT_TRUE(item.installInX86);
  // installInX86="1" reads as true, while installInX64="true" reads as false.
  EXPECT_FALSE(item.installInX64);
  EXPECT_EQ(item.writePathToRegKey, L"Software\\Norvane\\Kestrova\\Bazaarly");
  EXPECT_EQ(item.DL_ID, 77u);
  EXPECT_EQ(item.hash, L"ABCDEF");
  EXPECT_EQ(item.filesize, 123456789012u);
  EXPECT_EQ(item.url, L"https://h/m.exe");
  EXPECT_EQ(item.version, L"6.4.1782.202");
  // Each of the version's four parts fills 16 bits, the first part at the top: 6.4.1782.202 gives
  // (6 << 48) + (4 << 32) + (1782 << 16) + 202.
  EXPECT_EQ(item.versionNumber, (6ull << 48) + (4ull << 32) + (1782ull << 16) + 202);
  EXPECT_TRUE(item.downloadDir.empty());
  EXPECT_TRUE(item.localFile.empty());
}

// An empty path fails with code 1. A file that does not exist fails with code 3, like a document
// that cannot be parsed. Each logs its own error line.
TEST(ParseComponentXml, EmptyPathAndMissingFile) {
  QuietHost host;
  auto pipeline = ComponentPipeline::Create(host, Config(0));
  auto joined = [](const std::vector<testlog::Line>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) out.push_back(line.Joined());
    return out;
  };
  auto lines = joined(testlog::Capture([&] { EXPECT_FALSE(pipeline->ParseComponentXml(L"")); }));
  EXPECT_EQ(pipeline->errorCode(), 1);
  EXPECT_THAT(lines, testing::Contains("Error|Component|CMainWnd::ParseComponentXml|xml path is null!"));

  lines = joined(testlog::Capture([&] { EXPECT_FALSE(pipeline->ParseComponentXml(testfiles::FreshFolder() + L"none.xml")); }));
  EXPECT_EQ(pipeline->errorCode(), 3);
  EXPECT_THAT(lines, testing::Contains("Error|Component|CMainWnd::ParseComponentXml|load component xml failed."));
}

// Given a pointer to received bytes, ParseComponentXml parses them and ignores whatever the file
// at `path` holds.
TEST(ParseComponentXml, TheBytesReceivedAreReadNotTheFileThatRecordsThem) {
  QuietHost host;
  auto pipeline = ComponentPipeline::Create(host, Config(0));
  const std::wstring path = testfiles::FreshFolder() + L"compoment.xml";
  testfiles::WriteFile(path, "<list>" + Item("1", "changed-on-disk.exe") + "</list>");
  const std::string received = "<list>" + Item("1", "as-received.exe") + "</list>";
  ASSERT_TRUE(pipeline->ParseComponentXml(path, &received));
  ASSERT_EQ(pipeline->defaultComponents().size(), 1u);
  EXPECT_EQ(pipeline->defaultComponents().at(1).name, L"as-received.exe");

  // Received bytes that are no document fail as a file would, whatever the file holds.
  auto broken = ComponentPipeline::Create(host, Config(0));
  // A new pipeline, so the maps checked empty afterwards cannot hold the records read above.
  const std::string cut = "<list>" + Item("1", "a.exe");
  EXPECT_FALSE(broken->ParseComponentXml(path, &cut));
  EXPECT_EQ(broken->errorCode(), 3);
  EXPECT_TRUE(broken->defaultComponents().empty());
}

// Selection ---------------------------------------------------------------------------------------

using Step = std::tuple<uint64_t, uint64_t, uint64_t>;  // step, ireserve5, ireserve6

// The report steps `action` sends, and the log lines it writes.
std::pair<std::vector<Step>, std::vector<testlog::Line>> StepsAndLines(const std::function<void()>& action) {
  // Reads each reported event's step (ireserve1) and its two reserve fields as unsigned numbers.
  // get<uint64_t> throws if a field is missing or not a number.
  std::vector<Step> reports;
  DataReport::Instance().SetSink([&reports](nlohmann::json event) {
    reports.emplace_back(event["ireserve1"].get<uint64_t>(), event["ireserve5"].get<uint64_t>(),
                         event["ireserve6"].get<uint64_t>());
  });
  auto lines = testlog::Capture(action);
  // Resets the sink so later reports are not appended to `reports`, a local that goes out of scope
  // on return.
  DataReport::Instance().SetSink({});
  return {reports, lines};
}

// The channel record for id 1 replaces the default one whole (hash b, not a), and items follow the
// enabled order, 7 before 1, not the order of the document.
TEST(GetNeedInstallComponentItems, ChannelRecordsWinWholeInEnabledOrder) {
  QuietHost host;
  GlobalConfigFields config = Config(250);
  config.installMarket = config.installUI = true;
  auto pipeline = ComponentPipeline::Create(host, config);
  const std::wstring path = testfiles::FreshFolder() + L"compoment.xml";
  const std::string a(32, 'a'), b(32, 'b'), c(32, 'c');
  testfiles::WriteFile(path, "<list>" + Item("1", "ui.exe", "hash=\"" + a + "\"") +
                                 Item("7", "market.exe", "hash=\"" + c + "\"") +
                                 "<other><OtherConfig><ChannelComponents ChannelRange=\"250\">" +
                                 Item("1", "channel-ui.exe", "hash=\"" + b + "\"") +
                                 "</ChannelComponents></OtherConfig></other></list>");
  ASSERT_TRUE(pipeline->ParseComponentXml(path));
  EXPECT_TRUE(pipeline->GetNeedInstallComponentItems());
  const auto& items = pipeline->needInstallItems();
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, L"market.exe");
  EXPECT_EQ(items[1].name, L"channel-ui.exe");
  EXPECT_EQ(items[1].hash, std::wstring(32, L'b'));  // not merged with the default record
}

// An enabled component the list does not name: the list is wrong, and the run ends before anything
// is downloaded, recorded or run.
TEST(GetNeedInstallComponentItems, AnEnabledIdWithoutARecordEndsWithCode15) {
  struct Case {
    const char* name;
    std::string document;
    int32_t missing;
  };
  // The records this run installs carry a digest, or the list is refused before this stage.
  const std::string hash = "hash=\"" + std::string(32, 'a') + "\"";
  // Ids 7, 1 and 3 are enabled. The first enabled id without a record is the one reported: 3 when
  // the first two are listed, 7 when a page has no records at all.
  const Case cases[] = {
      {"the last enabled id missing",
       "<list>" + Item("7", "market.exe", hash) + Item("1", "ui.exe", hash) + "</list>", 3},
      {"listed only in another channel's section",
       "<list>" + Item("7", "market.exe", hash) + Item("1", "ui.exe", hash) +
           "<other><OtherConfig><ChannelComponents ChannelRange=\"251\">" + Item("3", "vdi.exe") +
           "</ChannelComponents></OtherConfig></other></list>",
       3},
      {"a well-formed page with no records at all", "<html><head><title>Sign in</title></head><body/></html>", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QuietHost host;
    GlobalConfigFields config = Config(250);
    config.installMarket = config.installUI = config.installVDI = true;
    auto pipeline = ComponentPipeline::Create(host, config);
    const std::wstring path = testfiles::FreshFolder() + L"compoment.xml";
    testfiles::WriteFile(path, c.document);
    // Parsing still succeeds, because an enabled id with no record in either map has nothing to
    // refuse there.
    ASSERT_TRUE(pipeline->ParseComponentXml(path));

    bool built = true;
    const auto [reports, lines] = StepsAndLines([&] { built = pipeline->GetNeedInstallComponentItems(); });

    EXPECT_FALSE(built);
    EXPECT_EQ(pipeline->errorCode(), 15);
    EXPECT_EQ(ErrorCodeTextId(pipeline->errorCode()), L"error_invalid_package");
    // A single report: step 302 with code 15 and the missing id.
    EXPECT_EQ(reports, (std::vector<Step>{{302, 15, static_cast<uint64_t>(c.missing)}}));
    std::vector<std::string> errors;
    for (const auto& line : lines)
      if (line.level == "Error") errors.push_back(line.Joined());
    EXPECT_EQ(errors, std::vector<std::string>{"Error|Component|CMainWnd::GetNeedInstallComponentItems|component " +
                                               std::to_string(c.missing) +
                                               " is enabled but the component list has no record of it."});
    // No default record is made up for it.
    EXPECT_EQ(pipeline->defaultComponents().count(c.missing), 0u);
  }
}

// With no enabled component there is nothing to check, so the answer is true.
TEST(AreAllComponentsInstalled, TrueWithoutEnabledComponents) {
  QuietHost host;
  auto pipeline = ComponentPipeline::Create(host, Config(0));
  EXPECT_TRUE(pipeline->localInfos().empty());
  EXPECT_TRUE(pipeline->AreAllComponentsInstalled());
}

TEST(AllFilesExist, EveryNameMustBeThere) {
  const std::wstring folder = testfiles::FreshFolder();
  testfiles::WriteFile(folder + L"a.exe", "a");
  testfiles::WriteFile(folder + L"b.dll", "b");
  // The folder without its trailing backslash must work like the one with it. An empty name list
  // is true.
  std::wstring bare = folder.substr(0, folder.size() - 1);
  EXPECT_TRUE(ComponentPipeline::AllFilesExist(bare, {L"a.exe", L"b.dll"}));
  EXPECT_TRUE(ComponentPipeline::AllFilesExist(folder, {}));
  EXPECT_FALSE(ComponentPipeline::AllFilesExist(folder, {L"a.exe", L"QJ.dll"}));
}

// The install stage's keys ---------------------------------------------------------------------

// A registry that refuses the program the keys named (as one that denies it a key: nothing below
// that key can be created either) and creates the others.
class DeniedKeys : public InstallKeys {
 public:
  explicit DeniedKeys(std::vector<std::wstring> denied) : denied_(std::move(denied)) {}
  // Records every path asked. A denied path fails with ERROR_ACCESS_DENIED; any other is created
  // as a real key under HKEY_LOCAL_MACHINE through RegKey.
  LONG Create(const std::wstring& path, minilib::RegKey& key) override {
    asked.push_back(path);
    if (std::find(denied_.begin(), denied_.end(), path) != denied_.end()) return ERROR_ACCESS_DENIED;
    return key.CreateKey(HKEY_LOCAL_MACHINE, path);
  }
  std::vector<std::wstring> asked;

 private:
  std::vector<std::wstring> denied_;
};

TEST(InstallComponent, AKeyThatCannotBeCreatedFailsTheStageWithCode17) {
  // The package's MD5 goes into the document, so DownloadComponent finds the file already in place
  // and verified.
  const std::string package = "MZ package bytes of an earlier run";
  const std::wstring product = L"Software\\Norvane\\Kestrova";
  const std::wstring component = product + L"\\UI";
  struct Case {
    const char* name;
    bool withComponent;
    std::vector<std::wstring> denied;
    std::vector<std::wstring> asked;
    std::vector<Step> reports;
    std::vector<std::string> log;
  };
  // The product key is asked first and, when a component is installed, its key next, even after
  // the product key failed. Each failure logs its own line. A report of 302 with code 17 ends the
  // stage; its last field is the component id, or all bits set when no component is installed. A
  // component's 301 report precedes it.
  const Case cases[] = {
      {"product key, empty install list", false, {product}, {product}, {{302, 17, ~0ull}},
       {"Error create Software\\Norvane\\Kestrova reg path failed. error code: 5",
        "Error component install failed."}},
      {"product key, with a component below it", true, {product, component}, {product, component},
       {{301, 0, 1}, {302, 17, 1}},
       {"Error create Software\\Norvane\\Kestrova reg path failed. error code: 5",
        "Error create Software\\Norvane\\Kestrova\\UI reg path failed. error code: 5",
        "Error component install failed."}},
      {"the component's key alone", true, {component}, {product, component}, {{301, 0, 1}, {302, 17, 1}},
       {"Error create Software\\Norvane\\Kestrova\\UI reg path failed. error code: 5",
        "Error component install failed."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A verified package and the Setup folder of an earlier run in the download folder.
    const std::wstring temp = testfiles::FreshFolder();
    const std::wstring download = temp + L"UI\\";
    ::CreateDirectoryW(download.c_str(), nullptr);
    ::CreateDirectoryW((download + L"Setup").c_str(), nullptr);
    testfiles::WriteFile(download + L"UI_setup.exe", package);
    testfiles::WriteFile(download + L"Setup\\Unfurl.exe", "installer");
    const std::string hash = minilib::GetNarrowDataHexMd5(package.data(), package.size());
    testfiles::WriteFile(temp + L"compoment.xml",
                         "<list><Item id=\"1\" name=\"UI_setup.exe\" localaddpath=\"UI\" DL_ID=\"1\" filesize=\"2\" "
                         "hash=\"" + hash + "\" writePathToRegKey=\"Software\\Norvane\\Kestrova\\UI\"/></list>");

    GlobalConfigFields config = Config(0);
    config.installUI = c.withComponent;
    config.tempPath = temp;
    config.installPath = temp + L"inst\\";
    QuietHost host;
    DeniedKeys keys(c.denied);
    // `keys` replaces the registry access of the install stage, so the refusals come from
    // DeniedKeys.
    auto pipeline = ComponentPipeline::Create(host, config, ComponentPipeline::BuiltInServers(), keys);
    ASSERT_TRUE(pipeline->ParseComponentXml(temp + L"compoment.xml"));
    ASSERT_TRUE(pipeline->GetNeedInstallComponentItems());
    ASSERT_TRUE(pipeline->DownloadComponent());  // the package is reused: no request

    bool installed = true;
    const auto [reports, lines] = StepsAndLines([&] { installed = pipeline->InstallComponent(); });

    EXPECT_FALSE(installed);
    EXPECT_EQ(pipeline->errorCode(), 17);
    EXPECT_EQ(keys.asked, c.asked);
    EXPECT_EQ(reports, c.reports);
    std::vector<std::string> stage;
    for (const auto& line : lines)
      if (line.function == "CMainWnd::InstallComponent") stage.push_back(line.level + " " + line.text);
    EXPECT_EQ(stage, c.log);
    // Nothing recorded as installed, nothing run, nothing removed.
    for (const auto& [id, info] : pipeline->localInfos()) {
      EXPECT_FALSE(info.installed) << id;
      EXPECT_TRUE(info.installPath.empty()) << id;
    }
    // The failure leaves the files as they were: no install folder, the earlier Setup folder still
    // in place and the package bytes unchanged.
    EXPECT_FALSE(testfiles::Exists(config.installPath));
    EXPECT_TRUE(testfiles::Exists(download + L"Setup\\Unfurl.exe"));
    std::ifstream in(std::filesystem::path(download + L"UI_setup.exe"), std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), package);
  }
}

}  // namespace

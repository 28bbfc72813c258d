/*
 * Pins the byte layout of report and environment records. The helpers build expected bytes by
 * hand, numbers most significant byte first and strings as a 16-bit length that counts the
 * terminator, then the bytes and a zero. RecordBuffer's tests cover number order, string framing
 * and its capacity rule; the ReportRecordFromEvent tests map JSON event keys to fields; the
 * EnvironmentRecord tests cover field order, PackIeVersion and the fields read from the running
 * system.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "KXReportMgr/EnvironmentRecord.h"
#include "KXReportMgr/RecordBuffer.h"
#include "KXReportMgr/ReportRecord.h"

namespace KXReportMgr {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}
// Most significant byte first: U32(0x01020304) gives 01 02 03 04.
Bytes U32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes U16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes U64(uint64_t v) { return Concat({U32(uint32_t(v >> 32)), U32(uint32_t(v))}); }
Bytes Str(const std::string& s) {
  // The length counts the trailing zero: Str("ab") gives 00 03 61 62 00.
  Bytes out = U16(uint16_t(s.size() + 1));
  out.insert(out.end(), s.begin(), s.end());
  out.push_back(0);
  return out;
}

TEST(RecordBuffer, StringsCarryLengthPlusOneAndATerminator) {
  struct Case {
    std::string text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"abc", {0x00, 0x04, 0x61, 0x62, 0x63, 0x00}},
      {"", {0x00, 0x01, 0x00}},
      {std::string("ab\0cd", 5), {0x00, 0x03, 0x61, 0x62, 0x00}},  // up to the first zero byte
  };
  for (const Case& c : cases) {
    RecordBuffer buffer;
    buffer.PutString(c.text);
    EXPECT_EQ(buffer.Bytes(), c.bytes) << c.text.size();
  }
}

TEST(RecordBuffer, NumbersAreBigEndian) {
  RecordBuffer buffer;
  buffer.PutU16(0x0102);
  buffer.PutU32(0x03040506);
  buffer.PutU64(0x0708090A0B0C0D0Eull);
  EXPECT_EQ(buffer.Bytes(), (Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
}

TEST(RecordBuffer, ValuesThatLeaveNoByteToSpareAreSkippedAndLaterOnesStillTried) {
  // Capacity 8, and a value goes in only if at least one byte stays free after it: 4+4 would reach
  // 8, "ab" needs 5 (4+5=9), U16 gives 6, another U16 would reach 8.
  RecordBuffer buffer(8);
  buffer.PutU32(1);        // 4 of 8
  buffer.PutU32(2);        // would fill the buffer: skipped
  buffer.PutString("ab");  // 5 bytes: skipped
  buffer.PutU16(3);        // 6 of 8
  buffer.PutU16(4);        // would fill: skipped
  EXPECT_EQ(buffer.Bytes(), (Bytes{0, 0, 0, 1, 0, 3}));
}

TEST(ReportRecord, EncodesFieldsInOrder) {
  ReportRecord record;
  record.type = 2;
  record.step = 100;
  record.result_info = "ok";
  record.ireserve[1] = 201;
  record.ireserve[6] = 18446744073709551615ull;
  record.ireserve[9] = 7;
  record.strreserve[0] = "src";
  // Expected order: type, four zero 32-bit fields, step, one more zero 32-bit field, two strings,
  // the ten 64-bit ireserve values, then the ten strreserve strings.
  Bytes expected = Concat({U32(2), U32(0), U32(0), U32(0), U32(100), U32(0), Str("ok"), Str("")});
  for (int i = 0; i < 10; ++i) expected = Concat({expected, U64(record.ireserve[i])});
  expected = Concat({expected, Str("src")});
  for (int i = 1; i < 10; ++i) expected = Concat({expected, Str("")});
  Bytes encoded = EncodeReportRecord(record);
  EXPECT_EQ(encoded, expected);
  EXPECT_EQ((Bytes{encoded.begin(), encoded.begin() + 4}), (Bytes{0, 0, 0, 2}));
}

TEST(ReportRecord, ClickEventBecomesTypeTwoWithSourceAndBuildId) {
  nlohmann::json click = {{"step", 101}, {"ireserve0", 6u}};
  // The build id 0x123456789 lands in ireserve[9] as 0x23456789, so only its low 32 bits are kept;
  // the source text goes to strreserve[0].
  ReportRecord record = ReportRecordFromEvent(click, "channel-7", 0x123456789ull);
  ReportRecord expected;
  expected.type = 2;
  expected.step = 101;
  expected.ireserve[0] = 6;
  expected.ireserve[9] = 0x23456789;
  expected.strreserve[0] = "channel-7";
  EXPECT_EQ(EncodeReportRecord(record), EncodeReportRecord(expected));
}

TEST(ReportRecord, EventValuesConvertByFieldKind) {
  // A "type" of 5 still comes out as 2; true becomes 1, and whole doubles such as 3.0 and 404.0
  // become integers.
  nlohmann::json event = {{"type", 5},          {"result", true},     {"error", 3.0},
                          {"step", 100},        {"ireserve1", 201u},  {"ireserve5", 18446744073709551615ull},
                          {"ireserve7", 404.0}, {"error_info", "x"},  {"strreserve3", "three"},
                          {"unknown", "kept out"}};
  ReportRecord record = ReportRecordFromEvent(event, "", 0);
  EXPECT_EQ(record.type, 2u);  // always 2
  EXPECT_EQ(record.result, 1u);
  EXPECT_EQ(record.error, 3u);
  EXPECT_EQ(record.step, 100u);
  EXPECT_EQ(record.ireserve[1], 201u);
  EXPECT_EQ(record.ireserve[5], 18446744073709551615ull);
  EXPECT_EQ(record.ireserve[7], 404u);
  EXPECT_EQ(record.error_info, "x");
  EXPECT_EQ(record.strreserve[3], "three");
}

TEST(ReportRecord, ValueOfAnotherTypeIsTheJsonLibrarysTypeError) {
  // A boolean where a number belongs, a string where a number belongs and a number where a string
  // belongs each throw the JSON library's type_error.
  const nlohmann::json wrong[] = {{{"ireserve1", true}}, {{"step", "100"}}, {{"strreserve1", 5}}};
  for (const nlohmann::json& event : wrong) {
    EXPECT_THROW(ReportRecordFromEvent(event, "", 0), nlohmann::json::type_error) << event.dump();
  }
}

TEST(EnvironmentRecord, EncodesFieldsInOrder) {
  EnvironmentRecord record;
  record.guid = "00112233445566778899aabbccddeeff";
  record.buildId = 1001;
  record.supplyId = 70001;
  record.osMajor = 10;
  record.osMinor = 0;
  record.osBuild = 19043;
  record.osBuildHigh = 0xF000;
  record.processorArchitecture = 9;
  record.systemLanguage = 0x0804;
  record.ieVersion = PackIeVersion(L"11.0.19041.1");
  // Expected layout: guid string, 64-bit build id, 32-bit supply id, a zero 64-bit value, six
  // 16-bit fields, the packed version, two zero 64-bit values and an empty string.
  Bytes expected = Concat({Str(record.guid), U64(1001), U32(70001), U64(0), U16(10), U16(0), U16(19043), U16(0xF000),
                           U16(9), U16(0x0804), U64(record.ieVersion), U64(0), U64(0), Str("")});
  EXPECT_EQ(EncodeEnvironmentRecord(record), expected);
}

TEST(EnvironmentRecord, IeVersionPacksFourNumbersOfSixteenBits) {
  EXPECT_EQ(PackIeVersion(L"11.0.19041.1"), (11ull << 48) | (0ull << 32) | (19041ull << 16) | 1);
  EXPECT_EQ(PackIeVersion(L"9.10.11.12"), (9ull << 48) | (10ull << 32) | (11ull << 16) | 12);
  // Each part keeps only 16 bits, so 65537 becomes 1; fewer than four parts, or an empty string,
  // give 0.
  EXPECT_EQ(PackIeVersion(L"65537.1.1.1"), (1ull << 48) | (1ull << 32) | (1ull << 16) | 1);
  EXPECT_EQ(PackIeVersion(L"11.0.19041"), 0u);
  EXPECT_EQ(PackIeVersion(L""), 0u);
}

TEST(EnvironmentRecord, SystemFieldsComeFromTheRunningSystem) {
  EnvironmentRecord record;
  FillSystemFields(record);
  EXPECT_GT(record.osMajor, 0);
  EXPECT_EQ(record.systemLanguage, ::GetSystemDefaultLangID());
  SYSTEM_INFO info;
  ::GetNativeSystemInfo(&info);
  EXPECT_EQ(record.processorArchitecture, info.wProcessorArchitecture);
}

}  // namespace
}  // namespace KXReportMgr

/*
 * Checks minilib's hex and ASCII-case helpers: bytes to lower-case hex and back, case-insensitive
 * comparison of narrow and wide text, and case-insensitive search from a start position.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "minilib/HexText.h"

namespace minilib {
namespace {

TEST(HexText, BytesBecomeLowerCaseDigitsAndBack) {
  uint8_t bytes[16];
  // i * 17 gives 0x00, 0x11, up to 0xff, so every hex digit appears in both places.
  for (int i = 0; i < 16; ++i) bytes[i] = static_cast<uint8_t>(i * 17);
  EXPECT_EQ(ToLowerHex(bytes, sizeof(bytes)), "00112233445566778899aabbccddeeff");

  uint8_t parsed[16] = {};
  // Upper-case digits parse as well, even though ToLowerHex writes only lower case.
  ASSERT_TRUE(ParseHexBytes("00112233445566778899AABBCCDDEEFF", parsed, sizeof(parsed)));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(parsed[i], bytes[i]);
}

TEST(HexText, ParsingRefusesWrongLengthsAndNonHexDigits) {
  uint8_t out[2] = {};
  // Exactly two digits per output byte are needed, so 4 for these 2 bytes: 3 and 6 digits fail,
  // and g is not a hex digit.
  EXPECT_FALSE(ParseHexBytes("abc", out, sizeof(out)));
  EXPECT_FALSE(ParseHexBytes("abcdef", out, sizeof(out)));
  EXPECT_FALSE(ParseHexBytes("abcg", out, sizeof(out)));
}

TEST(HexText, ComparisonIgnoresOnlyAsciiCase) {
  EXPECT_TRUE(EqualsIgnoringAsciiCase("9E107D9D372BB6826BD81D3542A419D6", "9ed8c4b7f0fce179af2af2a292eaa124"));
  EXPECT_TRUE(EqualsIgnoringAsciiCase(L"ZH_cn", L"zh_CN"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("abc", "abcd"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase(L"zh_CN", L"zh-CN"));
  EXPECT_FALSE(EqualsIgnoringAsciiCase("[", "{"));  // not letters: no case folding
}

TEST(HexText, SearchIgnoresAsciiCase) {
  // CHARSET= begins at index 25, after the 25 characters of "Content-Type: text/html; ".
  EXPECT_EQ(FindIgnoringAsciiCase(L"Content-Type: text/html; CHARSET=utf-8", L"charset="), 25u);
  // The search starts at index 2, passing the X at 1, and finds the x at 3.
  EXPECT_EQ(FindIgnoringAsciiCase(L"aXbxc", L"x", 2), 3u);
  EXPECT_EQ(FindIgnoringAsciiCase(L"abc", L"abc", 0), 0u);
  // An empty needle is found at the start position, even when that is the end of the text. A start
  // past the end, such as 4 in abc, finds nothing.
  EXPECT_EQ(FindIgnoringAsciiCase(L"abc", L"", 3), 3u);
  EXPECT_EQ(FindIgnoringAsciiCase(L"ab", L"abc"), std::wstring_view::npos);
  EXPECT_EQ(FindIgnoringAsciiCase(L"abc", L"a", 4), std::wstring_view::npos);
}

}  // namespace
}  // namespace minilib

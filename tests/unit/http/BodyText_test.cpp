/*
 * Checks http::DecodeBodyText. A charset beginning with "utf-8", in any case, decodes the bytes as
 * UTF-8. Any other charset, the empty one included, goes through the ANSI code page. The text ends
 * at the first NUL byte.
 */
#include "http/BodyText.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

std::wstring Decode(const std::string& bytes, const wchar_t* charset) {
  // The size passed is the string's own, so an embedded NUL reaches the decoder.
  return http::DecodeBodyText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), charset);
}

TEST(DecodeBodyText, Utf8ByNamePrefixInAnyCase) {
  EXPECT_EQ(Decode("caf\xC3\xA9", L"UTF-8"), L"caf\u00e9");
  EXPECT_EQ(Decode("caf\xC3\xA9", L"utf-8x"), L"caf\u00e9");
}

TEST(DecodeBodyText, OtherCharsetsUseTheAnsiCodePage) {
  const std::string bytes = "caf\xE9";
  EXPECT_EQ(Decode(bytes, L"gbk"), Decode(bytes, L""));
  wchar_t ansi[8] = {};
  // The expected text comes from the host's ANSI code page itself, so the test holds whatever that
  // page is.
  ASSERT_GT(::MultiByteToWideChar(CP_ACP, MB_PRECOMPOSED, bytes.data(), 4, ansi, 8), 0);
  EXPECT_EQ(Decode(bytes, L"gbk"), std::wstring(ansi));
  EXPECT_NE(Decode("caf\xC3\xA9", L"gbk"), L"caf\u00e9");  // not read as UTF-8
  EXPECT_EQ(Decode("plain", L"iso-8859-1"), L"plain");
}

TEST(DecodeBodyText, EndsAtTheFirstNul) {
  EXPECT_EQ(Decode(std::string("ab\0cd", 5), L"utf-8"), L"ab");
  EXPECT_EQ(Decode("", L"utf-8"), L"");
}

}  // namespace

/*
 * Checks the helpers that read values out of a raw header block. FindCharset and FindContentLength
 * search the block for their key. ParseStatusCode reads a leading number. ParseContentRange
 * accepts only a complete "bytes first-last/total" range whose numbers fit and agree.
 */
#include "http/ResponseHeaders.h"

#include <gtest/gtest.h>

namespace {

struct CharsetCase {
  const wchar_t* headers;
  const wchar_t* charset;
};

class FindCharsetTest : public testing::TestWithParam<CharsetCase> {};

TEST_P(FindCharsetTest, TakesTheFirstNameAfterTheKey) {
  EXPECT_EQ(http::FindCharset(GetParam().headers), GetParam().charset);
}

// A quoted value gives an empty charset. An empty value after the key gives way to the next
// "charset=" anywhere in the block, even in another header, as the big5 row shows.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindCharsetTest,
    testing::Values(CharsetCase{L"HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=UTF-8\r\n\r\n", L"UTF-8"},
                    CharsetCase{L"Content-Type: text/plain; CHARSET=gb_2312-80;x\r\n", L"gb_2312-80"},
                    CharsetCase{L"Content-Type: text/plain; charset=\"utf-8\"\r\n", L""},
                    CharsetCase{L"Content-Type: text/plain; charset=\r\nX-A: charset=big5\r\n", L"big5"},
                    CharsetCase{L"Content-Type: text/plain\r\n", L""}));

struct LengthCase {
  const wchar_t* headers;
  bool found;
  uint64_t length;
};

class FindContentLengthTest : public testing::TestWithParam<LengthCase> {};

TEST_P(FindContentLengthTest, ReadsTheNumber) {
  // The result is checked only when a length is found, so what the variable holds after a miss is
  // left untested.
  uint64_t length = 7;
  EXPECT_EQ(http::FindContentLength(GetParam().headers, length), GetParam().found);
  if (GetParam().found) {
    EXPECT_EQ(length, GetParam().length);
  }
}

// Only "Content-Length: " with its space counts. A value that is not a number is passed over for a
// later header, and 5368709120 needs more than 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindContentLengthTest,
    testing::Values(LengthCase{L"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", true, 1000},
                    LengthCase{L"content-length: 5368709120\r\n", true, 5368709120ull},  // beyond 32 bits
                    LengthCase{L"Content-Length:1000\r\n", false, 0},
                    LengthCase{L"Content-Length: x\r\nContent-Length: 12\r\n", true, 12},
                    LengthCase{L"Transfer-Encoding: chunked\r\n", false, 0}));

// Leading spaces are skipped and digits are read up to the first other character. Text with no
// leading number gives 0.
TEST(ParseStatusCode, ReadsLikeStringToInt) {
  EXPECT_EQ(http::ParseStatusCode(L"200"), 200);
  EXPECT_EQ(http::ParseStatusCode(L"  404 Not Found"), 404);
  EXPECT_EQ(http::ParseStatusCode(L"abc"), 0);
  EXPECT_EQ(http::ParseStatusCode(L""), 0);
}

TEST(ParseContentRange, AcceptsOnlyAWholeRangeWithTotal) {
  http::ContentRange range;
  ASSERT_TRUE(http::ParseContentRange(L"bytes 100-299/300", range));
  EXPECT_EQ(range.first, 100u);
  EXPECT_EQ(range.last, 299u);
  EXPECT_EQ(range.total, 300u);
  // Offsets past 2 GiB and 4 GiB, and the largest the format can say.
  ASSERT_TRUE(http::ParseContentRange(L"bytes 2147483648-4294967296/4294967297", range));
  EXPECT_EQ(range.first, 2147483648ull);
  EXPECT_EQ(range.last, 4294967296ull);
  EXPECT_EQ(range.total, 4294967297ull);
  // Here the total is 18446744073709551614 and the last byte is one below it.
  ASSERT_TRUE(http::ParseContentRange(L"bytes 0-18446744073709551613/18446744073709551614", range));
  EXPECT_EQ(range.last, 18446744073709551613ull);
  // Rejected rows: a total of 18446744073709551616, which overflows 64 bits; an unknown total; an
  // unsatisfied range; first after last; last not below total; another unit; and empty text.
  for (const wchar_t* bad : {L"bytes 0-18446744073709551615/18446744073709551616", L"bytes 100-299/*", L"bytes */300", L"bytes 300-100/400", L"bytes 0-300/300",
                             L"items 0-1/2", L""}) {
    EXPECT_FALSE(http::ParseContentRange(bad, range)) << bad;
  }
}

}  // namespace

#include "minilib/Md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>


namespace {

TEST(Md5, Rfc1321Vectors) {
  const std::pair<std::string, std::wstring> vectors[] = {
      {"", L"d41d8cd98f00b204e9800998ecf8427e"},
      {"a", L"0cc175b9c0f1b6a831c399e269772661"},
      {"abc", L"900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", L"f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", L"c3fcd3d76192e4007dfb496cca67e13b"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       L"57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [input, digest] : vectors) {
    EXPECT_EQ(minilib::GetDataHexMd5(input.data(), input.size()), digest);
    EXPECT_EQ(minilib::GetNarrowDataHexMd5(input.data(), input.size()), std::string(digest.begin(), digest.end()));
  }
  const char withZero[] = {'a', '\0', 'b'};
  EXPECT_NE(minilib::GetDataHexMd5(withZero, 3), minilib::GetDataHexMd5("a", 1));
}

TEST(Md5, LengthsAroundTheBlockAndPaddingBoundaries) {
  // Digests of n times "a" (Python's hashlib): the length field fits after the 1 bit in the same
  // block up to 55 bytes, and needs a block of its own from 56.
  const std::pair<size_t, std::wstring> cases[] = {
      {55, L"ef1772b6dff9a122358552954ad0df65"},  {56, L"3b0c8ac703f828b04c6c197006d17218"},
      {57, L"652b906d60af96844ebd21b674f35e93"},  {63, L"b06521f39153d618550606be297466d5"},
      {64, L"014842d480b571495a4a0363793f7367"},  {65, L"c743a45e0d2e6a95cb859adae0248435"},
      {119, L"8a7bd0732ed6a28ce75f6dabc90e1613"}, {120, L"5f61c0ccad4cac44c75ff505e1f1e537"},
      {128, L"e510683b3f5ffe4093d021808bc6ff70"},
  };
  for (const auto& [length, digest] : cases) {
    const std::string input(length, 'a');
    EXPECT_EQ(minilib::GetDataHexMd5(input.data(), input.size()), digest) << length;
  }
}

TEST(Md5, ADigestTakenEndsTheHash) {
  minilib::Md5 md5;
  EXPECT_TRUE(md5.Update("abc", 3));
  EXPECT_EQ(md5.HexDigest(), L"900150983cd24fb0d6963f7d28e17f72");
  EXPECT_FALSE(md5.Update("d", 1));
  EXPECT_EQ(md5.HexDigest(), L"900150983cd24fb0d6963f7d28e17f72");
}

TEST(Md5, IncrementalEqualsWhole) {
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  // Pieces that end inside a block as well as on its boundary.
  for (size_t piece : {size_t{1}, size_t{63}, size_t{1000}, size_t{4096}}) {
    minilib::Md5 md5;
    for (size_t i = 0; i < data.size(); i += piece) md5.Update(data.data() + i, std::min(piece, data.size() - i));
    EXPECT_EQ(md5.HexDigest(), minilib::GetDataHexMd5(data.data(), data.size())) << piece;
  }
}

}  // namespace

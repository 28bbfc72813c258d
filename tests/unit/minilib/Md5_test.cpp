/*
 * Checks minilib's MD5 in three forms. The wide and narrow one-call hex digests are checked
 * against known vectors, and the incremental Md5 object against the one-call result.
 */
#include "minilib/Md5.h"

#include <gtest/gtest.h>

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
  // Data is hashed by its given length, so a zero byte inside it does not cut the input short.
  EXPECT_NE(minilib::GetDataHexMd5(withZero, 3), minilib::GetDataHexMd5("a", 1));
}

TEST(Md5, IncrementalEqualsWhole) {
  std::string data(300000, '\0');
  // i * 7 wraps as a char, giving varied bytes. 300000 is not a multiple of 4096, so the last
  // Update is short: 300000 = 73 * 4096 + 992.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  minilib::Md5 md5;
  for (size_t i = 0; i < data.size(); i += 4096) md5.Update(data.data() + i, std::min<size_t>(4096, data.size() - i));
  EXPECT_EQ(md5.HexDigest(), minilib::GetDataHexMd5(data.data(), data.size()));
}

}  // namespace

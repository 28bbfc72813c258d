/*
 * Checks the SHA-256 hex helpers against fixed input and digest pairs, and checks that a Sha256
 * object fed in chunks gives the same digest as hashing everything in one call. After its digest
 * is taken, the object takes no more data.
 */
#include "minilib/Sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

TEST(Sha256, StandardVectors) {
  const std::pair<std::string, std::wstring> vectors[] = {
      {"", L"e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", L"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       L"248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& [input, digest] : vectors) EXPECT_EQ(minilib::GetDataHexSha256(input.data(), input.size()), digest);
  // The length is passed explicitly, so the embedded '\0' and the 'b' after it are hashed too,
  // giving a digest different from that of "a".
  const char withZero[] = {'a', '\0', 'b'};
  EXPECT_NE(minilib::GetDataHexSha256(withZero, 3), minilib::GetDataHexSha256("a", 1));
}

TEST(Sha256, IncrementalEqualsWholeAndEndsWithItsDigest) {
  std::string data(300000, '\0');
  // i * 7 wraps when narrowed to char, so the bytes vary across the whole buffer.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
  minilib::Sha256 sha256;
  ASSERT_TRUE(sha256.ok());
  // 300000 is not a multiple of 4096: 73 full chunks and then a final chunk of 992 bytes.
  for (size_t i = 0; i < data.size(); i += 4096)
    ASSERT_TRUE(sha256.Update(data.data() + i, std::min<size_t>(4096, data.size() - i)));
  EXPECT_EQ(sha256.HexDigest(), minilib::GetDataHexSha256(data.data(), data.size()));
  // Once HexDigest has been read, Update fails and a second HexDigest is empty.
  EXPECT_FALSE(sha256.Update("a", 1));
  EXPECT_EQ(sha256.HexDigest(), L"");
}

}  // namespace

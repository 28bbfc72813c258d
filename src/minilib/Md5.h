// MD5 digests (RFC 1321), computed here: no provider library to load, which cost tens of
// milliseconds before the window's first paint.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace minilib {

// Incremental MD5; Update may be called any number of times before Digest. Once the digest is
// taken the object is done: a later Update is refused, a later Digest gives the same digest.
class Md5 {
 public:
  Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  bool Update(const void* data, size_t size);
  void Digest(std::array<uint8_t, 16>& digest);
  // 32 lower-case hex digits.
  std::wstring HexDigest();
  std::string NarrowHexDigest();

 private:
  void Block(const uint8_t* block);
  void Finish();

  std::array<uint32_t, 4> state_;
  std::array<uint8_t, 64> pending_{};
  size_t pendingSize_ = 0;
  uint64_t length_ = 0;  // bytes hashed so far
  bool finished_ = false;
};

// MD5 of `data` as 32 lower-case hex digits.
std::wstring GetDataHexMd5(const void* data, size_t size);
std::string GetNarrowDataHexMd5(const void* data, size_t size);  // for narrow documents and signatures

}  // namespace minilib

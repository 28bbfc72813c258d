// MD5 digests through the platform's crypto provider.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace minilib {

// Incremental MD5; Update may be called any number of times before HexDigest. Every digest comes
// from one provider context, acquired on first use and kept until the process ends: acquiring
// one loads the provider's library, and releasing the last unloads it again, which cost a few
// milliseconds per digest, several of them before the window's first paint.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  bool ok() const { return hash_ != 0; }
  bool Update(const void* data, size_t size);
  // The 16 digest bytes; false when the provider failed.
  bool Digest(std::array<uint8_t, 16>& digest);
  // 32 lower-case hex digits; empty when the provider failed.
  std::wstring HexDigest();
  std::string NarrowHexDigest();

 private:
  HCRYPTHASH hash_ = 0;
};

// MD5 of `data` as 32 lower-case hex digits; empty when the provider failed.
std::wstring GetDataHexMd5(const void* data, size_t size);
std::string GetNarrowDataHexMd5(const void* data, size_t size);  // for narrow documents and signatures

}  // namespace minilib

// MD5 digests through the platform's crypto provider.
#pragma once

#include <windows.h>
#include <wincrypt.h>

#include <cstddef>
#include <string>

namespace utils {

// Incremental MD5; Update may be called any number of times before HexDigest.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  bool ok() const { return hash_ != 0; }
  bool Update(const void* data, size_t size);
  // 32 lower-case hex digits; empty when the provider failed.
  std::wstring HexDigest();

 private:
  HCRYPTPROV provider_ = 0;
  HCRYPTHASH hash_ = 0;
};

}  // namespace utils

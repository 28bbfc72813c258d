// SHA-256 digests through the platform's CNG provider (the CryptoAPI provider that serves MD5 has
// no SHA-256).
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "minilib/UniqueOwner.h"

namespace minilib {

namespace detail {
inline void CloseBcryptProvider(BCRYPT_ALG_HANDLE provider) { ::BCryptCloseAlgorithmProvider(provider, 0); }
inline void DestroyBcryptHash(BCRYPT_HASH_HANDLE hash) { ::BCryptDestroyHash(hash); }
}  // namespace detail

// Incremental SHA-256, the same shape as Md5: Update any number of times, then one digest. Each
// digest holds its own provider and lets go of it after its hash object (a provider may not close
// under a hash that still uses it). Digests are taken of packages only, a few per run, so opening a
// provider each time costs nothing that shows.
class Sha256 {
 public:
  Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  bool ok() const { return static_cast<bool>(hash_); }
  bool Update(const void* data, size_t size);
  // The 32 digest bytes; false when the provider failed. Ends the digest: later calls fail.
  bool Digest(std::array<uint8_t, 32>& digest);
  // 64 lower-case hex digits; empty when the provider failed.
  std::wstring HexDigest();

 private:
  UniqueOwner<BCRYPT_ALG_HANDLE, &detail::CloseBcryptProvider> provider_;  // declared first: released last
  UniqueOwner<BCRYPT_HASH_HANDLE, &detail::DestroyBcryptHash> hash_;
  bool finished_ = false;
};

// SHA-256 of `data` as 64 lower-case hex digits; empty when the provider failed.
std::wstring GetDataHexSha256(const void* data, size_t size);

}  // namespace minilib

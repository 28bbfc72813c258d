/*
 * Wraps the platform's CNG hash calls for SHA-256. The constructor opens a provider and a hash
 * object, Update feeds bytes into it, Digest finishes it once, and HexDigest turns the 32 bytes
 * into text. When either open fails, hash_ stays empty, so every later call returns false or empty
 * text.
 */
#include "minilib/Sha256.h"

#include <algorithm>

#include "minilib/HexText.h"

namespace minilib {

Sha256::Sha256() {
  BCRYPT_ALG_HANDLE provider = nullptr;
  if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&provider, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) return;
  provider_.Reset(provider);
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The provider keeps the hash object itself when given no buffer for it.
  if (BCRYPT_SUCCESS(::BCryptCreateHash(provider, &hash, nullptr, 0, nullptr, 0, 0))) hash_.Reset(hash);
}

bool Sha256::Update(const void* data, size_t size) {
  if (!hash_ || finished_) return false;
  auto* p = static_cast<PUCHAR>(const_cast<void*>(data));
  while (size > 0) {
    // BCryptHashData takes a ULONG length, so a larger buffer goes in pieces of at most 2^30
    // bytes. For example, 3 GiB is fed as three 1 GiB pieces.
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    if (!BCRYPT_SUCCESS(::BCryptHashData(hash_.Get(), p, piece, 0))) return false;
    p += piece;
    size -= piece;
  }
  return true;
}

bool Sha256::Digest(std::array<uint8_t, 32>& digest) {
  if (!hash_ || finished_) return false;
  // Set before finishing, so a finish that fails still ends the digest. A CNG hash object takes no
  // more data after BCryptFinishHash.
  finished_ = true;
  return BCRYPT_SUCCESS(::BCryptFinishHash(hash_.Get(), digest.data(), static_cast<ULONG>(digest.size()), 0));
}

std::wstring Sha256::HexDigest() {
  std::array<uint8_t, 32> digest;
  if (!Digest(digest)) return {};
  const std::string text = ToLowerHex(digest.data(), digest.size());
  return std::wstring(text.begin(), text.end());
}

std::wstring GetDataHexSha256(const void* data, size_t size) {
  Sha256 sha256;
  sha256.Update(data, size);
  return sha256.HexDigest();
}

}  // namespace minilib

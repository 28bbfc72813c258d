/*
 * Computes MD5 through one CryptoAPI provider context that is shared by every Md5 object. Each
 * object owns one hash handle, and its data is passed in pieces. The digest is read as bytes and
 * turned into lower-case hex.
 */
#include "minilib/Md5.h"

#include <algorithm>

#include "minilib/HexText.h"

namespace minilib {

namespace {

// 0 when the provider is not available (tried once).
HCRYPTPROV Provider() {
  // A function-local static is initialised once, even across threads; a failed acquire is stored
  // as 0 and never tried again.
  static const HCRYPTPROV provider = [] {
    HCRYPTPROV acquired = 0;
    if (!::CryptAcquireContextW(&acquired, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
      acquired = 0;
    return acquired;
  }();
  return provider;
}

}  // namespace

Md5::Md5() {
  HCRYPTPROV provider = Provider();
  // A zero hash_ makes Update, Digest and both hex forms fail from then on.
  if (!provider || !::CryptCreateHash(provider, CALG_MD5, 0, 0, &hash_)) hash_ = 0;
}

Md5::~Md5() {
  if (hash_) ::CryptDestroyHash(hash_);
}

bool Md5::Update(const void* data, size_t size) {
  if (!hash_) return false;
  const BYTE* p = static_cast<const BYTE*>(data);
  while (size > 0) {
    // CryptHashData takes a DWORD length, so data goes in pieces of at most 2^30 bytes: 3 GiB
    // takes three calls.
    DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    if (!::CryptHashData(hash_, p, piece, 0)) return false;
    p += piece;
    size -= piece;
  }
  return true;
}

bool Md5::Digest(std::array<uint8_t, 16>& digest) {
  DWORD size = static_cast<DWORD>(digest.size());
  // A short answer counts as failure, so a true result always means 16 filled bytes.
  return hash_ && ::CryptGetHashParam(hash_, HP_HASHVAL, digest.data(), &size, 0) && size == digest.size();
}

std::string Md5::NarrowHexDigest() {
  std::array<uint8_t, 16> digest;
  if (!Digest(digest)) return {};
  return ToLowerHex(digest.data(), digest.size());
}

std::wstring Md5::HexDigest() {
  const std::string text = NarrowHexDigest();
  // The hex digits are ASCII, so widening each char gives the same text.
  return std::wstring(text.begin(), text.end());
}

std::wstring GetDataHexMd5(const void* data, size_t size) {
  Md5 md5;
  md5.Update(data, size);
  return md5.HexDigest();
}

std::string GetNarrowDataHexMd5(const void* data, size_t size) {
  Md5 md5;
  md5.Update(data, size);
  return md5.NarrowHexDigest();
}

}  // namespace minilib

// Adds a CA certificate (PEM or DER file) to the machine's trusted roots of the current prefix:
//   qvx_trust_ca <certificate file>
// Prints "trusted" on success; exit code 1 with the error otherwise.
#include <windows.h>
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "minilib/ScopedHandle.h"

// Exit codes: 2 only for a wrong argument count, 1 for every read, decode, open or add failure,
// and 0 only after the certificate is in the store.
int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fwprintf(stderr, L"usage: qvx_trust_ca <certificate file>\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  // Reads the whole file as raw bytes. A missing or unreadable file leaves the string empty, which
  // the next check reports as unreadable.
  std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (data.empty()) {
    std::fwprintf(stderr, L"cannot read %ls\n", argv[1]);
    return 1;
  }
  std::vector<BYTE> der;
  // A "-----BEGIN" marker anywhere in the file selects PEM decoding. Without one, the bytes are
  // passed on unchanged as DER.
  if (data.find("-----BEGIN") != std::string::npos) {
    DWORD size = 0;
    // With a null output buffer this call only reports the decoded length in size, so der can be
    // sized before the real decode.
    if (!::CryptStringToBinaryA(data.c_str(), static_cast<DWORD>(data.size()), CRYPT_STRING_BASE64HEADER,
                                nullptr, &size, nullptr, nullptr)) {
      std::fwprintf(stderr, L"not a PEM certificate, error code: %lu\n", ::GetLastError());
      return 1;
    }
    der.resize(size);
    ::CryptStringToBinaryA(data.c_str(), static_cast<DWORD>(data.size()), CRYPT_STRING_BASE64HEADER,
                           der.data(), &size, nullptr, nullptr);
    // Trims der to the length the second decode writes back into size.
    der.resize(size);
  } else {
    der.assign(data.begin(), data.end());
  }
  // Opens the local machine's Root system store. ScopedHandle closes it through the lambda on
  // every return below.
  minilib::ScopedHandle store(
      ::CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"),
      [](HANDLE h) { ::CertCloseStore(h, 0); });
  if (!store) {
    std::fwprintf(stderr, L"cannot open the Root store, error code: %lu\n", ::GetLastError());
    return 1;
  }
  // CERT_STORE_ADD_REPLACE_EXISTING replaces a certificate that is already present instead of
  // failing, so running the tool twice still succeeds.
  BOOL added = ::CertAddEncodedCertificateToStore(store.Get(), X509_ASN_ENCODING, der.data(),
                                                  static_cast<DWORD>(der.size()),
                                                  CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (!added) {
    std::fwprintf(stderr, L"cannot add the certificate, error code: %lu\n", ::GetLastError());
    return 1;
  }
  std::wprintf(L"trusted\n");
  return 0;
}

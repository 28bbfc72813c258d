/*
 * Sorts a WinHTTP error into those meaning the secure connection was refused, by the server's
 * certificate or the handshake, and everything else.
 */
#include "http/SecureErrors.h"

#include <windows.h>
#include <winhttp.h>

namespace http {

bool IsSecureChannelError(uint32_t error) {
  switch (error) {
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_SECURE_FAILURE:
      // Only these nine codes count; any other value, 0 included, gives false.
      return true;
    default:
      return false;
  }
}

}  // namespace http

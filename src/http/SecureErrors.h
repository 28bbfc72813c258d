// Errors that mean the secure connection itself was refused: the server's certificate (unknown
// authority, expired, wrong name, revoked) or the TLS handshake.
#pragma once

#include <cstdint>

namespace http {

bool IsSecureChannelError(uint32_t error);

}  // namespace http

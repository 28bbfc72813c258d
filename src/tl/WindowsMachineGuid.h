// The identifier Windows gives the installation ("MachineGuid" of the cryptography key).
#pragma once

#include <cstdint>

namespace tl {

// The 16 bytes in the order of the text's hex digits; false when the value is missing or malformed.
bool WindowsMachineGuid(uint8_t guid[16]);

}  // namespace tl

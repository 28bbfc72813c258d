// Decoding of ATA identify data and storage device descriptors into a disk identity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KXMacID/MachineId.h"

namespace KXMacID {

inline constexpr size_t kIdentifyDataSize = 512;

// Serial words 10-19, firmware 23-26, model 27-46, each word's bytes swapped into reading order,
// trailing blanks removed. Nothing when fewer than 512 bytes are given.
std::optional<DiskIdentity> DecodeIdentifyData(const uint8_t* data, size_t size);

// The serial text of a device descriptor: hex digit pairs decoded when the whole text is such
// pairs of printable characters (blanks count as 0), else printable text (empty on a non-printable
// character); then adjacent characters swapped and outer blanks removed.
std::string DecodeDescriptorSerial(std::string_view raw);

// Product id, revision and serial of a STORAGE_DEVICE_DESCRIPTOR buffer. Nothing when the buffer
// is malformed or the serial neither begins with a letter or digit nor has one at position 19.
std::optional<DiskIdentity> DecodeStorageDescriptor(const uint8_t* data, size_t size);

}  // namespace KXMacID

// Value types shared by the machine identity pieces.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace KXMacID {

using MachineId = std::array<uint8_t, 16>;
using AdapterAddress = std::array<uint8_t, 6>;

// The adapter address used when no adapter and no NetBIOS adapter gives one.
inline constexpr AdapterAddress kDefaultAdapterAddress = {0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f};

struct DiskIdentity {
  std::string serial;
  std::string model;
  std::string firmware;
};

// Lower-case hex of `size` bytes, two digits per byte.
std::string ToLowerHex(const uint8_t* data, size_t size);
inline std::string ToLowerHex(const MachineId& id) { return ToLowerHex(id.data(), id.size()); }
// Reads exactly 2 * out.size() hex digits (either case); false otherwise.
bool ParseHexBytes(const std::string& text, uint8_t* out, size_t size);

}  // namespace KXMacID

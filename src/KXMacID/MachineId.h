// Value types shared by the machine identity pieces.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "minilib/HexText.h"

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

using minilib::ParseHexBytes;
using minilib::ToLowerHex;
inline std::string ToLowerHex(const MachineId& id) { return ToLowerHex(id.data(), id.size()); }

}  // namespace KXMacID

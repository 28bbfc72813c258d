// The network adapter address that enters the machine identifier.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "KXMacID/MachineId.h"

namespace KXMacID {

struct AdapterEntry {
  std::string name;  // the adapter's registry name ("{GUID}")
  uint32_t type = 0;
  AdapterAddress address{};
};

// 0 wired PCI, 1 wireless, 2 other wired, 3 anything else (from the adapter's "Connection" key).
int AdapterClass(std::optional<uint32_t> mediaSubType, const std::optional<std::string>& pnpInstanceId);

// Walks `adapters` in order: until a non-zero address is taken every adapter is taken; then an
// Ethernet (6) or PPP (23) adapter of a lower class replaces it. Nothing when no address is non-zero.
std::optional<AdapterAddress> ChooseAdapterAddress(const std::vector<AdapterEntry>& adapters,
                                                   const std::function<int(const AdapterEntry&)>& classOf);

bool IsZeroAddress(const AdapterAddress& address);

class CMacFetcher {
 public:
  virtual ~CMacFetcher() = default;

  // Adapter list first, NetBIOS next, else 1a-2b-3c-4d-5e-6f.
  AdapterAddress Address();

  std::optional<AdapterAddress> FromAdapterList();
  std::optional<AdapterAddress> FromNetBios();
  static int ClassFromRegistry(const std::string& adapterName);
};

}  // namespace KXMacID

// Rules of the profile file "GlobalMgr.db" shared with the maker's other desktop software.
#pragma once

#include <optional>
#include <string>

#include "KXMacID/MachineId.h"

namespace KXMacID {

// The hashes of the current hardware: MD5 hex, empty when the input is unavailable.
struct HardwareHashes {
  std::string macHex;
  std::string diskHex;
  std::string cpuHex;
};

struct StoredProfile {
  std::string config1, config2, config3, config4;
  int config5 = 0;
};

struct ProfileVerdict {
  bool accepted = false;
  MachineId id{};               // the stored identifier when accepted
  bool includeProcessor = false;  // when rejected: the new identifier includes the processor brand
};

ProfileVerdict JudgeProfile(const StoredProfile& stored, const HardwareHashes& current);

// The digest input of a new identifier: address hex, then serial + model + firmware when known,
// then the processor brand when asked for.
std::string IdentifierInput(const AdapterAddress& address, const std::optional<DiskIdentity>& disk,
                            const std::string& processorBrand, bool includeProcessor);

// The file content (ANSI, CR LF lines).
std::string ProfileText(const MachineId& id, const HardwareHashes& hashes);

}  // namespace KXMacID

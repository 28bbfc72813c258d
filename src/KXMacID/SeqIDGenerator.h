// The machine identifier: hardware hashes, the shared profile file and the shared block.
#pragma once

#include <optional>
#include <string>

#include "KXMacID/MachineId.h"

namespace KXMacID {

// What the hardware gave.
struct HardwareInputs {
  AdapterAddress address = kDefaultAdapterAddress;  // always available
  std::optional<DiskIdentity> disk;
  std::string processorBrand;  // empty when unavailable
};

class CSeqIDGenerator {
 public:
  virtual ~CSeqIDGenerator() = default;

  // The 16 identifier bytes, through the shared block. Always succeeds.
  bool Identifier(MachineId& id);

  // One computation from the hardware and the profile file (no shared block).
  static MachineId ComputeIdentifier();
  // The computation for given inputs and profile file path ("" when there is no profile file).
  static MachineId ComputeIdentifier(const HardwareInputs& inputs, const std::wstring& profilePath);
  static HardwareInputs ReadHardware();
  // "<application data>\Norvane\Skyrelay\GlobalMgr.db"; the folders are created. Empty on failure.
  static std::wstring ProfilePath();
};

}  // namespace KXMacID

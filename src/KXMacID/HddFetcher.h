// Disk identity (serial number, model, firmware revision) of the first disk that answers.
#pragma once

#include <optional>

#include "KXMacID/MachineId.h"

namespace KXMacID {

class CHddFetcher {
 public:
  virtual ~CHddFetcher() = default;

  // Tries the four methods in order; nothing when no disk answers.
  std::optional<DiskIdentity> Fetch();

  std::optional<DiskIdentity> FromSmartAdmin();
  std::optional<DiskIdentity> FromScsiMiniport();
  std::optional<DiskIdentity> FromStorageQuery();
  std::optional<DiskIdentity> FromSmart();
};

}  // namespace KXMacID

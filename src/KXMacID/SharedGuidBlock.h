// The identifier block shared by every running instance of this program file.
#pragma once

#include <windows.h>

#include <functional>

#include "KXMacID/MachineId.h"

namespace KXMacID {

struct SharedGuidBlock {
  enum : LONG { kNotComputed = 0, kReady = 1, kTakingOver = 254, kComputing = 255 };
  uint8_t id[16];
  volatile LONG state;
};
static_assert(sizeof(SharedGuidBlock) == 20);

// The block in this executable's shared section.
SharedGuidBlock& ProcessSharedGuidBlock();

enum class GuidSource { Computed, Waited, TookOver };

// How long a caller waits for another instance's computation before computing the identifier
// itself (an instance that died mid-computation must not hang every later start).
inline constexpr DWORD kSharedGuidWaitLimitMs = 10000;

// The first caller computes the identifier with `compute` and publishes it in `block`; the others
// wait for it and copy it. A waiter that runs out of time computes it itself.
GuidSource ObtainSharedGuid(SharedGuidBlock& block, MachineId& id,
                            const std::function<MachineId()>& compute,
                            DWORD waitLimitMs = kSharedGuidWaitLimitMs);

}  // namespace KXMacID

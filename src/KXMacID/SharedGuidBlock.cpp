#include "KXMacID/SharedGuidBlock.h"

#include <cstring>

namespace KXMacID {

namespace {

// One block per program file: the section is marked shared, so every process running this
// executable maps the same page.
__attribute__((section(".KXGuid"), shared)) SharedGuidBlock g_sharedGuidBlock = {{0}, 0};

void Publish(SharedGuidBlock& block, const MachineId& id) {
  std::memcpy(block.id, id.data(), id.size());
  ::InterlockedExchange(&block.state, SharedGuidBlock::kReady);
}

}  // namespace

SharedGuidBlock& ProcessSharedGuidBlock() { return g_sharedGuidBlock; }

GuidSource ObtainSharedGuid(SharedGuidBlock& block, MachineId& id,
                            const std::function<MachineId()>& compute, DWORD waitLimitMs) {
  if (::InterlockedCompareExchange(&block.state, SharedGuidBlock::kComputing,
                                   SharedGuidBlock::kNotComputed) == SharedGuidBlock::kNotComputed) {
    MachineId computed{};
    // The block must leave the computing state whatever happens, or every later start waits.
    try {
      computed = compute();
    } catch (...) {
      Publish(block, computed);
      throw;
    }
    Publish(block, computed);
    id = computed;
    return GuidSource::Computed;
  }

  const ULONGLONG deadline = ::GetTickCount64() + waitLimitMs;
  while (::InterlockedCompareExchange(&block.state, 0, 0) != SharedGuidBlock::kReady) {
    if (::GetTickCount64() >= deadline) {
      // The computing instance is gone or stuck: compute it here, and publish it when no other
      // waiter has taken over, so later starts need not wait again.
      id = compute();
      if (::InterlockedCompareExchange(&block.state, SharedGuidBlock::kTakingOver,
                                       SharedGuidBlock::kComputing) == SharedGuidBlock::kComputing) {
        Publish(block, id);
      }
      return GuidSource::TookOver;
    }
    if (!::SwitchToThread()) ::Sleep(1);
  }
  std::memcpy(id.data(), block.id, id.size());
  return GuidSource::Waited;
}

}  // namespace KXMacID

/*
 * Tests ObtainSharedGuid, which fills an identifier from a SharedGuidBlock whose state moves to
 * kReady once its 16 id bytes are published. Counting counts the compute calls, so each test can
 * tell who computed: the first caller computes and publishes, later callers copy (Waited), a
 * caller finding kComputing waits, and one that waits past the limit takes over. A compute that
 * throws must still leave the block kReady.
 */
#include "KXMacID/SharedGuidBlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>

namespace {

using namespace KXMacID;

const MachineId kComputed = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
const MachineId kPublished = {0xa0, 0xa1, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
                              0xa8, 0xa9, 0xaa, 0xab, 0xac, 0xad, 0xae, 0xaf};

// Compute functor passed through std::ref, so the count stays in the test's object and not in a
// copy inside ObtainSharedGuid.
struct Counting {
  int calls = 0;
  MachineId operator()() {
    ++calls;
    return kComputed;
  }
};

TEST(SharedGuidBlock, FirstCallerComputesAndPublishes) {
  SharedGuidBlock block{};
  Counting compute;
  MachineId id{};
  EXPECT_EQ(ObtainSharedGuid(block, id, std::ref(compute)), GuidSource::Computed);
  EXPECT_EQ(id, kComputed);
  EXPECT_EQ(block.state, SharedGuidBlock::kReady);
  EXPECT_EQ(std::memcmp(block.id, kComputed.data(), 16), 0);

  MachineId again{};
  EXPECT_EQ(ObtainSharedGuid(block, again, std::ref(compute)), GuidSource::Waited);
  EXPECT_EQ(again, kComputed);
  EXPECT_EQ(compute.calls, 1);
}

TEST(SharedGuidBlock, WaiterCopiesWhatTheComputingInstancePublishes) {
  SharedGuidBlock block{};
  block.state = SharedGuidBlock::kComputing;
  // Plays another instance: after 200 ms it writes the id bytes first and only then sets kReady
  // with an interlocked exchange, so a waiter that sees kReady reads complete bytes.
  std::thread other([&block] {
    ::Sleep(200);
    std::memcpy(block.id, kPublished.data(), 16);
    ::InterlockedExchange(&block.state, SharedGuidBlock::kReady);
  });
  Counting compute;
  MachineId id{};
  EXPECT_EQ(ObtainSharedGuid(block, id, std::ref(compute)), GuidSource::Waited);
  other.join();
  EXPECT_EQ(id, kPublished);
  EXPECT_EQ(compute.calls, 0);
}

TEST(SharedGuidBlock, StaleComputingStateIsTakenOverAfterTheWaitLimit) {
  SharedGuidBlock block{};
  block.state = SharedGuidBlock::kComputing;
  Counting compute;
  MachineId id{};
  const ULONGLONG start = ::GetTickCount64();
  // A 300 ms wait limit: no one ever publishes, so the call returns only after at least 300 ms,
  // computes itself and publishes for the next caller.
  EXPECT_EQ(ObtainSharedGuid(block, id, std::ref(compute), 300), GuidSource::TookOver);
  EXPECT_GE(::GetTickCount64() - start, 300u);
  EXPECT_EQ(id, kComputed);
  EXPECT_EQ(compute.calls, 1);
  // Published for later callers.
  EXPECT_EQ(block.state, SharedGuidBlock::kReady);
  MachineId later{};
  EXPECT_EQ(ObtainSharedGuid(block, later, std::ref(compute), 300), GuidSource::Waited);
  EXPECT_EQ(later, kComputed);
}

TEST(SharedGuidBlock, AFailedComputationDoesNotLeaveTheBlockComputing) {
  SharedGuidBlock block{};
  MachineId id{};
  EXPECT_THROW(ObtainSharedGuid(block, id, []() -> MachineId { throw std::runtime_error("no"); }),
               std::runtime_error);
  EXPECT_EQ(block.state, SharedGuidBlock::kReady);
}

}  // namespace

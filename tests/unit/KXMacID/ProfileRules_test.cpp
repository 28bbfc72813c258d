/*
 * Tests the rules for accepting a stored hardware profile, the order of the identifier's input
 * text, and the profile file's text. JudgeProfile compares a StoredProfile (config1 id, config2 to
 * config4 hashes, and config5) with the current hashes. It returns whether the profile is accepted
 * or, if not, whether the processor should join the input.
 */
#include "KXMacID/ProfileRules.h"

#include <gtest/gtest.h>

namespace {

using namespace KXMacID;

// A 32-digit lowercase hex id, 16 bytes. Every accepted verdict must return exactly these bytes.
const std::string kId = "00112233445566778899aabbccddeeff";
const std::string kMac = "572e74cdf761d0e4038509919cd8af1a";
const std::string kDisk = "a34b0649c4eb302628a04bb0c5437905";
const std::string kCpu = "8199c4f765faa04f6d00c3b05cb3f646";
const std::string kOther = "ffffffffffffffffffffffffffffffff";

// Folds the verdict's accepted and includeProcessor flags into one value for the table.
enum class Outcome { Accept, Reject, RejectWithProcessor };

struct Case {
  const char* name;
  StoredProfile stored;
  HardwareHashes current;
  Outcome expected;
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return s;
}

// Accepted cases need the processor hash to match and the address or disk hash to match, compared
// without case, with config1 exactly 32 hex digits. An empty stored disk hash is rejected against
// a current one when config5 is 1. With config5 0, a missing disk or a changed set of inputs
// rejects with the processor.
TEST(ProfileRules, Table) {
  const Case cases[] = {
      {"written by us, hardware unchanged", {kId, kMac, kDisk, kCpu, 1}, {kMac, kDisk, kCpu}, Outcome::Accept},
      {"hashes compared without case", {Upper(kId), Upper(kMac), Upper(kDisk), Upper(kCpu), 1},
       {kMac, kDisk, kCpu}, Outcome::Accept},
      {"address changed, disk same", {kId, kOther, kDisk, kCpu, 1}, {kMac, kDisk, kCpu}, Outcome::Accept},
      {"disk changed, address same", {kId, kMac, kOther, kCpu, 1}, {kMac, kDisk, kCpu}, Outcome::Accept},
      {"address and disk changed", {kId, kOther, kOther, kCpu, 1}, {kMac, kDisk, kCpu}, Outcome::Reject},
      {"processor hash changed", {kId, kMac, kDisk, kOther, 1}, {kMac, kDisk, kCpu}, Outcome::Reject},
      {"31-character config1", {kId.substr(1), kMac, kDisk, kCpu, 1}, {kMac, kDisk, kCpu}, Outcome::Reject},
      {"config1 not hex", {"0011223344556677889900112233445g", kMac, kDisk, kCpu, 1}, {kMac, kDisk, kCpu},
       Outcome::Reject},
      {"more inputs now than stored", {kId, kMac, "", kCpu, 1}, {kMac, kDisk, kCpu}, Outcome::Reject},
      {"config5 0, no disk: processor joins", {kId, kMac, "", kCpu, 0}, {kMac, "", kCpu},
       Outcome::RejectWithProcessor},
      {"config5 1, no disk: ours", {kId, kMac, "", kCpu, 1}, {kMac, "", kCpu}, Outcome::Accept},
      {"config5 0, all inputs available", {kId, kMac, kDisk, kCpu, 0}, {kMac, kDisk, kCpu}, Outcome::Accept},
      {"config5 0, address and disk stored", {kId, kMac, kDisk, kCpu, 0}, {kMac, "", kCpu}, Outcome::Accept},
      {"config5 0, no processor brand", {kId, kMac, "", "", 0}, {kMac, "", ""}, Outcome::Accept},
      {"config5 0, fewer inputs than stored", {kId, "", kDisk, kCpu, 0}, {kMac, "", kCpu},
       Outcome::RejectWithProcessor},
  };
  // Besides the outcome, every accepted verdict must give back kId in lowercase, even when it was
  // stored in uppercase, and must never ask for the processor.
  for (const Case& c : cases) {
    ProfileVerdict verdict = JudgeProfile(c.stored, c.current);
    Outcome got = verdict.accepted ? Outcome::Accept
                                   : (verdict.includeProcessor ? Outcome::RejectWithProcessor : Outcome::Reject);
    EXPECT_EQ(got, c.expected) << c.name;
    if (verdict.accepted) {
      EXPECT_EQ(ToLowerHex(verdict.id), kId) << c.name;
      EXPECT_FALSE(verdict.includeProcessor) << c.name;
    }
  }
}

// The address comes first as 12 lowercase hex digits, then the disk's serial, model and firmware,
// then the brand only when the flag is true. Without a disk, nothing comes between the address and
// the brand.
TEST(ProfileRules, IdentifierInputOrder) {
  const AdapterAddress address = {0x00, 0x11, 0x22, 0xaa, 0xbb, 0xcc};
  const DiskIdentity disk{"SER", "MODEL", "FW1"};
  EXPECT_EQ(IdentifierInput(address, disk, "Brand", false), "001122aabbccSERMODELFW1");
  EXPECT_EQ(IdentifierInput(address, disk, "Brand", true), "001122aabbccSERMODELFW1Brand");
  EXPECT_EQ(IdentifierInput(kDefaultAdapterAddress, std::nullopt, "Brand", true), "1a2b3c4d5e6fBrand");
  EXPECT_EQ(IdentifierInput(kDefaultAdapterAddress, std::nullopt, "Brand", false), "1a2b3c4d5e6f");
}

// One line per field, ending with CRLF, under a [Profile] header. An empty disk hash is written as
// an empty config3 value, and config5 is written as 1.
TEST(ProfileRules, ProfileTextLines) {
  MachineId id{};
  // Fills all 16 bytes of the id from the 32 hex digits of kId.
  ASSERT_TRUE(ParseHexBytes(kId, id.data(), id.size()));
  EXPECT_EQ(ProfileText(id, {kMac, "", kCpu}),
            "[Profile]\r\nconfig1=" + kId + "\r\nconfig2=" + kMac + "\r\nconfig3=\r\nconfig4=" + kCpu +
                "\r\nconfig5=1\r\n");
}

}  // namespace

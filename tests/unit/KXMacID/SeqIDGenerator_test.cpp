/*
 * Checks how CSeqIDGenerator::ComputeIdentifier turns hardware inputs and a profile file into a
 * 16-byte identifier. Each test writes a profile, or leaves none, in a fresh folder, calls
 * ComputeIdentifier, then compares the hex result and the exact file text. The cases cover a new
 * profile, a stored one that must be returned without a rewrite, a changed processor, a profile
 * without config5, a malformed config1 and an unreachable path. A last test checks MachineGuid's
 * form and that the profile path it uses exists afterwards.
 */
#include "KXMacID/SeqIDGenerator.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "KXMacID/MachineGuid.h"
#include "QVXDownloader/TestFiles.h"

namespace {

using namespace KXMacID;

// Processor brand of the WineLike inputs; the expected profile records kCpuHex as config4 for it,
// and a profile holding kCpuHex counts as made on this processor.
const char kBrand[] = "Intel(R) Test CPU @ 2.00GHz";
const char kCpuHex[] = "8199c4f765faa04f6d00c3b05cb3f646";
const char kDefaultMacHex[] = "6cbad22cdf655e9d49895421be36e118";  // MD5 of "1a2b3c4d5e6f"

class ProfileFile : public ::testing::Test {
 protected:
  // Every test gets its own empty folder, so no profile left by an earlier test is read.
  void SetUp() override { path_ = testfiles::FreshFolder() + L"GlobalMgr.db"; }

  std::string Content() const {
    // Binary mode keeps the "\r\n" line ends as written, which the byte-exact comparisons of the
    // profile text depend on.
    std::ifstream in(path_.c_str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void Write(const std::string& text) const { testfiles::WriteFile(path_, text); }

  // Only the brand is set, so the identifier rests on the default address alone unless the profile
  // asks for the processor to be taken in.
  static HardwareInputs WineLike() {
    HardwareInputs inputs;  // default address, no disk
    inputs.processorBrand = kBrand;
    return inputs;
  }

  std::wstring path_;
};

TEST_F(ProfileFile, NewProfileIsWrittenAndThenAcceptedUnchanged) {
  MachineId first = CSeqIDGenerator::ComputeIdentifier(WineLike(), path_);
  // A new profile leaves the processor out: MD5("1a2b3c4d5e6f").
  EXPECT_EQ(ToLowerHex(first), kDefaultMacHex);
  const std::string written = Content();
  EXPECT_EQ(written, std::string("[Profile]\r\nconfig1=") + kDefaultMacHex + "\r\nconfig2=" + kDefaultMacHex +
                         "\r\nconfig3=\r\nconfig4=" + kCpuHex + "\r\nconfig5=1\r\n");

  // The last-write times before and after the second call must match; the 20 ms sleep between them
  // makes any rewrite show up as a later time.
  WIN32_FILE_ATTRIBUTE_DATA before{}, after{};
  ASSERT_TRUE(::GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &before));
  ::Sleep(20);
  EXPECT_EQ(CSeqIDGenerator::ComputeIdentifier(WineLike(), path_), first);
  ASSERT_TRUE(::GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &after));
  EXPECT_EQ(Content(), written);
  EXPECT_EQ(CompareFileTime(&before.ftLastWriteTime, &after.ftLastWriteTime), 0);
}

TEST_F(ProfileFile, ChangedProcessorGivesANewIdentifierAndRewritesTheProfile) {
  HardwareInputs inputs;
  inputs.address = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
  inputs.disk = DiskIdentity{"Z1D5K2XY", "ST1000DM003", "CC43"};
  inputs.processorBrand = "Other CPU";
  // The stored config4 belongs to kBrand while the inputs name another processor, so the stored
  // config1 is not returned: a new identifier is computed, written as config1, and kCpuHex
  // disappears from the file.
  Write(std::string("[Profile]\r\nconfig1=00112233445566778899aabbccddeeff\r\n"
                    "config2=572e74cdf761d0e4038509919cd8af1a\r\nconfig3=a34b0649c4eb302628a04bb0c5437905\r\n"
                    "config4=") + kCpuHex + "\r\nconfig5=1\r\n");
  MachineId id = CSeqIDGenerator::ComputeIdentifier(inputs, path_);
  // MD5("001122334455" "Z1D5K2XY" "ST1000DM003" "CC43"): the processor stays out.
  EXPECT_EQ(ToLowerHex(id), "589737735428a8b1a37a4301a111d776");
  EXPECT_NE(Content().find("config1=589737735428a8b1a37a4301a111d776\r\n"), std::string::npos);
  EXPECT_EQ(Content().find(kCpuHex), std::string::npos);

  // The same processor again: the stored profile is accepted.
  inputs.processorBrand = kBrand;
  // Same stored profile with config1 in upper case: with the matching brand it is accepted, and
  // its bytes come back, lower-cased only by ToLowerHex.
  Write(std::string("[Profile]\r\nconfig1=00112233445566778899AABBCCDDEEFF\r\n"
                    "config2=572e74cdf761d0e4038509919cd8af1a\r\nconfig3=a34b0649c4eb302628a04bb0c5437905\r\n"
                    "config4=") + kCpuHex + "\r\nconfig5=1\r\n");
  EXPECT_EQ(ToLowerHex(CSeqIDGenerator::ComputeIdentifier(inputs, path_)), "00112233445566778899aabbccddeeff");
}

TEST_F(ProfileFile, ProfileOfOtherSoftwareWithoutDiskTakesTheProcessorIn) {
  // No "config5": written by software that left the processor out of the identifier.
  Write(std::string("[Profile]\r\nconfig1=00112233445566778899aabbccddeeff\r\nconfig2=") + kDefaultMacHex +
        "\r\nconfig3=\r\nconfig4=" + kCpuHex + "\r\n");
  // Without config5 the brand joins the hashed text; the profile is then rewritten with config5=1,
  // and the next call returns the same identifier from that rewritten profile.
  MachineId id = CSeqIDGenerator::ComputeIdentifier(WineLike(), path_);
  EXPECT_EQ(ToLowerHex(id), "255051f1c8ab3d66b9f6e81f486120da");  // MD5("1a2b3c4d5e6f" + brand)
  EXPECT_NE(Content().find("config5=1\r\n"), std::string::npos);
  EXPECT_EQ(CSeqIDGenerator::ComputeIdentifier(WineLike(), path_), id);
}

TEST_F(ProfileFile, ThirtyOneCharacterConfig1IsRejected) {
  // A config1 of 31 hex characters is not taken; the default identifier is computed and written
  // over it.
  Write(std::string("[Profile]\r\nconfig1=0112233445566778899aabbccddeeff\r\nconfig2=") + kDefaultMacHex +
        "\r\nconfig3=\r\nconfig4=" + kCpuHex + "\r\nconfig5=1\r\n");
  EXPECT_EQ(ToLowerHex(CSeqIDGenerator::ComputeIdentifier(WineLike(), path_)), kDefaultMacHex);
  EXPECT_NE(Content().find(std::string("config1=") + kDefaultMacHex), std::string::npos);
}

TEST_F(ProfileFile, WithoutAProfileFileTheIdentifierIsStillProduced) {
  // A path under folders that do not exist, and an empty path, both still give the default
  // identifier, and nothing is created at the missing path.
  const std::wstring missing = path_ + L"\\no\\such\\GlobalMgr.db";
  EXPECT_EQ(ToLowerHex(CSeqIDGenerator::ComputeIdentifier(WineLike(), missing)), kDefaultMacHex);
  EXPECT_EQ(ToLowerHex(CSeqIDGenerator::ComputeIdentifier(WineLike(), L"")), kDefaultMacHex);
  EXPECT_EQ(::GetFileAttributesW(missing.c_str()), INVALID_FILE_ATTRIBUTES);
}

// MachineGuid must give 32 lower-case hex characters and the same value on a second call, and must
// leave the profile file behind.
TEST(MachineGuid, ThirtyTwoLowerCaseHexCharactersStableInTheProcess) {
  std::string guid = MachineGuid();
  ASSERT_EQ(guid.size(), 32u);
  for (char c : guid) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << guid;
  EXPECT_EQ(MachineGuid(), guid);
  EXPECT_TRUE(testfiles::Exists(CSeqIDGenerator::ProfilePath()));
}

}  // namespace

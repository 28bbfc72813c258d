#include "KXMacID/DiskIdentityDecoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using KXMacID::DecodeDescriptorSerial;
using KXMacID::DecodeIdentifyData;
using KXMacID::DecodeStorageDescriptor;

// Identify data as a drive returns it: strings stored high byte first in little-endian words.
std::vector<uint8_t> IdentifyFixture() {
  std::vector<uint8_t> data(512, 0);
  auto put = [&data](int word, const char* stored) { std::memcpy(&data[2 * word], stored, std::strlen(stored)); };
  put(10, "    W -DCW4C1E325476");                      // serial, right-aligned by the drive
  put(23, "080.A008");                                  // firmware "80.00A80"
  put(27, "DW CDW01ZEXE0-W84N0A                    ");  // model, blank padded
  data[0] = 0x40;                                       // other words must not matter
  data[2 * 47] = 0x10;
  return data;
}

TEST(IdentifyData, WordsAreSwappedIntoReadingOrderAndTrailingBlanksDropped) {
  std::vector<uint8_t> data = IdentifyFixture();
  auto identity = DecodeIdentifyData(data.data(), data.size());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->serial, "     WD-WCC4E1234567");
  EXPECT_EQ(identity->firmware, "80.00A80");
  EXPECT_EQ(identity->model, "WDC WD10EZEX-08WN4A0");
}

TEST(IdentifyData, ZeroBytesEndAStringAndShortBuffersAreRefused) {
  std::vector<uint8_t> data(512, 0);
  std::memcpy(&data[2 * 27], "EQUM", 4);  // "QEMU", then a zero word
  std::memcpy(&data[2 * 30], "XX", 2);
  auto identity = DecodeIdentifyData(data.data(), data.size());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->model, "QEMU");
  EXPECT_EQ(identity->serial, "");
  EXPECT_FALSE(DecodeIdentifyData(data.data(), 511));
}

struct SerialCase {
  const char* raw;
  const char* expected;
};

TEST(DescriptorSerial, DecodingTable) {
  const SerialCase cases[] = {
      {"315a3544324b5958", "Z1D5K2XY"},        // hex pairs of the swapped text
      {"2020315a3544324b5958", "Z1D5K2XY"},    // leading blanks as hex, trimmed
      {"3 41", "A0"},                          // a blank counts as the digit 0
      {"WD-WCC4E1234567", "DWW-CCE42143657"},  // not hex: printable text, pairs swapped
      {"315a443", "13a5443"},                   // odd length is never hex pairs
      {"0a41", "a014"},                          // 0x0a is not printable: taken as text
      {"  1ZD52KYX  ", "Z15DK2XY"},
      {"AB\x01" "CD", ""},                     // non-printable text gives nothing
      {"", ""},
  };
  for (const SerialCase& c : cases) EXPECT_EQ(DecodeDescriptorSerial(c.raw), c.expected) << c.raw;
}

// A STORAGE_DEVICE_DESCRIPTOR with its strings after the fixed part.
std::vector<uint8_t> Descriptor(const char* product, const char* revision, const char* serial) {
  std::vector<uint8_t> data(40, 0);
  auto set32 = [&data](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  auto append = [&data](const char* text) -> uint32_t {
    if (text == nullptr) return 0;
    uint32_t offset = static_cast<uint32_t>(data.size());
    data.insert(data.end(), text, text + std::strlen(text) + 1);
    return offset;
  };
  uint32_t p = append(product), r = append(revision), s = append(serial);
  set32(0, 40);
  set32(16, p);
  set32(20, r);
  set32(24, s);
  set32(4, static_cast<uint32_t>(data.size()));
  return data;
}

TEST(StorageDescriptor, ProductRevisionAndSerialAreDecoded) {
  std::vector<uint8_t> data = Descriptor("  ST1000DM003 ", "CC43  ", "2020315a3544324b5958");
  auto identity = DecodeStorageDescriptor(data.data(), data.size());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->serial, "Z1D5K2XY");
  EXPECT_EQ(identity->model, "ST1000DM003");
  EXPECT_EQ(identity->firmware, "CC43");
}

TEST(StorageDescriptor, AcceptedOnlyWithALetterOrDigitFirstOrAtPosition19) {
  struct Case {
    const char* serial;
    bool accepted;
  } cases[] = {
      {"1ZD52KYX", true},
      {"A-AAAAAAAAAAAAAAAABA", true},   // "-A...AB": a letter at position 19
      {"A-AAAAAAAAAAAAAAAA-A", false},  // neither
      {"A-", false},
      {"AB\x02", false},                // unprintable: empty serial
      {nullptr, false},                 // no serial at all
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> data = Descriptor("Disk", "1.0", c.serial);
    EXPECT_EQ(DecodeStorageDescriptor(data.data(), data.size()).has_value(), c.accepted)
        << (c.serial ? c.serial : "(none)");
  }
}

TEST(StorageDescriptor, OffsetsOutsideTheBufferAreNotRead) {
  std::vector<uint8_t> data = Descriptor("Disk", "1.0", "1ZD52KYX");
  data[24] = 0xff;  // serial offset far past the end
  data[25] = 0xff;
  EXPECT_FALSE(DecodeStorageDescriptor(data.data(), data.size()));
  // An unterminated serial at the very end stops at the buffer's end.
  std::vector<uint8_t> cut = Descriptor("Disk", "1.0", "1ZD52KYX");
  cut.pop_back();
  cut.pop_back();
  auto identity = DecodeStorageDescriptor(cut.data(), cut.size());
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->serial, "Z15DK2Y");
  EXPECT_FALSE(DecodeStorageDescriptor(data.data(), 27));
  // The fixed part ends after the serial number's offset field: 28 bytes are enough, 27 are not.
  std::vector<uint8_t> fixed(28, 0);
  fixed[24] = 8;
  std::memcpy(&fixed[8], "12345678", 8);
  EXPECT_TRUE(DecodeStorageDescriptor(fixed.data(), fixed.size()));
  EXPECT_FALSE(DecodeStorageDescriptor(fixed.data(), 27));
}

}  // namespace

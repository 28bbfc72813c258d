/*
 * Locates the few places of a PE image that appending data touches: the CheckSum field, the
 * security directory entry and the certificate table it points at. ParsePeLayout walks the MZ, PE
 * and optional headers to fill a PeLayout, FindLastCertificate walks that table, and
 * ComputePeChecksum recomputes the checksum. Offsets come from the file itself and are checked
 * with Fits before they are read.
 */
#include "QVXChannel/PeImage.h"

namespace {

constexpr uint16_t kPe32Magic = 0x10B;
constexpr uint16_t kPe32PlusMagic = 0x20B;
constexpr uint32_t kSecurityDirectory = 4;

// Written as a subtraction so offset plus size cannot wrap: with 100 bytes, offset 90 and size 20,
// the test 20 <= 10 fails.
bool Fits(const std::vector<uint8_t>& image, uint64_t offset, uint64_t size) {
  return offset <= image.size() && size <= image.size() - offset;
}

}  // namespace

uint32_t ReadLe32(const std::vector<uint8_t>& b, size_t o) {
  return b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (static_cast<uint32_t>(b[o + 3]) << 24);
}

uint16_t ReadLe16(const std::vector<uint8_t>& b, size_t o) { return static_cast<uint16_t>(b[o] | (b[o + 1] << 8)); }

void WriteLe32(std::vector<uint8_t>& b, size_t o, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[o + i] = static_cast<uint8_t>(v >> (8 * i));
}

bool ParsePeLayout(const std::vector<uint8_t>& image, PeLayout& layout, std::string& error) {
  error = "not a PE file: ";
  if (!Fits(image, 0, 64) || image[0] != 'M' || image[1] != 'Z') return error += "no MZ header", false;
  uint32_t pe = ReadLe32(image, 0x3C);
  if (!Fits(image, pe, 24) || ReadLe32(image, pe) != 0x00004550) return error += "no PE signature", false;
  uint16_t optionalSize = ReadLe16(image, pe + 20);
  size_t optional = pe + 24;
  if (!Fits(image, optional, optionalSize) || optionalSize < 2) return error += "optional header cut short", false;
  uint16_t magic = ReadLe16(image, optional);
  size_t directories;
  if (magic == kPe32Magic) {
    directories = 96;
  } else if (magic == kPe32PlusMagic) {
    directories = 112;
  } else {
    return error += "unknown optional header magic", false;
  }
  // The data directory array begins 96 bytes (PE32) or 112 bytes (PE32+) into the optional header,
  // and its entry count is the 4 bytes just before it.
  if (optionalSize < directories) return error += "optional header cut short", false;
  uint32_t count = ReadLe32(image, optional + directories - 4);
  // The security directory is entry 4, so the count must exceed 4 and the header must hold five
  // 8-byte entries.
  if (count <= kSecurityDirectory || optionalSize < directories + 8 * (kSecurityDirectory + 1))
    return error += "no security directory", false;
  layout.checksumOffset = optional + 64;
  layout.securityEntryOffset = optional + directories + 8 * kSecurityDirectory;
  layout.certTableOffset = ReadLe32(image, layout.securityEntryOffset);
  layout.certTableSize = ReadLe32(image, layout.securityEntryOffset + 4);
  error.clear();
  return true;
}

bool FindLastCertificate(const std::vector<uint8_t>& image, const PeLayout& layout, uint32_t& lastEntry,
                         std::string& error) {
  if (!Fits(image, layout.certTableOffset, layout.certTableSize)) {
    error = "the certificate table lies outside the file";
    return false;
  }
  uint64_t pos = 0;
  while (pos < layout.certTableSize) {
    if (layout.certTableSize - pos < 8) break;
    uint32_t length = ReadLe32(image, layout.certTableOffset + pos);
    if (length < 8 || length > layout.certTableSize - pos) break;
    lastEntry = static_cast<uint32_t>(pos);
    // Entries are padded to 8 bytes: a length of 13 moves pos by 16. A length below 8 or past the
    // table's end stops the walk, and leftover bytes count as corruption; an empty table returns
    // true with lastEntry untouched.
    pos += (static_cast<uint64_t>(length) + 7) / 8 * 8;
  }
  if (pos < layout.certTableSize) {
    error = "the certificate table is corrupt";
    return false;
  }
  return true;
}

uint32_t ComputePeChecksum(const std::vector<uint8_t>& image, size_t checksumOffset) {
  // The field itself counts as zero.
  auto byteAt = [&](size_t i) -> uint32_t {
    if (i >= image.size() || (i >= checksumOffset && i < checksumOffset + 4)) return 0;
    return image[i];
  };
  uint64_t sum = 0;
  for (size_t i = 0; i < image.size(); i += 2) {
    sum += byteAt(i) | (byteAt(i + 1) << 8);
    // The carry is folded back after every word: 0x12345 becomes 0x2345 + 1 = 0x2346. An odd final
    // byte pairs with zero, and the file length is added last.
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  return static_cast<uint32_t>(sum + image.size());
}

/*
 * Turns raw disk answers into a DiskIdentity holding serial, model and firmware text. Identify
 * data is read as fixed word ranges, with the two bytes of each word swapped into reading order. A
 * storage device descriptor is read through three little-endian offsets that point to
 * zero-terminated strings inside the same buffer. Both paths trim blanks, and the descriptor path
 * also drops non-printable text, decodes hex serials and rejects identities whose serial fails a
 * letter-or-digit check.
 */
#include "KXMacID/DiskIdentityDecoding.h"

#include <cstring>
#include <utility>

namespace KXMacID {

namespace {

bool IsPrintable(char c) { return c >= 0x20 && c <= 0x7e; }
bool IsAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// Space, plus the control characters from tab through carriage return.
bool IsBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

int HexDigit(char c) {
  // A blank is read as the digit 0, so a hex serial padded with spaces still decodes as pairs.
  if (c == ' ') return 0;
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string TrimBlanks(std::string text, bool leading) {
  while (!text.empty() && IsBlank(text.back())) text.pop_back();
  if (leading) {
    size_t start = 0;
    while (start < text.size() && IsBlank(text[start])) ++start;
    text.erase(0, start);
  }
  return text;
}

// Words [first, last] of identify data, high byte first, up to a zero byte.
std::string IdentifyString(const uint8_t* data, int first, int last) {
  std::string text;
  for (int word = first; word <= last; ++word) {
    // The second byte of each word comes first: bytes 'B','A' at offsets 20 and 21 (word 10) give
    // "AB".
    text.push_back(static_cast<char>(data[2 * word + 1]));
    text.push_back(static_cast<char>(data[2 * word]));
  }
  // Cuts at the first zero byte, dropping it and everything after it; only trailing blanks are
  // trimmed here.
  text.resize(std::strlen(text.c_str()));
  return TrimBlanks(std::move(text), false);
}

std::string PrintableOrEmpty(std::string_view raw) {
  for (char c : raw) {
    if (!IsPrintable(c)) return {};
  }
  return std::string(raw);
}

uint32_t ReadUint32(const uint8_t* data) {
  return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
         static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

// The zero-terminated text at `offset`, bounded by the buffer; empty when there is none.
std::string_view DescriptorString(const uint8_t* data, size_t size, uint32_t offset) {
  // Offset 0 means the field is absent, and an offset at or past the end of the buffer is treated
  // the same way.
  if (offset == 0 || offset >= size) return {};
  const char* start = reinterpret_cast<const char*>(data + offset);
  size_t length = 0;
  while (offset + length < size && start[length] != '\0') ++length;
  return std::string_view(start, length);
}

// STORAGE_DEVICE_DESCRIPTOR field offsets.
constexpr size_t kProductIdOffsetField = 16;
constexpr size_t kProductRevisionOffsetField = 20;
constexpr size_t kSerialNumberOffsetField = 24;
constexpr size_t kDescriptorMinimumSize = 28;

}  // namespace

std::optional<DiskIdentity> DecodeIdentifyData(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kIdentifyDataSize) return std::nullopt;
  DiskIdentity identity;
  identity.serial = IdentifyString(data, 10, 19);
  identity.firmware = IdentifyString(data, 23, 26);
  identity.model = IdentifyString(data, 27, 46);
  return identity;
}

std::string DecodeDescriptorSerial(std::string_view raw) {
  std::string decoded;
  bool hexPairs = !raw.empty() && raw.size() % 2 == 0;
  for (size_t i = 0; hexPairs && i < raw.size(); i += 2) {
    int high = HexDigit(raw[i]);
    int low = HexDigit(raw[i + 1]);
    char c = static_cast<char>(high << 4 | low);
    // One bad pair abandons hex decoding for the whole text, and the partial result is replaced
    // below.
    if (high < 0 || low < 0 || !IsPrintable(c)) {
      hexPairs = false;
    } else {
      decoded.push_back(c);
    }
  }
  if (!hexPairs) decoded = PrintableOrEmpty(raw);
  // Example: "BADC" has even length, but 0xBA is not printable, so the raw text is kept and the
  // swap gives "ABCD"; an odd last character stays in place.
  for (size_t i = 0; i + 1 < decoded.size(); i += 2) std::swap(decoded[i], decoded[i + 1]);
  return TrimBlanks(std::move(decoded), true);
}

std::optional<DiskIdentity> DecodeStorageDescriptor(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kDescriptorMinimumSize) return std::nullopt;
  DiskIdentity identity;
  identity.serial = DecodeDescriptorSerial(DescriptorString(data, size, ReadUint32(data + kSerialNumberOffsetField)));
  identity.model = TrimBlanks(PrintableOrEmpty(DescriptorString(data, size, ReadUint32(data + kProductIdOffsetField))), true);
  identity.firmware =
      TrimBlanks(PrintableOrEmpty(DescriptorString(data, size, ReadUint32(data + kProductRevisionOffsetField))), true);
  const std::string& serial = identity.serial;
  // Accepted when the trimmed serial starts with a letter or digit, or is longer than 19
  // characters with one at index 19. Model and firmware may still be empty.
  bool accepted = (!serial.empty() && IsAlnum(serial[0])) || (serial.size() > 19 && IsAlnum(serial[19]));
  if (!accepted) return std::nullopt;
  return identity;
}

}  // namespace KXMacID

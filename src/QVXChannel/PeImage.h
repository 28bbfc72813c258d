// The few places of a PE file that appending a configuration block touches.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PeLayout {
  size_t checksumOffset = 0;        // optional header's CheckSum field
  size_t securityEntryOffset = 0;   // security data directory entry (file offset, size)
  uint32_t certTableOffset = 0;     // 0 when the file is not signed
  uint32_t certTableSize = 0;
  bool signed_() const { return certTableOffset != 0 && certTableSize != 0; }
};

// False with a reason when `image` is not a PE file this tool can work on.
bool ParsePeLayout(const std::vector<uint8_t>& image, PeLayout& layout, std::string& error);

// File offset (relative to the table) of the last WIN_CERTIFICATE entry; false when the entries do
// not tile the table.
bool FindLastCertificate(const std::vector<uint8_t>& image, const PeLayout& layout, uint32_t& lastEntry,
                         std::string& error);

// The image checksum as the loader and the signing tools compute it (the field itself skipped).
uint32_t ComputePeChecksum(const std::vector<uint8_t>& image, size_t checksumOffset);

uint32_t ReadLe32(const std::vector<uint8_t>& bytes, size_t offset);
uint16_t ReadLe16(const std::vector<uint8_t>& bytes, size_t offset);
void WriteLe32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

/*
 * AppendConfigBlock checks the text and the image's layout, works out the padding and has
 * BuildExternDataBlock lay out the block. It then patches a copy of the image and swaps it in only
 * after every check has passed, so a failure leaves the caller's image as it was.
 */
#include "QVXChannel/BlockAppender.h"

#include <algorithm>
#include <cstring>

#include "QVXChannel/PeImage.h"
#include "config/ExternData.h"
#include "minilib/Md5.h"

std::vector<uint8_t> BuildExternDataBlock(std::string_view jsonText, size_t extraNuls) {
  std::vector<uint8_t> block(jsonText.begin(), jsonText.end());
  block.resize(block.size() + 2 + extraNuls, 0);
  std::string md5 = minilib::GetNarrowDataHexMd5(block.data(), block.size());
  // The MD5 covers the data part including all padding NULs, and only its hex letters are
  // upper-cased.
  std::transform(md5.begin(), md5.end(), md5.begin(), [](char c) { return c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c; });

  ExternDataHeader header{};
  header.magic = kExternDataMagic;
  header.length = static_cast<uint32_t>(block.size());
  // At most sizeof(md5)-1 characters are copied, so the zero-initialised header keeps a
  // terminating zero.
  std::memcpy(header.md5, md5.data(), std::min(md5.size(), sizeof(header.md5) - 1));
  header.reserved = 1;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&header);
  block.insert(block.end(), bytes, bytes + sizeof(header));
  return block;
}

bool AppendConfigBlock(std::vector<uint8_t>& image, std::string_view jsonText, std::string& error) {
  if (jsonText.find('\0') != std::string_view::npos) {
    error = "the JSON text holds a NUL byte";
    return false;
  }
  PeLayout layout;
  if (!ParsePeLayout(image, layout, error)) return false;

  size_t extraNuls = 0;
  uint32_t lastEntry = 0;
  if (layout.signed_()) {
    if (static_cast<uint64_t>(layout.certTableOffset) + layout.certTableSize != image.size()) {
      error = "the certificate table is not at the end of the file";
      return false;
    }
    if (!FindLastCertificate(image, layout, lastEntry, error)) return false;
    // Pads so that the table size plus the block is a multiple of 8. A 1000-byte table, 30 bytes
    // of text, two NULs and the 40-byte header make 1072, which leaves 0, so no extra NULs are
    // added; 31 bytes of text would leave 1 and add 7.
    size_t unaligned = (layout.certTableSize + jsonText.size() + 2 + sizeof(ExternDataHeader)) % 8;
    extraNuls = unaligned ? 8 - unaligned : 0;
  }
  size_t dataLength = jsonText.size() + 2 + extraNuls;
  if (dataLength > kMaxExternDataLength) {
    error = "the block's data part (" + std::to_string(dataLength) + " bytes) is larger than " +
            std::to_string(kMaxExternDataLength) + " bytes";
    return false;
  }
  std::vector<uint8_t> block = BuildExternDataBlock(jsonText, extraNuls);
  if (layout.signed_() && static_cast<uint64_t>(layout.certTableSize) + block.size() > UINT32_MAX) {
    error = "the certificate table would grow past 4 GiB";
    return false;
  }

  std::vector<uint8_t> result = image;
  result.insert(result.end(), block.begin(), block.end());
  if (layout.signed_()) {
    uint32_t tableSize = layout.certTableSize + static_cast<uint32_t>(block.size());
    // The size field of the security directory entry sits 4 bytes after the start of the entry.
    WriteLe32(result, layout.securityEntryOffset + 4, tableSize);
    // Verifiers expect the entries to tile the table, so the last entry absorbs the block.
    WriteLe32(result, layout.certTableOffset + lastEntry, tableSize - lastEntry);
  }
  WriteLe32(result, layout.checksumOffset, ComputePeChecksum(result, layout.checksumOffset));
  image.swap(result);
  return true;
}

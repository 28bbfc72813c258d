// Read-only view of a zip archive held in memory (the skin archive embedded in the executable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// Reads the central directory once on Open and inflates an entry on each Read. Entries may be
// stored or deflated; nothing else (no encryption, no zip64, no multi-disk archives). Every
// offset and size taken from the archive is checked against the buffer before it is used, so a
// truncated or corrupted archive fails cleanly instead of reading outside the buffer.
//
// The archive does not copy the bytes: they must outlive it (the skin archive is a resource of the
// module and lives as long as the process).
class ZipArchive {
 public:
  // False when the bytes are not a zip archive this reader accepts; the archive is then empty.
  bool Open(const void* data, size_t size);
  void Close();
  bool IsOpen() const { return data_ != nullptr; }

  // Names are matched exactly, as stored in the archive ("img/logo.png").
  bool Has(std::string_view utf8Name) const;
  // The entry's uncompressed bytes; false when it is missing, its data lies outside the buffer,
  // it uses an unsupported method or its CRC-32 does not match. `out` is empty after a failure.
  bool Read(std::string_view utf8Name, std::vector<uint8_t>& out) const;

  size_t EntryCount() const { return entries_.size(); }

 private:
  struct Entry {
    uint16_t flags = 0;
    uint16_t method = 0;
    uint32_t crc = 0;
    uint32_t compressedSize = 0;
    uint32_t size = 0;
    uint32_t localHeaderOffset = 0;
  };

  bool ReadDirectory();

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  // Entry data must lie in front of the central directory.
  size_t directoryOffset_ = 0;
  std::map<std::string, Entry, std::less<>> entries_;
};

}  // namespace ui

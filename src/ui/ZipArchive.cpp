#include "ui/ZipArchive.h"

#include <zlib.h>


namespace ui {

namespace {

constexpr uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr uint32_t kDirectoryEntrySignature = 0x02014b50;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr size_t kEndOfDirectorySize = 22;
constexpr size_t kDirectoryEntrySize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kMaxCommentSize = 0xFFFF;

constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflated = 8;
constexpr uint16_t kFlagEncrypted = 0x0001;

// Deflate cannot expand data by more than about 1032:1; a larger claimed size is a corrupt header,
// and refusing it keeps a bad size from turning into a huge allocation.
constexpr uint64_t kMaxDeflateRatio = 1032;

uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// True when [offset, offset + length) lies inside [0, limit).
bool Fits(size_t offset, size_t length, size_t limit) {
  return offset <= limit && length <= limit - offset;
}

bool Inflate(const uint8_t* in, size_t inSize, std::vector<uint8_t>& out) {
  z_stream stream{};
  // Negative window bits: raw deflate data, as zip stores it (no zlib header or trailer).
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return false;
  stream.next_in = const_cast<Bytef*>(in);
  stream.avail_in = static_cast<uInt>(inSize);
  // zlib refuses a null output pointer even when no output is wanted (an empty entry).
  Bytef none = 0;
  stream.next_out = out.empty() ? &none : out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  int result = inflate(&stream, Z_FINISH);
  bool complete = result == Z_STREAM_END && stream.total_out == out.size();
  inflateEnd(&stream);
  return complete;
}

}  // namespace

bool ZipArchive::Open(const void* data, size_t size) {
  Close();
  if (data == nullptr || size < kEndOfDirectorySize) return false;
  data_ = static_cast<const uint8_t*>(data);
  size_ = size;
  if (!ReadDirectory()) {
    Close();
    return false;
  }
  return true;
}

void ZipArchive::Close() {
  data_ = nullptr;
  size_ = 0;
  directoryOffset_ = 0;
  entries_.clear();
}

bool ZipArchive::ReadDirectory() {
  // The end record sits at the end, followed only by the archive comment (at most 64 KiB). Scan
  // backwards and take the last record whose comment length reaches the end of the buffer exactly,
  // so that a signature inside the comment is not mistaken for the record.
  const size_t lowest = size_ > kEndOfDirectorySize + kMaxCommentSize
                            ? size_ - kEndOfDirectorySize - kMaxCommentSize
                            : 0;
  const uint8_t* end = nullptr;
  for (size_t pos = size_ - kEndOfDirectorySize + 1; pos-- > lowest;) {
    const uint8_t* p = data_ + pos;
    if (Get32(p) == kEndOfDirectorySignature &&
        pos + kEndOfDirectorySize + Get16(p + 20) == size_) {
      end = p;
      break;
    }
  }
  if (end == nullptr) return false;

  const uint16_t disk = Get16(end + 4);
  const uint16_t directoryDisk = Get16(end + 6);
  const uint16_t entriesOnDisk = Get16(end + 8);
  const uint16_t entryCount = Get16(end + 10);
  const size_t directorySize = Get32(end + 12);
  const size_t directoryOffset = Get32(end + 16);
  const size_t endOffset = static_cast<size_t>(end - data_);
  // One disk only; zip64 archives mark their fields with all-ones values and are not supported.
  if (disk != 0 || directoryDisk != 0 || entriesOnDisk != entryCount) return false;
  if (entryCount == 0xFFFF || directorySize == 0xFFFFFFFF || directoryOffset == 0xFFFFFFFF) return false;
  if (!Fits(directoryOffset, directorySize, endOffset)) return false;

  const uint8_t* p = data_ + directoryOffset;
  const uint8_t* const directoryEnd = p + directorySize;
  for (unsigned i = 0; i < entryCount; ++i) {
    if (static_cast<size_t>(directoryEnd - p) < kDirectoryEntrySize) return false;
    if (Get32(p) != kDirectoryEntrySignature) return false;
    Entry entry;
    entry.flags = Get16(p + 8);
    entry.method = Get16(p + 10);
    entry.crc = Get32(p + 16);
    entry.compressedSize = Get32(p + 20);
    entry.size = Get32(p + 24);
    const size_t nameLength = Get16(p + 28);
    const size_t extraLength = Get16(p + 30);
    const size_t commentLength = Get16(p + 32);
    if (Get16(p + 34) != 0) return false;  // starts on another disk
    entry.localHeaderOffset = Get32(p + 42);
    const size_t recordSize = kDirectoryEntrySize + nameLength + extraLength + commentLength;
    if (static_cast<size_t>(directoryEnd - p) < recordSize) return false;
    if (!Fits(entry.localHeaderOffset, kLocalHeaderSize, directoryOffset)) return false;
    std::string name(reinterpret_cast<const char*>(p + kDirectoryEntrySize), nameLength);
    // A second entry of the same name is ignored: lookups see the first, as most readers do.
    entries_.emplace(std::move(name), entry);
    p += recordSize;
  }
  directoryOffset_ = directoryOffset;
  return true;
}

bool ZipArchive::Has(std::string_view utf8Name) const {
  return entries_.find(utf8Name) != entries_.end();
}

bool ZipArchive::Read(std::string_view utf8Name, std::vector<uint8_t>& out) const {
  out.clear();
  auto it = entries_.find(utf8Name);
  if (it == entries_.end()) return false;
  const Entry& entry = it->second;
  if (entry.flags & kFlagEncrypted) return false;

  // The local header repeats the name and may carry a different extra field; its sizes and CRC may
  // be zero (they follow the data in a descriptor), so the directory's values are the ones used.
  const uint8_t* local = data_ + entry.localHeaderOffset;
  if (Get32(local) != kLocalHeaderSignature) return false;
  const size_t dataOffset =
      size_t{entry.localHeaderOffset} + kLocalHeaderSize + Get16(local + 26) + Get16(local + 28);
  if (!Fits(dataOffset, entry.compressedSize, directoryOffset_)) return false;
  const uint8_t* compressed = data_ + dataOffset;

  switch (entry.method) {
    case kMethodStored:
      if (entry.compressedSize != entry.size) return false;
      out.assign(compressed, compressed + entry.size);
      break;
    case kMethodDeflated:
      if (entry.size > uint64_t{entry.compressedSize} * kMaxDeflateRatio + 64) return false;
      out.resize(entry.size);
      if (!Inflate(compressed, entry.compressedSize, out)) {
        out.clear();
        return false;
      }
      break;
    default:
      return false;
  }
  uLong crc = crc32(0L, Z_NULL, 0);
  // crc32 takes at most uInt bytes per call; entry sizes are 32-bit, so one call covers them.
  crc = crc32(crc, out.data(), static_cast<uInt>(out.size()));
  if (crc != entry.crc) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace ui

/*
 * Reads configuration blocks from a program file at absolute offsets, the header first and then
 * the data part it describes. It also exposes the header's digest and the data's JSON text.
 */
#include "config/ExternData.h"

#include <cstring>
#include <new>

namespace {

// Positioned read of exactly `size` bytes; false with the last error set otherwise.
bool ReadAt(HANDLE file, int64_t offset, void* buffer, DWORD size) {
  // The OVERLAPPED offset, split into low and high 32 bits, makes the read start there rather than
  // at the handle's current position.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
  DWORD read = 0;
  if (!::ReadFile(file, buffer, size, &read, &at)) return false;
  // A read that reaches the end of the file succeeds with fewer bytes, so the count is compared as
  // well.
  if (read != size) {
    ::SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  return true;
}

}  // namespace

std::string ExternDataBlock::HeaderMd5() const { return std::string(header.md5, strnlen(header.md5, sizeof(header.md5))); }

std::string_view ExternDataBlock::JsonText() const {
  const void* nul = std::memchr(data.data(), 0, data.size());
  size_t size = nul ? static_cast<const char*>(nul) - data.data() : data.size();
  return std::string_view(data.data(), size);
}

ExternDataStatus ReadExternDataBlock(HANDLE file, int64_t end, ExternDataBlock& block) {
  block = ExternDataBlock();
  constexpr int64_t kHeaderSize = sizeof(ExternDataHeader);
  if (end < kHeaderSize) {
    block.error = ERROR_NEGATIVE_SEEK;
    return ExternDataStatus::HeaderReadFailed;
  }
  block.headerOffset = end - kHeaderSize;
  if (!ReadAt(file, block.headerOffset, &block.header, sizeof(block.header))) {
    block.error = ::GetLastError();
    return ExternDataStatus::HeaderReadFailed;
  }
  if (block.header.magic != kExternDataMagic || block.header.length == 0) return ExternDataStatus::BadHeader;
  // The data must fit between the file start and the header. With the header at 960 and a length
  // of 200, the data lies at 760 to 960, and 760 is where the next block's header must end. This
  // check comes before the size limit.
  if (block.header.length > block.headerOffset) {
    block.error = ERROR_HANDLE_EOF;
    return ExternDataStatus::DataReadFailed;
  }
  if (block.header.length > kMaxExternDataLength) {
    block.error = ERROR_NOT_ENOUGH_MEMORY;
    return ExternDataStatus::DataReadFailed;
  }
  try {
    // Allocation is guarded as well, because the limit still permits a megabyte per block.
    block.data.assign(block.header.length, 0);
  } catch (const std::bad_alloc&) {
    block.error = ERROR_NOT_ENOUGH_MEMORY;
    return ExternDataStatus::DataReadFailed;
  }
  if (!ReadAt(file, block.dataOffset(), block.data.data(), block.header.length)) {
    block.error = ::GetLastError();
    return ExternDataStatus::DataReadFailed;
  }
  return ExternDataStatus::Ok;
}

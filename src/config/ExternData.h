// The configuration block format: a data part followed by a 40-byte header, blocks chained
// backwards from the end of the program file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr uint16_t kExternDataMagic = 0x0EF4;
// Blocks are untrusted (they lie outside the signed bytes): larger data parts are never read.
constexpr uint32_t kMaxExternDataLength = 1024 * 1024;

#pragma pack(push, 1)
struct ExternDataHeader {
  uint16_t magic;
  uint32_t length;
  char md5[33];  // 32 hex digits and a NUL
  uint8_t reserved;
};
#pragma pack(pop)
static_assert(sizeof(ExternDataHeader) == 40);

enum class ExternDataStatus {
  Ok,
  HeaderReadFailed,  // error set
  BadHeader,         // wrong magic or zero length
  DataReadFailed,    // error set
};

struct ExternDataBlock {
  int64_t headerOffset = 0;  // file offset of the header; the data part ends there
  ExternDataHeader header{};
  std::vector<char> data;
  DWORD error = 0;

  int64_t dataOffset() const { return headerOffset - static_cast<int64_t>(header.length); }
  // The header's digest text, bounded by its field.
  std::string HeaderMd5() const;
  // The JSON text: the data up to its first NUL, or all of it.
  std::string_view JsonText() const;
};

// Reads the block whose header ends at file offset `end`. A length that reaches in front of the
// file start gives DataReadFailed with ERROR_HANDLE_EOF; one above kMaxExternDataLength gives
// DataReadFailed with ERROR_NOT_ENOUGH_MEMORY. Nothing outside the file is read.
ExternDataStatus ReadExternDataBlock(HANDLE file, int64_t end, ExternDataBlock& block);


/*
 * Writes values into the fixed buffer most significant byte first, and each put writes either all
 * of its bytes or none, so a value that does not fit is skipped whole rather than cut short.
 */
#include "KXReportMgr/RecordBuffer.h"

#include <cstring>

namespace KXReportMgr {

void RecordBuffer::PutBigEndian(uint64_t value, size_t width) {
  if (!Fits(width)) return;
  for (size_t i = 0; i < width; ++i) bytes_[used_ + i] = static_cast<uint8_t>(value >> (8 * (width - 1 - i)));
  used_ += width;
}

void RecordBuffer::PutU16(uint16_t value) { PutBigEndian(value, 2); }
void RecordBuffer::PutU32(uint32_t value) { PutBigEndian(value, 4); }
void RecordBuffer::PutU64(uint64_t value) { PutBigEndian(value, 8); }

void RecordBuffer::PutString(std::string_view text) {
  size_t length = text.find('\0');
  if (length == std::string_view::npos) length = text.size();
  // Two length bytes, the text and a trailing zero: "ab" writes 00 03 'a' 'b' 00, five bytes in
  // all.
  size_t total = 2 + length + 1;
  if (length + 1 > 0xFFFF || !Fits(total)) return;
  PutBigEndian(length + 1, 2);
  std::memcpy(bytes_.data() + used_, text.data(), length);
  used_ += length;
  bytes_[used_++] = 0;
}

}  // namespace KXReportMgr

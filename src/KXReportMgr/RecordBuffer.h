// Big-endian byte encoding of the records handed to the report client library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace KXReportMgr {

// A fixed-size buffer. A value that would not fit with at least one byte to spare is left out;
// later, smaller values are still written.
class RecordBuffer {
 public:
  static constexpr size_t kCapacity = 65536;

  explicit RecordBuffer(size_t capacity = kCapacity) : bytes_(capacity) {}

  void PutU16(uint16_t value);
  void PutU32(uint32_t value);
  void PutU64(uint64_t value);
  // Length + 1 as uint16, the bytes up to the first zero, then one zero byte.
  void PutString(std::string_view text);

  const uint8_t* data() const { return bytes_.data(); }
  size_t size() const { return used_; }
  std::vector<uint8_t> Bytes() const { return {bytes_.begin(), bytes_.begin() + used_}; }

 private:
  bool Fits(size_t size) const { return used_ + size < bytes_.size(); }
  void PutBigEndian(uint64_t value, size_t width);

  std::vector<uint8_t> bytes_;
  size_t used_ = 0;
};

}  // namespace KXReportMgr

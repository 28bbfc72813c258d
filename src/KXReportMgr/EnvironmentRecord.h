// Description of the machine sent ahead of every report record.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace KXReportMgr {

struct EnvironmentRecord {
  std::string guid;
  uint64_t buildId = 0;
  uint32_t supplyId = 0;
  uint64_t reserved64 = 0;
  uint16_t osMajor = 0;
  uint16_t osMinor = 0;
  uint16_t osBuild = 0;
  uint16_t osBuildHigh = 0;
  uint16_t processorArchitecture = 0;
  uint16_t systemLanguage = 0;
  uint64_t ieVersion = 0;
  uint64_t reservedA = 0;
  uint64_t reservedB = 0;
  std::string reservedText;
};

std::vector<uint8_t> EncodeEnvironmentRecord(const EnvironmentRecord& record);

// Fills the operating system fields from the running system (version numbers, native processor
// architecture, system language, the browser version).
void FillSystemFields(EnvironmentRecord& record);

// "%u.%u.%u.%u" packed as a<<48 | b<<32 | c<<16 | d, each part cut to 16 bits; 0 unless four
// numbers are found.
uint64_t PackIeVersion(const std::wstring& text);

}  // namespace KXReportMgr

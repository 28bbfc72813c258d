// The fixed record the report client library receives for every event.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace KXReportMgr {

struct ReportRecord {
  uint32_t type = 0;
  uint32_t result = 0;
  uint32_t error = 0;
  uint32_t error_ex = 0;
  uint32_t step = 0;
  uint32_t result_ex = 0;
  std::string result_info;
  std::string error_info;
  std::array<uint64_t, 10> ireserve{};
  std::array<std::string, 10> strreserve;
};

// Big-endian byte string in field order (see RecordBuffer).
std::vector<uint8_t> EncodeReportRecord(const ReportRecord& record);

// Takes every key of `event` named like a record field; keys of another JSON type than the field
// accepts raise the JSON library's type error. Then type is forced to 2, strreserve0 carries the
// source id and ireserve9 the low 32 bits of the build id.
ReportRecord ReportRecordFromEvent(const nlohmann::json& event, const std::string& strcommon0, uint64_t clientVersion);

}  // namespace KXReportMgr

/*
 * Turns a JSON event into the fixed report record and encodes that record as the big-endian byte
 * string the report client library receives. Fields are written in declaration order: six uint32
 * values, two strings, ten uint64 values and ten strings. Any value the buffer cannot hold is
 * skipped and the later ones are still written.
 */
#include "KXReportMgr/ReportRecord.h"

#include "KXReportMgr/RecordBuffer.h"

namespace KXReportMgr {

std::vector<uint8_t> EncodeReportRecord(const ReportRecord& record) {
  RecordBuffer buffer;
  buffer.PutU32(record.type);
  buffer.PutU32(record.result);
  buffer.PutU32(record.error);
  buffer.PutU32(record.error_ex);
  buffer.PutU32(record.step);
  buffer.PutU32(record.result_ex);
  buffer.PutString(record.result_info);
  buffer.PutString(record.error_info);
  for (uint64_t value : record.ireserve) buffer.PutU64(value);
  for (const std::string& text : record.strreserve) buffer.PutString(text);
  return buffer.Bytes();
}

namespace {

using nlohmann::json;

// Numbers and booleans; anything else is a type error of the JSON library.
void TakeU32(const json& event, const char* key, uint32_t& field) {
  auto it = event.find(key);
  if (it == event.end()) return;
  if (it->is_boolean()) {
    // A boolean becomes 1 or 0, so "result": true stores 1.
    field = it->get<bool>() ? 1 : 0;
  } else {
    field = it->get<uint32_t>();
  }
}

void TakeU64(const json& event, const std::string& key, uint64_t& field) {
  auto it = event.find(key);
  if (it == event.end()) return;
  if (it->is_boolean()) {
    // Booleans are not numbers for these fields.
    throw json::type_error::create(302, "type must be number, but is boolean", &*it);
  }
  field = it->get<uint64_t>();
}

void TakeString(const json& event, const std::string& key, std::string& field) {
  auto it = event.find(key);
  if (it != event.end()) field = it->get<std::string>();
}

std::string FieldName(const char* stem, size_t index) {
  std::string name(stem);
  // Only single-digit indices give the expected name: index 3 with stem "ireserve" gives
  // "ireserve3". The arrays hold ten entries, so the indices run from 0 to 9.
  name.push_back(static_cast<char>('0' + index));
  return name;
}

}  // namespace

ReportRecord ReportRecordFromEvent(const json& event, const std::string& strcommon0, uint64_t clientVersion) {
  ReportRecord record;
  if (event.is_object()) {
    TakeU32(event, "type", record.type);
    TakeU32(event, "result", record.result);
    TakeU32(event, "error", record.error);
    TakeU32(event, "error_ex", record.error_ex);
    TakeU32(event, "step", record.step);
    TakeU32(event, "result_ex", record.result_ex);
    TakeString(event, "result_info", record.result_info);
    TakeString(event, "error_info", record.error_info);
    for (size_t i = 0; i < record.ireserve.size(); ++i) TakeU64(event, FieldName("ireserve", i), record.ireserve[i]);
    for (size_t i = 0; i < record.strreserve.size(); ++i) {
      TakeString(event, FieldName("strreserve", i), record.strreserve[i]);
    }
  }
  // These three fields are set after the event's keys, so an event's own "type", "strreserve0" or
  // "ireserve9" is overwritten.
  record.type = 2;
  record.strreserve[0] = strcommon0;
  // Only the low half is kept: 0x0000000500001234 stores 0x1234.
  record.ireserve[9] = clientVersion & 0xFFFFFFFFull;
  return record;
}

}  // namespace KXReportMgr

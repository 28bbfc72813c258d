// What the library sends for one flush: the environment record and the report records, framed.
//
//   "TLR1"                         4 bytes
//   header length                  uint32, big-endian
//   header                         the environment record's bytes
//   then per record:
//     record length                uint32, big-endian
//     record                       the report record's bytes
//
// POSTed as application/octet-stream to https://<host>[:port]/tl/report.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tl {

constexpr char kFrameMagic[] = "TLR1";
constexpr char kReportPath[] = "/tl/report";

std::string FrameReport(const std::vector<uint8_t>& header, const std::vector<std::vector<uint8_t>>& records);

// "https://" + host + path; `host` may carry its own ":port", else a port other than 443 is added.
std::string ReportUrl(const std::string& host, uint16_t port);

}  // namespace tl

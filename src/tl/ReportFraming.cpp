/*
 * Builds the body of one flush as a four-byte magic followed by length-prefixed byte blocks, the
 * header first and then each record in order. It also builds the report URL from a host and a
 * port.
 */
#include "tl/ReportFraming.h"

namespace tl {

namespace {
void AppendLength(std::string& out, size_t length) {
  // Most significant byte first: a length of 258 is written as 00 00 01 02.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xFF);
}
void AppendBytes(std::string& out, const std::vector<uint8_t>& bytes) {
  AppendLength(out, bytes.size());
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
}  // namespace

std::string FrameReport(const std::vector<uint8_t>& header, const std::vector<std::vector<uint8_t>>& records) {
  // Only the magic's four characters are copied, not its terminating null.
  std::string body(kFrameMagic, 4);
  AppendBytes(body, header);
  for (const auto& record : records) AppendBytes(body, record);
  return body;
}

std::string ReportUrl(const std::string& host, uint16_t port) {
  std::string url = "https://";
  url.append(host);
  // A host that contains a colon is taken to name its own port, so none is added. Otherwise port
  // 443 is left out, and any other port, such as 8443, is appended as ":8443" before the path.
  if (host.find(':') == std::string::npos && port != 443) {
    url.push_back(':');
    url.append(std::to_string(port));
  }
  url.append(kReportPath);
  return url;
}

}  // namespace tl

#include "tl/ReportClient.h"

#include <utility>

#include "http/HttpClient.h"
#include "tl/ReportFraming.h"

namespace tl {

ReportClient::ReportClient(std::string host, uint16_t port) : url_(ReportUrl(host, port)) {}

bool ReportClient::Configure(const ClientDataReport::ClientConfig* config) {
  if (!config) return false;
  config_ = *config;
  return true;
}

bool ReportClient::SetHeader(const uint8_t* data, uint32_t size) {
  if (!data && size) return false;
  header_.assign(data, data + size);
  return true;
}

bool ReportClient::PutRecord(const uint8_t* data, uint32_t size) {
  if (!data && size) return false;
  records_.emplace_back(data, data + size);
  return true;
}

bool ReportClient::Flush() {
  if (records_.empty()) return false;
  std::string body = FrameReport(header_, records_);
  records_.clear();
  // One try within a short budget: an unreachable host must not hold the program's report queue
  // (or its crash filter) for minutes.
  HttpResult result = HttpPost(url_, "application/octet-stream", body, kShortRequest);
  return result.ok && result.status >= 200 && result.status < 300;
}

void ReportClient::Discard() { records_.clear(); }

}  // namespace tl

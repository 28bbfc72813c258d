// One client: collects the environment record and report records, sends them on Flush.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tl/IReportClient.h"

namespace tl {

class ReportClient final : public ClientDataReport::IReportClient {
 public:
  ReportClient(std::string host, uint16_t port);
  ~ReportClient() override = default;

  bool Configure(const ClientDataReport::ClientConfig* config) override;
  bool SetHeader(const uint8_t* data, uint32_t size) override;
  bool PutRecord(const uint8_t* data, uint32_t size) override;
  // One HTTPS POST of the header and the queued records (one try, 10 s in all); true on a 2xx
  // answer. The records are dropped either way.
  bool Flush() override;
  void Discard() override;

 private:
  std::string url_;
  ClientDataReport::ClientConfig config_;
  std::vector<uint8_t> header_;
  std::vector<std::vector<uint8_t>> records_;
};

}  // namespace tl

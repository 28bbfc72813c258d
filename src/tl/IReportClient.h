// The report client library's interface: its five exports and the client object they hand out.
// The program and the library are built with the same compiler, so the object layout (slot
// order of the virtual table) is shared through this header.
#pragma once

#include <cstdint>

namespace ClientDataReport {

// Settings handed to every client before use; 18 bytes in the machine's byte order.
#pragma pack(push, 2)
struct ClientConfig {
  uint16_t product = 55388;
  uint16_t reserved0 = 0;
  uint16_t mode = 1;
  uint16_t appId = 6949;
  uint32_t reserved1 = 0;
  uint32_t reserved2 = 0;
  uint16_t reserved3 = 0;
};
#pragma pack(pop)
static_assert(sizeof(ClientConfig) == 18, "ClientConfig is 18 bytes");

class IReportClient {
 public:
  virtual bool Configure(const ClientConfig* config) = 0;           // slot 0
  virtual bool SetHeader(const uint8_t* data, uint32_t size) = 0;   // slot 1: environment record
  virtual bool PutRecord(const uint8_t* data, uint32_t size) = 0;   // slot 2: one report record
  virtual bool Flush() = 0;                                          // slot 3: true when delivered
  virtual void Discard() = 0;                                        // slot 4: drops what is queued
  virtual ~IReportClient() = default;                                // slot 5

 protected:
  IReportClient() = default;
  IReportClient(const IReportClient&) = delete;
  IReportClient& operator=(const IReportClient&) = delete;
};

// Exports, looked up by these names.
using InitFn = void(__cdecl*)(int32_t flags);
using CreateIReportClientFn = IReportClient*(__cdecl*)(const char* host, uint16_t port, int32_t mode);
using ReleaseIReportClientFn = void(__cdecl*)(IReportClient* client);
using GetGuidFn = bool(__cdecl*)(uint8_t guid[16]);
using UnInitFn = void(__cdecl*)(int32_t timeoutMs);

}  // namespace ClientDataReport

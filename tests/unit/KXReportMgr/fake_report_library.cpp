// A report client library that records every call instead of sending, for the manager's tests.
// Built twice: complete, and without "GetGuid" (QVX_FAKE_WITHOUT_GETGUID).
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tl/IReportClient.h"

namespace {

// One line per exported call or client method, read through FakeJournal and cleared by FakeReset.
std::string g_journal;
// Copies of the last header and record, so tests can compare them after the client has been
// deleted.
std::vector<uint8_t> g_header;
std::vector<uint8_t> g_record;
bool g_flushResult = true;
// Optional hook run inside every Flush; FakeReset clears it.
void(__cdecl* g_onFlush)() = nullptr;

void Note(const std::string& line) { g_journal += line + "\n"; }

class FakeClient final : public ClientDataReport::IReportClient {
 public:
  bool Configure(const ClientDataReport::ClientConfig* config) override {
    // Dumps the raw bytes of the config in memory order, so the journal shows the stored
    // little-endian layout.
    const auto* bytes = reinterpret_cast<const uint8_t*>(config);
    std::string hex;
    for (size_t i = 0; i < sizeof(*config); ++i) {
      char pair[3];
      std::snprintf(pair, sizeof(pair), "%02x", bytes[i]);
      hex += pair;
    }
    Note("Configure " + hex);
    return true;
  }
  bool SetHeader(const uint8_t* data, uint32_t size) override {
    g_header.assign(data, data + size);
    Note("SetHeader " + std::to_string(size));
    return true;
  }
  bool PutRecord(const uint8_t* data, uint32_t size) override {
    g_record.assign(data, data + size);
    Note("PutRecord " + std::to_string(size));
    return true;
  }
  bool Flush() override {
    Note("Flush");
    // The hook runs before the result is returned, which lets a test hold the reporting thread
    // inside Flush.
    if (g_onFlush) g_onFlush();
    return g_flushResult;
  }
  void Discard() override { Note("Discard"); }
  ~FakeClient() override { Note("~Client"); }
};

}  // namespace

extern "C" {

__declspec(dllexport) void __cdecl Init(int32_t flags) { Note("Init " + std::to_string(flags)); }

__declspec(dllexport) ClientDataReport::IReportClient* __cdecl CreateIReportClient(const char* host, uint16_t port,
                                                                                    int32_t mode) {
  Note("Create " + std::string(host) + " " + std::to_string(port) + " " + std::to_string(mode));
  // Each client is newly allocated; ReleaseIReportClient deletes it, so a full cycle journals
  // "Release" then "~Client".
  return new FakeClient;
}

__declspec(dllexport) void __cdecl ReleaseIReportClient(ClientDataReport::IReportClient* client) {
  Note("Release");
  delete client;
}

#ifndef QVX_FAKE_WITHOUT_GETGUID
__declspec(dllexport) bool __cdecl GetGuid(uint8_t guid[16]) {
  Note("GetGuid");
  for (int i = 0; i < 16; ++i) guid[i] = static_cast<uint8_t>(0xA0 + i);
  return true;
}
#endif

__declspec(dllexport) void __cdecl UnInit(int32_t timeoutMs) { Note("UnInit " + std::to_string(timeoutMs)); }

// Test access.
__declspec(dllexport) const char* __cdecl FakeJournal() { return g_journal.c_str(); }
// Clears the journal, both byte copies and the hook, and sets what the next Flush returns.
__declspec(dllexport) void __cdecl FakeReset(bool flushResult) {
  g_journal.clear();
  g_header.clear();
  g_record.clear();
  g_flushResult = flushResult;
  g_onFlush = nullptr;
}
// Runs `hook` inside every Flush (on the reporting thread).
__declspec(dllexport) void __cdecl FakeOnFlush(void(__cdecl* hook)()) { g_onFlush = hook; }
__declspec(dllexport) const uint8_t* __cdecl FakeLastHeader(uint32_t* size) {
  *size = static_cast<uint32_t>(g_header.size());
  // The pointer stays valid only until the next SetHeader or FakeReset changes g_header.
  return g_header.data();
}
__declspec(dllexport) const uint8_t* __cdecl FakeLastRecord(uint32_t* size) {
  *size = static_cast<uint32_t>(g_record.size());
  return g_record.data();
}

}  // extern "C"

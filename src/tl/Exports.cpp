// The library's five exports.
#include <windows.h>

#include <atomic>
#include <type_traits>

#include "tl/IReportClient.h"
#include "tl/ReportClient.h"
#include "tl/WindowsMachineGuid.h"

#include "log/LogWriter.h"

namespace {
std::atomic<bool> g_initialised{false};
}

// The program unloads this library while it goes on running (and tests load and unload it at will):
// the request engine's log lines are dropped here, so that no log writer thread is ever started in
// the library (its end would wait for the loader lock that the unloading holds).
BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LogWriter::DropThisModulesLines();
  return TRUE;
}

extern "C" {

__declspec(dllexport) void __cdecl Init(int32_t) { g_initialised = true; }

// Null before Init and after UnInit.
__declspec(dllexport) ClientDataReport::IReportClient* __cdecl CreateIReportClient(const char* host, uint16_t port,
                                                                                    int32_t) {
  if (!g_initialised || !host || !*host) return nullptr;
  try {
    return new tl::ReportClient(host, port);
  } catch (...) {
    return nullptr;
  }
}

__declspec(dllexport) void __cdecl ReleaseIReportClient(ClientDataReport::IReportClient* client) { delete client; }

__declspec(dllexport) bool __cdecl GetGuid(uint8_t guid[16]) { return guid && tl::WindowsMachineGuid(guid); }

__declspec(dllexport) void __cdecl UnInit(int32_t) { g_initialised = false; }

}  // extern "C"

// The export types must match what the program looks up.
static_assert(std::is_same_v<decltype(&Init), ClientDataReport::InitFn>);
static_assert(std::is_same_v<decltype(&CreateIReportClient), ClientDataReport::CreateIReportClientFn>);
static_assert(std::is_same_v<decltype(&ReleaseIReportClient), ClientDataReport::ReleaseIReportClientFn>);
static_assert(std::is_same_v<decltype(&GetGuid), ClientDataReport::GetGuidFn>);
static_assert(std::is_same_v<decltype(&UnInit), ClientDataReport::UnInitFn>);

// The redirection trust mitigation at its seam: the test platform's calls are stubs that read back
// off, so what Windows answers is played by fakes here.
#include "QVXDownloader/RedirectionTrust.h"

#include <gtest/gtest.h>

namespace {

// What the fake system was asked, and what it keeps.
struct FakeSystem {
  int policy = -1;
  SIZE_T size = 0;
  DWORD asked = 0;
  DWORD kept = 0;
} g_system;

BOOL WINAPI SetKeeps(PROCESS_MITIGATION_POLICY policy, PVOID buffer, SIZE_T size) {
  g_system.policy = policy;
  g_system.size = size;
  g_system.asked = static_cast<PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY*>(buffer)->Flags;
  g_system.kept = g_system.asked;
  return TRUE;
}

// A stub: says yes, keeps nothing.
BOOL WINAPI SetIgnores(PROCESS_MITIGATION_POLICY policy, PVOID buffer, SIZE_T size) {
  g_system.policy = policy;
  g_system.size = size;
  g_system.asked = static_cast<PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY*>(buffer)->Flags;
  return TRUE;
}

// A system that does not know the policy.
BOOL WINAPI SetRefuses(PROCESS_MITIGATION_POLICY, PVOID, SIZE_T) {
  ::SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

BOOL WINAPI GetKept(HANDLE process, PROCESS_MITIGATION_POLICY policy, PVOID buffer, SIZE_T size) {
  if (process != ::GetCurrentProcess() || policy != ProcessRedirectionTrustPolicy || size != sizeof(DWORD)) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  static_cast<PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY*>(buffer)->Flags = g_system.kept;
  return TRUE;
}

BOOL WINAPI GetRefuses(HANDLE, PROCESS_MITIGATION_POLICY, PVOID, SIZE_T) {
  ::SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

TEST(RedirectionTrust, AsksToEnforceItAndSaysWhatTheSystemReadsBack) {
  const struct {
    const char* system;
    MitigationCalls calls;
    const wchar_t* line;
  } cases[] = {
      {"Windows 11", {&SetKeeps, &GetKept}, L"redirection trust mitigation: on (junctions made by non-administrators are refused)"},
      {"stubs", {&SetIgnores, &GetKept}, L"redirection trust mitigation: off (asked for, but the system reads it back off)"},
      {"an earlier Windows 10", {&SetRefuses, &GetRefuses},
       L"redirection trust mitigation: not available on this system. error code: 87"},
      {"no such calls", {nullptr, nullptr}, L"redirection trust mitigation: not available on this system"},
      {"nothing to read it with", {&SetKeeps, nullptr},
       L"redirection trust mitigation: not known (asked for, but it cannot be read back)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.system);
    g_system = {};
    EXPECT_EQ(RedirectionTrustText(EnforceRedirectionTrust(c.calls)), c.line);
    if (c.calls.set == &SetKeeps || c.calls.set == &SetIgnores) {
      // The redirection trust policy (16), with EnforceRedirectionTrust (its first flag) alone.
      EXPECT_EQ(g_system.policy, 16);
      EXPECT_EQ(g_system.size, sizeof(DWORD));
      EXPECT_EQ(g_system.asked, 1u);
    }
  }
}

}  // namespace

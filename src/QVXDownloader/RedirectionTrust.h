// The process mitigation that makes the system refuse, for this process, redirections (junctions,
// mount points) made by anyone but an administrator: a second guard, where the platform has it
// (Windows 11, later updates of Windows 10), for the folders in the user's reach that the program
// walks. It is turned on before anything touches a file: the first log line walks the log's folder.
#pragma once

#include <windows.h>

#include <string>

// The platform's two calls, looked up at run time: older systems lack them, and the build's headers
// declare them only for later systems than it targets.
struct MitigationCalls {
  using Set = BOOL(WINAPI*)(PROCESS_MITIGATION_POLICY policy, PVOID buffer, SIZE_T size);
  using Get = BOOL(WINAPI*)(HANDLE process, PROCESS_MITIGATION_POLICY policy, PVOID buffer, SIZE_T size);
  Set set = nullptr;
  Get get = nullptr;

  // The calls of this system; null where it has none.
  static MitigationCalls OfThisSystem();
};

// What asking for the policy came to.
struct RedirectionTrust {
  bool asked = false;      // the system has the call, and it was made
  DWORD askError = 0;      // the call's error; 0 when it succeeded
  bool readBack = false;   // the policy could be read back
  bool enforced = false;   // and it reads as enforced
};

// Asks for the policy that enforces redirection trust, then reads back what the process has.
RedirectionTrust EnforceRedirectionTrust(const MitigationCalls& calls = MitigationCalls::OfThisSystem());

// The text of the Info line that says what was read back.
std::wstring RedirectionTrustText(const RedirectionTrust& trust);

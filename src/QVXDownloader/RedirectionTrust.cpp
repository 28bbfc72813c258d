/*
 * Asks the system to enforce redirection trust through calls looked up at run time, so that a
 * system without them still starts. It then reads the policy back and turns the outcome into one
 * log line. RedirectionTrust records what each step gave.
 */
#include "QVXDownloader/RedirectionTrust.h"

#include "minilib/ScopedLibrary.h"

MitigationCalls MitigationCalls::OfThisSystem() {
  // kernel32 stays loaded for the whole process: the pointers outlive this owner.
  const minilib::ScopedLibrary kernel = minilib::ScopedLibrary::Loaded(L"kernel32.dll");
  MitigationCalls calls;
  // A lookup that finds nothing leaves its pointer empty, and EnforceRedirectionTrust skips that
  // step.
  calls.set = kernel.GetProc<Set>("SetProcessMitigationPolicy");
  calls.get = kernel.GetProc<Get>("GetProcessMitigationPolicy");
  return calls;
}

RedirectionTrust EnforceRedirectionTrust(const MitigationCalls& calls) {
  RedirectionTrust trust;
  if (calls.set) {
    PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy = {};
    policy.EnforceRedirectionTrust = 1;
    trust.asked = true;
    // The error is read at once, before any other call can change it.
    if (!calls.set(ProcessRedirectionTrustPolicy, &policy, sizeof(policy))) trust.askError = ::GetLastError();
  }
  if (calls.get) {
    PROCESS_MITIGATION_REDIRECTION_TRUST_POLICY policy = {};
    trust.readBack = calls.get(::GetCurrentProcess(), ProcessRedirectionTrustPolicy, &policy, sizeof(policy));
    // On means the read succeeded and the flag came back set.
    trust.enforced = trust.readBack && policy.EnforceRedirectionTrust;
  }
  return trust;
}

std::wstring RedirectionTrustText(const RedirectionTrust& trust) {
  const std::wstring text = L"redirection trust mitigation: ";
  // The checks run in this order, so a read-back of on wins even after an ask error. Asked, no ask
  // error, read back, not enforced gives the off text.
  if (trust.enforced) return text + L"on (junctions made by non-administrators are refused)";
  if (!trust.asked) return text + L"not available on this system";
  if (trust.askError) return text + L"not available on this system. error code: " + std::to_wstring(trust.askError);
  if (trust.readBack) return text + L"off (asked for, but the system reads it back off)";
  return text + L"not known (asked for, but it cannot be read back)";
}

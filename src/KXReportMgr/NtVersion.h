// Windows version numbers as the kernel reports them (not subject to compatibility shims).
#pragma once

#include <cstdint>

namespace KXReportMgr {

struct NtVersion {
  uint32_t major = 0;
  uint32_t minor = 0;
  uint32_t build = 0;  // as returned: flag bits in the top four bits
};

// RtlGetNtVersionNumbers from ntdll; all zero when the call is missing.
NtVersion GetNtVersionNumbers();

}  // namespace KXReportMgr

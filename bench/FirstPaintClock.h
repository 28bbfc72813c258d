// The first-paint benchmark's clock, the same in both measured programs.
#pragma once

#include <windows.h>

#include <cstdio>

// Milliseconds from this process's creation (as the system recorded it) until now.
inline double MillisecondsSinceProcessStart() {
  FILETIME creation{}, exit{}, kernel{}, user{}, now{};
  ::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user);
  ::GetSystemTimePreciseAsFileTime(&now);
  ULARGE_INTEGER a{{creation.dwLowDateTime, creation.dwHighDateTime}};
  ULARGE_INTEGER b{{now.dwLowDateTime, now.dwHighDateTime}};
  return static_cast<double>(b.QuadPart - a.QuadPart) / 10000.0;
}

// The line bench/firstpaint.sh reads.
inline void ReportFirstPaint() {
  std::printf("firstpaint_ms=%.1f\n", MillisecondsSinceProcessStart());
  std::fflush(stdout);
}

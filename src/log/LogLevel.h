#pragma once

#include <cstdint>

enum LogLevel : int32_t { Debug = 0, Info = 1, Warn = 2, Error = 3 };

// The file only shows Info, Warn and Error.
inline int32_t ClampLogLevel(int32_t level) {
  return level < Info ? Info : (level > Error ? Error : level);
}

const char* LogLevelName(int32_t level);

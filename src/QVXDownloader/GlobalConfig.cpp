#include "QVXDownloader/GlobalConfig.h"

GlobalConfig& GlobalConfig::Instance() {
  // Created on first use during start-up, before any other thread reads it.
  static GlobalConfig* instance = new GlobalConfig();
  return *instance;
}

GlobalConfig::GlobalConfig() { InitParamsFromSelf(); }

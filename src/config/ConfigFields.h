// The values the configuration block and the registry settle, shared by the program and the
// channel tool.
#pragma once

#include <cstdint>
#include <string>

// The settled values. Kept apart from GlobalConfig so that the configuration-block reader can fill
// a set of fields for a given file (the channel tool, tests) without the constructor's side effects.
struct GlobalConfigFields {
  int32_t international = 0;
  uint32_t supplyid = 0;
  uint64_t buildid = 0;
  std::string area;
  std::string sourceid;
  std::string pkgName;
  std::string marketExternParams;
  int32_t silentMode = 0;
  int32_t bkgPngNumber = 0;
  std::wstring title;
  std::wstring gameName;
  std::wstring userLanguage = L"zh_CN";
  std::wstring tempPath;
  std::wstring installDrive;
  std::wstring installPath;
  bool createMarketIcon = false;
  bool installMarket = true;
  bool installUI = false;
  bool installRootfs = false;
  bool installVDI = false;
  bool installVDI71 = false;
  bool installCradle = false;
};

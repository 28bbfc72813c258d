// The process-wide configuration: the values of the configuration block appended to the program
// file, the download and install folders, the supply id and the UI language.
#pragma once

#include <cstdint>
#include <string>

#include "config/ConfigFields.h"

class GlobalConfig : public GlobalConfigFields {
 public:
  // The product key, below HKLM (machine state) and HKCU (user state).
  static constexpr const wchar_t* kProductKey = L"Software\\Norvane\\Kestrova";

  static GlobalConfig& Instance();

  // Reads every configuration block at the end of `exePath` into `fields` (oldest block first),
  // logging each step. Never throws.
  static void InitParamsFromSelf(const std::wstring& exePath, GlobalConfigFields& fields);

  GlobalConfig(const GlobalConfig&) = delete;
  GlobalConfig& operator=(const GlobalConfig&) = delete;

 private:
  GlobalConfig();

  void ScanBrokenInstalls();
  void InitParamsFromSelf();
  void InitTempPath();
  void InitInstallPath();
  void InitSupplyid();
  void InitLanguageSetting();
  void HandOverReportIds();
  static std::wstring ReadUserLanguage();
  static std::wstring DetectSystemLanguage();
};

// The process-wide configuration: the values of the configuration block appended to the program
// file, the download and install folders, the supply id and the UI language.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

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

class GlobalConfig : public GlobalConfigFields {
 public:
  // The product key, below HKLM (machine state) and HKCU (user state).
  static constexpr const wchar_t* kProductKey = L"Software\\Norvane\\Kestrova";

  static GlobalConfig& Instance();

  // Reads every configuration block at the end of `exePath` into `fields` (oldest block first),
  // logging each step. Never throws.
  static void InitParamsFromSelf(const std::wstring& exePath, GlobalConfigFields& fields);
  // Applies the keys "buildid" … "installCradle" of one document; throws the JSON library's
  // exception on the first value of the wrong type.
  static void InitParamsFromJson(const nlohmann::json& document, GlobalConfigFields& fields);
  // InitParamsFromJson, then "gameName" and "title" when the document is an object holding them.
  static void ApplyDocument(const nlohmann::json& document, GlobalConfigFields& fields);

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

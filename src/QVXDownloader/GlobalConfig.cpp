#include "QVXDownloader/GlobalConfig.h"

#include "KXReportMgr/CReportManager.h"
#include "QVXDownloader/DataReport.h"
#include "QVXDownloader/InstallDrive.h"
#include "QVXDownloader/LanguageRules.h"
#include "QVXDownloader/RegKey.h"
#include "QVXDownloader/ReportVocabulary.h"
#include "QVXDownloader/utils.h"
#include "log/Log.h"

namespace {

constexpr DWORD kTextValueChars = 260;

// A REG_SZ value of at most 259 characters and its terminator; anything else reads as absent.
LONG ReadShortText(const utils::RegKey& key, const wchar_t* name, std::wstring& text) {
  wchar_t buffer[kTextValueChars] = {};
  DWORD length = kTextValueChars;
  LONG rc = key.ReadText(name, buffer, &length);
  text = rc == ERROR_SUCCESS ? std::wstring(buffer) : std::wstring();
  return rc;
}

}  // namespace

GlobalConfig& GlobalConfig::Instance() {
  // Created on first use during start-up, before any other thread reads it; never destroyed.
  static GlobalConfig* instance = new GlobalConfig();
  return *instance;
}

GlobalConfig::GlobalConfig() {
  installDrive = PickInstallDrive();
  ScanBrokenInstalls();
  InitParamsFromSelf();
  InitTempPath();
  InitInstallPath();
  InitSupplyid();
  InitLanguageSetting();
  HandOverReportIds();
  LOG_INFO("GConfig") << L"client id: 200110";
}

void GlobalConfig::ScanBrokenInstalls() {
  utils::RegKey product;
  if (product.OpenKey(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) return;
  std::wstring name;
  for (DWORD index = 0; product.EnumSubkey(index, name) == ERROR_SUCCESS; ++index) {
    utils::RegKey component;
    if (component.OpenKey(HKEY_LOCAL_MACHINE, std::wstring(kProductKey) + L"\\" + name, KEY_READ | KEY_WRITE) !=
        ERROR_SUCCESS)
      continue;
    wchar_t path[261] = {};
    DWORD length = 261;
    if (component.ReadText(L"InstallPath", path, &length) != ERROR_SUCCESS || path[0] == L'\0') continue;
    if (utils::IsDirectory(path)) continue;
    // One report however many entries are broken; the ids are not known yet, so all values are 0.
    DataReport::Instance().ReportStep(ReportSteps::kBrokenInstall);
    return;
  }
}

void GlobalConfig::InitTempPath() {
  utils::RegKey key;
  LONG rc = key.CreateKey(HKEY_CURRENT_USER, kProductKey);
  if (rc != ERROR_SUCCESS)
    LOG_WARN("GConfig") << L"Open/Create " << kProductKey << L" failed. error code: " << static_cast<int32_t>(rc);

  std::wstring recorded;
  rc = ReadShortText(key, L"TempPath", recorded);
  if (rc == ERROR_SUCCESS && !recorded.empty()) {
    tempPath = recorded;
  } else {
    LOG_WARN("GConfig") << L"TempPath" << L" reg value read failed. error code: " << static_cast<int32_t>(rc);
  }

  if (!utils::IsDirectory(tempPath)) {
    tempPath = installDrive + L"Temp\\Ferrowind\\Component\\";
    if (!utils::IsDirectory(tempPath)) utils::CreateDirectoryTree(tempPath);
    rc = key.WriteText(L"TempPath", tempPath.c_str());
    if (rc != ERROR_SUCCESS)
      LOG_WARN("GConfig") << L"Set reg value: " << L"TempPath" << L" failed. error code: " << static_cast<int32_t>(rc);
  }
  LOG_INFO("GConfig") << L"current temp path: [" << tempPath << L"]";
}

void GlobalConfig::InitInstallPath() {
  installPath = installDrive + L"Program Files\\Lumidrome\\";
  LOG_INFO("GConfig") << L"current install path: " << installPath;
}

void GlobalConfig::InitSupplyid() {
  utils::RegKey key;
  DWORD recorded = 0;
  if (key.OpenKey(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS &&
      key.ReadDword(L"SupplyId", &recorded) == ERROR_SUCCESS) {
    LOG_INFO("GConfig") << L"read supplyid [" << static_cast<uint32_t>(recorded) << L"] from register";
  } else {
    // The first installer that runs on the machine records its channel; later ones only log theirs.
    utils::RegKey writable;
    if (writable.CreateKey(HKEY_LOCAL_MACHINE, kProductKey) == ERROR_SUCCESS &&
        writable.WriteDword(L"SupplyId", supplyid) == ERROR_SUCCESS)
      LOG_INFO("GConfig") << L"write supplyid " << supplyid << L" to register";
  }
  LOG_INFO("GConfig") << L"runtime supplyid [" << supplyid << L"]";
}

std::wstring GlobalConfig::ReadUserLanguage() {
  utils::RegKey key;
  std::wstring language;
  if (key.OpenKey(HKEY_CURRENT_USER, kProductKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
    ReadShortText(key, L"UserLanguage", language);
  return language;
}

std::wstring GlobalConfig::DetectSystemLanguage() {
  LocaleAnswers answers;
  utils::RegKey key;
  if (key.OpenKey(HKEY_CURRENT_USER, kProductKey, KEY_READ) == ERROR_SUCCESS)
    ReadShortText(key, L"UserLanguage", answers.recordedLanguage);
  answers.uiLanguage = ::GetUserDefaultUILanguage();
  wchar_t text[16] = {};
  if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, text, 16) > 0) answers.isoLanguage = text;
  text[0] = L'\0';
  if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, text, 16) > 0) answers.isoCountry = text;
  return ChooseSystemLanguage(answers);
}

void GlobalConfig::InitLanguageSetting() {
  userLanguage = ReadUserLanguage();
  if (userLanguage.empty()) {
    bool markVngVersion = false;
    userLanguage = ChooseUserLanguage(DetectSystemLanguage(), international, pkgName, markVngVersion);
    if (markVngVersion) {
      utils::RegKey machine;
      if (machine.OpenKey(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
        machine.WriteDword(L"VNGVersion", 1);
    }
    utils::RegKey user;
    if (user.OpenKey(HKEY_CURRENT_USER, kProductKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS ||
        user.CreateKey(HKEY_CURRENT_USER, kProductKey) == ERROR_SUCCESS)
      user.WriteText(L"UserLanguage", userLanguage.c_str());
  }
  LOG_INFO("GConfig") << L"current language: " << userLanguage;
}

void GlobalConfig::HandOverReportIds() {
  DataReport& report = DataReport::Instance();
  report.SetStrCommon0(sourceid);
  report.SetClientVersion(buildid);
  report.SetSupplyId(supplyid);
  report.SetLanguage(userLanguage);
  KXReportMgr::CReportManager& manager = KXReportMgr::CReportManager::Instance();
  manager.SetBuildId(report.client_version());
  manager.SetSupplyId(static_cast<uint32_t>(report.supplyid()));
  if (!report.guid().empty()) manager.SetGuid(report.guid());
}

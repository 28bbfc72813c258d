/*
 * Builds the process-wide configuration once, on first use, from the registry, the program file's
 * appended configuration blocks, the drives and the locale. The constructor runs its steps in a
 * fixed order: the install drive is picked first because the default download folder and the
 * install folder are built on it, and HandOverReportIds runs last because it passes on the supply
 * id and language the earlier steps settle. Machine-wide state (supply id, the package mark,
 * installed components) sits under HKLM; per-user state (download folder, language) sits under
 * HKCU, both below kProductKey.
 */
#include "QVXDownloader/GlobalConfig.h"

#include "KXReportMgr/CReportManager.h"
#include "QVXDownloader/DataReport.h"
#include "QVXDownloader/InstallDrive.h"
#include "QVXDownloader/LanguageRules.h"
#include "QVXDownloader/ReportVocabulary.h"
#include "QVXDownloader/SecureFolder.h"
#include "QVXDownloader/utils.h"
#include "log/Log.h"
#include "minilib/RegKey.h"

namespace {

// Folder paths and language names are short: a longer value was not written by us and reads as
// absent (with the code a short buffer would have given).
constexpr size_t kMaxTextValueChars = 259;

// Reads a text value, treating one longer than kMaxTextValueChars as unreadable. `text` is emptied
// on any failure, so callers can test either the code or emptiness. For example, a 300-character
// value yields ERROR_MORE_DATA and an empty `text`.
LONG ReadShortText(const minilib::RegKey& key, const wchar_t* name, std::wstring& text) {
  LONG rc = ERROR_SUCCESS;
  std::optional<std::wstring> value = key.ReadString(name, &rc);
  if (value && value->size() > kMaxTextValueChars) rc = ERROR_MORE_DATA;
  // Only a successful read moves the string out; otherwise the out-parameter is reset rather than
  // left holding a caller's earlier text.
  text = rc == ERROR_SUCCESS ? std::move(*value) : std::wstring();
  return rc;
}

}  // namespace

GlobalConfig& GlobalConfig::Instance() {
  // Created on first use during start-up, before any other thread reads it; never destroyed.
  static GlobalConfig* instance = new GlobalConfig();
  return *instance;
}

GlobalConfig::GlobalConfig() {
  // Must come first: InitTempPath and InitInstallPath both prefix their folders with this drive
  // root.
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

// Looks for one product component whose recorded InstallPath no longer exists as a folder and
// reports it once. Components with no path or an empty path are skipped. Each subkey is opened
// read-write, so a subkey that cannot be opened that way is passed over.
void GlobalConfig::ScanBrokenInstalls() {
  minilib::RegKey product;
  if (product.OpenKey(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_WRITE) != ERROR_SUCCESS) return;
  std::wstring name;
  // EnumSubkey fails past the last index, which ends the loop; the loop also ends at the first
  // broken entry, through the return below.
  for (DWORD index = 0; product.EnumSubkey(index, name) == ERROR_SUCCESS; ++index) {
    minilib::RegKey component;
    if (component.OpenKey(HKEY_LOCAL_MACHINE, std::wstring(kProductKey) + L"\\" + name, KEY_READ | KEY_WRITE) !=
        ERROR_SUCCESS)
      continue;
    std::optional<std::wstring> path = component.ReadString(L"InstallPath");
    if (!path || path->empty() || utils::IsDirectory(*path)) continue;
    // One report however many entries are broken; the ids are not known yet, so all values are 0.
    DataReport::Instance().ReportStep(ReportSteps::kBrokenInstall);
    return;
  }
}

// Settles the download folder. The user's recorded TempPath wins when it is an existing folder not
// reached through a link. Otherwise the default folder on the install drive is used and made. The
// default is recorded back only when nothing usable was recorded, never over a linked value.
void GlobalConfig::InitTempPath() {
  minilib::RegKey key;
  LONG rc = key.CreateKey(HKEY_CURRENT_USER, kProductKey);
  if (rc != ERROR_SUCCESS)
    LOG_WARN("GConfig") << L"Open/Create " << kProductKey << L" failed. error code: " << static_cast<int32_t>(rc);

  std::wstring recorded;
  rc = ReadShortText(key, L"TempPath", recorded);
  // An empty recorded value counts as absent, so tempPath keeps whatever it held before this step.
  if (rc == ERROR_SUCCESS && !recorded.empty()) {
    tempPath = recorded;
  } else {
    LOG_WARN("GConfig") << L"TempPath" << L" reg value read failed. error code: " << static_cast<int32_t>(rc);
  }

  // The user's own value may lead anywhere; through a link it would let whoever can re-point that
  // link decide what the program runs. Such a value is passed over (and kept: it is the user's).
  bool linked = false;
  if (utils::IsDirectory(tempPath)) {
    minilib::HeldFolderPath walked;
    // Hold walks the path and stops at the first link, which stoppedAt then names for the log.
    if (walked.Hold(tempPath) == minilib::kErrorStoppedOnLink) {
      LOG_WARN("GConfig") << L"TempPath [" << tempPath << L"] leads through the link " << walked.stoppedAt()
                          << L": the default download folder is used. error code: " << minilib::kErrorStoppedOnLink;
      linked = true;
    }
  }
  // A missing recorded folder and a linked one both fall back to the default. For example, with
  // installDrive "D:\" the default becomes "D:\Temp\" followed by the fixed sub-folders and
  // "Component\".
  if (linked || !utils::IsDirectory(tempPath)) {
    tempPath = installDrive + L"Temp\\Ferrowind\\Component\\";
    minilib::HeldFolderPath root;
    // A non-zero result is the error that stopped making or holding the root; start-up continues
    // anyway.
    if (const DWORD error = HoldDownloadRoot(tempPath, root)) {
      // Each download checks the root again and ends with its own outcome.
      LOG_WARN("GConfig") << L"default download folder [" << tempPath << L"] cannot be made or held at "
                          << root.stoppedAt() << L". error code: " << static_cast<uint32_t>(error);
    }
    if (!linked) {
      rc = key.WriteText(L"TempPath", tempPath.c_str());
      if (rc != ERROR_SUCCESS)
        LOG_WARN("GConfig") << L"Set reg value: " << L"TempPath" << L" failed. error code: " << static_cast<int32_t>(rc);
    }
  }
  LOG_INFO("GConfig") << L"current temp path: [" << tempPath << L"]";
}

void GlobalConfig::InitInstallPath() {
  // The install drive root already ends with a backslash and so does the result. Components'
  // sub-folders are appended by plain concatenation, e.g. "D:\" gives "D:\Program
  // Files\<product>\".
  installPath = installDrive + L"Program Files\\Lumidrome\\";
  LOG_INFO("GConfig") << L"current install path: " << installPath;
}

// A supply id already recorded under HKLM is only logged, and the runtime value stays the
// configured one. When nothing can be read (a missing key, a missing value, or no read-write
// access) the configured id is written, creating the key if needed.
void GlobalConfig::InitSupplyid() {
  minilib::RegKey key;
  DWORD recorded = 0;
  if (key.OpenKey(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS &&
      key.ReadDword(L"SupplyId", &recorded) == ERROR_SUCCESS) {
    LOG_INFO("GConfig") << L"read supplyid [" << static_cast<uint32_t>(recorded) << L"] from register";
  } else {
    // The first installer that runs on the machine records its channel; later ones only log theirs.
    minilib::RegKey writable;
    if (writable.CreateKey(HKEY_LOCAL_MACHINE, kProductKey) == ERROR_SUCCESS &&
        writable.WriteDword(L"SupplyId", supplyid) == ERROR_SUCCESS)
      LOG_INFO("GConfig") << L"write supplyid " << supplyid << L" to register";
  }
  LOG_INFO("GConfig") << L"runtime supplyid [" << supplyid << L"]";
}

// Reads with read-write access: where only reading is allowed this yields nothing, and
// InitLanguageSetting falls back to detection, which reads the same value with KEY_READ alone.
std::wstring GlobalConfig::ReadUserLanguage() {
  minilib::RegKey key;
  std::wstring language;
  if (key.OpenKey(HKEY_CURRENT_USER, kProductKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
    ReadShortText(key, L"UserLanguage", language);
  return language;
}

// Gathers the recorded language, the UI language id and the user locale's ISO language and country
// into LocaleAnswers, and leaves the choice to ChooseSystemLanguage. A locale query that fails
// leaves its field empty.
std::wstring GlobalConfig::DetectSystemLanguage() {
  LocaleAnswers answers;
  minilib::RegKey key;
  if (key.OpenKey(HKEY_CURRENT_USER, kProductKey, KEY_READ) == ERROR_SUCCESS)
    ReadShortText(key, L"UserLanguage", answers.recordedLanguage);
  answers.uiLanguage = ::GetUserDefaultUILanguage();
  wchar_t text[16] = {};
  // The buffer holds 16 characters including the terminator, enough for ISO 639 and 3166 names;
  // the call returns 0 on failure.
  if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SISO639LANGNAME, text, 16) > 0) answers.isoLanguage = text;
  text[0] = L'\0';
  if (::GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_SISO3166CTRYNAME, text, 16) > 0) answers.isoCountry = text;
  return ChooseSystemLanguage(answers);
}

// A language recorded for the user is used as it stands. Otherwise one is detected, adjusted by
// the configuration (international flag, package name), and recorded under HKCU so later runs read
// it back.
void GlobalConfig::InitLanguageSetting() {
  userLanguage = ReadUserLanguage();
  if (userLanguage.empty()) {
    bool markVngVersion = false;
    userLanguage = ChooseUserLanguage(DetectSystemLanguage(), international, pkgName, markVngVersion);
    // Set by ChooseUserLanguage only for the Vietnamese package; the mark is written machine-wide
    // and only when the HKLM key already exists and is writable.
    if (markVngVersion) {
      minilib::RegKey machine;
      if (machine.OpenKey(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS)
        machine.WriteDword(L"VNGVersion", 1);
    }
    minilib::RegKey user;
    // Opens the user key, or creates it when opening fails, so the first run for a user still
    // records the choice.
    if (user.OpenKey(HKEY_CURRENT_USER, kProductKey, KEY_READ | KEY_WRITE) == ERROR_SUCCESS ||
        user.CreateKey(HKEY_CURRENT_USER, kProductKey) == ERROR_SUCCESS)
      user.WriteText(L"UserLanguage", userLanguage.c_str());
  }
  LOG_INFO("GConfig") << L"current language: " << userLanguage;
}

// Passes the ids and language to DataReport, then feeds the report manager from DataReport's own
// getters so both report the same build and supply ids.
void GlobalConfig::HandOverReportIds() {
  DataReport& report = DataReport::Instance();
  report.SetStrCommon0(sourceid);
  report.SetClientVersion(buildid);
  report.SetSupplyId(supplyid);
  report.SetLanguage(userLanguage);
  KXReportMgr::CReportManager& manager = KXReportMgr::CReportManager::Instance();
  manager.SetBuildId(report.client_version());
  manager.SetSupplyId(static_cast<uint32_t>(report.supplyid()));
  HandGuidOverOnQueue(report, manager, ReportQueue());
}

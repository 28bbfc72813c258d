#include "QVXDownloader/FinishActions.h"

#include <shlobj.h>
#include <shobjidl.h>

#include "QVXDownloader/ComponentRules.h"
#include "QVXDownloader/GlobalConfig.h"
#include "QVXDownloader/SkinLoader.h"
#include "QVXDownloader/StoreStart.h"
#include "QVXDownloader/utils.h"
#include "config/ConfigNames.h"
#include "log/Log.h"
#include "minilib/ComPtr.h"
#include "minilib/HeldFile.h"
#include "minilib/HeldPath.h"
#include "minilib/TextConv.h"

namespace {
// The store's name in each edition: the international one and the Chinese one.
constexpr const wchar_t* kMarketNameInternational = L"Orbitale";
constexpr const wchar_t* kMarketNameChina = L"\u661F\u6838\u76D2";
}  // namespace

std::wstring BuildStoreCommandLine(const GlobalConfigFields& config) {
  utils::StoreLaunchParams params;
  params.apkSupplyId = config.supplyid;
  params.pkg = config.pkgName;
  params.displayName = minilib::WideToAnsi(config.gameName);
  params.extra = config.marketExternParams;
  return utils::BuildStoreLaunchParams(params);
}

std::wstring StoreExecutable(const std::wstring& storeFolder) { return storeFolder + L"\\Bazaarly.exe"; }

std::optional<std::wstring> KnownStoreFolder(const std::map<int32_t, ComponentLocalInfo>& infos) {
  auto store = infos.find(ComponentId::Market);
  if (store == infos.end() || store->second.installPath.empty() || !utils::IsDirectory(store->second.installPath))
    return std::nullopt;
  return store->second.installPath;
}

StoreFolders LocateStore(const std::map<int32_t, ComponentLocalInfo>& infos, bool wantShortcut,
                         const StoreRecordReader& readRecord) {
  StoreFolders found;
  if (infos.count(ComponentId::Market)) {
    found.start = KnownStoreFolder(infos);
    if (!found.start)
      found.note = L"no store install folder known to this run: the store is not started and no desktop shortcut is "
                   L"made";
    else if (wantShortcut)
      found.shortcut = found.start;
    return found;
  }
  found.note = L"the store (id 7) is not installed by this run: it is not started";
  if (!wantShortcut) return found;
  // Only administrators write the store's key (HKLM); the folder it names is taken only with the
  // store executable in it, and the icon goes there through held folders like any other.
  const std::optional<ComponentLocalInfo> record = readRecord();
  if (!record) {
    found.note += L", and no desktop shortcut is made: the registry holds no record of it";
  } else if (!utils::FileExists(StoreExecutable(record->installPath))) {
    found.note += L", and no desktop shortcut is made: its registered folder " + record->installPath +
                  L" holds no Bazaarly.exe";
  } else {
    found.shortcut = record->installPath;
    found.note += L"; the desktop shortcut points at its registered folder " + record->installPath;
  }
  return found;
}

bool StartStore(const std::wstring& storeFolder, const std::wstring& commandLine) {
  return StartAsDesktopUser(StoreExecutable(storeFolder), commandLine, storeFolder);
}

std::wstring CreateGameIcon(const std::wstring& storeFolder, const std::wstring& package, HMODULE module) {
  const std::optional<std::wstring> name = ConfigFileName(ConfigName::Package, package);
  if (!name) return {};
  // The store's folder may lie where others can make folders: every folder down to the icon's is
  // opened as itself and held while the icon is written, the missing ones made below their held
  // parent, and the file is only ever created new there (an old one goes through its own handle).
  minilib::HeldFolderPath folder;
  const DWORD error = folder.Hold(storeFolder + L"\\Icons\\" + *name, minilib::MakeFolder);
  if (error) {
    LOG_WARN("Res") << L"no game icon: the icon folder stops at " << folder.stoppedAt() << L" error code: " << error;
    return {};
  }
  const std::wstring file = folder.path() + L"\\Game.Ico";
  minilib::ScopedHandle icon;
  if (minilib::RemoveFile(file)) icon = minilib::CreateNewFile(file, GENERIC_WRITE | DELETE, FILE_SHARE_READ);
  if (icon && utils::ReleaseResourceToFile(module, kGameIconResourceId, icon.Get())) return file;
  const DWORD writeError = ::GetLastError();
  if (icon) minilib::DeleteThrough(icon.Get());  // no half-written icon stays
  LOG_WARN("Res") << L"no game icon: cannot write " << file << L" error code: " << writeError;
  return {};
}

HRESULT CreateGameShortcut(const std::wstring& storeFolder, const std::wstring& package,
                           const std::wstring& gameName, const std::wstring& parameters, const std::wstring& icon) {
  const std::optional<std::wstring> linkName = ConfigFileName(ConfigName::GameShortcut, gameName);
  if (!linkName) return HRESULT_FROM_WIN32(ERROR_INVALID_NAME);
  std::wstring arguments = L" -startpkg " + package + L" " + parameters + L" -from DesktopLink";
  return CreateDesktopLink(StoreExecutable(storeFolder), *linkName, arguments, gameName, icon);
}

HRESULT CreateMarketShortcut(const std::wstring& target, bool international) {
  std::wstring name = international ? kMarketNameInternational : kMarketNameChina;
  return CreateDesktopLink(target, name + L".lnk", std::nullopt, name, std::nullopt);
}

HRESULT CreateDesktopLink(const std::wstring& target, const std::wstring& linkName,
                          const std::optional<std::wstring>& arguments, const std::wstring& description,
                          const std::optional<std::wstring>& icon) {
  wchar_t desktop[MAX_PATH] = {};
  if (!::SHGetSpecialFolderPathW(nullptr, desktop, CSIDL_DESKTOP, TRUE)) return S_FALSE;
  std::wstring linkPath = std::wstring(desktop) + L"\\" + linkName;
  // The old shortcut goes through a checked handle; a link in its place that cannot go (Wine only
  // opens the target of a host link) leaves no shortcut rather than one written through it.
  if (!minilib::RemoveFile(linkPath)) return HRESULT_FROM_WIN32(::GetLastError());
  return CreateShellLink(target, linkPath, arguments, description, icon);
}

HRESULT CreateShellLink(const std::wstring& target, const std::wstring& linkPath,
                        const std::optional<std::wstring>& arguments, const std::wstring& description,
                        const std::optional<std::wstring>& icon) {
  minilib::ComPtr<IShellLinkW> link;
  HRESULT result = ::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                      link.ReceiveVoid());
  if (FAILED(result)) return result;
  link->SetPath(target.c_str());
  link->SetDescription(description.c_str());
  if (arguments) link->SetArguments(arguments->c_str());
  if (icon) link->SetIconLocation(icon->c_str(), 0);
  minilib::ComPtr<IPersistFile> file;
  result = link->QueryInterface(IID_IPersistFile, file.ReceiveVoid());
  if (FAILED(result)) return result;
  return file->Save(linkPath.c_str(), TRUE);
}

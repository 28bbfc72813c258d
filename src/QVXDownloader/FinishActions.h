// The hand-over at the end of a good installation: the store application's command line and start,
// the game icon, and the desktop shortcuts. The windows compose these (and log what they did).
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

struct GlobalConfigFields;
struct ComponentLocalInfo;

// " -pkg P -apksupplyid N -displayname G" (only when P and G are both set) + " " + the extra
// parameters. The game name passes through the ANSI code page (characters it lacks become its
// default character); the package and the extra parameters are taken byte for byte.
std::wstring BuildStoreCommandLine(const GlobalConfigFields& config);

// The store application inside its install folder (plain concatenation, as the registry holds it).
std::wstring StoreExecutable(const std::wstring& storeFolder);

// The store's install folder as this run knows it (its "InstallPath", read at the start or just
// installed), when that folder exists. The store is started from nowhere else.
std::optional<std::wstring> KnownStoreFolder(const std::map<int32_t, ComponentLocalInfo>& infos);

// Where the finish actions find the store. It is started only from this run's own record
// (KnownStoreFolder), and the desktop shortcut points there as well. A run that does not install the
// store (its table lacks id 7) starts nothing, but when the shortcut is wanted it reads the store's
// record from the registry (`readRecord`) and points the shortcut at that folder when the store
// executable is in it. `note` says what is left out and why; empty when nothing is.
struct StoreFolders {
  std::optional<std::wstring> start;
  std::optional<std::wstring> shortcut;
  std::wstring note;
};
using StoreRecordReader = std::function<std::optional<ComponentLocalInfo>()>;
StoreFolders LocateStore(const std::map<int32_t, ComponentLocalInfo>& infos, bool wantShortcut,
                         const StoreRecordReader& readRecord);

// Starts the store shown normally in its own folder, as the desktop's user where it can
// (StartAsDesktopUser), without waiting for it.
bool StartStore(const std::wstring& storeFolder, const std::wstring& commandLine);

// Writes the game icon (resource "CUSTOM" 134 of `module`) to folder\Icons\<package>\Game.Ico, a
// file created new through its handle (an old one is removed through its own) while every folder
// from the volume root down to the icon's is held (minilib::HeldFolderPath; missing ones are made).
// Returns the file path, or empty text (and a Warn line) when it could not be written: a link or a
// file on the way is not passed. A package that is not a plain name (ConfigFileName) gets no folder
// and no icon.
std::wstring CreateGameIcon(const std::wstring& storeFolder, const std::wstring& package, HMODULE module);

// The game's desktop shortcut: the store started with " -startpkg <package> <parameters> -from
// DesktopLink", named and described by the game name, with the icon (empty: an empty location).
// A game name whose shortcut name (name + ".lnk") is not a plain name (ConfigFileName) makes and
// removes nothing: HRESULT_FROM_WIN32(ERROR_INVALID_NAME).
HRESULT CreateGameShortcut(const std::wstring& storeFolder, const std::wstring& package,
                           const std::wstring& gameName, const std::wstring& parameters, const std::wstring& icon);

// The store's own desktop shortcut, named after the edition.
HRESULT CreateMarketShortcut(const std::wstring& target, bool international);

// A shortcut in the current user's desktop folder, replacing one of the same name. S_FALSE when the
// desktop folder is not available.
HRESULT CreateDesktopLink(const std::wstring& target, const std::wstring& linkName,
                          const std::optional<std::wstring>& arguments, const std::wstring& description,
                          const std::optional<std::wstring>& icon);

// Saves a shell link file at `linkPath`. The calling thread has initialised COM.
HRESULT CreateShellLink(const std::wstring& target, const std::wstring& linkPath,
                        const std::optional<std::wstring>& arguments, const std::wstring& description,
                        const std::optional<std::wstring>& icon);

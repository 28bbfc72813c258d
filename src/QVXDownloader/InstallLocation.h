// The install folder the user may choose: the rules a folder must meet, the product folder the
// folder dialog adds, and the dialog itself.
#pragma once

#include <windows.h>

#include <functional>
#include <optional>
#include <string>

// Shows the path error box whose content is the text of `textId` ("error_invalid_path",
// "error_invalid_character").
using PathErrorBox = std::function<void(const wchar_t* textId)>;

// Creates the folder (with its parents) when it does not exist, then refuses a path the ANSI code
// page writes with double-byte characters. A refusal shows one error box and returns false. Paths
// that are not absolute (a drive-rooted or network path) or too long for the platform are refused
// as invalid: the components would otherwise land below whatever folder the process runs in.
bool CheckInstallPath(const std::wstring& path, const PathErrorBox& showError);

// The install folder is joined to each component's sub-folder by plain concatenation, so it always
// ends with a backslash ("D:\Games" would otherwise install into "D:\GamesUI").
std::wstring WithTrailingBackslash(std::wstring path);

// The install folder for a folder picked in the dialog: the folder itself when its path already
// names the product folder (any letter case), else the folder + "Lumidrome\".
std::wstring InstallFolderFromPicked(const std::wstring& picked);

// Picks a folder: nothing when the user cancels.
using FolderPicker = std::function<std::optional<std::wstring>()>;

// Asks with `pick` until the user picks a folder that CheckInstallPath accepts (each refusal shows
// its box, then the dialog opens again) or cancels. Returns the install folder for the accepted
// pick, or nothing.
std::optional<std::wstring> BrowseForInstallFolder(const FolderPicker& pick, const PathErrorBox& showError);

// The platform's folder dialog owned by `owner`. The shell's dialog needs a single-threaded
// apartment, and the program's first thread has joined the multithreaded one: the dialog runs on a
// short-lived thread of its own while this thread keeps dispatching its messages.
std::optional<std::wstring> ShowFolderDialog(HWND owner, const std::wstring& title);

// Runs `work` on a new thread in a single-threaded apartment and returns when it has ended. The
// calling thread keeps dispatching its messages meanwhile (sent and posted ones), so windows it owns
// stay responsive and calls the new thread makes into them do not deadlock. A WM_QUIT met while
// waiting is posted again afterwards.
void RunOnStaThread(const std::function<void()>& work);

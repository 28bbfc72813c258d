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

// The forms an install folder may take: a drive-rooted path ("D:\Games") or a network share
// ("\\server\share\Games"), shorter than the platform's limit, whose every part is a plain name
// (minilib::IsPlainName). So the device forms "\\?\" and "\\.\", "..", device names such as NUL
// and parts ending with a dot or a blank are refused: the components would otherwise land below
// whatever folder the process runs in, or somewhere else than the text says.
bool IsInstallPathForm(const std::wstring& path);

// Makes `path` an existing folder (with its parents); true when it is one afterwards.
using FolderMaker = std::function<bool(const std::wstring& path)>;
bool MakeFolder(const std::wstring& path);

// Refuses a path of another form (IsInstallPathForm), makes the folder when it does not exist, then
// refuses a path the ANSI code page writes with double-byte characters. A refusal shows one error
// box and returns false. The folder is looked at and made on another thread while this one keeps
// dispatching its messages: a network folder whose server does not answer takes long.
bool CheckInstallPath(const std::wstring& path, const PathErrorBox& showError,
                      const FolderMaker& makeFolder = MakeFolder);

// The install folder is joined to each component's sub-folder by plain concatenation, so it always
// ends with a backslash ("D:\Games" would otherwise install into "D:\GamesUI").
std::wstring WithTrailingBackslash(std::wstring path);

// The install folder for a folder picked in the dialog: the folder itself when its path already
// names the product folder (any letter case), else the folder + "Lumidrome\".
std::wstring InstallFolderFromPicked(const std::wstring& picked);

// Picks a folder: nothing when the user cancels.
using FolderPicker = std::function<std::optional<std::wstring>()>;

// CheckInstallPath with the caller's error boxes.
using PathCheck = std::function<bool(const std::wstring& path)>;

// Asks with `pick` until the user picks a folder that `check` accepts (each refusal has shown its
// box, then the dialog opens again) or cancels. Returns the install folder for the accepted pick, or
// nothing. An install folder beyond the platform's limit is refused with the "error_invalid_path" box.
std::optional<std::wstring> BrowseForInstallFolder(const FolderPicker& pick, const PathCheck& check,
                                                   const PathErrorBox& showError);

// The platform's folder dialog owned by `owner`. The shell's dialog needs a single-threaded
// apartment, and the program's first thread has joined the multithreaded one: the dialog runs on a
// short-lived thread of its own while this thread keeps dispatching its messages.
std::optional<std::wstring> ShowFolderDialog(HWND owner, const std::wstring& title);

// Runs `work` on a new thread and returns when it has ended. The calling thread keeps dispatching
// its messages meanwhile (sent and posted ones), so windows it owns stay responsive and calls the new
// thread makes into them do not deadlock. A WM_QUIT met while waiting is posted again afterwards.
void RunOffThisThread(const std::function<void()>& work);

// RunOffThisThread, the new thread in a single-threaded apartment.
void RunOnStaThread(const std::function<void()>& work);

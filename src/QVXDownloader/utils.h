// File, process, version and text helpers shared by the whole program.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "minilib/ScopedHandle.h"

#include "minilib/Folders.h"
#include "minilib/Md5.h"

namespace utils {

// MD5 as 32 lower-case hex digits. The file variant returns empty text on any failure.
using minilib::GetDataHexMd5;
using minilib::GetNarrowDataHexMd5;  // for narrow documents and signatures
std::wstring GetFileHexMd5(const std::wstring& path);

// Removes `folder` and everything below it; paths that could not be deleted are appended to
// `notDeleted`. With `delayUntilReboot` files are scheduled for deletion at the next restart.
// Links are never followed: every entry (and `folder` itself) is opened as itself, checked through
// that handle and deleted through it; a link opened as itself is removed as the link, and one the
// platform would only open as its target (a host link under Wine) is left and reported, so a link
// planted in a folder anyone may write to cannot turn the clean-up into a deletion elsewhere. Each
// folder is held, without delete sharing, while its entries go. `stopRequested`, when given, is
// asked between entries; once it answers true the walk ends, leaving the rest, and the result is
// false.
bool DeleteDirectoryTree(std::wstring folder, std::vector<std::wstring>& notDeleted, bool delayUntilReboot,
                         const std::function<bool()>& stopRequested = {});

// Every argument of a program's start that differs from one start to another.
struct ProgramStart {
  std::wstring application;  // the program's full path: the file that runs, never looked up elsewhere
  std::wstring commandLine;  // what the program reads as its command line
  std::wstring folder;       // its working folder; empty: this process's current directory
  WORD show = SW_SHOWNORMAL;
  bool inheritHandles = false;
};

// How `program` starts with `parameters` in `folder`: the command line is `"<program>" <parameters>`
// (what the shell writes for `"%1" %*`), or `"<program>"` alone without parameters; no handle is
// inherited; the window is hidden or shown normally.
ProgramStart ProgramStartFor(const std::wstring& program, const std::wstring& parameters, const std::wstring& folder,
                             bool hidden);

// Starts the program file itself: CreateProcessW, or CreateProcessWithTokenW with `token`. No
// shell is asked, so no class registry (the user's own included) decides what runs. Hands back the
// process handle; false with the platform's error (GetLastError) when it did not start.
bool StartProgram(const ProgramStart& start, minilib::ScopedHandle& process, HANDLE token = nullptr);

// The bytes of the "CUSTOM" resource `id` of `module` (they stay as long as the module is loaded);
// empty when there is no such resource.
std::string_view CustomResource(HMODULE module, int id);

// Writes the "CUSTOM" resource `id` of `module` through `file`, at the file's position (the file is
// made and checked by the caller: never replaced by name).
bool ReleaseResourceToFile(HMODULE module, int id, HANDLE file);

// "a.b.c.d" → a·2^48 + b·2^32 + c·2^16 + d.
bool ParseVersionNumber(const std::wstring& text, uint64_t& number);

struct StoreLaunchParams {
  uint64_t apkSupplyId = 0;
  std::string pkg;
  std::string displayName;  // ANSI code page
  std::string extra;
};
// The command-line tail for the store application (starts with a blank).
std::wstring BuildStoreLaunchParams(const StoreLaunchParams& params);

// True when the path holds a character that the ANSI code page writes with two bytes.
bool ContainsDbcsChar(const std::wstring& path);

// Folders.
std::wstring GetModulePath(HMODULE module = nullptr);
using minilib::CreateDirectoryTree;
using minilib::GetKnownFolder;
bool IsDirectory(const std::wstring& path);
bool FileExists(const std::wstring& path);

}  // namespace utils

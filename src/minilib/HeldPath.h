// A folder held open from its volume root down. The program runs as administrator and works in
// folders whose path passes through places others can change (a drive root where any user may make
// folders, the user's own profile): a link anywhere on that path would let them decide where the
// program's files really go, or which file it later runs. So every folder on the path, not just the
// last one, is opened as itself, judged through the handle and then by name, and held without
// delete sharing for as long as the folder is used: none of them can be renamed or swapped for a
// link meanwhile, and full paths below the folder can then be used by name.
//
// A walk, not a comparison of path texts: short names, letter case and drive mappings make texts
// brittle. The volume root (`X:\`, `\\server\share\`) is held but not judged: some platforms show a
// drive root as a reparse point.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "minilib/ScopedHandle.h"

namespace minilib {

// The error of a walk that met a link on its way (ERROR_STOPPED_ON_SYMLINK).
constexpr DWORD kErrorStoppedOnLink = 681;

// Makes one missing folder at `path` (its parent is held); 0, ERROR_ALREADY_EXISTS or the error.
using FolderMaker = std::function<DWORD(const std::wstring& path)>;

// The plain maker: a new folder that inherits its parent's permissions.
DWORD MakeFolder(const std::wstring& path);

// True when an entry with these attributes and reparse tag may not be passed through as a folder:
// a name surrogate (a junction, a symbolic link, a mount point), or a reparse point without a tag
// (as the test platform shows a host link). Other reparse points (cloud placeholders) are folders
// like any other.
bool IsLinkEntry(DWORD attributes, DWORD reparseTag);

// The volume root of a full path ("C:\", "\\server\share\"), with its backslash; empty when the path
// has none the walk accepts (relative paths, device paths such as "\\.\").
std::wstring VolumeRootOf(const std::wstring& fullPath);

class HeldFolderPath {
 public:
  HeldFolderPath() = default;
  HeldFolderPath(HeldFolderPath&&) = default;
  HeldFolderPath& operator=(HeldFolderPath&&) = default;

  // Walks `folder` (made full first) from its volume root down, holding each folder. With `make`,
  // a missing folder is made by it below its held parent and then walked like the others.
  // 0 when the whole path is held; otherwise nothing stays held, `stoppedAt()` names the folder
  // where the walk stopped, and the result is:
  //   kErrorStoppedOnLink: that folder is a link;
  //   ERROR_DIRECTORY: it is a file;
  //   ERROR_PATH_NOT_FOUND: it is missing (and not to be made);
  //   ERROR_BAD_PATHNAME: the path has no volume root the walk accepts;
  //   otherwise the platform's error opening or making it.
  DWORD Hold(const std::wstring& folder, const FolderMaker& make = {});
  void Release();

  bool held() const { return !held_.empty(); }
  // The folder walked, full, without a trailing backslash (a volume root keeps its own).
  const std::wstring& path() const { return path_; }
  // The deepest folder's handle (listing, attributes; shared for reading and writing).
  HANDLE handle() const { return held_.empty() ? INVALID_HANDLE_VALUE : held_.back().Get(); }
  const std::wstring& stoppedAt() const { return stoppedAt_; }
  // The folders the walk made, the highest first.
  const std::vector<std::wstring>& made() const { return made_; }

 private:
  DWORD HoldPart(const std::wstring& path, const FolderMaker& make);

  std::vector<ScopedHandle> held_;
  std::wstring path_;
  std::wstring stoppedAt_;
  std::vector<std::wstring> made_;
};

// Why the folder entry at `path`, held by `handle`, cannot be passed through: kErrorStoppedOnLink,
// ERROR_DIRECTORY (a file), or the platform's error asking; 0 for a folder. The handle is asked
// first, then the name (held, it can no longer change): some platforms open what a link points to
// even when told not to, and only the name then shows the link.
DWORD HeldFolderError(HANDLE handle, const std::wstring& path);

// Opens the existing plain file at `path` itself with `access` and `share`: a link, a folder, or a
// handle the platform led elsewhere is closed again, with kErrorLinkRefused (ERROR_ACCESS_DENIED
// for a folder) as the last error. Meant for files in a held folder.
ScopedHandle OpenPlainFile(const std::wstring& path, DWORD access, DWORD share);

// True when `path`, opened as itself, is the very file open as `held` (the same volume serial
// number and file index): false for another file, a link, or nothing there.
bool IsHeldFile(const std::wstring& path, HANDLE held);

// True when the file the loaded `module` came from is the one open as `held`: what was checked
// through that handle is what runs.
bool IsModuleOfHeldFile(HMODULE module, HANDLE held);

}  // namespace minilib

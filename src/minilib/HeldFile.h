// Files and folders used through the handle that was checked: opened without following a link,
// checked to be the very entry that was asked for, then renamed, hashed or deleted through that
// handle, so that nothing is resolved twice by name.
//
// Under Wine (8.x), a host symbolic link is not opened as itself: FILE_FLAG_OPEN_REPARSE_POINT
// still opens its target, the handle reports the target's attributes (no reparse tag) and its
// final path, and deleting through it (or with DeleteFile / RemoveDirectory by the link's name)
// removes the target. The check below therefore also compares the handle's final path with the
// path asked for: a link shows there as a different path on Wine, and as a reparse point on Windows.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "minilib/ScopedHandle.h"

namespace minilib {

// The error of an entry refused because it is, or leads through, a link
// (ERROR_REPARSE_POINT_ENCOUNTERED, which the MinGW headers lack).
constexpr DWORD kErrorLinkRefused = 4395;

// What an opened entry turned out to be.
enum class EntryKind {
  Plain,      // a file or folder that is itself the entry asked for
  Link,       // a link opened as itself (a reparse point): deleting through it removes the link only
  Elsewhere,  // the handle leads somewhere else than the entry's own path (a link Wine followed):
              // nothing may be done through it
  Missing     // the handle could not be asked (see the last error)
};

// Facts about an opened entry, as the handle tells them.
struct EntryFacts {
  DWORD attributes = 0;
  bool namesItself = false;  // its final path is the path asked for
};

// The rule applied to those facts.
EntryKind ClassifyEntry(const EntryFacts& facts);

// `path` made full (GetFullPathNameW: the current folder, "." and ".." resolved as text); empty on
// failure.
std::wstring FullPathOf(const std::wstring& path);

// The handle's path as the file system names it, without the "\\?\" prefix; empty on failure.
std::wstring FinalPathOf(HANDLE handle);

// Opens `path` itself (a link is not followed where the platform allows it), with `access` and
// the given sharing; folders open too. Invalid on failure, with the last error.
ScopedHandle OpenEntry(const std::wstring& path, DWORD access, DWORD share);

// What the open `handle` is, when it was opened by `path`; with `attributes`, its attributes too.
EntryKind EntryKindOf(HANDLE handle, const std::wstring& path, DWORD* attributes = nullptr);

// 0 when the open file has no other name (its link count, as the platform reports it through the
// handle, is 1); ERROR_TOO_MANY_LINKS when it has (a hard link: whoever holds that name reaches what
// is written, and may have made it to reach a file of someone else's); otherwise the error asking.
DWORD OtherNamesError(HANDLE file);

// Marks the open entry for deletion when its last handle closes (a folder must be empty by then).
bool DeleteThrough(HANDLE handle);

// Renames the open entry to `path` (a full path, or a name in the entry's own folder), replacing a
// file there; the entry stays held by the handle throughout.
bool RenameThrough(HANDLE handle, const std::wstring& path);

// The digests of a file's content as lower-case hex digits: its MD5, and its SHA-256 where one was
// asked for (empty otherwise).
struct HexDigests {
  std::wstring md5;
  std::wstring sha256;
};

// The digests of the open file's whole content, read once through the handle from its start: the
// MD5, and with `withSha256` the SHA-256 too. Both empty on a failure, and as soon as `stopped` is set
// (a package of gigabytes takes seconds).
HexDigests HexDigestsThrough(HANDLE file, bool withSha256, const std::atomic<bool>* stopped = nullptr);
// The MD5 alone, as above.
std::wstring HexMd5Through(HANDLE file, const std::atomic<bool>* stopped = nullptr);

// Deletes the file at `path` through a checked handle; a link opened as itself goes as the link, one
// that leads elsewhere is left (deleting it on Wine would delete its target). True when the file is
// gone or was not there; false (with the last error) when it is in use, leads elsewhere
// (`kErrorLinkRefused`) or could not go.
bool RemoveFile(const std::wstring& path);

// Creates a new file at `path` with `access` (it must not exist: a leftover or a planted link
// makes this fail with ERROR_FILE_EXISTS) and lets others share only `share`.
ScopedHandle CreateNewFile(const std::wstring& path, DWORD access, DWORD share);
// The same for a path in a buffer of the caller's: allocates nothing (for an exception filter).
ScopedHandle CreateNewFile(const wchar_t* path, DWORD access, DWORD share);

// Creates a new file in `folder` (with its backslash) named `stem` + `extension`; while a name is
// taken, the next of `tries` names in all: `stem` + "_1" + `extension`, "_2" and so on. `path`
// receives the name of the file made; invalid with the last error when none could be.
ScopedHandle CreateNewFileIn(const std::wstring& folder, const std::wstring& stem, const std::wstring& extension,
                             int tries, DWORD access, DWORD share, std::wstring& path);

// The platform's WriteFile, or a stand-in of a test's.
using WriteFileCall = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);

// Writes all `size` bytes at the file's position through the handle, going on after a short write
// with the rest; false with the error of the call that failed (112 on a full disk), or
// ERROR_WRITE_FAULT when a call wrote nothing and named no error.
bool WriteThrough(HANDLE file, const void* data, size_t size, WriteFileCall write = ::WriteFile);

}  // namespace minilib

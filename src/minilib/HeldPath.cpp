/*
 * Walks a folder path from its volume root down and keeps one open handle per folder in held_, so
 * the folders below the root can be neither renamed nor deleted while the object lives. Hold turns
 * the path into a plain full path, takes its root from VolumeRootOf and opens the root with
 * attribute access only. It then hands each deeper folder to HoldPart, which opens the entry
 * itself, can have a FolderMaker create it, and judges it with HeldFolderError. Any failure
 * releases everything and records where the walk stopped. The free functions open plain files
 * inside held folders and check whether a name or a loaded module is the very file behind a
 * handle.
 */
#include "minilib/HeldPath.h"

#include "minilib/FileNames.h"
#include "minilib/HeldFile.h"

namespace minilib {

namespace {

// Opening the reparse point itself makes a link show up as a link instead of leading to its
// target; backup semantics is what lets CreateFileW open a folder at all.
constexpr DWORD kOpenItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;
// Listing is what makes a folder handle count against a rename or delete of that folder: a handle
// with attribute access alone takes no part in sharing.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
// No FILE_SHARE_DELETE: no other opener can rename or delete the folder while this handle lives.
constexpr DWORD kFolderShare = FILE_SHARE_READ | FILE_SHARE_WRITE;

bool IsLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

}  // namespace

// The handle's attribute tag info is checked first, then the entry found by name. Either one
// showing a link or a non-folder ends the check.
DWORD HeldFolderError(HANDLE handle, const std::wstring& path) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag))) return ::GetLastError();
  if (IsLinkEntry(tag.FileAttributes, tag.ReparseTag)) return kErrorStoppedOnLink;
  if (!(tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  WIN32_FIND_DATAW found = {};
  // Without wildcards FindFirstFileW returns the entry for this very name, so its attributes come
  // from the name rather than from whatever the handle reached.
  ScopedHandle find(::FindFirstFileW(path.c_str(), &found), &ScopedHandle::FindCloseDeleter);
  if (!find) return ::GetLastError();
  // A reparse point's tag stands in dwReserved0.
  const DWORD namedTag = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? found.dwReserved0 : 0;
  if (IsLinkEntry(found.dwFileAttributes, namedTag)) return kErrorStoppedOnLink;
  if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  return 0;
}

DWORD MakeFolder(const std::wstring& path) {
  return ::CreateDirectoryW(path.c_str(), nullptr) ? 0 : ::GetLastError();
}

bool IsLinkEntry(DWORD attributes, DWORD reparseTag) {
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // A reparse point whose tag is 0 counts as a link too; any other tag counts only when it is a
  // name surrogate.
  return reparseTag == 0 || IsReparseTagNameSurrogate(reparseTag);
}

std::wstring VolumeRootOf(const std::wstring& fullPath) {
  std::wstring path = fullPath;
  // The 8 characters "\\?\UNC\" become the two leading backslashes: "\\?\UNC\srv\sh\a" turns into
  // "\\srv\sh\a", whose root is "\\srv\sh\".
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) path = L"\\\\" + path.substr(8);
  else if (path.rfind(L"\\\\?\\", 0) == 0) path = path.substr(4);
  if (path.size() >= 3 && IsLetter(path[0]) && path[1] == L':' && IsPathSeparator(path[2]))
    return path.substr(0, 2) + L"\\";
  // Five characters is the shortest UNC form, as in "\\a\b".
  if (path.size() < 5 || !IsPathSeparator(path[0]) || !IsPathSeparator(path[1])) return {};
  // \\server\share\: both names plain ("\\.\" and "\\?\" devices are not).
  const std::vector<std::wstring_view> parts = SplitPath(std::wstring_view(path).substr(2));
  if (parts.size() < 2 || !IsPlainName(parts[0]) || !IsPlainName(parts[1])) return {};
  return L"\\\\" + std::wstring(parts[0]) + L"\\" + std::wstring(parts[1]) + L"\\";
}

// Release comes first, so nothing from an earlier walk remains held or recorded.
DWORD HeldFolderPath::Hold(const std::wstring& folder, const FolderMaker& make) {
  Release();
  std::wstring full = FullPathOf(folder);
  // This repeats the prefix stripping done in VolumeRootOf. Without it the root text would not be
  // a prefix of full, and substr(root.size()) would cut at the wrong place.
  if (full.rfind(L"\\\\?\\UNC\\", 0) == 0) full = L"\\\\" + full.substr(8);
  else if (full.rfind(L"\\\\?\\", 0) == 0) full = full.substr(4);
  const std::wstring root = VolumeRootOf(full);
  if (root.empty()) {
    stoppedAt_ = folder;
    return ERROR_BAD_PATHNAME;
  }
  // The root gets full sharing and only attribute access, which takes no part in sharing, so it is
  // kept open but not locked against others.
  ScopedHandle rootHandle(::CreateFileW(root.c_str(), FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!rootHandle) {
    stoppedAt_ = root;
    return ::GetLastError();
  }
  held_.push_back(std::move(rootHandle));
  std::wstring path = root;
  // Empty parts come from doubled separators and add nothing to the path.
  for (std::wstring_view part : SplitPath(std::wstring_view(full).substr(root.size()))) {
    if (part.empty()) continue;
    // The root already ends in a backslash: "C:\" plus "a" gives "C:\a", and then "b" gives
    // "C:\a\b".
    if (!IsPathSeparator(path.back())) path += L'\\';
    path += part;
    const DWORD error = HoldPart(path, make);
    if (error) {
      // Release also clears stoppedAt_ and made_, so stoppedAt_ is set afterwards; folders this
      // walk made stay on disk.
      Release();
      stoppedAt_ = path;
      return error;
    }
  }
  // For a bare root such as "C:\" the trailing backslash stays.
  path_ = path;
  return 0;
}

DWORD HeldFolderPath::HoldPart(const std::wstring& path, const FolderMaker& make) {
  ScopedHandle part(::CreateFileW(path.c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING, kOpenItself,
                                  nullptr));
  if (!part) {
    DWORD error = ::GetLastError();
    // Only a missing entry may be made; access denied or a sharing violation is returned as it is.
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) return error;
    // Without a maker, both not-found codes are reported as ERROR_PATH_NOT_FOUND.
    if (!make) return ERROR_PATH_NOT_FOUND;
    // The parent is held: the new folder is made where the walk stands. Whatever is there when it
    // is opened (someone may have been quicker) is judged like any other part.
    error = make(path);
    // Only folders this walk created are recorded; ERROR_ALREADY_EXISTS falls through to opening
    // whatever is there.
    if (error == 0) made_.push_back(path);
    else if (error != ERROR_ALREADY_EXISTS) return error;
    part.Reset(::CreateFileW(path.c_str(), kFolderAccess, kFolderShare, nullptr, OPEN_EXISTING, kOpenItself, nullptr));
    if (!part) return ::GetLastError();
  }
  // The part is judged before it is pushed, so a rejected entry is closed by part's destructor and
  // never held.
  if (const DWORD error = HeldFolderError(part.Get(), path)) return error;
  held_.push_back(std::move(part));
  return 0;
}

void HeldFolderPath::Release() {
  // The deepest first: a parent never goes before what is below it.
  while (!held_.empty()) held_.pop_back();
  path_.clear();
  stoppedAt_.clear();
  made_.clear();
}

// The kind check decides: a plain non-folder is returned open, a folder is closed with
// ERROR_ACCESS_DENIED, and a link or an entry elsewhere is closed with kErrorLinkRefused.
ScopedHandle OpenPlainFile(const std::wstring& path, DWORD access, DWORD share) {
  ScopedHandle file = OpenEntry(path, access, share);
  if (!file) return file;
  DWORD attributes = 0;
  switch (EntryKindOf(file.Get(), path, &attributes)) {
    case EntryKind::Plain:
      if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return file;
      file.Close();
      ::SetLastError(ERROR_ACCESS_DENIED);
      return file;
    case EntryKind::Missing: {
      // The error left by the kind check is read before closing and set again afterwards, so it is
      // what the caller sees.
      const DWORD error = ::GetLastError();
      file.Close();
      ::SetLastError(error);
      return file;
    }
    case EntryKind::Link:
    case EntryKind::Elsewhere:
      break;
  }
  file.Close();
  ::SetLastError(kErrorLinkRefused);
  return file;
}

// The volume serial number plus the file index identify a file whatever name reached it, so a
// short name or a different letter case still matches.
bool IsHeldFile(const std::wstring& path, HANDLE held) {
  const ScopedHandle file =
      OpenPlainFile(path, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  BY_HANDLE_FILE_INFORMATION asked = {}, kept = {};
  // Any failure to open or to query either side answers false.
  if (!file || !::GetFileInformationByHandle(file.Get(), &asked) || !::GetFileInformationByHandle(held, &kept))
    return false;
  return asked.dwVolumeSerialNumber == kept.dwVolumeSerialNumber && asked.nFileIndexHigh == kept.nFileIndexHigh &&
         asked.nFileIndexLow == kept.nFileIndexLow;
}

// GetModuleFileNameW fills the whole buffer when the name is cut off, so the buffer doubles, 260
// to 520 to 1040 and so on, until the length comes back smaller than the buffer.
bool IsModuleOfHeldFile(HMODULE module, HANDLE held) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return false;
    if (length < path.size()) {
      path.resize(length);
      return IsHeldFile(path, held);
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace minilib

/*
 * Works on files and folders through handles opened without following a link. An entry is opened
 * with OpenEntry, classified by EntryKindOf, and only then deleted, renamed, hashed or written
 * through that same handle. The classification joins the reparse attribute with a path check: the
 * handle's final path must be the asked name inside the final path of the asked folder. New files
 * are made with CREATE_NEW, so any entry already at the name makes creation fail instead of being
 * opened.
 */
#include "minilib/HeldFile.h"

#include <cstring>
#include <cwctype>
#include <optional>
#include <vector>

#include "minilib/Md5.h"
#include "minilib/Sha256.h"

namespace minilib {

namespace {

// FILE_FLAG_OPEN_REPARSE_POINT opens a link as itself rather than its target, and
// FILE_FLAG_BACKUP_SEMANTICS lets folders be opened as well.
constexpr DWORD kOpenItself = FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS;

std::wstring WithoutLongPrefix(std::wstring path) {
  // substr(8) drops the eight characters of the UNC long prefix, so "\\?\UNC\server\share" becomes
  // "\\server\share".
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

std::wstring WithoutTrailingSlash(std::wstring path) {
  while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

}  // namespace

std::wstring FullPathOf(const std::wstring& path) {
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return {};
    // When the buffer is too small the call returns the size it needs, and the loop grows the
    // buffer to that size. With 260 slots and a 299-character path, the call returns 300; the
    // retry then returns 299, which is below 300, so it fits.
    const bool fits = length < full.size();
    full.resize(length);
    if (fits) return full;
  }
}

EntryKind ClassifyEntry(const EntryFacts& facts) {
  // A handle that does not name itself is Elsewhere whatever its attributes; otherwise the reparse
  // attribute alone tells a Link from a Plain entry.
  if (!facts.namesItself) return EntryKind::Elsewhere;
  return (facts.attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::Link : EntryKind::Plain;
}

std::wstring FinalPathOf(HANDLE handle) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                                     FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return {};
    const bool fits = length < path.size();
    // On a short buffer the string grows to one more than the reported length, and the call is
    // retried.
    path.resize(fits ? length : length + 1);
    if (fits) return WithoutLongPrefix(path);
  }
}

ScopedHandle OpenEntry(const std::wstring& path, DWORD access, DWORD share) {
  return ScopedHandle(::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, kOpenItself, nullptr));
}

namespace {

// The last step of `path`, and the folder before it (with its backslash).
void SplitLastStep(const std::wstring& path, std::wstring& folder, std::wstring& name) {
  const size_t cut = path.find_last_of(L'\\');
  // The folder keeps its trailing backslash. A path without any backslash gives an empty folder,
  // which NamesItself rejects.
  folder = cut == std::wstring::npos ? std::wstring() : path.substr(0, cut + 1);
  name = cut == std::wstring::npos ? path : path.substr(cut + 1);
}

// True when the open `handle` is the entry `path` names. The folder part may itself lead elsewhere
// (the user's own folders may); only the last step is this entry's, so the handle's final path
// must be the entry's name inside the folder's own final path.
bool NamesItself(HANDLE handle, const std::wstring& path) {
  std::wstring folder, name, finalFolder, finalName;
  SplitLastStep(WithoutTrailingSlash(FullPathOf(path)), folder, name);
  SplitLastStep(FinalPathOf(handle), finalFolder, finalName);
  // The names are compared directly. The folders are compared through their final paths, so a
  // folder that leads through a link still passes, while a last step that was followed elsewhere
  // does not. For example, with C:\T a link to D:\X, the handle of C:\T\a ends in D:\X\a, and C:\T
  // opened by name ends in D:\X, so both checks match.
  if (folder.empty() || finalFolder.empty() || !SamePath(finalName, name)) return false;
  ScopedHandle opened(::CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  const std::wstring folderFinal = opened ? FinalPathOf(opened.Get()) : std::wstring();
  // Both sides lose their trailing backslash, because SplitLastStep leaves one on the folder part.
  return !folderFinal.empty() && SamePath(WithoutTrailingSlash(finalFolder), WithoutTrailingSlash(folderFinal));
}

}  // namespace

EntryKind EntryKindOf(HANDLE handle, const std::wstring& path, DWORD* attributes) {
  FILE_ATTRIBUTE_TAG_INFO tag = {};
  // When the handle cannot be asked, the result is Missing, the last error is left as that call
  // set it, and `attributes` is not written.
  if (!::GetFileInformationByHandleEx(handle, FileAttributeTagInfo, &tag, sizeof(tag))) return EntryKind::Missing;
  if (attributes) *attributes = tag.FileAttributes;
  return ClassifyEntry({tag.FileAttributes, NamesItself(handle, path)});
}

DWORD OtherNamesError(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION facts = {};
  if (!::GetFileInformationByHandle(file, &facts)) return ::GetLastError();
  return facts.nNumberOfLinks > 1 ? static_cast<DWORD>(ERROR_TOO_MANY_LINKS) : 0;
}

bool DeleteThrough(HANDLE handle) {
  // The entry goes only when its last handle closes, so the handle still holds it until then.
  FILE_DISPOSITION_INFO disposition = {TRUE};
  return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof(disposition));
}

bool RenameThrough(HANDLE handle, const std::wstring& path) {
  // The platform takes a name without a root folder as one in the file's own folder.
  const std::wstring destination = FullPathOf(path);
  if (destination.empty()) return false;
  // FileNameLength counts bytes without a terminator. The buffer is zero-filled and the struct
  // already holds one FileName character, so a zero follows the copied name.
  const size_t nameBytes = destination.size() * sizeof(wchar_t);
  std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + nameBytes, 0);
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(nameBytes);
  std::memcpy(info->FileName, destination.c_str(), nameBytes);
  return ::SetFileInformationByHandle(handle, FileRenameInfo, info, static_cast<DWORD>(buffer.size()));
}

HexDigests HexDigestsThrough(HANDLE file, bool withSha256, const std::atomic<bool>* stopped) {
  LARGE_INTEGER start = {};
  // Rewinding first makes the digest cover the whole content, whatever position earlier writes or
  // reads left the handle at.
  if (!::SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return {};
  Md5 md5;
  std::optional<Sha256> sha256;
  if (withSha256) sha256.emplace();
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    // The stop flag is checked before each 1 MiB read, so a stop takes effect within one chunk.
    if (stopped && stopped->load()) return {};
    DWORD read = 0;
    if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr)) return {};
    if (read == 0) break;
    if (!md5.Update(buffer.data(), read)) return {};
    if (sha256 && !sha256->Update(buffer.data(), read)) return {};
  }
  HexDigests digests{md5.HexDigest(), sha256 ? sha256->HexDigest() : std::wstring()};
  // An empty hex result from either digest counts as a failure, and both are returned empty.
  if (digests.md5.empty() || (sha256 && digests.sha256.empty())) return {};
  return digests;
}

std::wstring HexMd5Through(HANDLE file, const std::atomic<bool>* stopped) {
  return HexDigestsThrough(file, false, stopped).md5;
}

bool RemoveFile(const std::wstring& path) {
  ScopedHandle file =
      OpenEntry(path, DELETE | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  if (!file) {
    const DWORD error = ::GetLastError();
    // A name that is already absent counts as removed; any other opening error returns false with
    // that error.
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  }
  switch (EntryKindOf(file.Get(), path)) {
    case EntryKind::Plain:
    case EntryKind::Link:
      // The handle was opened as the entry itself, so deleting a Link removes only the link.
      return DeleteThrough(file.Get());
    case EntryKind::Elsewhere:
      ::SetLastError(minilib::kErrorLinkRefused);
      return false;
    case EntryKind::Missing:
      return false;
  }
  return false;
}

ScopedHandle CreateNewFile(const std::wstring& path, DWORD access, DWORD share) {
  return CreateNewFile(path.c_str(), access, share);
}

ScopedHandle CreateNewFile(const wchar_t* path, DWORD access, DWORD share) {
  return ScopedHandle(::CreateFileW(path, access, share, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

ScopedHandle CreateNewFileIn(const std::wstring& folder, const std::wstring& stem, const std::wstring& extension,
                             int tries, DWORD access, DWORD share, std::wstring& path) {
  ScopedHandle file;
  ::SetLastError(ERROR_FILE_EXISTS);
  for (int i = 0; i < tries; ++i) {
    // With folder "C:\L\", stem "run", extension ".log" and 3 tries, the names tried are run.log,
    // run_1.log and run_2.log.
    path = folder + stem + (i ? L"_" + std::to_wstring(i) : std::wstring()) + extension;
    file = CreateNewFile(path, access, share);
    // The loop stops at the first file made, or at any failure other than the name being taken.
    if (file || ::GetLastError() != ERROR_FILE_EXISTS) break;
  }
  if (!file) path.clear();
  return file;
}

bool WriteThrough(HANDLE file, const void* data, size_t size, WriteFileCall write) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // Each call writes at most 1 GiB so the size fits a DWORD; 3 GiB goes out as three calls when
    // each one writes fully.
    const DWORD chunk = static_cast<DWORD>(size < (1u << 30) ? size : (1u << 30));
    DWORD written = 0;
    if (!write(file, bytes, chunk, &written, nullptr)) return false;
    // A call that reports success but writes nothing would make the loop spin forever, so it is
    // turned into ERROR_WRITE_FAULT.
    if (written == 0) {
      ::SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    // After a short write only the bytes written are skipped, and the rest goes out in the next
    // call.
    bytes += written;
    size -= written;
  }
  return true;
}

}  // namespace minilib

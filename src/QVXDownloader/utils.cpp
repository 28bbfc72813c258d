/*
 * Hashes a file's bytes into an MD5 hex digest, deletes a folder tree entry by entry through held
 * handles, starts programs (optionally under a token), reads custom resources, packs dotted
 * version text into a 64-bit number, and runs small path and text checks. The tree deletion opens
 * each entry itself and checks its kind. It then removes the link, deletes the file, or lists and
 * recurses into the folder. It collects every path it could not delete rather than stopping at the
 * first one. Failures come back as an empty result or false, with the platform error logged where
 * it arises.
 */
#include "QVXDownloader/utils.h"

#include <shlobj.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "log/Log.h"
#include "minilib/HeldFile.h"
#include "minilib/Md5.h"
#include "minilib/ScopedHandle.h"
#include "minilib/TextConv.h"

namespace utils {

// Reads in 64 KiB chunks up to the size taken after opening, so a zero-byte file gives the digest
// of no bytes. Any open, size or read failure returns empty text, so an empty result means no
// digest.
std::wstring GetFileHexMd5(const std::wstring& path) {
  minilib::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    LOG_ERROR("utils") << L"open " << path << L" failed. error code: " << static_cast<uint32_t>(::GetLastError());
    return {};
  }
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(file.Get(), &size)) {
    LOG_ERROR("utils") << L"get " << path << L" file size failed. error code: "
                       << static_cast<uint32_t>(::GetLastError());
    return {};
  }
  minilib::Md5 md5;
  std::vector<BYTE> buffer(65536);
  int64_t remaining = size.QuadPart;
  while (remaining > 0) {
    // The request is at most 65536, so the cast to DWORD never truncates.
    DWORD want = static_cast<DWORD>(std::min<int64_t>(remaining, static_cast<int64_t>(buffer.size())));
    DWORD got = 0;
    if (!::ReadFile(file.Get(), buffer.data(), want, &got, nullptr)) {
      LOG_ERROR("utils") << L"read file buffer failed. error code: " << static_cast<uint32_t>(::GetLastError());
      return {};
    }
    // The file got shorter while it was read: its digest cannot be the one of its size.
    if (got == 0) {
      LOG_ERROR("utils") << L"read file buffer failed. error code: " << static_cast<uint32_t>(ERROR_HANDLE_EOF);
      return {};
    }
    md5.Update(buffer.data(), got);
    remaining -= got;
  }
  return md5.HexDigest();
}

namespace {

// Opens a tree entry itself, held so that nobody else can move or delete it meanwhile.
minilib::ScopedHandle OpenTreeEntry(const std::wstring& path) {
  // DELETE access lets DeleteThrough remove the entry through this handle. Not sharing delete
  // keeps others from renaming or deleting it while the handle is open.
  return minilib::OpenEntry(path, DELETE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE);
}

// The names in the open folder, "." and ".." left out; false when it cannot be listed.
bool ListFolder(HANDLE folder, std::vector<std::wstring>& names) {
  std::vector<uint8_t> buffer(64 * 1024);
  // The restart class makes the first call begin at the folder's first entry, and later calls
  // continue from there. The end of the listing shows up as ERROR_NO_MORE_FILES and counts as
  // success; any other error is a failure.
  FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
  for (;;) {
    if (!::GetFileInformationByHandleEx(folder, kind, buffer.data(), static_cast<DWORD>(buffer.size())))
      return ::GetLastError() == ERROR_NO_MORE_FILES;
    kind = FileIdBothDirectoryInfo;
    // Walks the packed records of this batch by NextEntryOffset, where an offset of zero marks the
    // last one.
    for (size_t at = 0;;) {
      const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
      // FileNameLength counts bytes and the name has no terminator, hence the division.
      std::wstring name(entry->FileName, entry->FileNameLength / sizeof(wchar_t));
      if (name != L"." && name != L"..") names.push_back(std::move(name));
      if (entry->NextEntryOffset == 0) break;
      at += entry->NextEntryOffset;
    }
  }
}

void NotDeleted(const std::wstring& path, const wchar_t* what, std::vector<std::wstring>& notDeleted) {
  LOG_WARN("utils") << what << L" " << path << L" failed. error code: " << static_cast<uint32_t>(::GetLastError());
  notDeleted.push_back(path);
}

// The root and its children are judged differently. A root that vanished or turns out to be a file
// fails, while a child that vanished counts as deleted. Each real failure is logged and its path
// appended to notDeleted.
bool DeleteEntry(const std::wstring& path, bool isRoot, std::vector<std::wstring>& notDeleted,
                 bool delayUntilReboot, const std::function<bool()>& stopRequested) {
  minilib::ScopedHandle entry = OpenTreeEntry(path);
  if (!entry) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return !isRoot;  // gone meanwhile
    NotDeleted(path, L"open", notDeleted);
    return false;
  }
  DWORD attributes = 0;
  // The attributes filled in here are used below only for a Plain entry.
  switch (minilib::EntryKindOf(entry.Get(), path, &attributes)) {
    case minilib::EntryKind::Link:  // junction, directory or file link: the link itself goes
      if (minilib::DeleteThrough(entry.Get())) return true;
      NotDeleted(path, L"remove link", notDeleted);
      return false;
    case minilib::EntryKind::Elsewhere:
      ::SetLastError(minilib::kErrorLinkRefused);
      NotDeleted(path, L"remove link", notDeleted);
      return false;
    case minilib::EntryKind::Missing:
      NotDeleted(path, L"check", notDeleted);
      return false;
    case minilib::EntryKind::Plain:
      break;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // A root that is a file is neither deleted nor added to notDeleted.
    if (isRoot) return false;
    // A restart deletes by name, long after this check: only for what an administrator owns.
    const BOOL ok = delayUntilReboot ? ::MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)
                                     : minilib::DeleteThrough(entry.Get());
    if (!ok) NotDeleted(path, L"delete", notDeleted);
    return ok;
  }
  std::vector<std::wstring> names;
  if (!ListFolder(entry.Get(), names)) {
    NotDeleted(path, L"list", notDeleted);
    return false;
  }
  bool result = true;
  // A path already ending in a backslash, such as "C:\", does not get a second one.
  const std::wstring prefix = path.back() == L'\\' ? path : path + L'\\';
  for (const auto& name : names) {
    // A stop request ends the walk at once with false, and the remaining names are not recorded.
    if (stopRequested && stopRequested()) return false;
    if (!DeleteEntry(prefix + name, false, notDeleted, delayUntilReboot, stopRequested)) result = false;
  }
  // Empty now unless something stayed (already reported); the folder goes when its handle closes.
  if (!result) return false;
  if (minilib::DeleteThrough(entry.Get())) return true;
  NotDeleted(path, L"remove folder", notDeleted);
  return false;
}

}  // namespace

// Trailing backslashes are trimmed while more than three characters remain, so "D:\temp\\" becomes
// "D:\temp" but "C:\" keeps its backslash. notDeleted is appended to, never cleared.
bool DeleteDirectoryTree(std::wstring folder, std::vector<std::wstring>& notDeleted, bool delayUntilReboot,
                         const std::function<bool()>& stopRequested) {
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  return DeleteEntry(folder, true, notDeleted, delayUntilReboot, stopRequested);
}

ProgramStart ProgramStartFor(const std::wstring& program, const std::wstring& parameters, const std::wstring& folder,
                             bool hidden) {
  ProgramStart start;
  start.application = program;
  // Quoting keeps a program path with spaces as one argument. For example, C:\a b\x.exe with
  // parameters /S gives "C:\a b\x.exe" /S.
  start.commandLine = L"\"" + program + L"\"";
  if (!parameters.empty()) start.commandLine += L" " + parameters;
  start.folder = folder;
  start.show = hidden ? SW_HIDE : SW_SHOWNORMAL;
  start.inheritHandles = false;
  return start;
}

// On success `process` owns the new process handle and the thread handle is closed. With a token,
// CreateProcessWithTokenW is used and inheritHandles plays no part.
bool StartProgram(const ProgramStart& start, minilib::ScopedHandle& process, HANDLE token) {
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = start.show;
  // Both calls may write into the command line.
  std::vector<wchar_t> commandLine(start.commandLine.begin(), start.commandLine.end());
  commandLine.push_back(L'\0');
  const wchar_t* folder = start.folder.empty() ? nullptr : start.folder.c_str();
  PROCESS_INFORMATION info = {};
  const BOOL ok = token ? ::CreateProcessWithTokenW(token, 0, start.application.c_str(), commandLine.data(), 0,
                                                    nullptr, folder, &startup, &info)
                        : ::CreateProcessW(start.application.c_str(), commandLine.data(), nullptr, nullptr,
                                           start.inheritHandles, 0, nullptr, folder, &startup, &info);
  if (!ok) return false;
  ::CloseHandle(info.hThread);
  process.Reset(info.hProcess);
  return true;
}

// The view points into the module's resource data, of type "CUSTOM", and lasts while the module
// stays loaded. It is empty when the resource is missing, has zero size, or cannot be loaded or
// locked.
std::string_view CustomResource(HMODULE module, int id) {
  HRSRC info = module ? ::FindResourceW(module, MAKEINTRESOURCEW(id), L"CUSTOM") : nullptr;
  if (!info) return {};
  DWORD size = ::SizeofResource(module, info);
  HGLOBAL loaded = size ? ::LoadResource(module, info) : nullptr;
  const char* bytes = loaded ? static_cast<const char*>(::LockResource(loaded)) : nullptr;
  return bytes ? std::string_view(bytes, size) : std::string_view();
}

bool ReleaseResourceToFile(HMODULE module, int id, HANDLE file) {
  const std::string_view bytes = CustomResource(module, id);
  // False when the resource is empty, the handle is invalid, or the write fails.
  return !bytes.empty() && minilib::ScopedHandle::IsValid(file) && minilib::WriteThrough(file, bytes.data(), bytes.size());
}

bool ParseVersionNumber(const std::wstring& text, uint64_t& number) {
  if (text.empty()) return false;
  static const int kShifts[] = {48, 32, 16};
  uint64_t result = 0;
  int32_t field = 0;
  int dots = 0;
  for (wchar_t c : text) {
    if (c >= L'0' && c <= L'9') {
      // Wraps like the signed 32-bit field it is; the numbers stored by our servers never get there.
      field = static_cast<int32_t>(static_cast<uint32_t>(field) * 10u + static_cast<uint32_t>(c - L'0'));
    } else if (c == L'.') {
      if (dots < 3) result += static_cast<uint64_t>(static_cast<int64_t>(field)) << kShifts[dots];
      else if (dots == 3) result += static_cast<uint64_t>(static_cast<int64_t>(field));
      ++dots;
      field = 0;
    }
  }
  // Fewer than three dots fails, so "1.2.3" is rejected and `number` is left untouched.
  if (dots < 3) return false;
  number = result + static_cast<uint64_t>(static_cast<int64_t>(field));
  return true;
}

// For example, pkg "a", supply id 7, display name "b" and extra "x" give " -pkg a -apksupplyid 7
// -displayname b x". The first three options appear only when both pkg and display name are set,
// and extra always follows a space.
std::wstring BuildStoreLaunchParams(const StoreLaunchParams& params) {
  std::string text;
  if (!params.pkg.empty() && !params.displayName.empty()) {
    text += " -pkg " + params.pkg + " -apksupplyid " + std::to_string(params.apkSupplyId) + " -displayname " +
            params.displayName;
  }
  text += " " + params.extra;
  return minilib::AnsiToWide(text);
}

bool ContainsDbcsChar(const std::wstring& path) {
  // The path is converted through the ANSI code page. The result is true when any byte is a lead
  // byte of a double-byte character in that code page.
  std::string narrow = minilib::WideToAnsi(path);
  return std::any_of(narrow.begin(), narrow.end(),
                     [](char c) { return ::IsDBCSLeadByte(static_cast<BYTE>(c)) != FALSE; });
}

std::wstring GetModulePath(HMODULE module) {
  // Starts at MAX_PATH and doubles the buffer whenever the result fills it, since a full buffer
  // means the path was cut short. It returns empty text when the call fails.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    path.resize(path.size() * 2);
  }
}

bool IsDirectory(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  // A missing path is neither a directory nor a file, so both checks return false.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool FileExists(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace utils

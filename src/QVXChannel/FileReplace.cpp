/*
 * Reads whole files into memory and replaces a file's content by writing a temporary file beside
 * it and renaming that over it, so the target holds its old or its new bytes. SameFile compares
 * full path texts first and then volume and file index. Each failure returns false with a reason
 * carrying the Windows error code.
 */
#include "QVXChannel/FileReplace.h"

#include <windows.h>

#include "minilib/HeldFile.h"
#include "minilib/ScopedHandle.h"

namespace {

// The default argument is evaluated at the call, so the error code is taken before the string is
// built and before a later call can change it.
std::string WithError(const char* what, DWORD error = ::GetLastError()) {
  return std::string(what) + " (error code: " + std::to_string(error) + ")";
}

}  // namespace

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes, std::string& error) {
  minilib::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return error = WithError("cannot open the file"), false;
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.Get(), &size)) return error = WithError("cannot read the file size"), false;
  // The 0x7FFFFFFF cap keeps every remaining count within the DWORD that ReadFile takes.
  if (size.QuadPart > 0x7FFFFFFF) return error = "the file is larger than 2 GiB", false;
  bytes.assign(static_cast<size_t>(size.QuadPart), 0);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD read = 0;
    if (!::ReadFile(file.Get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read, nullptr))
      return error = WithError("cannot read the file"), false;
    // A successful read of zero bytes before the buffer is full means the file ended early;
    // without this check the loop would never end.
    if (read == 0) return error = "the file got shorter while it was read", false;
    done += read;
  }
  return true;
}

bool ReplaceFileContent(const std::wstring& path, const std::vector<uint8_t>& bytes, std::string& error) {
  // The process id in the name keeps two runs from sharing one temporary file.
  std::wstring temp = path + L".qvxchannel-" + std::to_wstring(::GetCurrentProcessId()) + L".tmp";
  {
    minilib::ScopedHandle file(::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return error = WithError("cannot create the new file beside the executable"), false;
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
      DWORD written = 0;
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1 << 24));
      ok = ::WriteFile(file.Get(), bytes.data() + done, chunk, &written, nullptr) && written == chunk;
      done += written;
    }
    if (!ok || !::FlushFileBuffers(file.Get())) {
      error = WithError("cannot write the new file");
      // The error text is already taken; the handle is closed before deleting because the file was
      // opened with no sharing.
      file.Close();
      ::DeleteFileW(temp.c_str());
      return false;
    }
  }
  // The block above has closed the write handle, and the flush put the data on disk before the
  // name points at it. On failure the temporary file is removed and `path` keeps its old content.
  if (!::MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = WithError("cannot replace the executable");
    ::DeleteFileW(temp.c_str());
    return false;
  }
  return true;
}

namespace {

bool FileIdentity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  minilib::ScopedHandle file(::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file && ::GetFileInformationByHandle(file.Get(), &info);
}

}  // namespace

bool SameFile(const std::wstring& a, const std::wstring& b) {
  const std::wstring fullA = minilib::FullPathOf(a), fullB = minilib::FullPathOf(b);
  if (!fullA.empty() && ::CompareStringOrdinal(fullA.c_str(), -1, fullB.c_str(), -1, TRUE) == CSTR_EQUAL) return true;
  BY_HANDLE_FILE_INFORMATION infoA{}, infoB{};
  // A path that cannot be opened never counts as the same file, even when its text matched nothing
  // above.
  if (!FileIdentity(a, infoA) || !FileIdentity(b, infoB)) return false;
  return infoA.dwVolumeSerialNumber == infoB.dwVolumeSerialNumber && infoA.nFileIndexHigh == infoB.nFileIndexHigh &&
         infoA.nFileIndexLow == infoB.nFileIndexLow;
}

bool IsExistingFile(const std::wstring& path) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

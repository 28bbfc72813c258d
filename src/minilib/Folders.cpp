/*
 * Wraps two shell calls: a known-folder lookup that creates the folder when it is missing, and
 * tree creation that also counts an entry already there as success.
 */
#include "minilib/Folders.h"

#include <windows.h>
#include <shlobj.h>

namespace minilib {

std::wstring GetKnownFolder(int csidl) {
  wchar_t path[MAX_PATH] = {};
  if (FAILED(::SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, path))) return {};
  return path;
}

bool CreateDirectoryTree(const std::wstring& folder) {
  int rc = ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
  return rc == ERROR_SUCCESS || rc == ERROR_ALREADY_EXISTS || rc == ERROR_FILE_EXISTS;
}

}  // namespace minilib

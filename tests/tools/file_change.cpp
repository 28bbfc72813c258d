// Tries to change a file as another program could and prints what each try gave, as one line of
// JSON (0 when it worked, else the platform's error):
//   qvx_file_change <path>   ->   {"read": n, "write": n, "replace": n, "delete": n}
// read: open it for reading as the C runtime does (sharing read and write, not delete), as a package
// reading its own payload would; write: open it for writing and write a byte at its start; replace:
// move another file over it; delete: delete it.
//   qvx_file_change --rename <folder>   ->   {"rename": n}
// rename: move the folder to "<folder>.moved" (and back, when that worked).
#include <windows.h>

#include <cstdio>
#include <string>

#include "minilib/ScopedHandle.h"

namespace {

DWORD TryRead(const std::wstring& path) {
  minilib::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ::GetLastError();
  char byte = 0;
  DWORD read = 0;
  return ::ReadFile(file.Get(), &byte, 1, &read, nullptr) ? 0 : ::GetLastError();
}

DWORD TryWrite(const std::wstring& path) {
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  minilib::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return ::GetLastError();
  DWORD written = 0;
  return ::WriteFile(file.Get(), "x", 1, &written, nullptr) ? 0 : ::GetLastError();
}

DWORD TryReplace(const std::wstring& path) {
  const std::wstring other = path + L".other";
  {
    minilib::ScopedHandle file(::CreateFileW(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return ::GetLastError();
    DWORD written = 0;
    ::WriteFile(file.Get(), "other", 5, &written, nullptr);
  }
  if (::MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
  const DWORD error = ::GetLastError();
  ::DeleteFileW(other.c_str());
  return error;
}

DWORD TryDelete(const std::wstring& path) { return ::DeleteFileW(path.c_str()) ? 0 : ::GetLastError(); }

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wstring(argv[1]) == L"--rename") {
    const std::wstring folder = argv[2];
    const std::wstring moved = folder + L".moved";
    const DWORD renamed = ::MoveFileW(folder.c_str(), moved.c_str()) ? 0 : ::GetLastError();
    if (renamed == 0) ::MoveFileW(moved.c_str(), folder.c_str());
    std::printf("{\"rename\": %lu}\n", static_cast<unsigned long>(renamed));
    return 0;
  }
  if (argc != 2) {
    std::fputs("usage: qvx_file_change <path> | --rename <folder>\n", stderr);
    return 2;
  }
  const std::wstring path = argv[1];
  const DWORD read = TryRead(path);
  const DWORD write = TryWrite(path);
  const DWORD replace = TryReplace(path);
  const DWORD removed = TryDelete(path);
  std::printf("{\"read\": %lu, \"write\": %lu, \"replace\": %lu, \"delete\": %lu}\n",
              static_cast<unsigned long>(read), static_cast<unsigned long>(write),
              static_cast<unsigned long>(replace), static_cast<unsigned long>(removed));
  return 0;
}

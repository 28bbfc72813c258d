// Shared by the stand-in programs of the component fixtures (package, installer, store): where a
// program is, what it was given, and a JSON line appended to its record file for the tests to read.
#pragma once

#include <windows.h>

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "minilib/TextConv.h"

namespace fixture {

inline std::wstring ModulePath() {
  std::wstring path(32768, L'\0');
  path.resize(::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Folder of `path`, with its trailing backslash.
inline std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

inline std::wstring CurrentDirectory() {
  std::wstring dir(32768, L'\0');
  dir.resize(::GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data()));
  return dir;
}

// The command line after the program's own name, without the one blank that separates them: what
// the starter passed as parameters (the shell writes `"program" ` + parameters).
inline std::wstring Arguments() {
  std::wstring line = ::GetCommandLineW();
  size_t at = 0;
  if (!line.empty() && line[0] == L'"') {
    at = line.find(L'"', 1);
    at = at == std::wstring::npos ? line.size() : at + 1;
  } else {
    while (at < line.size() && line[at] != L' ' && line[at] != L'\t') ++at;
  }
  if (at < line.size() && (line[at] == L' ' || line[at] == L'\t')) ++at;
  return line.substr(at);
}

inline std::string Utf8(const std::wstring& text) { return minilib::WideToUtf8(text); }

inline void AppendRecord(const std::wstring& path, const nlohmann::json& record) {
  std::ofstream out(path.c_str(), std::ios::binary | std::ios::app);
  out << record.dump() << "\n";
}

inline bool ReadFileBytes(const std::wstring& path, std::string& bytes) {
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Opens the running program's own file to read it. A running program's file may be renamed (only
// writing and deleting it are refused), and a racing test renames it away and back: while its name
// is gone the open is tried again, a bounded number of times, yielding in between.
inline bool OpenOwnFile(const std::wstring& path, std::ifstream& in) {
  for (int tries = 0; tries < 100000; ++tries) {
    in.open(path.c_str(), std::ios::binary);
    if (in.is_open()) return true;
    in.clear();
    ::SwitchToThread();
  }
  return false;
}

}  // namespace fixture

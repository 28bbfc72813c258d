// Races the program for files it holds: in a tight loop, tries to write, replace, rename and delete
// each named file as another program could, until its standard input closes. Prints one JSON line
// per try that worked: {"path": ..., "how": ..., "at": n} ("at": the loop round), and "racing" once
// every try has been made on every file (after the first round). A rename that worked is undone at
// once; a file it replaced or wrote stays so.
//   qvx_file_race <path>...
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "minilib/ScopedHandle.h"
#include "minilib/TextConv.h"

namespace {

constexpr char kIntruder[] = "MZ not the file that was checked";

bool TryWrite(const std::wstring& path) {
  minilib::ScopedHandle file(::CreateFileW(path.c_str(), GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file && ::WriteFile(file.Get(), kIntruder, sizeof(kIntruder) - 1, &written, nullptr);
}

bool TryReplace(const std::wstring& path) {
  const std::wstring other = path + L".race";
  {
    minilib::ScopedHandle file(::CreateFileW(other.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                             FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    if (!file || !::WriteFile(file.Get(), kIntruder, sizeof(kIntruder) - 1, &written, nullptr)) return false;
  }
  // Only over a file that is there: a name the program has not made yet is not this race's.
  if (::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES &&
      ::MoveFileExW(other.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
    return true;
  ::DeleteFileW(other.c_str());
  return false;
}

bool TryRename(const std::wstring& path) {
  const std::wstring away = path + L".away";
  if (!::MoveFileExW(path.c_str(), away.c_str(), 0)) return false;
  ::MoveFileExW(away.c_str(), path.c_str(), 0);
  return true;
}

bool TryDelete(const std::wstring& path) { return ::DeleteFileW(path.c_str()); }

// The path as JSON text: its backslashes escaped.
std::string JsonPath(const std::wstring& path) {
  std::string text;
  for (char c : minilib::WideToUtf8(path)) {
    if (c == '\\' || c == '"') text += '\\';
    text += c;
  }
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: qvx_file_race <path>...\n", stderr);
    return 2;
  }
  std::atomic<bool> done{false};
  std::thread watch([&] {
    char line[64];
    while (std::fgets(line, sizeof(line), stdin)) {
    }
    done = true;
  });
  struct Try {
    const char* how;
    bool (*run)(const std::wstring&);
  } tries[] = {{"write", TryWrite}, {"replace", TryReplace}, {"rename", TryRename}, {"delete", TryDelete}};
  for (unsigned long round = 0; !done; ++round) {
    for (int i = 1; i < argc; ++i) {
      for (const auto& t : tries) {
        if (t.run(argv[i])) {
          std::printf("{\"path\": \"%s\", \"how\": \"%s\", \"at\": %lu}\n",
                      JsonPath(argv[i]).c_str(), t.how, round);
          std::fflush(stdout);
        }
      }
    }
    if (round == 0) {
      std::puts("racing");
      std::fflush(stdout);
    }
  }
  watch.join();
  return 0;
}

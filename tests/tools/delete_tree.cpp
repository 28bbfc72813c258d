// Deletes a folder tree with the program's own deletion and prints the outcome as one line of JSON:
//   qvx_delete_tree <folder>   ->   {"ok": <result>, "not_deleted": [<paths>]}
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "QVXDownloader/utils.h"
#include "minilib/TextConv.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: qvx_delete_tree <folder>\n", stderr);
    return 2;
  }
  std::vector<std::wstring> notDeleted;
  const bool ok = utils::DeleteDirectoryTree(argv[1], notDeleted, false);
  nlohmann::json out = {{"ok", ok}, {"not_deleted", nlohmann::json::array()}};
  for (const auto& path : notDeleted) out["not_deleted"].push_back(minilib::WideToUtf8(path));
  const std::string text = out.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}

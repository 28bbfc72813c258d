// Downloads files back to back in one process with HttpDownload, the way the component pipeline
// does, and prints the whole wall time as JSON:
//   qvx_download_series <folder> <url>...   →   {"seconds": <s>, "ok": <all ok>, "md5": [...]}
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "http/HttpClient.h"
#include "minilib/TextConv.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    std::fwprintf(stderr, L"usage: qvx_download_series <folder> <url>...\n");
    return 2;
  }
  std::wstring folder = argv[1];
  if (folder.back() != L'\\') folder += L'\\';
  nlohmann::json out = {{"ok", true}, {"md5", nlohmann::json::array()}};
  const auto start = std::chrono::steady_clock::now();
  for (int i = 2; i < argc; ++i) {
    const std::wstring destination = folder + std::to_wstring(i - 1) + L".bin";
    ::DeleteFileW(destination.c_str());
    HttpResult result = HttpDownload(argv[i], destination, [](double) {});
    out["ok"] = out["ok"].get<bool>() && result.ok;
    out["md5"].push_back(minilib::WideToUtf8(result.md5));
  }
  out["seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%s\n", out.dump().c_str());
  return out["ok"].get<bool>() ? 0 : 1;
}

// Watches a top-level window by its name from another process: waits for it to appear, then
// samples it until it is gone, and prints one line of JSON: {"found", "style", "ex_style",
// "ever_visible", "samples"}. A window that is never shown cannot be found on the screen, so this
// asks the window itself.
//   qvx_window_watch <window name> <seconds to wait for it>
#include <windows.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: qvx_window_watch <window name> <seconds>\n", stderr);
    return 2;
  }
  const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(_wtoi(argv[2])) * 1000;
  HWND window = nullptr;
  while (!(window = ::FindWindowW(nullptr, argv[1])) && ::GetTickCount() < deadline) ::Sleep(5);
  nlohmann::json out = {{"found", window != nullptr}};
  if (window) {
    out["style"] = static_cast<uint32_t>(::GetWindowLongW(window, GWL_STYLE));
    out["ex_style"] = static_cast<uint32_t>(::GetWindowLongW(window, GWL_EXSTYLE));
    bool everVisible = false;
    int samples = 0;
    while (::IsWindow(window)) {
      everVisible = everVisible || ::IsWindowVisible(window) || (::GetWindowLongW(window, GWL_STYLE) & WS_VISIBLE);
      ++samples;
      ::Sleep(2);
    }
    out["ever_visible"] = everVisible;
    out["samples"] = samples;
  }
  const std::string text = out.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return window ? 0 : 1;
}

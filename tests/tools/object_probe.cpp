// Asks a top-level window of another process, found by its name, for its accessible object the
// way a screen reader's first call does (WM_GETOBJECT for the client area), and prints one line
// of JSON: {"found", "client", "window"}: the answers for the client area and for the whole window
// (which a window leaves to the platform: 0). A non-zero answer is an object of the window's own.
//   qvx_object_probe <window name> <seconds to wait for it>
#include <windows.h>
#include <oleacc.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace {

long long Ask(HWND window, LONG objectId) {
  DWORD_PTR answer = 0;
  if (!::SendMessageTimeoutW(window, WM_GETOBJECT, 0, static_cast<LPARAM>(objectId), SMTO_ABORTIFHUNG, 10000,
                             &answer))
    return -1;
  return static_cast<long long>(answer);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fputs("usage: qvx_object_probe <window name> <seconds>\n", stderr);
    return 2;
  }
  const DWORD deadline = ::GetTickCount() + static_cast<DWORD>(_wtoi(argv[2])) * 1000;
  HWND window = nullptr;
  while (!(window = ::FindWindowW(nullptr, argv[1])) && ::GetTickCount() < deadline) ::Sleep(20);
  nlohmann::json out = {{"found", window != nullptr}};
  if (window) {
    out["client"] = Ask(window, OBJID_CLIENT);
    out["window"] = Ask(window, OBJID_WINDOW);
  }
  const std::string text = out.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  return window ? 0 : 1;
}

// Prints what a shell link file holds, read back through the shell's link object, as one line of
// JSON: {"result", "exists", "target", "arguments", "working_dir", "description", "icon_path",
// "icon_index", "path"}.
//   qvx_lnk_read <link file>
//   qvx_lnk_read desktop:<link file name>     (in the current user's desktop folder)
#include <windows.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "ShellLinkRead.h"
#include "minilib/TextConv.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: qvx_lnk_read <link file> | desktop:<name>\n", stderr);
    return 2;
  }
  ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  std::wstring path = argv[1];
  const std::wstring desktopPrefix = L"desktop:";
  if (path.rfind(desktopPrefix, 0) == 0) path = DesktopFolder() + L"\\" + path.substr(desktopPrefix.size());
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  ShellLinkFields fields = ReadShellLink(path);
  auto utf8 = [](const std::wstring& text) { return minilib::WideToUtf8(text); };
  nlohmann::json out = {{"path", utf8(path)},
                        {"exists", attributes != INVALID_FILE_ATTRIBUTES},
                        {"result", static_cast<long>(fields.result)},
                        {"target", utf8(fields.target)},
                        {"arguments", utf8(fields.arguments)},
                        {"working_dir", utf8(fields.workingDir)},
                        {"description", utf8(fields.description)},
                        {"icon_path", utf8(fields.iconPath)},
                        {"icon_index", fields.iconIndex}};
  const std::string text = out.dump() + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  ::CoUninitialize();
  return SUCCEEDED(fields.result) ? 0 : 1;
}

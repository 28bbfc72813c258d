// QVXChannel: adds configuration blocks to a built (and possibly signed) QVXDownloader.exe and
// shows the blocks it carries.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "QVXChannel/ChannelCommands.h"

namespace {

void Print(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::SetConsoleOutputCP(CP_UTF8);
  ChannelOutput output;
  int code = RunChannelTool(std::vector<std::wstring>(argv + 1, argv + argc), output);
  Print(stderr, output.err);
  Print(stdout, output.out);
  return code;
}

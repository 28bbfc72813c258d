// QVXChannel: adds configuration blocks to a built (and possibly signed) QVXDownloader.exe and
// shows the blocks it carries.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "QVXChannel/BlockAppender.h"
#include "QVXChannel/BlockListing.h"
#include "QVXChannel/ChannelDocument.h"
#include "QVXChannel/FileReplace.h"
#include "minilib/TextConv.h"

namespace {

void Print(FILE* stream, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

int Fail(const std::string& message) {
  Print(stderr, "QVXChannel: " + message + "\n");
  return 1;
}

int Usage() {
  Print(stderr,
        "usage:\n"
        "  QVXChannel append <exe> <file.json>        add the JSON document of the file as a new block\n"
        "  QVXChannel append <exe> key=value ...      add a block made of the given keys\n"
        "  QVXChannel show <exe>                      list the blocks and the configuration they give\n");
  return 2;
}

bool IsJsonFileArgument(const std::vector<std::wstring>& values) {
  return values.size() == 1 && values[0].find(L'=') == std::wstring::npos;
}

int Append(const std::wstring& exe, const std::vector<std::wstring>& values) {
  std::string error;
  nlohmann::json document;
  if (IsJsonFileArgument(values)) {
    std::vector<uint8_t> bytes;
    if (!ReadWholeFile(values[0], bytes, error)) return Fail(minilib::WideToUtf8(values[0]) + ": " + error);
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!DocumentFromJsonText(text, document, error)) return Fail(minilib::WideToUtf8(values[0]) + ": " + error);
  } else {
    std::vector<std::string> pairs;
    for (const auto& v : values) pairs.push_back(minilib::WideToUtf8(v));
    if (!DocumentFromPairs(pairs, document, error)) return Fail(error);
  }

  std::vector<uint8_t> image;
  if (!ReadWholeFile(exe, image, error)) return Fail(minilib::WideToUtf8(exe) + ": " + error);
  std::string text = document.dump();
  if (!AppendConfigBlock(image, text, error)) return Fail(minilib::WideToUtf8(exe) + ": " + error);
  if (!ReplaceFileContent(exe, image, error)) return Fail(minilib::WideToUtf8(exe) + ": " + error);
  Print(stdout, "appended " + text + "\n");
  return 0;
}

int Show(const std::wstring& exe) {
  std::string text;
  std::string error;
  if (!DescribeConfigBlocks(exe, text, error)) return Fail(minilib::WideToUtf8(exe) + ": " + error);
  Print(stdout, text);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  ::SetConsoleOutputCP(CP_UTF8);
  std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == L"append") return Append(args[1], {args.begin() + 2, args.end()});
  if (args.size() == 2 && args[0] == L"show") return Show(args[1]);
  return Usage();
}

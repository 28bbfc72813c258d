/*
 * Runs the channel tool's append and show commands apart from the console. RunChannelTool picks
 * the command by its first argument, and each command writes through a Command into the
 * ChannelOutput strings and returns an exit code. Append builds a checked JSON document from a
 * file or from key=value pairs, adds it as a block to the executable's bytes and writes the result
 * to the input or to the --output file. Show prints the block report as text or JSON.
 */
#include "QVXChannel/ChannelCommands.h"

#include <windows.h>

#include "QVXChannel/BlockAppender.h"
#include "QVXChannel/BlockListing.h"
#include "QVXChannel/ChannelDocument.h"
#include "QVXChannel/FileReplace.h"
#include "QVXChannel/PeImage.h"
#include "config/ConfigBlockWalk.h"
#include "minilib/ScopedHandle.h"
#include "minilib/TextConv.h"

namespace {

const char kUsage[] =
    "usage:\n"
    "  QVXChannel append <exe> <file.json> [--output <new.exe>]    add the JSON document of the file as a new block\n"
    "  QVXChannel append <exe> key=value ... [--output <new.exe>]  add a block made of the given keys\n"
    "      without --output the executable itself is changed; with it, <new.exe> is written and <exe> left alone\n"
    "  QVXChannel show [--json] <exe>    list the blocks, the configuration they give and their problems\n";

class Command {
 public:
  explicit Command(ChannelOutput& output) : output_(output) {}

  int Usage() {
    output_.err += kUsage;
    // Fail may be called several times before one return, and each call adds its own line.
    return kChannelUsage;
  }
  int Fail(const std::string& message) {
    output_.err += "QVXChannel: " + message + "\n";
    return kChannelRefused;
  }
  void Warn(const std::string& message) { output_.err += "QVXChannel: warning: " + message + "\n"; }
  void Print(const std::string& text) { output_.out += text; }

 private:
  ChannelOutput& output_;
};

std::string Utf8(const std::wstring& text) { return minilib::WideToUtf8(text); }

size_t CountBlocks(const std::wstring& exe, int64_t size) {
  minilib::ScopedHandle file(::CreateFileW(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
  // A file that cannot be opened counts as zero blocks, so the warning about existing blocks is
  // then not given.
  if (!file) return 0;
  return WalkConfigBlocks(file.Get(), size).newestFirst.size();
}

// The document from a lone JSON file or from key=value pairs; every error goes to `command`.
bool DocumentFromArguments(const std::vector<std::wstring>& values, nlohmann::json& document, Command& command) {
  std::vector<std::string> errors;
  std::string source;
  bool ok = false;
  // A single argument naming an existing file is read as JSON, so a file named like "a=b" is taken
  // as a file rather than as a pair.
  if (values.size() == 1 && IsExistingFile(values[0])) {
    source = Utf8(values[0]) + ": ";
    std::vector<uint8_t> bytes;
    std::string error;
    // The comma expression reports the failure and yields false.
    if (!ReadWholeFile(values[0], bytes, error)) return command.Fail(source + error), false;
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    ok = DocumentFromJsonText(text, document, errors);
  } else if (values.size() == 1 && values[0].find(L'=') == std::wstring::npos) {
    return command.Fail("\"" + Utf8(values[0]) + "\" is neither an existing file nor key=value"), false;
  } else {
    std::vector<std::string> pairs;
    for (const auto& v : values) pairs.push_back(Utf8(v));
    ok = DocumentFromPairs(pairs, document, errors);
  }
  // Errors from a JSON file are prefixed with its path; errors from pairs have no prefix because
  // source stays empty.
  for (const auto& error : errors) command.Fail(source + error);
  return ok;
}

int Append(std::vector<std::wstring> args, Command& command) {
  if (args.size() < 2) return command.Usage();
  const std::wstring exe = args[0];
  args.erase(args.begin());
  std::wstring output;
  // A trailing --output with no file name is a usage error: "append a.exe x=1 --output" stops
  // here.
  if (args.back() == L"--output") return command.Usage();
  if (args.size() >= 2 && args[args.size() - 2] == L"--output") {
    output = args.back();
    args.resize(args.size() - 2);
    // --output must leave at least one value for the document, so "append a.exe --output b.exe" is
    // refused.
    if (args.empty()) return command.Usage();
  }

  nlohmann::json document;
  if (!DocumentFromArguments(args, document, command)) return kChannelRefused;
  if (!output.empty() && SameFile(exe, output))
    return command.Fail(Utf8(output) + ": the output names the input; leave out --output to change the input");

  std::string error;
  std::vector<uint8_t> image;
  if (!ReadWholeFile(exe, image, error)) return command.Fail(Utf8(exe) + ": " + error);
  PeLayout layout;
  // A file whose layout does not parse counts as unsigned here; AppendConfigBlock then refuses it
  // with its own reason.
  bool isSigned = ParsePeLayout(image, layout, error) && layout.signed_();
  // Existing blocks are counted only when the input itself is changed; a copy written elsewhere
  // gets no such warning.
  size_t blocksBefore = output.empty() ? CountBlocks(exe, static_cast<int64_t>(image.size())) : 0;
  // dump() without an indent gives the compact one-line text that becomes both the block and the
  // "appended" message.
  std::string text = document.dump();
  if (!AppendConfigBlock(image, text, error)) return command.Fail(Utf8(exe) + ": " + error);
  const std::wstring& target = output.empty() ? exe : output;
  if (!ReplaceFileContent(target, image, error)) return command.Fail(Utf8(target) + ": " + error);

  if (blocksBefore) {
    command.Warn(Utf8(exe) + " already carried " + std::to_string(blocksBefore) +
                 " configuration block(s): the new block goes on top of them and their keys stay unless it sets "
                 "them (--output <new.exe> writes a copy instead)");
  }
  if (!isSigned) command.Warn(kUnsignedBlockWarning);
  command.Print("appended " + text + (output.empty() ? "" : " to " + Utf8(output)) + "\n");
  return kChannelOk;
}

int Show(const std::vector<std::wstring>& args, Command& command) {
  bool json = !args.empty() && args[0] == L"--json";
  // Exactly one executable must follow, with --json allowed only as the first argument.
  if (args.size() != (json ? 2u : 1u)) return command.Usage();
  const std::wstring& exe = args.back();
  ConfigBlockReport report;
  std::string error;
  if (!ReadConfigBlockReport(exe, report, error)) return command.Fail(Utf8(exe) + ": " + error);
  for (const auto& warning : report.warnings) command.Warn(warning);
  if (json) {
    command.Print(ConfigBlockReportJson(report).dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
  } else {
    command.Print(ConfigBlockReportText(report));
  }
  // Any problem makes show exit with kChannelRefused, even though the report is still printed.
  return report.problems.empty() ? kChannelOk : kChannelRefused;
}

}  // namespace

int RunChannelTool(const std::vector<std::wstring>& args, ChannelOutput& output) {
  Command command(output);
  if (args.empty()) return command.Usage();
  std::vector<std::wstring> rest(args.begin() + 1, args.end());
  if (args[0] == L"append") return Append(std::move(rest), command);
  if (args[0] == L"show") return Show(rest, command);
  return command.Usage();
}

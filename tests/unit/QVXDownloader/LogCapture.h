// The log lines the process writes while an action runs, read back from the run's log file.
#pragma once

#include <windows.h>

#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "log/Log.h"
#include "log/LogWriter.h"
#include "minilib/TextConv.h"

namespace testlog {

// One parsed log line: the level, module, function and message text taken from the line's
// bracketed layout.
struct Line {
  std::string level, module, function, text;
  std::string Joined() const { return level + "|" + module + "|" + function + "|" + text; }
};

// Brackets the action with begin and end markers, then polls the log file every 50 ms, up to 100
// times, until the end marker is written. If it never appears, the last read is parsed and lines
// run to the end of the file.
inline std::vector<Line> Capture(const std::function<void()>& action) {
  // The counter and the process id make each capture's tag unique, so markers from other captures
  // or processes writing the same log are never matched.
  static int counter = 0;
  std::wstring tag = L"capture-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++counter);
  LOG_INFO("Test") << L"begin " << tag;
  action();
  LOG_INFO("Test") << L"end " << tag;

  const std::string begin = "begin " + minilib::WideToUtf8(tag);
  const std::string end = "end " + minilib::WideToUtf8(tag);
  std::string content;
  for (int i = 0; i < 100 && content.find(end) == std::string::npos; ++i) {
    ::Sleep(50);
    std::ifstream in(LogWriter::Instance().path().c_str(), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    content = s.str();
  }
  // Groups: 1 level, 2 module, 3 function before the @line suffix, 4 text with any trailing
  // carriage return dropped; lines not in this layout are skipped.
  static const std::regex layout(R"(^.* \[tid=\d+\]\[(\w+)\]\[([^\]]+)\]\[[^\]]*\]\[([^@\]]+)@\d+\] (.*?)\r?$)");
  std::vector<Line> lines;
  bool inside = false;
  std::istringstream stream(content);
  for (std::string raw; std::getline(stream, raw);) {
    std::smatch m;
    if (!std::regex_match(raw, m, layout)) continue;
    if (m[4] == begin) {
      inside = true;
      continue;
    }
    if (m[4] == end) break;
    if (inside) lines.push_back({m[1], m[2], m[3], m[4]});
  }
  return lines;
}

// Reduces each line to "level text" for comparing against expected lists.
inline std::vector<std::string> Texts(const std::vector<Line>& lines) {
  std::vector<std::string> texts;
  for (const auto& l : lines) texts.push_back(l.level + " " + l.text);
  return texts;
}

}  // namespace testlog

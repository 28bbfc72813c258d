#include "log/FunctionName.h"

#include <array>
#include <vector>

namespace {

// Namespaces of this program; they never show in a log line.
constexpr std::array<std::string_view, 10> kNamespaces = {
    "minilib", "utils", "ClientDataReport", "KXReportMgr", "KXMacID",
    "http",    "qvx",   "std",              "{anonymous}", "(anonymous namespace)"};

bool IsNamespace(std::string_view part) {
  for (auto ns : kNamespaces)
    if (part == ns) return true;
  return false;
}

// Index of the '(' that opens the parameter list: the first one outside template arguments.
size_t ParameterListStart(std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<') {
      ++depth;
    } else if (c == '>') {
      if (depth > 0) --depth;
    } else if (c == '(' && depth == 0) {
      // "(anonymous namespace)::f()" is part of a qualified name, not a parameter list.
      if (text.substr(i).starts_with("(anonymous namespace)")) {
        i += std::string_view("(anonymous namespace)").size() - 1;
        continue;
      }
      return i;
    }
  }
  return text.size();
}

std::string_view StripTemplateArguments(std::string_view part) {
  size_t lt = part.find('<');
  return lt == std::string_view::npos ? part : part.substr(0, lt);
}

}  // namespace

std::string LogFunctionName(std::string_view pretty) {
  size_t paren = ParameterListStart(pretty);
  // Walk back from the parameter list over the qualified name (template arguments may hold blanks).
  size_t begin = paren;
  int depth = 0;
  while (begin > 0) {
    char c = pretty[begin - 1];
    if (c == '>') {
      ++depth;
    } else if (c == '<') {
      if (depth > 0) --depth;
    } else if ((c == ' ' || c == '*' || c == '&') && depth == 0) {
      break;
    }
    --begin;
  }
  std::string_view qualified = pretty.substr(begin, paren - begin);

  std::vector<std::string_view> parts;
  int tdepth = 0;
  size_t start = 0;
  for (size_t i = 0; i < qualified.size(); ++i) {
    char c = qualified[i];
    if (c == '<') ++tdepth;
    if (c == '>' && tdepth > 0) --tdepth;
    if (tdepth == 0 && c == ':' && i + 1 < qualified.size() && qualified[i + 1] == ':') {
      parts.push_back(qualified.substr(start, i - start));
      start = i + 2;
      ++i;
    }
  }
  parts.push_back(qualified.substr(start));

  std::string name;
  for (auto part : parts) {
    part = StripTemplateArguments(part);
    if (part.empty() || IsNamespace(part)) continue;
    if (!name.empty()) name += "::";
    name += part;
  }
  return name.empty() ? std::string(qualified) : name;
}

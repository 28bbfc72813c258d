/*
 * Turns the tool's input into a checked configuration document. DocumentFromJsonText parses a JSON
 * text while watching for repeated keys, and DocumentFromPairs builds an object from key=value
 * strings typed by each key's kind. Both end in ValidateDocument, which checks every key and value
 * against the known keys and the name rules. Errors are appended to the caller's list, and the
 * result is true only when the call added none.
 */
#include "QVXChannel/ChannelDocument.h"

#include <algorithm>
#include <charconv>

#include "config/ConfigKeys.h"
#include "config/ConfigNames.h"
#include "minilib/TextConv.h"

namespace {

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

template <typename T>
bool ParseWhole(std::string_view text, T& number) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, number);
  // Only a text that is wholly a number in range parses: "12" does, while "12x", "" and " 12" do
  // not.
  return ec == std::errc() && ptr == end;
}

bool TypedValue(const ConfigKey& key, std::string_view text, nlohmann::json& value, std::string& error) {
  switch (key.kind) {
    case ConfigValueKind::ByteString:
    case ConfigValueKind::WideString:
      value = std::string(text);
      return true;
    case ConfigValueKind::Bool:
    case ConfigValueKind::NumberOrBool:
      if (text == "true" || text == "false") {
        value = (text == "true");
        return true;
      }
      // A Bool key accepts only the two words, while a NumberOrBool key goes on to numbers, so "1"
      // is stored as the number 1, not as true.
      if (key.kind == ConfigValueKind::Bool) break;
      // The signed type is tried first so that "-5" keeps its sign; a value above INT64_MAX, such
      // as 18446744073709551615, falls through to uint64_t.
      if (int64_t n; ParseWhole(text, n)) {
        value = n;
        return true;
      }
      if (uint64_t n; ParseWhole(text, n)) {
        value = n;
        return true;
      }
      break;
    case ConfigValueKind::Unsigned64:
      if (uint64_t n; ParseWhole(text, n)) {
        value = n;
        return true;
      }
      if (int64_t n; ParseWhole(text, n)) {
        value = n;  // negative: refused with the range message
        return true;
      }
      break;
  }
  // String kinds always succeed, so only the number and boolean kinds reach this message.
  const char* wanted = key.kind == ConfigValueKind::Bool           ? "true or false"
                       : key.kind == ConfigValueKind::NumberOrBool ? "a whole number, true or false"
                                                                   : "a whole number";
  error = std::string("\"") + key.name + "\" must be " + wanted + ", not \"" + std::string(text) + "\"";
  return false;
}

}  // namespace

std::vector<std::string> RefusedNameTexts(const nlohmann::json& document) {
  std::vector<std::string> refused;
  if (!document.is_object()) return refused;
  struct NamedText {
    const char* key;
    ConfigName use;
    const char* refusal;
  };
  for (const NamedText& named : {NamedText{"pkgName", ConfigName::Package, "is not a plain file name"},
                                 NamedText{"gameName", ConfigName::GameShortcut,
                                           "does not make a plain shortcut name (the name + \".lnk\")"}}) {
    auto value = document.find(named.key);
    // Missing and non-string values are left to the type check in ValidateDocument.
    if (value == document.end() || !value->is_string()) continue;
    const std::string& text = value->get_ref<const std::string&>();
    // Empty texts are not judged here; a text is refused only when ConfigFileName gives nothing
    // for its wide form.
    if (text.empty() || ConfigFileName(named.use, minilib::Utf8ToWide(text))) continue;
    refused.push_back(std::string("\"") + named.key + "\" " + Quoted(text) + " " + named.refusal);
  }
  return refused;
}

bool ValidateDocument(const nlohmann::json& document, std::vector<std::string>& errors) {
  size_t before = errors.size();
  if (!document.is_object()) {
    errors.push_back(std::string("the document must be a JSON object, not ") + document.type_name());
    return false;
  }
  // Every key is checked, so one call collects all errors instead of stopping at the first.
  for (const auto& [name, value] : document.items()) {
    const ConfigKey* key = FindConfigKey(name);
    if (!key) {
      errors.push_back("unknown key " + Quoted(name));
      continue;
    }
    std::string error = CheckConfigValue(*key, value);
    if (!error.empty()) errors.push_back(std::move(error));
  }
  for (auto& refused : RefusedNameTexts(document)) errors.push_back(std::move(refused));
  return errors.size() == before;
}

bool DocumentFromJsonText(std::string_view text, nlohmann::json& document, std::vector<std::string>& errors) {
  // The parser keeps the last of two equal keys; the program's reader would too, silently.
  std::vector<std::vector<std::string>> open;
  std::vector<std::string> twice;
  // One key list is kept per open object, so the same name in two nested objects is not a repeat,
  // while {"a":1,"a":2} is.
  auto watch = [&](int, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    using Event = nlohmann::json::parse_event_t;
    if (event == Event::object_start) open.emplace_back();
    if (event == Event::object_end && !open.empty()) open.pop_back();
    if (event == Event::key && !open.empty()) {
      auto& keys = open.back();
      const std::string& name = parsed.get_ref<const std::string&>();
      if (std::find(keys.begin(), keys.end(), name) != keys.end()) {
        twice.push_back(Quoted(name) + " is given twice");
      } else {
        keys.push_back(name);
      }
    }
    // Returning true keeps every parsed value in the document.
    return true;
  };
  try {
    document = nlohmann::json::parse(text.begin(), text.end(), watch);
  } catch (const std::exception& e) {
    errors.push_back(std::string("the JSON text does not parse: ") + e.what());
    return false;
  }
  errors.insert(errors.end(), twice.begin(), twice.end());
  return ValidateDocument(document, errors) && twice.empty();
}

bool DocumentFromPairs(const std::vector<std::string>& pairs, nlohmann::json& document,
                       std::vector<std::string>& errors) {
  size_t before = errors.size();
  document = nlohmann::json::object();
  std::vector<std::string> seen;
  for (const auto& pair : pairs) {
    size_t eq = pair.find('=');
    if (eq == std::string::npos) {
      errors.push_back(Quoted(pair) + " is not key=value");
      continue;
    }
    std::string name = pair.substr(0, eq);
    const ConfigKey* key = FindConfigKey(name);
    if (!key) {
      errors.push_back("unknown key " + Quoted(name));
      continue;
    }
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      errors.push_back(Quoted(name) + " is given twice");
      continue;
    }
    seen.push_back(name);
    nlohmann::json value;
    std::string error;
    if (!TypedValue(*key, std::string_view(pair).substr(eq + 1), value, error)) {
      errors.push_back(std::move(error));
      continue;
    }
    // A rejected pair is skipped, but the others still go into the document so that
    // ValidateDocument can report their errors too.
    document[name] = std::move(value);
  }
  // before is taken at the start so that pair errors, and not only validation errors, make the
  // result false.
  return ValidateDocument(document, errors) && errors.size() == before;
}

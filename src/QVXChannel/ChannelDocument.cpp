#include "QVXChannel/ChannelDocument.h"

#include <charconv>

#include "config/ConfigKeys.h"

namespace {

template <typename T>
bool ParseWhole(std::string_view text, T& number) {
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, number);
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
      if (key.kind == ConfigValueKind::Bool) break;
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
  const char* wanted = key.kind == ConfigValueKind::Bool           ? "true or false"
                       : key.kind == ConfigValueKind::NumberOrBool ? "a whole number, true or false"
                                                                   : "a whole number";
  error = std::string("\"") + key.name + "\" must be " + wanted + ", not \"" + std::string(text) + "\"";
  return false;
}

}  // namespace

bool ValidateDocument(const nlohmann::json& document, std::string& error) {
  if (!document.is_object()) {
    error = std::string("the document must be a JSON object, not ") + document.type_name();
    return false;
  }
  for (const auto& [name, value] : document.items()) {
    const ConfigKey* key = FindConfigKey(name);
    if (!key) {
      error = "unknown key \"" + name + "\"";
      return false;
    }
    error = CheckConfigValue(*key, value);
    if (!error.empty()) return false;
  }
  return true;
}

bool DocumentFromJsonText(std::string_view text, nlohmann::json& document, std::string& error) {
  try {
    document = nlohmann::json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    error = std::string("the JSON text does not parse: ") + e.what();
    return false;
  }
  return ValidateDocument(document, error);
}

bool DocumentFromPairs(const std::vector<std::string>& pairs, nlohmann::json& document, std::string& error) {
  document = nlohmann::json::object();
  for (const auto& pair : pairs) {
    size_t eq = pair.find('=');
    if (eq == std::string::npos) {
      error = "\"" + pair + "\" is not key=value";
      return false;
    }
    std::string name = pair.substr(0, eq);
    const ConfigKey* key = FindConfigKey(name);
    if (!key) {
      error = "unknown key \"" + name + "\"";
      return false;
    }
    if (document.contains(name)) {
      error = "\"" + name + "\" is given twice";
      return false;
    }
    nlohmann::json value;
    if (!TypedValue(*key, std::string_view(pair).substr(eq + 1), value, error)) return false;
    document[name] = std::move(value);
  }
  return ValidateDocument(document, error);
}

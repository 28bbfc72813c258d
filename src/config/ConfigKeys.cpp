/*
 * Holds the table of configuration keys; each entry binds a JSON name and kind to a
 * GlobalConfigFields member through template functions that set and read it. The reader uses the
 * table in two passes: first the keys that are not wide text, through InitParamsFromJson, then the
 * wide-text keys, only when the document is an object. CheckConfigValue judges a value first by
 * the key's kind and then by its numeric range.
 */
#include "config/ConfigKeys.h"

#include <cmath>
#include <limits>

#include "minilib/TextConv.h"

namespace {

using json = nlohmann::json;
using Fields = GlobalConfigFields;

// The member pointer fixes T, so the JSON library's get<T> does the conversion and throws its type
// error when the value has another type.
template <auto Member>
void ApplyTyped(const json& value, Fields& fields) {
  using T = std::remove_reference_t<decltype(fields.*Member)>;
  fields.*Member = value.get<T>();
}

template <auto Member>
void ApplyWide(const json& value, Fields& fields) {
  // Wide fields read the JSON string as UTF-8 and store it converted to UTF-16; a value that is
  // not a string throws from get.
  fields.*Member = minilib::Utf8ToWide(value.get<std::string>());
}

template <auto Member>
json ReadTyped(const Fields& fields) {
  return fields.*Member;
}

template <auto Member>
json ReadWide(const Fields& fields) {
  return minilib::WideToUtf8(fields.*Member);
}

constexpr uint64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr uint64_t kUint32Max = std::numeric_limits<uint32_t>::max();
constexpr uint64_t kUint64Max = std::numeric_limits<uint64_t>::max();

// Builds one ConfigKey and instantiates the apply and read templates for the named member; min and
// max are used only by CheckConfigValue.
#define QVX_KEY(name, kind, min, max, member, apply, read) \
  ConfigKey { name, ConfigValueKind::kind, min, max, &apply<&Fields::member>, &read<&Fields::member> }

}  // namespace

const std::array<ConfigKey, 18> kConfigKeys = {{
    QVX_KEY("buildid", Unsigned64, 0, kUint64Max, buildid, ApplyTyped, ReadTyped),
    QVX_KEY("supplyid", NumberOrBool, 0, kUint32Max, supplyid, ApplyTyped, ReadTyped),
    QVX_KEY("international", NumberOrBool, 0, 1, international, ApplyTyped, ReadTyped),
    QVX_KEY("pkgName", ByteString, 0, 0, pkgName, ApplyTyped, ReadTyped),
    QVX_KEY("area", ByteString, 0, 0, area, ApplyTyped, ReadTyped),
    // Values other than 0 and 1 select no window at all.
    QVX_KEY("silentMode", NumberOrBool, 0, 1, silentMode, ApplyTyped, ReadTyped),
    QVX_KEY("marketExternParams", ByteString, 0, 0, marketExternParams, ApplyTyped, ReadTyped),
    QVX_KEY("sourceid", ByteString, 0, 0, sourceid, ApplyTyped, ReadTyped),
    QVX_KEY("bkgPngNumber", NumberOrBool, 0, kInt32Max, bkgPngNumber, ApplyTyped, ReadTyped),
    QVX_KEY("createMarketIcon", Bool, 0, 0, createMarketIcon, ApplyTyped, ReadTyped),
    QVX_KEY("installMarket", Bool, 0, 0, installMarket, ApplyTyped, ReadTyped),
    QVX_KEY("installUI", Bool, 0, 0, installUI, ApplyTyped, ReadTyped),
    QVX_KEY("installRootfs", Bool, 0, 0, installRootfs, ApplyTyped, ReadTyped),
    QVX_KEY("installVDI", Bool, 0, 0, installVDI, ApplyTyped, ReadTyped),
    QVX_KEY("installVDI71", Bool, 0, 0, installVDI71, ApplyTyped, ReadTyped),
    QVX_KEY("installCradle", Bool, 0, 0, installCradle, ApplyTyped, ReadTyped),
    QVX_KEY("gameName", WideString, 0, 0, gameName, ApplyWide, ReadWide),
    QVX_KEY("title", WideString, 0, 0, title, ApplyWide, ReadWide),
}};

#undef QVX_KEY

// Linear search in table order with an exact, case-sensitive comparison; nullptr when no key has
// the name.
const ConfigKey* FindConfigKey(const std::string& name) {
  for (const auto& key : kConfigKeys)
    if (name == key.name) return &key;
  return nullptr;
}

namespace {

// The keys of one kind of value: the wide-text keys, or all others.
void ApplyKeys(const json& document, GlobalConfigFields& fields, bool wideText) {
  for (const auto& key : kConfigKeys) {
    // Skips the keys that belong to the other pass, so across the two calls each key is applied at
    // most once.
    if ((key.kind == ConfigValueKind::WideString) != wideText) continue;
    auto value = document.find(key.name);  // end() for anything but an object
    if (value != document.end()) key.apply(*value, fields);
  }
}

}  // namespace

void InitParamsFromJson(const json& document, GlobalConfigFields& fields) { ApplyKeys(document, fields, false); }

void ApplyConfigDocument(const json& document, GlobalConfigFields& fields) {
  InitParamsFromJson(document, fields);
  // A document that is not an object stops here: the first pass found no keys in it, and the
  // wide-text keys are not looked for.
  if (!document.is_object()) return;
  ApplyKeys(document, fields, true);
}

std::string CheckConfigValue(const ConfigKey& key, const json& value) {
  auto typeError = [&](const char* wanted) {
    return std::string("\"") + key.name + "\" must be " + wanted + ", not " + value.type_name();
  };
  switch (key.kind) {
    case ConfigValueKind::Bool:
      return value.is_boolean() ? std::string() : typeError("a boolean");
    case ConfigValueKind::ByteString:
    case ConfigValueKind::WideString:
      return value.is_string() ? std::string() : typeError("a string");
    case ConfigValueKind::Unsigned64:
      if (!value.is_number()) return typeError("a number");
      break;
    case ConfigValueKind::NumberOrBool:
      if (value.is_boolean()) return std::string();
      if (!value.is_number()) return typeError("a number or a boolean");
      break;
  }
  // Compared as the reader stores it: a floating value is truncated.
  bool inRange = false;
  // Each kind of number is compared in its own representation. An unsigned value is checked
  // against max only. A signed value is checked against both bounds and is never cast to unsigned
  // while negative. A floating value is checked after truncation: for "international", 1.9 becomes
  // 1 and passes, and 2.5 becomes 2 and fails.
  if (value.is_number_unsigned()) {
    inRange = value.get<uint64_t>() <= key.max;
  } else if (value.is_number_integer()) {
    int64_t n = value.get<int64_t>();
    inRange = n >= key.min && (n < 0 || static_cast<uint64_t>(n) <= key.max);
  } else {
    // isfinite refuses an infinite value, which truncation leaves unchanged.
    long double n = std::trunc(static_cast<long double>(value.get<double>()));
    inRange = std::isfinite(n) && n >= static_cast<long double>(key.min) && n <= static_cast<long double>(key.max);
  }
  if (inRange) return std::string();
  return std::string("\"") + key.name + "\" must lie between " + std::to_string(key.min) + " and " +
         std::to_string(key.max) + ", not " + value.dump();
}

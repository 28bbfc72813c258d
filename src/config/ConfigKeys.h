// The keys of the configuration block: their JSON types, the field each one sets and the values the
// channel tool lets through. The reader applies them in this order.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "config/ConfigFields.h"

enum class ConfigValueKind {
  Unsigned64,    // any number; a boolean is refused
  NumberOrBool,  // any number or boolean (true counts as 1)
  Bool,
  ByteString,    // UTF-8 bytes kept as they are
  WideString,    // converted from UTF-8 to UTF-16
};

struct ConfigKey {
  const char* name;
  ConfigValueKind kind;
  // Range the channel tool accepts for numbers (the reader truncates whatever it gets).
  int64_t min;
  uint64_t max;
  // Sets the field with the JSON library's typed access; throws its type error on a wrong type.
  void (*apply)(const nlohmann::json& value, GlobalConfigFields& fields);
  // The field's current value as JSON (for listings).
  nlohmann::json (*read)(const GlobalConfigFields& fields);
};

// "buildid" … "installCradle" are applied by InitParamsFromJson, "gameName" and "title" after them.
extern const std::array<ConfigKey, 18> kConfigKeys;

const ConfigKey* FindConfigKey(const std::string& name);

// Applies the keys "buildid" … "installCradle" of one document; throws the JSON library's
// exception on the first value of the wrong type.
void InitParamsFromJson(const nlohmann::json& document, GlobalConfigFields& fields);
// InitParamsFromJson, then "gameName" and "title" when the document is an object holding them.
void ApplyConfigDocument(const nlohmann::json& document, GlobalConfigFields& fields);

// Why `value` would be refused for `key` by the channel tool; empty when it is acceptable.
std::string CheckConfigValue(const ConfigKey& key, const nlohmann::json& value);

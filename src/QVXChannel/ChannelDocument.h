// The JSON document of a new configuration block, from a file's text or from key=value pairs,
// checked against the keys the program reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Both return false with a reason when the input would give a block the program cannot use fully:
// text that does not parse, a document that is not an object, an unknown key, a value of the wrong
// type for its key or outside its key's range.
bool DocumentFromJsonText(std::string_view text, nlohmann::json& document, std::string& error);
// Each pair is key=value (UTF-8); the value is typed by its key.
bool DocumentFromPairs(const std::vector<std::string>& pairs, nlohmann::json& document, std::string& error);

bool ValidateDocument(const nlohmann::json& document, std::string& error);

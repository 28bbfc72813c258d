// The JSON document of a new configuration block, from a file's text or from key=value pairs,
// checked against the keys the program reads and the texts it would refuse.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// Both return false with every reason found when the input would give a block the program cannot
// use fully: text that does not parse, a document that is not an object, a key given twice, an
// unknown key, a value of the wrong type for its key or outside its key's range, a text that the
// program would refuse as a file name.
bool DocumentFromJsonText(std::string_view text, nlohmann::json& document, std::vector<std::string>& errors);
// Each pair is key=value (UTF-8); the value is typed by its key.
bool DocumentFromPairs(const std::vector<std::string>& pairs, nlohmann::json& document,
                       std::vector<std::string>& errors);

// Adds to `errors` every reason `document` would be refused; false when there was any.
bool ValidateDocument(const nlohmann::json& document, std::vector<std::string>& errors);

// The texts of `document` ("pkgName", "gameName") that the program refuses to turn into file
// names, one reason each; empty values are allowed.
std::vector<std::string> RefusedNameTexts(const nlohmann::json& document);

// What `QVXChannel show` reports: the blocks of an executable, the configuration the program reads
// from them and what is wrong with them, as text or as one JSON object.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ConfigBlockWalk.h"

struct ConfigBlockReport {
  bool signed_ = false;
  std::string layout;  // the certificate table, "not signed", or why the file is no PE file
  ConfigBlockWalk walk;
  GlobalConfigFields fields;  // what the program applies
  // What makes the file ship a configuration other than the one its blocks say: no block at all,
  // a block ignored (in part), an applied text the program refuses.
  std::vector<std::string> problems;
  std::vector<std::string> warnings;
};

// False with a reason when the file cannot be read.
bool ReadConfigBlockReport(const std::wstring& path, ConfigBlockReport& report, std::string& error);

std::string ConfigBlockReportText(const ConfigBlockReport& report);
// {"signed", "blocks" (oldest first: "offset", "text", "state", "why"), "config", "problems"}.
nlohmann::json ConfigBlockReportJson(const ConfigBlockReport& report);

// The warning for a block written into an executable that has no certificate table.
extern const char kUnsignedBlockWarning[];

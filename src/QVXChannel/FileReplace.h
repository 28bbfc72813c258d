// Whole-file reads, and writes that never leave a half-written file behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes, std::string& error);

// Writes `bytes` to a new file beside `path`, then renames it over `path`.
bool ReplaceFileContent(const std::wstring& path, const std::vector<uint8_t>& bytes, std::string& error);

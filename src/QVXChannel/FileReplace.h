// Whole-file reads, and writes that never leave a half-written file behind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

bool ReadWholeFile(const std::wstring& path, std::vector<uint8_t>& bytes, std::string& error);

// Writes `bytes` to a new file beside `path`, then renames it over `path`.
bool ReplaceFileContent(const std::wstring& path, const std::vector<uint8_t>& bytes, std::string& error);

// True when both paths name one existing file (the same path spelled otherwise, or a second link
// to it).
bool SameFile(const std::wstring& a, const std::wstring& b);

// True when `path` names an existing file that is not a folder.
bool IsExistingFile(const std::wstring& path);

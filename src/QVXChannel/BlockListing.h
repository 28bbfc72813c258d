// What `QVXChannel show` prints: the blocks of an executable and the configuration the program
// reads from them.
#pragma once

#include <string>

// False with a reason when the file cannot be read.
bool DescribeConfigBlocks(const std::wstring& path, std::string& text, std::string& error);

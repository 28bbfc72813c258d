// Appends one configuration block to a program image held in memory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The block's bytes: the JSON text, two NULs, `extraNuls` more NULs, then the 40-byte header with
// the upper-case MD5 of the data part and reserved byte 1.
std::vector<uint8_t> BuildExternDataBlock(std::string_view jsonText, size_t extraNuls = 0);

// Signed images get the block at the end of the certificate table, inside the last certificate
// entry (both its length and the security directory's size grow to cover it, the table stays
// 8-byte aligned); unsigned ones at the end of the file. The image checksum is recomputed.
// False with a reason, and `image` untouched, when the block cannot be added.
bool AppendConfigBlock(std::vector<uint8_t>& image, std::string_view jsonText, std::string& error);

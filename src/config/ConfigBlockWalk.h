// The one walk over the configuration blocks of a program file. The program's reader logs what it
// finds and applies the result; `QVXChannel show` describes the same walk, so the listing always
// says exactly what the program applies.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/ConfigFields.h"
#include "config/ExternData.h"

// Whether the reader uses a block. The newest unusable block stops the reader: it and every older
// block are ignored.
enum class BlockVerdict {
  Usable,
  Md5Differs,     // the header's digest is not the data's
  NotJson,        // the JSON text does not parse
  AfterUnusable,  // a newer block is unusable
};

// How much of a usable block is applied (oldest first). A value of the wrong type ends the
// application: keys before it in that document are set, newer documents are not applied.
enum class BlockApplication {
  NotApplied,
  Applied,
  StoppedAtWrongType,
  AfterWrongType,
};

struct WalkedConfigBlock {
  ExternDataBlock block;
  std::string dataMd5;  // 32 lower-case hex digits
  bool md5Ok = false;
  BlockVerdict verdict = BlockVerdict::Usable;
  std::string parseError;  // NotJson: the parser's text
  nlohmann::json document;  // Usable: the parsed document
  BlockApplication application = BlockApplication::NotApplied;
  std::string applyError;  // StoppedAtWrongType: the JSON library's type error
};

struct ConfigBlockWalk {
  std::vector<WalkedConfigBlock> newestFirst;
  // The read that ended the chain (BadHeader: no further block) and what it found.
  ExternDataStatus end = ExternDataStatus::BadHeader;
  ExternDataBlock endBlock;
};

// Reads every block chained backwards from `fileSize` and judges each as the reader does.
ConfigBlockWalk WalkConfigBlocks(HANDLE file, int64_t fileSize);

// Applies the usable blocks oldest first into `fields`, recording each block's application.
// Never throws.
void ApplyConfigBlocks(ConfigBlockWalk& walk, GlobalConfigFields& fields);

/*
 * Reads the block chain from the end of the file towards its start, checks each block's digest and
 * JSON, then applies the usable documents oldest first. WalkConfigBlocks must run first, because
 * ApplyConfigBlocks acts only on blocks whose verdict it left Usable.
 */
#include "config/ConfigBlockWalk.h"

#include <exception>

#include "config/ConfigKeys.h"
#include "minilib/HexText.h"
#include "minilib/Md5.h"

ConfigBlockWalk WalkConfigBlocks(HANDLE file, int64_t fileSize) {
  ConfigBlockWalk walk;
  int64_t end = fileSize;
  for (;;) {
    WalkedConfigBlock walked;
    // Each read ends where the previous block's data began. The first status other than Ok,
    // BadHeader included, ends the chain, and the block it partly read is kept as endBlock.
    walk.end = ReadExternDataBlock(file, end, walked.block);
    if (walk.end != ExternDataStatus::Ok) {
      walk.endBlock = std::move(walked.block);
      break;
    }
    const auto& data = walked.block.data;
    walked.dataMd5 = minilib::GetNarrowDataHexMd5(data.data(), data.size());
    walked.md5Ok = minilib::EqualsIgnoringAsciiCase(walked.block.HeaderMd5(), walked.dataMd5);
    end = walked.block.dataOffset();
    walk.newestFirst.push_back(std::move(walked));
  }

  // Verdicts are given newest first, so the first unusable block marks every older one
  // AfterUnusable.
  bool stopped = false;
  for (auto& walked : walk.newestFirst) {
    if (stopped) {
      walked.verdict = BlockVerdict::AfterUnusable;
      continue;
    }
    if (!walked.md5Ok) {
      walked.verdict = BlockVerdict::Md5Differs;
      stopped = true;
      continue;
    }
    std::string_view json = walked.block.JsonText();
    try {
      walked.document = nlohmann::json::parse(json.begin(), json.end());
    } catch (const std::exception& e) {
      walked.verdict = BlockVerdict::NotJson;
      walked.parseError = e.what();
      stopped = true;
    }
  }
  return walk;
}

void ApplyConfigBlocks(ConfigBlockWalk& walk, GlobalConfigFields& fields) {
  bool stopped = false;
  // Reverse iteration over newestFirst goes oldest first, so a newer document overrides the keys
  // an older one set.
  for (auto walked = walk.newestFirst.rbegin(); walked != walk.newestFirst.rend(); ++walked) {
    if (walked->verdict != BlockVerdict::Usable) continue;
    if (stopped) {
      walked->application = BlockApplication::AfterWrongType;
      continue;
    }
    try {
      ApplyConfigDocument(walked->document, fields);
      walked->application = BlockApplication::Applied;
    } catch (const std::exception& e) {
      walked->application = BlockApplication::StoppedAtWrongType;
      walked->applyError = e.what();
      stopped = true;
    }
  }
}

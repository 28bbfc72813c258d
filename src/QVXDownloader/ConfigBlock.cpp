// Reading the configuration blocks appended to the program file and applying their keys.
#include "QVXDownloader/GlobalConfig.h"
#include "QVXDownloader/utils.h"
#include "config/ConfigBlockWalk.h"
#include "config/ConfigKeys.h"
#include "log/Log.h"
#include "minilib/ScopedHandle.h"
#include "minilib/TextConv.h"

namespace {

// The keys the summary above has its own lines for.
bool HasSummaryLine(std::string_view key) {
  for (std::string_view summarised : {"pkgName", "supplyid", "buildid", "sourceid", "bkgPngNumber"})
    if (key == summarised) return true;
  return false;
}

}  // namespace

void GlobalConfig::InitParamsFromSelf(const std::wstring& exePath, GlobalConfigFields& fields) {
  minilib::ScopedHandle file(INVALID_HANDLE_VALUE);
  file.Reset(::CreateFileW(exePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !::GetFileSizeEx(file.Get(), &size)) {
    LOG_ERROR("GConfig") << L"get file size failed." << L" error code: " << ::GetLastError();
    return;
  }

  // Newest block first, as the chain is read from the end of the file.
  ConfigBlockWalk walk = WalkConfigBlocks(file.Get(), size.QuadPart);
  bool stopped = false;
  for (const auto& walked : walk.newestFirst) {
    const void* address = walked.block.data.data();
    if (walked.verdict == BlockVerdict::Md5Differs) {
      LOG_ERROR("GConfig") << L"extern data md5 is not equal to header md5. header md5: " << walked.block.HeaderMd5()
                           << L" data md5: " << walked.dataMd5;
      stopped = true;
      break;
    }
    if (walked.verdict == BlockVerdict::NotJson) {
      LOG_INFO("GConfig") << L"parse the inject data: " << address << L" failed. exception: " << walked.parseError;
      stopped = true;
      break;
    }
    LOG_INFO("GConfig") << L"find the inject data: " << address;
  }
  if (!stopped) {
    switch (walk.end) {
      case ExternDataStatus::HeaderReadFailed:
        LOG_ERROR("GConfig") << L"read extern data header failed." << L" error code: " << walk.endBlock.error;
        break;
      case ExternDataStatus::BadHeader:
        LOG_WARN("GConfig") << L"check magic failed or length is zero";
        break;
      case ExternDataStatus::DataReadFailed:
        LOG_WARN("GConfig") << L"read extern data failed." << L" error code: " << walk.endBlock.error;
        break;
      case ExternDataStatus::Ok:
        break;
    }
  }

  // Oldest first, so that later blocks override earlier ones key by key.
  ApplyConfigBlocks(walk, fields);
  for (const auto& walked : walk.newestFirst) {
    if (walked.application == BlockApplication::StoppedAtWrongType)
      LOG_ERROR("GConfig") << L"init params from json failed. exception: " << walked.applyError;
  }

  LOG_INFO("GConfig") << L"need install pkg [" << fields.pkgName << L"]";
  LOG_INFO("GConfig") << L"QVXDownloader inner SupplyId [" << fields.supplyid << L"]";
  LOG_INFO("GConfig") << L"QVXDownloader inner buildid [" << fields.buildid << L"]";
  LOG_INFO("GConfig") << L"QVXDownloader inner appid [" << fields.sourceid << L"]";
  LOG_INFO("GConfig") << L"Background png number: " << fields.bkgPngNumber;
  // Every other value the run goes on with, so that a log says which channel's settings it had.
  for (const auto& key : kConfigKeys) {
    if (HasSummaryLine(key.name)) continue;
    const nlohmann::json value = key.read(fields);
    const std::string text = value.is_string() ? value.get<std::string>() : value.dump();
    LOG_INFO("GConfig") << L"config " << key.name << L" [" << minilib::Utf8ToWide(text) << L"]";
  }
}

void GlobalConfig::InitParamsFromSelf() { InitParamsFromSelf(utils::GetModulePath(), *this); }

// Reading the configuration blocks appended to the program file and applying their keys.
#include <vector>

#include "QVXDownloader/ConfigKeys.h"
#include "QVXDownloader/ExternData.h"
#include "QVXDownloader/GlobalConfig.h"
#include "QVXDownloader/utils.h"
#include "log/Log.h"
#include "minilib/ScopedHandle.h"
#include "minilib/HexText.h"
#include "minilib/TextConv.h"

void GlobalConfig::InitParamsFromJson(const nlohmann::json& document, GlobalConfigFields& fields) {
  for (const auto& key : kConfigKeys) {
    if (key.kind == ConfigValueKind::WideString) continue;
    auto value = document.find(key.name);  // end() for anything but an object
    if (value != document.end()) key.apply(*value, fields);
  }
}

void GlobalConfig::ApplyDocument(const nlohmann::json& document, GlobalConfigFields& fields) {
  InitParamsFromJson(document, fields);
  if (!document.is_object()) return;
  for (const auto& key : kConfigKeys) {
    if (key.kind != ConfigValueKind::WideString) continue;
    auto value = document.find(key.name);
    if (value != document.end()) key.apply(*value, fields);
  }
}

void GlobalConfig::InitParamsFromSelf(const std::wstring& exePath, GlobalConfigFields& fields) {
  minilib::ScopedHandle file(INVALID_HANDLE_VALUE);
  file.Reset(::CreateFileW(exePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !::GetFileSizeEx(file.Get(), &size)) {
    LOG_ERROR("GConfig") << L"get file size failed." << L" error code: " << ::GetLastError();
    return;
  }

  // Walked from the end of the file, so the newest document comes first here.
  std::vector<nlohmann::json> newestFirst;
  int64_t end = size.QuadPart;
  for (;;) {
    ExternDataBlock block;
    ExternDataStatus status = ReadExternDataBlock(file.Get(), end, block);
    if (status == ExternDataStatus::HeaderReadFailed) {
      LOG_ERROR("GConfig") << L"read extern data header failed." << L" error code: " << block.error;
      break;
    }
    if (status == ExternDataStatus::BadHeader) {
      LOG_WARN("GConfig") << L"check magic failed or length is zero";
      break;
    }
    if (status == ExternDataStatus::DataReadFailed) {
      LOG_WARN("GConfig") << L"read extern data failed." << L" error code: " << block.error;
      break;
    }
    std::wstring dataMd5 = utils::GetDataHexMd5(block.data.data(), block.data.size());
    std::string headerMd5 = block.HeaderMd5();
    if (!minilib::EqualsIgnoringAsciiCase(headerMd5, minilib::WideToUtf8(dataMd5))) {
      LOG_ERROR("GConfig") << L"extern data md5 is not equal to header md5. header md5: " << headerMd5
                           << L" data md5: " << dataMd5;
      break;
    }
    const void* address = block.data.data();
    std::string_view text = block.JsonText();
    nlohmann::json document;
    try {
      document = nlohmann::json::parse(text.begin(), text.end());
    } catch (const std::exception& e) {
      LOG_INFO("GConfig") << L"parse the inject data: " << address << L" failed. exception: " << e.what();
      break;
    }
    LOG_INFO("GConfig") << L"find the inject data: " << address;
    newestFirst.push_back(std::move(document));
    end = block.dataOffset();
  }

  // Oldest first, so that later blocks override earlier ones key by key.
  for (auto document = newestFirst.rbegin(); document != newestFirst.rend(); ++document) {
    try {
      ApplyDocument(*document, fields);
    } catch (const std::exception& e) {
      LOG_ERROR("GConfig") << L"init params from json failed. exception: " << e.what();
      break;
    }
  }

  LOG_INFO("GConfig") << L"need install pkg [" << fields.pkgName << L"]";
  LOG_INFO("GConfig") << L"QVXDownloader inner SupplyId [" << fields.supplyid << L"]";
  LOG_INFO("GConfig") << L"QVXDownloader inner buildid [" << fields.buildid << L"]";
  LOG_INFO("GConfig") << L"QVXDownloader inner appid [" << fields.sourceid << L"]";
  LOG_INFO("GConfig") << L"Background png number: " << fields.bkgPngNumber;
}

void GlobalConfig::InitParamsFromSelf() { InitParamsFromSelf(utils::GetModulePath(), *this); }

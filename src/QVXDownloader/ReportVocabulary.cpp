/*
 * Maps a button control's name to the click id it is reported with.
 */
#include "QVXDownloader/ReportVocabulary.h"

#include <array>
#include <utility>

namespace ReportClicks {

std::optional<int32_t> ClickIdForButton(std::wstring_view name) {
  static constexpr std::array<std::pair<std::wstring_view, int32_t>, 6> kButtons = {{
      {L"install_btn", kInstall},
      {L"custom_install_btn", kCustomInstall},
      {L"browser_btn", kBrowse},
      {L"complete_btn", kComplete},
      {L"minimum_btn", kMinimize},
      {L"close_btn", kClose},
  }};
  // Exact, case-sensitive match over six names; any other name gives no id.
  for (const auto& [button, id] : kButtons) {
    if (button == name) return id;
  }
  return std::nullopt;
}

}  // namespace ReportClicks

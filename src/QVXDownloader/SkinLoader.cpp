/*
 * Finds the skin archive embedded in the module's resources, hands it to the UI toolkit as its
 * resource zip, points the toolkit's resource path at the program's folder, and loads the
 * language's text file from the archive. PrepareMainWindowInBackground starts building the main
 * window from that archive ahead of time.
 */
#include "QVXDownloader/SkinLoader.h"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "QVXDownloader/MainWndRules.h"
#include "QVXDownloader/utils.h"
#include "ui/Preparation.h"
#include "ui/Resources.h"

namespace {

struct ArchiveBytes {
  const void* data = nullptr;
  size_t size = 0;
};

// Resource memory stays mapped for the life of the module, so the toolkit may keep pointing at it.
ArchiveBytes SkinArchive() {
  HMODULE module = ui::GetResourceInstance();
  HRSRC info = ::FindResourceW(module, MAKEINTRESOURCEW(kSkinResourceId), kSkinResourceType);
  HGLOBAL loaded = info != nullptr ? ::LoadResource(module, info) : nullptr;
  const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  const DWORD size = info != nullptr ? ::SizeofResource(module, info) : 0;
  // A missing or empty resource gives null data, which both callers treat as no archive.
  if (data == nullptr || size == 0) return {};
  return ArchiveBytes{data, size};
}

}  // namespace

void PrepareMainWindowInBackground() {
  const ArchiveBytes archive = SkinArchive();
  if (!archive.data) return;
  // Most runs open on the start view, with the default set's first background.
  ui::StartPreparation(ui::PreparationPlan{archive.data, archive.size, kMainWindowLayout,
                                           {BackgroundPicture(true, L"", 1)}, {kStartView}});
}

SkinLoadResult LoadSkin(const std::wstring& language) {
  const ArchiveBytes archive = SkinArchive();
  const void* data = archive.data;
  const size_t size = archive.size;
  if (data == nullptr) return SkinLoadResult::NoArchive;
  if (!ui::SetResourceZip(data, size)) return SkinLoadResult::BadArchive;

  std::wstring folder = utils::GetModulePath();
  // Keeps the folder with its trailing backslash: "C:\app\x.exe" becomes "C:\app\"; a path without
  // a backslash becomes empty.
  folder.resize(folder.find_last_of(L'\\') + 1);
  ui::SetResourcePath(folder);

  std::vector<uint8_t> locale;
  // For the language "en" this reads "locale/en.xml" from the archive.
  if (!ui::ReadResource(L"locale/" + language + L".xml", locale) ||
      !ui::Texts().LoadFromXml(locale.data(), locale.size())) {
    // Cleared so that a partly loaded text table is not used.
    ui::Texts().Clear();
    return SkinLoadResult::NoLocaleFile;
  }
  return SkinLoadResult::Loaded;
}

// Hands the skin archive embedded in the executable and the texts of the user's language to the UI
// toolkit, before the first window is built.
#pragma once

#include <string>

// The skin archive: a zip of layouts, images and locale files.
constexpr wchar_t kSkinResourceType[] = L"ZIPRES";
constexpr int kSkinResourceId = 133;
// The game icon written next to the store for desktop shortcuts (a "CUSTOM" resource).
constexpr int kGameIconResourceId = 134;

// The main window's layout in the archive (the silent window builds it as well).
constexpr wchar_t kMainWindowLayout[] = L"qvxdownloader.xml";
// The main window's view that most runs open on.
constexpr wchar_t kStartView[] = L"start";

enum class SkinLoadResult {
  NoArchive,       // no resource, or an empty one: the toolkit has no archive and no windows
  BadArchive,      // the resource is not a readable zip archive: as NoArchive
  NoLocaleFile,    // the language has no locale file (or it is not well-formed): texts show ids
  Loaded,
};

// Finds "ZIPRES" 133 in the toolkit's resource module and makes it the toolkit's archive, sets the
// resource path to the executable's folder and fills the text table from "locale/<language>.xml".
// Nothing is logged or shown: a language without a locale file leaves the text table empty, so
// every text shows its id. The result is for tests; the window ignores it.
SkinLoadResult LoadSkin(const std::wstring& language);

// Starts the toolkit's preparation of the main window's first picture on a thread of its own
// (ui/Preparation.h): the layout, its fonts and images, and the first background of the default
// set (the language's own set, when the skin has one, is decoded when first shown). The program
// calls ui::FinishPreparation before it hands the skin to the toolkit.
void PrepareMainWindowInBackground();

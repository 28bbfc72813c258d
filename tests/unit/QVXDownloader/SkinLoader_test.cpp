// The skin as the program embeds it: these tests read the real archive resource linked into this
// binary (the same resource script as the program's).
#include "QVXDownloader/SkinLoader.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "QVXDownloader/utils.h"
#include "ui/Resources.h"

namespace {

// The ten languages the embedded archive is expected to carry a locale file for; each test below
// loads them one at a time.
const wchar_t* const kLanguages[] = {L"en", L"zh_CN", L"pt", L"ru", L"tr", L"vi", L"id", L"ko", L"th", L"zh_TW"};

// The text ids every locale file must define. There are 32 of them, the count
// EveryLanguageHasItsThirtyTwoTexts checks Texts().Size() against, so an id added to the locales
// has to be added here too.
const wchar_t* const kTextIds[] = {
    L"wnd_install", L"wnd_custom_install", L"wnd_user_argeement", L"wnd_privacy_argeement",
    L"wnd_install_path", L"wnd_browser", L"wnd_complete", L"wnd_add_icon", L"wnd_downloading_status",
    L"wnd_installing_status", L"browser_wnd_title", L"error_wnd_title", L"error_invalid_path",
    L"error_invalid_character", L"success", L"error_common", L"error_xml_parse", L"error_url_regex",
    L"error_http_download", L"error_file_readwrite", L"error_invalid_package", L"error_install_failed",
    L"error_reg_access", L"error_code", L"sure_to_exit_install", L"wnd_exit_title", L"text_yes", L"text_no",
    L"text_ok", L"text_cancel", L"wnd_minimize", L"wnd_close"};

// Clears the toolkit's resource state before and after each test, so a language or resource
// instance set by one test never carries into the next.
class SkinLoader : public testing::Test {
 protected:
  void SetUp() override { ui::ResetResources(); }
  void TearDown() override { ui::ResetResources(); }
};

TEST_F(SkinLoader, EveryLanguageHasItsThirtyTwoTexts) {
  for (const wchar_t* language : kLanguages) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(language)));
    // ASSERT ends the loop at the first language that fails to load, because every later lookup
    // would only return ids.
    ASSERT_EQ(LoadSkin(language), SkinLoadResult::Loaded);
    EXPECT_EQ(ui::Texts().Size(), 32u);
    for (const wchar_t* id : kTextIds) {
      std::wstring text = ui::Texts().Lookup(id);
      // Lookup hands back the id itself when a text is missing, so a text equal to its id means
      // the locale lacks that entry.
      EXPECT_NE(text, id) << testing::PrintToString(std::wstring(id));
      EXPECT_FALSE(text.empty());
    }
    EXPECT_EQ(ui::Texts().Lookup(L"wnd_title"), L"wnd_title");  // the window sets the title itself
  }
}

TEST_F(SkinLoader, TextsOfTheChosenLanguage) {
  struct Case {
    const wchar_t* language;
    const wchar_t* id;
    const wchar_t* text;
  };
  // The comparisons are exact, so blanks in a locale file matter: the id text "Pintasan  " must
  // keep both trailing spaces.
  const Case cases[] = {
      {L"zh_TW", L"wnd_installing_status", L"\u6b63\u5728\u5b89\u88ddOrbitale"},       // product name in Latin
      {L"zh_CN", L"wnd_installing_status", L"\u6b63\u5728\u5b89\u88c5\u661f\u6838\u76d2"},
      {L"en", L"wnd_installing_status", L"Installing Orbitale..."},
      {L"ko", L"wnd_complete", L"\uc2dc\uc791"},
      {L"en", L"error_code", L"Error code: "},
      {L"id", L"wnd_add_icon", L"Pintasan  "},
      {L"tr", L"sure_to_exit_install", L"Orbitale'u y\u00fcklemeyi durdurmak istiyor musun?"},
      {L"th", L"text_yes", L"\u0e43\u0e0a\u0e48"},
      {L"ru", L"wnd_minimize", L"\u0421\u0432\u0435\u0440\u043d\u0443\u0442\u044c"},
      {L"en", L"wnd_close", L"Close"},
  };
  for (const Case& c : cases) {
    // Languages are loaded one after another with no reset between them, so each LoadSkin has to
    // replace the previous language's texts entirely rather than add to them.
    ASSERT_EQ(LoadSkin(c.language), SkinLoadResult::Loaded);
    EXPECT_EQ(ui::Texts().Lookup(c.id), c.text) << testing::PrintToString(std::wstring(c.language));
  }
}

TEST_F(SkinLoader, LanguageWithoutLocaleFileShowsIds) {
  ASSERT_EQ(LoadSkin(L"en"), SkinLoadResult::Loaded);
  // An unknown language, an empty one, a case difference and a relative path. Each must give
  // NoLocaleFile and an empty text table, even though "en" was loaded just before.
  for (const wchar_t* language : {L"fr", L"", L"EN", L"../locale/en"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(language)));
    EXPECT_EQ(LoadSkin(language), SkinLoadResult::NoLocaleFile);
    EXPECT_EQ(ui::Texts().Size(), 0u);  // no other language stands behind it
    EXPECT_EQ(ui::Texts().Lookup(L"wnd_install"), L"wnd_install");
    EXPECT_EQ(ui::Texts().Lookup(L"error_common"), L"error_common");
    // The archive itself is in place: the windows still get their layouts.
    EXPECT_TRUE(ui::ResourceExists(L"qvxdownloader.xml"));
  }
  std::wstring folder = utils::GetModulePath();
  // Keeps the module's folder with its trailing backslash: for C:\bin\tests.exe, find_last_of
  // finds the last backslash and resize keeps "C:\bin\".
  folder.resize(folder.find_last_of(L'\\') + 1);
  EXPECT_EQ(ui::GetResourcePath(), folder);
}

TEST_F(SkinLoader, ModuleWithoutArchiveLeavesTheToolkitEmpty) {
  // A system module stands in as the resource instance. It holds no skin archive, so LoadSkin must
  // report NoArchive and leave every lookup and the resource path empty.
  ui::SetResourceInstance(::GetModuleHandleW(L"kernel32.dll"));
  EXPECT_EQ(LoadSkin(L"en"), SkinLoadResult::NoArchive);
  EXPECT_FALSE(ui::ResourceExists(L"qvxdownloader.xml"));
  EXPECT_EQ(ui::Texts().Lookup(L"wnd_install"), L"wnd_install");
  EXPECT_TRUE(ui::GetResourcePath().empty());
}

// Reads four bytes at `at` as an unsigned big-endian value, the byte order of the PNG header
// fields. b must hold at least at + 4 bytes.
uint32_t BigEndian32(const std::vector<uint8_t>& b, size_t at) {
  return (uint32_t(b[at]) << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3];
}

TEST_F(SkinLoader, ArchiveHoldsTheLayoutsAndImagesAtTheirSizes) {
  ASSERT_EQ(LoadSkin(L"en"), SkinLoadResult::Loaded);
  std::vector<uint8_t> bytes;
  for (const wchar_t* layout : {L"qvxdownloader.xml", L"messagebox.xml"}) {
    ASSERT_TRUE(ui::ReadResource(layout, bytes));
    // Layout files are only checked for the XML prolog at their start.
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 5), "<?xml");
  }
  struct Image {
    const wchar_t* name;
    uint32_t width, height;
  };
  const Image images[] = {
      {L"img/bkg/default/bkg1.png", 462, 312}, {L"img/bkg/default/bkg2.png", 462, 312},
      {L"img/bkg/default/bkg3.png", 462, 312}, {L"img/-normal.png", 11, 1},
      {L"img/-hover.png", 11, 1},              {L"img/-down.png", 11, 1},
      {L"img/x-normal.png", 9, 9},             {L"img/x-hover.png", 9, 9},
      {L"img/x-down.png", 9, 9},               {L"img/opt-normal.png", 13, 13},
      {L"img/opt-hover.png", 13, 13},          {L"img/opt-selected-normal.png", 13, 13},
      {L"img/opt-selected-hover.png", 13, 13}, {L"img/process_light.png", 40, 12},
      {L"img/msgbox_info.png", 16, 16},        {L"img/logo.png", 16, 16},
  };
  for (const Image& image : images) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(image.name)));
    ASSERT_TRUE(ui::ReadResource(image.name, bytes));
    // A PNG starts with an 8-byte signature and then the IHDR chunk's length and type, which
    // places the width at offset 16 and the height at 20. More than 24 bytes keeps both reads in
    // bounds.
    ASSERT_GT(bytes.size(), 24u);
    // Bytes 1 to 3 of the PNG signature spell "PNG".
    EXPECT_EQ(std::string(bytes.begin() + 1, bytes.begin() + 4), "PNG");
    EXPECT_EQ(BigEndian32(bytes, 16), image.width);
    EXPECT_EQ(BigEndian32(bytes, 20), image.height);
  }
}

TEST_F(SkinLoader, GameIconIsOne48PixelTrueColourImage) {
  // A null module means the test binary itself, which links the icon under the "CUSTOM" resource
  // type.
  HRSRC info = ::FindResourceW(nullptr, MAKEINTRESOURCEW(kGameIconResourceId), L"CUSTOM");
  ASSERT_NE(info, nullptr);
  const auto* icon = static_cast<const uint8_t*>(::LockResource(::LoadResource(nullptr, info)));
  // The exact size pins the linked icon, so any replaced icon fails here.
  ASSERT_EQ(::SizeofResource(nullptr, info), 9662u);
  EXPECT_EQ(icon[2] | icon[3] << 8, 1);  // an icon file
  EXPECT_EQ(icon[4] | icon[5] << 8, 1);  // with one image
  // In the icon file format, the first directory entry starts at offset 6 with the image's width
  // and then its height.
  EXPECT_EQ(icon[6], 48);
  EXPECT_EQ(icon[7], 48);
  EXPECT_EQ(icon[12] | icon[13] << 8, 32);  // bits per pixel
}

}  // namespace

#include "QVXDownloader/LanguageRules.h"

#include <gtest/gtest.h>

namespace {

TEST(IsSupportedLanguage, TheTenCodesWithoutRegardToCase) {
  for (const wchar_t* code : kSupportedLanguages) EXPECT_TRUE(IsSupportedLanguage(code)) << code;
  EXPECT_TRUE(IsSupportedLanguage(L"ZH_tw"));
  EXPECT_TRUE(IsSupportedLanguage(L"EN"));
  for (const wchar_t* code : {L"", L"zh", L"fr", L"pt_BR", L"zh-CN", L"en "}) EXPECT_FALSE(IsSupportedLanguage(code)) << code;
}

TEST(ChooseSystemLanguage, FirstMatchWins) {
  struct Case {
    LocaleAnswers answers;
    const wchar_t* expected;
  } cases[] = {
      {{L"ko", 0x0804, L"zh", L"CN"}, L"ko"},          // a supported recorded code comes first
      {{L"fr", 0x0409, L"en", L"US"}, L"en"},          // an unsupported one is passed over
      {{L"", 0x0804, L"en", L"US"}, L"zh_CN"},         // simplified-Chinese UI
      {{L"", 0x0409, L"zh", L"TW"}, L"zh_TW"},         // language_COUNTRY
      {{L"", 0x0416, L"pt", L"BR"}, L"pt"},            // pt_BR is not supported, pt is
      {{L"", 0x0409, L"en", L"US"}, L"en"},
      {{L"", 0x040C, L"fr", L"FR"}, L"zh_CN"},         // nothing supported
      {{L"", 0x0409, L"", L""}, L"zh_CN"},             // the locale gave nothing
      {{L"", 0x0409, L"", L"TW"}, L"zh_CN"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ChooseSystemLanguage(c.answers), c.expected)
        << c.answers.isoLanguage << "_" << c.answers.isoCountry << " recorded " << c.answers.recordedLanguage;
}

TEST(ChooseUserLanguage, ConfigurationRules) {
  struct Case {
    const wchar_t* detected;
    int32_t international;
    const char* pkgName;
    const wchar_t* expected;
    bool vng;
  } cases[] = {
      {L"en", 0, "", L"zh_CN", false},                        // domestic builds are always zh_CN
      {L"ru", 0, "com.other", L"zh_CN", false},
      {L"zh_CN", 1, "", L"en", false},                        // international: Chinese becomes en
      {L"ZH_cn", 1, "", L"en", false},
      {L"fr", 1, "", L"en", false},                           // unsupported detection
      {L"zh_TW", 1, "", L"zh_TW", false},
      {L"pt", 5, "", L"pt", false},                           // any non-zero value is international
      {L"en", 1, "com.vng.ravenmarch", L"vi", true},          // the Vietnamese package
      {L"en", 1, "COM.VNG.RavenMarch", L"vi", true},
      {L"en", 0, "com.vng.ravenmarch", L"zh_CN", true},       // still marked, language overridden
      {L"en", 1, "com.vng.ravenmarch2", L"en", false},
  };
  for (const auto& c : cases) {
    bool vng = !c.vng;
    EXPECT_EQ(ChooseUserLanguage(c.detected, c.international, c.pkgName, vng), c.expected)
        << c.detected << " " << c.international << " " << c.pkgName;
    EXPECT_EQ(vng, c.vng) << c.pkgName;
  }
}

}  // namespace

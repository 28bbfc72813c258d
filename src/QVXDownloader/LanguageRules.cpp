/*
 * Holds the list of UI language codes the program has texts for and the two steps of choosing one:
 * ChooseSystemLanguage turns locale answers into a code, and ChooseUserLanguage adjusts it for the
 * international flag and the Vietnamese package.
 */
#include "QVXDownloader/LanguageRules.h"

#include "minilib/HexText.h"

namespace {

constexpr LANGID kSimplifiedChinese = 0x0804;
constexpr char kVietnamesePackage[] = "com.vng.ravenmarch";

}  // namespace

const std::array<const wchar_t*, 10> kSupportedLanguages = {L"en", L"zh_CN", L"pt", L"ru", L"tr",
                                                            L"vi", L"id", L"ko", L"th", L"zh_TW"};

bool IsSupportedLanguage(const std::wstring& code) {
  for (const wchar_t* supported : kSupportedLanguages)
    if (minilib::EqualsIgnoringAsciiCase(code, supported)) return true;
  return false;
}

std::wstring ChooseSystemLanguage(const LocaleAnswers& answers) {
  if (!answers.recordedLanguage.empty() && IsSupportedLanguage(answers.recordedLanguage))
    return answers.recordedLanguage;
  // 0x0804 is the LANGID for simplified Chinese (China).
  if (answers.uiLanguage == kSimplifiedChinese) return L"zh_CN";
  std::wstring combined = answers.isoLanguage + L"_" + answers.isoCountry;
  // For example "zh" and "TW" give "zh_TW", which is supported. "pt" and "BR" give "pt_BR", which
  // is not, so "pt" alone is tried next.
  if (!answers.isoLanguage.empty() && !answers.isoCountry.empty() && IsSupportedLanguage(combined)) return combined;
  if (!answers.isoLanguage.empty() && IsSupportedLanguage(answers.isoLanguage)) return answers.isoLanguage;
  return L"zh_CN";
}

std::wstring ChooseUserLanguage(const std::wstring& detected, int32_t international, const std::string& pkgName,
                                bool& markVngVersion) {
  markVngVersion = false;
  std::wstring language = detected;
  // Decided before the package and international checks below, which may replace it.
  if (!IsSupportedLanguage(language)) language = international ? L"en" : L"zh";
  if (minilib::EqualsIgnoringAsciiCase(pkgName, kVietnamesePackage)) {
    language = L"vi";
    markVngVersion = true;
  }
  // A non-international configuration always yields "zh_CN", even for the Vietnamese package,
  // whose registry mark is still requested.
  if (international == 0) return L"zh_CN";
  // International builds never show Chinese here; "zh_TW" is kept. For example, "zh_CN" with
  // international 1 gives "en".
  if (minilib::EqualsIgnoringAsciiCase(language, L"zh_CN") || minilib::EqualsIgnoringAsciiCase(language, L"zh")) return L"en";
  return language;
}

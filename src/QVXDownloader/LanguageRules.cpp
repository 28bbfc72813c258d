#include "QVXDownloader/LanguageRules.h"

#include <cwctype>

namespace {

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

bool SameAsciiIgnoringCase(const std::string& a, const char* b) {
  size_t i = 0;
  for (; i < a.size() && b[i]; ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return i == a.size() && !b[i];
}

constexpr LANGID kSimplifiedChinese = 0x0804;
constexpr char kVietnamesePackage[] = "com.vng.ravenmarch";

}  // namespace

const std::array<const wchar_t*, 10> kSupportedLanguages = {L"en", L"zh_CN", L"pt", L"ru", L"tr",
                                                            L"vi", L"id", L"ko", L"th", L"zh_TW"};

bool IsSupportedLanguage(const std::wstring& code) {
  for (const wchar_t* supported : kSupportedLanguages)
    if (SameIgnoringCase(code, supported)) return true;
  return false;
}

std::wstring ChooseSystemLanguage(const LocaleAnswers& answers) {
  if (!answers.recordedLanguage.empty() && IsSupportedLanguage(answers.recordedLanguage))
    return answers.recordedLanguage;
  if (answers.uiLanguage == kSimplifiedChinese) return L"zh_CN";
  std::wstring combined = answers.isoLanguage + L"_" + answers.isoCountry;
  if (!answers.isoLanguage.empty() && !answers.isoCountry.empty() && IsSupportedLanguage(combined)) return combined;
  if (!answers.isoLanguage.empty() && IsSupportedLanguage(answers.isoLanguage)) return answers.isoLanguage;
  return L"zh_CN";
}

std::wstring ChooseUserLanguage(const std::wstring& detected, int32_t international, const std::string& pkgName,
                                bool& markVngVersion) {
  markVngVersion = false;
  std::wstring language = detected;
  if (!IsSupportedLanguage(language)) language = international ? L"en" : L"zh";
  if (SameAsciiIgnoringCase(pkgName, kVietnamesePackage)) {
    language = L"vi";
    markVngVersion = true;
  }
  if (international == 0) return L"zh_CN";
  if (SameIgnoringCase(language, L"zh_CN") || SameIgnoringCase(language, L"zh")) return L"en";
  return language;
}

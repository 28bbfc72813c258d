// The UI language: which codes the program has texts for, and how a language is chosen from the
// system's answers and the configuration.
#pragma once

#include <windows.h>

#include <array>
#include <string>

// In the order the program lists them.
extern const std::array<const wchar_t*, 10> kSupportedLanguages;

// Without regard to case.
bool IsSupportedLanguage(const std::wstring& code);

// What the system says about the user's language.
struct LocaleAnswers {
  std::wstring recordedLanguage;  // "UserLanguage" as read with KEY_READ; empty when missing
  LANGID uiLanguage = 0;          // GetUserDefaultUILanguage
  std::wstring isoLanguage;       // LOCALE_SISO639LANGNAME of the user locale
  std::wstring isoCountry;        // LOCALE_SISO3166CTRYNAME of the user locale
};

// First match: a supported recorded code, "zh_CN" for a simplified-Chinese UI, the locale's
// language_COUNTRY, its language alone, else "zh_CN".
std::wstring ChooseSystemLanguage(const LocaleAnswers& answers);

// The language of a machine without a recorded one, from the detected code and the configuration.
// `markVngVersion` is set when the Vietnamese package asks for its registry mark.
std::wstring ChooseUserLanguage(const std::wstring& detected, int32_t international, const std::string& pkgName,
                                bool& markVngVersion);

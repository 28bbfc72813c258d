/*
 * Converts between narrow text in a given code page and UTF-16 in the usual two calls: the first
 * asks for the output length, and the second writes into a string of that size. Empty input, input
 * over INT_MAX units, or text the platform will not convert all give an empty string.
 */
#include "minilib/TextConv.h"

#include <climits>

namespace minilib {

std::wstring MultiByteToWide(std::string_view text, UINT codePage) {
  // The platform takes lengths as int, so longer text cannot be passed.
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  // An explicit length, rather than -1, means no terminator is counted, so the result has no
  // trailing null.
  int needed = ::MultiByteToWideChar(codePage, 0, text.data(), size, nullptr, 0);
  if (needed <= 0) return {};
  std::wstring out(static_cast<size_t>(needed), L'\0');
  ::MultiByteToWideChar(codePage, 0, text.data(), size, out.data(), needed);
  return out;
}

std::string WideToMultiByte(std::wstring_view text, UINT codePage) {
  if (text.empty() || text.size() > INT_MAX) return {};
  const int size = static_cast<int>(text.size());
  int needed = ::WideCharToMultiByte(codePage, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return {};
  std::string out(static_cast<size_t>(needed), '\0');
  ::WideCharToMultiByte(codePage, 0, text.data(), size, out.data(), needed, nullptr, nullptr);
  return out;
}

}  // namespace minilib

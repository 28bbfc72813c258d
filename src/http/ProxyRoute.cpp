#include "http/ProxyRoute.h"

#include <winhttp.h>


namespace http {

namespace {

wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// '*' stands for any run of characters; everything else matches itself, without regard to case.
bool Matches(std::wstring_view pattern, std::wstring_view text) {
  size_t p = 0, t = 0, star = std::wstring_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && Lower(pattern[p]) == Lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

bool IsSeparator(wchar_t c) { return c == L';' || c == L' ' || c == L'\t' || c == L'\r' || c == L'\n'; }

}  // namespace

ProxyRoute FixedProxyRoute(const wchar_t* proxy, const wchar_t* bypass) {
  return ProxyRoute{proxy ? proxy : L"", bypass ? bypass : L""};
}

ProxyRoute ScriptProxyRoute(DWORD accessType, const wchar_t* proxy, const wchar_t* bypass) {
  if (accessType == WINHTTP_ACCESS_TYPE_NO_PROXY || !proxy) return {};
  return FixedProxyRoute(proxy, bypass);
}

bool Bypassed(const ProxyRoute& route, std::wstring_view host) {
  const std::wstring_view list = route.bypass;
  size_t pos = 0;
  while (pos < list.size()) {
    while (pos < list.size() && IsSeparator(list[pos])) ++pos;
    size_t end = pos;
    while (end < list.size() && !IsSeparator(list[end])) ++end;
    const std::wstring_view entry = list.substr(pos, end - pos);
    if (!entry.empty()) {
      if (entry == L"<local>" ? host.find(L'.') == std::wstring_view::npos : Matches(entry, host)) return true;
    }
    pos = end;
  }
  return false;
}

}  // namespace http

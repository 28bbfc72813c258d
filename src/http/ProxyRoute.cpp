/*
 * Finds the proxy a request should use. It reads the current user's WinHTTP proxy settings and,
 * when they name a configuration script, runs it on a session of its own. Hosts are tested against
 * the bypass list with a case-insensitive '*' matcher. LookUpUserProxy runs the look-up under
 * RunStoppable. It calls either AskUserSettings or a call installed for tests in g_userProxyCall,
 * and passes it a shared Answer so the results stay valid after the caller stops waiting. Strings
 * WinHTTP allocates are freed by GlobalString when each scope ends.
 */
#include "http/ProxyRoute.h"

#include <winhttp.h>

#include <atomic>
#include <memory>

#include "http/HttpRequest.h"
#include "http/StoppableCall.h"
#include "http/WinHttpHandle.h"
#include "log/Log.h"

namespace http {

namespace {

// Folds ASCII letters only. Any other character compares as it is.
wchar_t Lower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// '*' stands for any run of characters; everything else matches itself, without regard to case.
bool Matches(std::wstring_view pattern, std::wstring_view text) {
  // A backtracking match. `star` remembers the last '*' and `resume` the text position it started
  // from. On a mismatch the star takes one more character and matching restarts after it. Example:
  // "*.lan" against "a.lan": '.' fails on 'a', so the star takes "a". Then ".lan" matches and p
  // reaches the end.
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

// Frees the strings WinHTTP hands out in proxy structures.
struct GlobalString {
  LPWSTR text = nullptr;
  ~GlobalString() {
    if (text) ::GlobalFree(text);
  }
};

// Wine reports a wait that timed out as the socket's own WSAETIMEDOUT; callers know it as
// ERROR_WINHTTP_TIMEOUT.
uint32_t LastError() {
  const DWORD error = ::GetLastError();
  return error == WSAETIMEDOUT ? ERROR_WINHTTP_TIMEOUT : error;
}

bool AskScript(HINTERNET session, const std::wstring& url, const wchar_t* scriptUrl, DWORD flags,
               WINHTTP_PROXY_INFO& info, uint32_t& error) {
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  options.dwFlags = flags;
  // DHCP discovery is asked for only when the auto-detect flag is set.
  options.dwAutoDetectFlags = (flags & WINHTTP_AUTOPROXY_AUTO_DETECT) ? WINHTTP_AUTO_DETECT_TYPE_DHCP : 0;
  options.lpszAutoConfigUrl = scriptUrl;
  // Lets WinHTTP send the user's credentials if fetching the script asks for authentication.
  options.fAutoLogonIfChallenged = TRUE;
  if (::WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) return true;
  error = LastError();
  return false;
}

std::atomic<UserProxyCall> g_userProxyCall{nullptr};

}  // namespace

ProxyRoute FixedProxyRoute(const wchar_t* proxy, const wchar_t* bypass) {
  // A null text becomes an empty string, and an empty proxy means none.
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
      // Example: with bypass "<local>;*.lan", the host "printer" has no dot and matches "<local>".
      if (entry == L"<local>" ? host.find(L'.') == std::wstring_view::npos : Matches(entry, host)) return true;
    }
    pos = end;
  }
  return false;
}

bool AskUserSettings(const std::wstring& url, ProxyRoute& route, uint32_t& error) {
  error = 0;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    error = LastError();
    LOG_WARN("Download") << L"the proxy settings of the user cannot be read for " << url << L" error code: " << error;
    return false;
  }
  // Wrapped at once so the three strings are freed on every return below.
  GlobalString autoConfigUrl{config.lpszAutoConfigUrl};
  GlobalString proxy{config.lpszProxy};
  GlobalString bypass{config.lpszProxyBypass};
  if (autoConfigUrl.text) {
    WinHttpHandle session(::WinHttpOpen(HttpRequest::kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                        WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    WINHTTP_PROXY_INFO info = {};
    // Detection first, then the settings' script address. Wine refuses that combination (87) but
    // runs the script when asked for the address alone.
    if (!session) {
      error = LastError();
    } else if (AskScript(session.Get(), url, autoConfigUrl.text,
                         WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL, info, error) ||
               AskScript(session.Get(), url, autoConfigUrl.text, WINHTTP_AUTOPROXY_CONFIG_URL, info, error)) {
      // Clears the error that a failed first AskScript may have left.
      error = 0;
      GlobalString infoProxy{info.lpszProxy};
      GlobalString infoBypass{info.lpszProxyBypass};
      route = ScriptProxyRoute(info.dwAccessType, infoProxy.text, infoBypass.text);
      // A script that answered DIRECT gives an empty route: false with error 0.
      return !route.proxy.empty();
    }
    LOG_WARN("Download") << L"the proxy configuration script " << autoConfigUrl.text << L" gave no proxy for "
                         << url << L" error code: " << error;
    // When a script is configured but gives no answer, the fixed proxy in the settings is not
    // tried.
    return false;
  }
  if (proxy.text) route = FixedProxyRoute(proxy.text, bypass.text);
  return !route.proxy.empty();
}

// Atomic, so a look-up already running keeps the call it loaded.
UserProxyCall SetUserProxyCall(UserProxyCall call) { return g_userProxyCall.exchange(call); }

bool LookUpUserProxy(const std::wstring& url, DownloadStop* stop, unsigned long waitMs, ProxyRoute& route,
                     uint32_t& error) {
  // What the look-up hands back; it may outlive this call.
  struct Answer {
    std::wstring url;
    UserProxyCall call = nullptr;
    bool found = false;
    ProxyRoute route;
    uint32_t error = 0;
  };
  // The lambda holds its own shared_ptr, so Answer lives until both the caller and the look-up
  // release it.
  auto answer = std::make_shared<Answer>();
  answer->url = url;
  const UserProxyCall replaced = g_userProxyCall.load();
  answer->call = replaced ? replaced : &AskUserSettings;
  // With no stop given, a local stop that nobody requests leaves RunStoppable to end only on
  // completion or after waitMs.
  DownloadStop never;
  const CallEnd end = RunStoppable(stop ? *stop : never, [answer](DownloadStop&) {
    answer->found = answer->call(answer->url, answer->route, answer->error);
  }, waitMs);
  // On timeout or stop, `route` stays untouched and Answer is not read, since the look-up may
  // still be writing it.
  if (end.how != CallEnd::Done) {
    error = UnfinishedResult(end).error;
    return false;
  }
  route = answer->route;
  error = answer->error;
  return answer->found;
}

}  // namespace http

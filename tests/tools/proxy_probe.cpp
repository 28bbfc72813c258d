// Asks the platform alone, as the installer's proxy fallback does, what proxy the current user's
// settings give for a URL, and prints one line of JSON:
//   qvx_proxy_probe <url>
// {"config_ok":..., "config_error":..., "auto_detect":..., "proxy":"...", "bypass":"...",
//  "script":"...", "script_ok":..., "script_error":..., "script_access":..., "script_proxy":"...",
//  "script_url_only_ok":..., "script_url_only_error":..., "script_url_only_proxy":"..."}
// The script is asked twice: with the installer's options (detection by DHCP and the settings'
// script address) and with the script address alone.
#include <windows.h>
#include <winhttp.h>

#include <cstdio>
#include <string>

namespace {

std::string Narrow(const wchar_t* text) {
  std::string out;
  for (; text && *text; ++text) out += *text < 128 && *text >= 32 && *text != L'"' && *text != L'\\' ? char(*text) : '?';
  return out;
}

void Free(LPWSTR text) {
  if (text) ::GlobalFree(text);
}

// "<name>_ok", "<name>_error", "<name>_access" and "<name>_proxy" of one script query.
std::string AskScript(HINTERNET session, const wchar_t* url, const wchar_t* script, DWORD flags, const char* name) {
  WINHTTP_AUTOPROXY_OPTIONS options = {};
  options.dwFlags = flags;
  options.dwAutoDetectFlags = (flags & WINHTTP_AUTOPROXY_AUTO_DETECT) ? WINHTTP_AUTO_DETECT_TYPE_DHCP : 0;
  options.lpszAutoConfigUrl = script;
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info = {};
  const BOOL ok = ::WinHttpGetProxyForUrl(session, url, &options, &info);
  const DWORD error = ok ? 0 : ::GetLastError();
  char text[1024];
  std::snprintf(text, sizeof(text), ", \"%s_ok\":%s, \"%s_error\":%lu, \"%s_access\":%lu, \"%s_proxy\":\"%s\"", name,
                ok ? "true" : "false", name, error, name, info.dwAccessType, name, Narrow(info.lpszProxy).c_str());
  Free(info.lpszProxy);
  Free(info.lpszProxyBypass);
  return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fputs("usage: qvx_proxy_probe <url>\n", stderr);
    return 2;
  }
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config = {};
  const BOOL configOk = ::WinHttpGetIEProxyConfigForCurrentUser(&config);
  const DWORD configError = configOk ? 0 : ::GetLastError();
  char head[2048];
  std::snprintf(head, sizeof(head),
                "{\"config_ok\":%s, \"config_error\":%lu, \"auto_detect\":%s, \"proxy\":\"%s\", \"bypass\":\"%s\", "
                "\"script\":\"%s\"",
                configOk ? "true" : "false", configError, config.fAutoDetect ? "true" : "false",
                Narrow(config.lpszProxy).c_str(), Narrow(config.lpszProxyBypass).c_str(),
                Narrow(config.lpszAutoConfigUrl).c_str());
  std::string line = head;
  if (config.lpszAutoConfigUrl) {
    HINTERNET session = ::WinHttpOpen(L"QVXDownloader", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                      WINHTTP_NO_PROXY_BYPASS, 0);
    line += AskScript(session, argv[1], config.lpszAutoConfigUrl,
                      WINHTTP_AUTOPROXY_AUTO_DETECT | WINHTTP_AUTOPROXY_CONFIG_URL, "script");
    line += AskScript(session, argv[1], config.lpszAutoConfigUrl, WINHTTP_AUTOPROXY_CONFIG_URL, "script_url_only");
    ::WinHttpCloseHandle(session);
  }
  line += "}\n";
  std::fputs(line.c_str(), stdout);
  Free(config.lpszProxy);
  Free(config.lpszProxyBypass);
  Free(config.lpszAutoConfigUrl);
  return 0;
}

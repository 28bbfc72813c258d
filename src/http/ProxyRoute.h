// The proxy a request takes when it cannot go directly: read from the user's settings (a fixed
// proxy with its bypass list) or from what an automatic configuration script answered.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace http {

struct ProxyRoute {
  std::wstring proxy;   // proxy list as the settings give it ("host:port" or "https=host:port;..."); empty: none
  std::wstring bypass;  // hosts that never go through the proxy, ';' or blank separated
};

// A fixed proxy of the user's settings (either text may be null).
ProxyRoute FixedProxyRoute(const wchar_t* proxy, const wchar_t* bypass);

// The answer of a configuration script: no proxy when it said DIRECT (no-proxy access or no list).
ProxyRoute ScriptProxyRoute(DWORD accessType, const wchar_t* proxy, const wchar_t* bypass);

// True when the bypass list names `host`: an entry equal to it, a pattern with '*' matching it
// (without regard to case), or "<local>" for a name without a dot.
bool Bypassed(const ProxyRoute& route, std::wstring_view host);

}  // namespace http

// The proxy a request takes when it cannot go directly: read from the user's settings (a fixed
// proxy with its bypass list) or from what an automatic configuration script answered.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

class DownloadStop;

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

// The proxy the user's settings give for `url`: a fixed proxy with its bypass list, or what their
// automatic configuration script answers. False when the settings cannot be read or their script
// gives no answer (with that error), or when they name no proxy (error 0). It runs on a session of
// its own and owns what it uses: a caller that stopped waiting may leave it running.
using UserProxyCall = bool (*)(const std::wstring& url, ProxyRoute& route, uint32_t& error);
bool AskUserSettings(const std::wstring& url, ProxyRoute& route, uint32_t& error);

// Tests only: makes the look-up below ask `call` instead of the user's settings (null: the settings).
// Returns the call it replaces.
UserProxyCall SetUserProxyCall(UserProxyCall call);

// The user's proxy for `url`, looked up on a thread of its own: the platform's look-up (a script to
// fetch and run) cannot be cut short, so the caller stops waiting after `waitMs` (false with
// ERROR_WINHTTP_TIMEOUT) or at `stop` (false with ERROR_WINHTTP_OPERATION_CANCELLED) and leaves
// the look-up to end by itself. Otherwise as AskUserSettings.
bool LookUpUserProxy(const std::wstring& url, DownloadStop* stop, unsigned long waitMs, ProxyRoute& route,
                     uint32_t& error);

}  // namespace http

#include "http/ProxyRoute.h"

#include <gtest/gtest.h>
#include <winhttp.h>

namespace {

struct BypassCase {
  const wchar_t* bypass;
  const wchar_t* host;
  bool bypassed;
};

TEST(ProxyRouteTest, BypassListNamesTheHost) {
  const BypassCase cases[] = {
      {L"", L"list.qvx.test", false},
      {L"list.qvx.test", L"list.qvx.test", true},
      {L"LIST.QVX.TEST", L"list.qvx.test", true},
      {L"mirror.qvx.test", L"list.qvx.test", false},
      {L"*.qvx.test", L"list.qvx.test", true},
      {L"*.qvx.test", L"qvx.test", false},
      {L"other.example;*.qvx.test", L"list.qvx.test", true},
      {L"other.example  list.qvx.*", L"list.qvx.test", true},
      {L"list.qvx", L"list.qvx.test", false},
      {L"<local>", L"intranet", true},
      {L"<local>", L"list.qvx.test", false},
      {L";;", L"list.qvx.test", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(http::Bypassed(http::FixedProxyRoute(L"127.0.0.1:8080", c.bypass), c.host), c.bypassed)
        << "bypass \"" << testing::PrintToString(std::wstring(c.bypass)) << "\" host " << testing::PrintToString(std::wstring(c.host));
  }
}

TEST(ProxyRouteTest, ScriptAnswerDirectMeansNoProxy) {
  EXPECT_TRUE(http::ScriptProxyRoute(WINHTTP_ACCESS_TYPE_NO_PROXY, L"ignored:1", nullptr).proxy.empty());
  EXPECT_TRUE(http::ScriptProxyRoute(WINHTTP_ACCESS_TYPE_NAMED_PROXY, nullptr, nullptr).proxy.empty());
  const http::ProxyRoute route = http::ScriptProxyRoute(WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"127.0.0.1:3128", nullptr);
  EXPECT_EQ(route.proxy, L"127.0.0.1:3128");
  EXPECT_TRUE(route.bypass.empty());
}

}  // namespace

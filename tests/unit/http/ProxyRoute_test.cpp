#include "http/ProxyRoute.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <winhttp.h>

#include <atomic>

#include "http/HttpRequest.h"
#include "http/StoppableCall.h"
#include "minilib/ScopedHandle.h"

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

// A configuration script's host that never answers: the look-up waits until the test ends.
std::atomic<int> g_lookUps{0};
HANDLE g_answer = nullptr;

bool NeverAnswers(const std::wstring&, http::ProxyRoute&, uint32_t&) {
  ++g_lookUps;
  ::WaitForSingleObject(g_answer, INFINITE);
  return false;
}

// A request with a budget keeps to it when the direct send fails and the proxy look-up hangs: it
// looks up only while more than a connection's time is left, and gives the look-up up at its
// deadline. A request sent directly only never looks up.
TEST(ProxyRouteTest, ALookUpThatNeverAnswersEndsWithTheRequestsBudget) {
  struct Case {
    const char* name;
    RequestLimits limits;
    bool lookedUp;
    uint32_t error;  // 0: the direct send's own
  } cases[] = {
      {"time left for the look-up", RequestLimits::Once(500, 2500), true, ERROR_WINHTTP_TIMEOUT},
      {"no more left than a connection's time", RequestLimits::Once(2500, 2500), false, 0},
      {"sent directly only", RequestLimits::Once(500, 2500).DirectOnly(), false, 0},
  };
  minilib::ScopedHandle answer(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  g_answer = answer.Get();
  const http::UserProxyCall before = http::SetUserProxyCall(&NeverAnswers);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_lookUps = 0;
    HttpRequest request(L"https://localhost:1/downloads/xml/compoment.xml");  // nobody listens there
    request.SetLimits(c.limits);
    const ULONGLONG started = ::GetTickCount64();
    EXPECT_FALSE(request.Send(L"POST"));
    const ULONGLONG spent = ::GetTickCount64() - started;
    EXPECT_LT(spent, c.limits.totalMs + 1500u);
    EXPECT_EQ(g_lookUps.load(), c.lookedUp ? 1 : 0);
    if (c.error) {
      EXPECT_EQ(request.lastError(), c.error);
    } else {
      EXPECT_NE(request.lastError(), 0u);
      EXPECT_NE(request.lastError(), static_cast<uint32_t>(ERROR_WINHTTP_TIMEOUT));
    }
  }
  ::SetEvent(answer.Get());
  EXPECT_TRUE(http::WaitForStoppedCalls(10000));
  http::SetUserProxyCall(before);
}

}  // namespace

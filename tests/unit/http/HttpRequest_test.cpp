#include <gtest/gtest.h>

#include <string>

#include "QVXDownloader/LogCapture.h"
#include "http/HttpRequest.h"
#include "minilib/TextConv.h"

namespace {

// Nobody listens on port 1: the send fails at once.
constexpr const wchar_t* kNobodyListens = L"https://localhost:1/downloads/xml/compoment.xml";

// The engine's own line for a request that failed, with the request's error (the program logs it, the
// report library drops it).
TEST(HttpRequest, AFailedRequestLogsItsVerbUrlAndError) {
  struct Case {
    const wchar_t* verb;
    uint32_t error;  // 0: whatever the platform gave
  };
  for (const Case& c : {Case{L"GET", 0}, Case{L"put", ERROR_INVALID_PARAMETER}}) {
    HttpRequest request(kNobodyListens);
    request.SetLimits(RequestLimits::Once(5000, 10000));
    bool accepted = true;
    const auto lines = testlog::Capture([&] { accepted = request.Send(c.verb); });
    EXPECT_FALSE(accepted);
    if (c.error) {
      EXPECT_EQ(request.lastError(), c.error);
    } else {
      EXPECT_NE(request.lastError(), 0u);
    }
    const std::string expected = "Warn|Download|HttpRequest::Send|request " + minilib::WideToUtf8(c.verb) + " " +
                                 minilib::WideToUtf8(kNobodyListens) +
                                 " failed. error code: " + std::to_string(request.lastError());
    ASSERT_EQ(lines.size(), 1u) << minilib::WideToUtf8(c.verb);
    EXPECT_EQ(lines[0].Joined(), expected);
  }
}

}  // namespace

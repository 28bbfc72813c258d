/*
 * Tests how DataReport turns steps, clicks and crashes into JSON events, adds the common keys,
 * signs and builds the report URL, and waits for an identifier that may still be being read.
 * Events go to the sink given by SetSink, and crash events to the one given by SetCrashSink. An
 * event made while no sink is set is dropped, not kept for a later sink. A report built from a
 * shared future answers GuidWithin with an empty string until the future is ready.
 * QueueWithCommonKeys leaves adding the keys to a SerialQueue, so whoever makes a report returns
 * at once.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>
#include <vector>

#include "BuildConfig.h"
#include "KXReportMgr/CReportManager.h"
#include "KXReportMgr/NtVersion.h"
#include "QVXDownloader/DataReport.h"
#include "QVXDownloader/ReportVocabulary.h"
#include "minilib/SerialQueue.h"
#include "minilib/TextConv.h"
#include "TestFiles.h"

namespace {

// The identifier that the expected sign, URL and environment record are all checked against.
constexpr char kGuid[] = "00112233445566778899aabbccddeeff";

// A sink that appends every event it is handed. The lambda captures this, so a Collected must
// outlive every report made through its sink; here both live in the same test body.
struct Collected {
  std::vector<nlohmann::json> events;
  ReportSink Sink() {
    return [this](nlohmann::json event) { events.push_back(std::move(event)); };
  }
};

TEST(DataReport, StepAndClickEventsHaveTheirKeys) {
  DataReport report(kGuid);
  Collected sent;
  report.SetSink(sent.Sink());
  report.ReportStep(ReportSteps::kComponentDownloadStart, 0, 7, 0, 0);
  // The expected dump shows what SignExtend gives: -1 becomes 18446744073709551615 (2^64 - 1), and
  // -2147467259 becomes 2^64 - 2147467259 = 18446744071562084357. The value 404 stays as it is.
  report.ReportStep(ReportSteps::kComponentDownloadFailed, 21, SignExtend(-1), SignExtend(404), SignExtend(-2147467259));
  report.ReportClick(ReportClicks::kClose);
  ASSERT_EQ(sent.events.size(), 3u);
  // nlohmann::json orders an object's keys by default, so dump() yields them sorted. A step event
  // carries step 100, with the step id in ireserve1 and the four values in ireserve5 to ireserve8.
  EXPECT_EQ(sent.events[0].dump(), R"({"ireserve1":201,"ireserve5":0,"ireserve6":7,"ireserve7":0,"ireserve8":0,"step":100})");
  EXPECT_EQ(sent.events[1].dump(),
            R"({"ireserve1":202,"ireserve5":21,"ireserve6":18446744073709551615,"ireserve7":404,)"
            R"("ireserve8":18446744071562084357,"step":100})");
  // A click event carries step 101, with the click id in ireserve0. kClose is 6, the same id that
  // close_btn maps to in ButtonsHaveTheirIds.
  EXPECT_EQ(sent.events[2].dump(), R"({"ireserve0":6,"step":101})");
  // The step is held as a signed integer while the reserve values are unsigned, so a sign-extended
  // value dumps as the large unsigned number rather than a negative one.
  EXPECT_TRUE(sent.events[0]["step"].is_number_integer() && !sent.events[0]["step"].is_number_unsigned());
  EXPECT_TRUE(sent.events[0]["ireserve6"].is_number_unsigned());
}

TEST(DataReport, WithoutASinkEventsAreDropped) {
  DataReport report(kGuid);
  report.ReportStep(1);
  report.ReportClick(0);
  report.ReportCrash();
  Collected crash;
  report.SetCrashSink(crash.Sink());
  Collected sent;
  report.SetSink(sent.Sink());
  // The three events made before any sink was set were neither buffered nor replayed once SetSink
  // was called.
  EXPECT_TRUE(sent.events.empty());  // nothing was kept for a later sink
  report.ReportCrash();
  ASSERT_EQ(crash.events.size(), 1u);
  // A crash event goes only to the crash sink and carries 1002 in ireserve1.
  EXPECT_EQ(crash.events[0]["ireserve1"], 1002u);
}

TEST(DataReport, BuildNumberLosesItsFlagBits) {
  DataReport report(kGuid);
  KXReportMgr::NtVersion version = KXReportMgr::GetNtVersionNumbers();
  EXPECT_EQ(report.sys_major(), version.major);
  EXPECT_EQ(report.sys_minor(), version.minor);
  // Only the low 16 bits of the build are kept. For example, a build value of 0xF0004A61 becomes
  // 0x4A61, which is 19041.
  EXPECT_EQ(report.sys_build(), version.build & 0xFFFF);
  EXPECT_GT(report.sys_major(), 0u);
  EXPECT_EQ(report.guid(), kGuid);
}

TEST(DataReport, ACrashReportWaitsOnlySoLongForAnIdentifierStillBeingRead) {
  std::promise<std::string> reading;
  // A promise that is never fulfilled stands for an identifier that is still being read; the
  // report holds the shared future.
  DataReport report(reading.get_future().share());
  // Not there yet (as when the crash is on the thread that reads it): the crash report goes without.
  const auto start = std::chrono::steady_clock::now();
  // With the future not ready, GuidWithin gives up after its timeout and returns an empty string.
  EXPECT_EQ(report.GuidWithin(std::chrono::milliseconds(50)), "");
  // The 5-second bound fails the test if GuidWithin waits on the future without the timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  reading.set_value(kGuid);
  // Once the value is set, even a zero timeout finds it.
  EXPECT_EQ(report.GuidWithin(std::chrono::milliseconds(0)), kGuid);
}

// The identifier is read on a thread of its own (another instance may hold it for seconds): the
// start-up's hand-over and every report made meanwhile return at once, and what is sent once it is
// known carries it, in the order made.
TEST(DataReport, NobodyButTheReportQueueWaitsForTheIdentifier) {
  std::promise<std::string> reading;
  DataReport report(reading.get_future().share());
  report.SetClientVersion(1001);
  KXReportMgr::CReportManager manager("localhost:1");
  ASSERT_TRUE(manager.Init(testfiles::ToolPath(L"qvx_fake_tl.dll")));
  minilib::SerialQueue queue;
  std::vector<nlohmann::json> sent;  // touched on the queue's thread only, read after Drain
  // The hand-over and both queued events run on another thread while the identifier is still
  // unknown. None of these calls may block on the future.
  auto made = std::async(std::launch::async, [&] {
    HandGuidOverOnQueue(report, manager, queue);
    for (int32_t step : {201, 202}) {
      report.QueueWithCommonKeys(queue, DataReport::MakeStepEvent(step, 0, 0, 0, 0),
                                 [&sent](nlohmann::json event) { sent.push_back(std::move(event)); });
    }
  });
  // If the thread did block, wait_for times out after 30 s. The set_value that follows then
  // releases it, so made.get() returns and the test fails instead of hanging.
  const bool returned = made.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  reading.set_value(kGuid);
  made.get();
  EXPECT_TRUE(returned) << "the reporting thread waited for the identifier";
  // Drain lets the queued work run; by now the identifier is set, so every sent event can carry
  // it.
  ASSERT_TRUE(queue.Drain(std::chrono::seconds(30)));
  ASSERT_EQ(sent.size(), 2u);
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i]["guid"], kGuid);
    // 201 comes before 202, which shows that the queue keeps the order in which the events were
    // made.
    EXPECT_EQ(sent[i]["ireserve1"], 201u + i);
    EXPECT_EQ(sent[i]["client_version"], 1001u);
  }
  // The hand-over also passes the identifier to the manager's environment record.
  std::shared_ptr<const KXReportMgr::EnvironmentRecord> environment = manager.Environment();
  ASSERT_NE(environment, nullptr);
  EXPECT_EQ(environment->guid, kGuid);
  queue.Stop();
  manager.UnInit();
}

TEST(ReportClicks, ButtonsHaveTheirIds) {
  const std::pair<const wchar_t*, int32_t> buttons[] = {{L"install_btn", 0},  {L"custom_install_btn", 1},
                                                         {L"browser_btn", 2},  {L"complete_btn", 4},
                                                         {L"minimum_btn", 5},  {L"close_btn", 6}};
  // Each button name maps to its click id; no name maps to 3.
  for (const auto& [name, id] : buttons) EXPECT_EQ(ReportClicks::ClickIdForButton(name), id) << name;
  EXPECT_EQ(ReportClicks::ClickIdForButton(L"title"), std::nullopt);
  // The lookup matches exact case only: Close_btn finds nothing.
  EXPECT_EQ(ReportClicks::ClickIdForButton(L"Close_btn"), std::nullopt);
}

TEST(ReportViaHttpRequest, SignIsTheSaltedMd5OfNonceAndGuid) {
  // md5("hwm$serverAudit_2084&!~|12345|00112233445566778899aabbccddeeff"), 62 characters of text.
  EXPECT_EQ(DataReport::ReportSign(12345, kGuid), "23dc3fc901ace6fc3ee08e2e343b5a4a");
}

TEST(ReportViaHttpRequest, UrlCarriesSignNonceAndSortedCompactData) {
  DataReport report(kGuid);
  report.SetClientVersion(1001);
  report.SetSupplyId(70001);
  report.SetStrCommon0("src-\xE4\xB8\xAD");
  report.SetLanguage(L"zh_CN");
  nlohmann::json event = DataReport::MakeStepEvent(201, 0, 7, 0, 0);
  // AddCommonKeys overwrites this type of 5: the expected data holds type 2.
  event["type"] = 5;
  // The second argument becomes time_t. icommon0 repeats the client version 1001, and the UTF-8
  // bytes of strcommon0 appear in the URL as they are, without percent-encoding.
  report.AddCommonKeys(event, 1700000000);
  // Nonce 12345 gives the same sign as the ReportSign test. The data part is the compact,
  // key-sorted dump of the event with its common keys.
  std::string url = report.BuildReportUrl(event, 12345);
  std::string prefix = "https://" + minilib::WideToUtf8(build_config::kReportHost) +
                       "/report/clientreport?retflag=json&sign=23dc3fc901ace6fc3ee08e2e343b5a4a&nonce=12345&data=";
  ASSERT_EQ(url.substr(0, prefix.size()), prefix);
  std::string expected =
      std::string(R"({"client_version":1001,"guid":"00112233445566778899aabbccddeeff","icommon0":1001,)") +
      R"("ireserve1":201,"ireserve5":0,"ireserve6":7,"ireserve7":0,"ireserve8":0,"language":"zh_CN","step":100,)" +
      "\"strcommon0\":\"src-\xE4\xB8\xAD\",\"supplyid\":70001,\"sys_build\":" + std::to_string(report.sys_build()) +
      ",\"sys_major\":" + std::to_string(report.sys_major()) + ",\"sys_minor\":" + std::to_string(report.sys_minor()) +
      R"(,"time_t":1700000000,"type":2})";
  EXPECT_EQ(url.substr(prefix.size()), expected);
}

TEST(ReportViaHttpRequest, NoncesAreFiveDigitsAndVary) {
  std::set<uint32_t> seen;
  // 200 draws from the 90000 values between 10000 and 99999.
  for (int i = 0; i < 200; ++i) {
    uint32_t nonce = DataReport::DrawNonce();
    EXPECT_GE(nonce, 10000u);
    EXPECT_LE(nonce, 99999u);
    seen.insert(nonce);
  }
  // Requiring more than 150 distinct values catches a generator that is constant or draws from
  // only a narrow range.
  EXPECT_GT(seen.size(), 150u);
}

}  // namespace

/*
 * Checks the pure rules behind the main window: the percent label, background and dot animation
 * cycles, the exit report step and exit code chosen for each state and error, and the removal of
 * an empty product registry key. The rule tests need no window; the registry test writes under
 * HKEY_LOCAL_MACHINE at GlobalConfig::kProductKey.
 */
#include "QVXDownloader/MainWndRules.h"

#include <gtest/gtest.h>

#include "QVXDownloader/ExitCodes.h"
#include "QVXDownloader/GlobalConfig.h"
#include "minilib/RegKey.h"

namespace {

// The cases show about three significant digits with trailing zeros dropped: 45.678 gives 45.7,
// 0.001234 gives 0.00123, and 99.96 rounds up to 100.
TEST(MainWndRules, PercentText) {
  struct Case {
    double percent;
    const wchar_t* text;
  } cases[] = {{0, L"0"}, {45.678, L"45.7"}, {99.96, L"100"}, {100, L"100"}, {5.25, L"5.25"}, {0.001234, L"0.00123"}};
  for (const auto& c : cases) EXPECT_EQ(FormatPercent(c.percent), c.text) << c.percent;
}

// Backgrounds cycle 1..count and wrap back to 1; a count of 1, 0 or below keeps showing 1.
TEST(MainWndRules, BackgroundRotation) {
  struct Case {
    int32_t count;
    std::vector<int32_t> sequence;  // the numbers shown, starting from the initial 1
  } cases[] = {
      {3, {2, 3, 1, 2, 3, 1}},
      {2, {2, 1, 2}},
      {1, {1, 1, 1}},
      {0, {1, 1}},
      {-5, {1, 1}},
  };
  for (const auto& c : cases) {
    int32_t number = 1;
    std::vector<int32_t> shown;
    // Each step feeds the number just shown back in, as the window's timer would, so the vector is
    // the sequence the user sees.
    for (size_t i = 0; i < c.sequence.size(); ++i) shown.push_back(number = NextBackgroundNumber(number, c.count));
    EXPECT_EQ(shown, c.sequence) << c.count;
  }
  // A true first argument picks the default folder whatever the language; false uses the
  // language's own folder.
  EXPECT_EQ(BackgroundPicture(true, L"zh_CN", 2), L"img/bkg/default/bkg2.png");
  EXPECT_EQ(BackgroundPicture(false, L"zh_CN", 3), L"img/bkg/zh_CN/bkg3.png");
}

TEST(MainWndRules, InstallingDots) {
  int32_t count = 0;
  std::vector<int32_t> shown;
  // The dots after the installing text count 1 to 4 and then start again at 1.
  for (int i = 0; i < 6; ++i) shown.push_back(count = NextDotCount(count));
  EXPECT_EQ(shown, (std::vector<int32_t>{1, 2, 3, 4, 1, 2}));
}

TEST(MainWndRules, ExitReport) {
  // Only the downloading (1) and installing (2) states have a step to report on exit; idle and the
  // end states give nullopt.
  EXPECT_EQ(ExitReportStep(1), 205);  // downloading
  EXPECT_EQ(ExitReportStep(2), 305);  // installing
  for (int32_t state : {0, 10, 11}) {
    EXPECT_EQ(ExitReportStep(state), std::nullopt);
  }
}

// Finished gives 0, Failed passes its error code through as the exit code, Common mid-run gives 1,
// and Success in any state but Finished means the user closed the window.
TEST(MainWndRules, ExitCodeOfTheRun) {
  struct Case {
    int32_t state;
    int32_t error;
    int exitCode;
  } cases[] = {
      {InstallState::Finished, 0, 0},                                    // installed, or nothing needed
      {InstallState::Failed, InstallErrorCode::XmlDownloadFailed, 2},    // a stop with its outcome
      {InstallState::Failed, InstallErrorCode::DownloadFailed, 21},
      {InstallState::Failed, InstallErrorCode::Success, 0},              // the malformed number's 0
      {InstallState::Downloading, InstallErrorCode::Common, 1},          // an unexpected error mid-run
      {InstallState::Installing, InstallErrorCode::Common, 1},
      {InstallState::Idle, InstallErrorCode::Success, kExitUserEnded},   // closed before it began
      {InstallState::Downloading, InstallErrorCode::Success, kExitUserEnded},
      {InstallState::Installing, InstallErrorCode::Success, kExitUserEnded},
  };
  for (const auto& c : cases) EXPECT_EQ(RunExitCode(c.state, c.error), c.exitCode) << c.state << " " << c.error;
}

TEST(MainWndRules, ExitCodesOfOtherEndsAreTheirOwn) {
  // These ends must stay above 22 and differ from each other, so none can be read as a run
  // outcome.
  const int others[] = {kExitSecondInstance, kExitUserEnded, kExitLayoutFailed};
  for (size_t i = 0; i < std::size(others); ++i) {
    EXPECT_GT(others[i], 22);
    for (size_t j = i + 1; j < std::size(others); ++j) EXPECT_NE(others[i], others[j]);
  }
}

// A subkey under the product key counts as a component and keeps the key; once only values remain,
// the key is deleted, and a missing key returns false.
TEST(MainWndRules, EmptyProductKeyIsRemovedWithItsValuesOnly) {
  const std::wstring product = GlobalConfig::kProductKey;
  minilib::RegKey key;
  ASSERT_EQ(key.CreateKey(HKEY_LOCAL_MACHINE, product + L"\\Bazaarly"), ERROR_SUCCESS);
  key.Close();
  ASSERT_EQ(key.OpenKey(HKEY_LOCAL_MACHINE, product), ERROR_SUCCESS);
  key.WriteText(L"VNGVersion", L"1");
  key.Close();

  EXPECT_FALSE(RemoveEmptyProductKey());  // a component key below it: kept
  EXPECT_EQ(key.OpenKey(HKEY_LOCAL_MACHINE, product), ERROR_SUCCESS);
  EXPECT_EQ(key.DeleteSubkey(L"Bazaarly"), ERROR_SUCCESS);
  key.Close();

  EXPECT_TRUE(RemoveEmptyProductKey());  // values only: removed
  EXPECT_EQ(key.OpenKey(HKEY_LOCAL_MACHINE, product), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(RemoveEmptyProductKey());  // nothing there
}

}  // namespace

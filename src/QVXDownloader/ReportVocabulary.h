// The report steps and click ids shared by every sender.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ReportSteps {
constexpr int32_t kPrepare = 1;                 // main window starts preparing its content
constexpr int32_t kAlreadyInstalled = 2;        // every needed component is installed already
constexpr int32_t kBrokenInstall = 3;           // a component key names a missing install folder
constexpr int32_t kInstallFlowStart = 100;
constexpr int32_t kComponentListFailed = 101;   // ireserve5: outcome code
constexpr int32_t kComponentListDownloaded = 102;
constexpr int32_t kDownloadsBegin = 200;
constexpr int32_t kComponentDownloadStart = 201;    // ireserve6: component id
constexpr int32_t kComponentDownloadFailed = 202;   // 21 or 20, component id, HTTP status, error
constexpr int32_t kComponentDownloadSucceeded = 203;
constexpr int32_t kAllDownloaded = 204;
constexpr int32_t kLeaveWhileDownloading = 205;
constexpr int32_t kInstallBegin = 300;
constexpr int32_t kComponentInstallStart = 301;
constexpr int32_t kInstallLoopFailed = 302;     // outcome code, last component id
constexpr int32_t kComponentInstalled = 303;
constexpr int32_t kAllInstalled = 304;
constexpr int32_t kLeaveWhileInstalling = 305;
constexpr int32_t kInstallFailed = 1001;        // outcome code
constexpr int32_t kCrash = 1002;
constexpr int32_t kWindowDestroyed = 1003;      // install state

// ireserve5 of step 202.
constexpr uint64_t kDownloadRequestFailed = 21;
constexpr uint64_t kDownloadMd5Mismatch = 20;
}  // namespace ReportSteps

namespace ReportClicks {
constexpr int32_t kInstall = 0;
constexpr int32_t kCustomInstall = 1;
constexpr int32_t kBrowse = 2;
constexpr int32_t kComplete = 4;
constexpr int32_t kMinimize = 5;
constexpr int32_t kClose = 6;

// The click id of a button, by the control's name ("install_btn" …); none for other controls.
std::optional<int32_t> ClickIdForButton(std::wstring_view name);
}  // namespace ReportClicks

// Values the callers hold as signed 32-bit numbers (component ids, outcome codes, HTTP status,
// error codes) are sent sign-extended: -1 becomes 18446744073709551615.
constexpr uint64_t SignExtend(int32_t value) { return static_cast<uint64_t>(static_cast<int64_t>(value)); }

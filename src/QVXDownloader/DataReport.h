// Telemetry events: every milestone and click becomes one JSON event handed to the installed
// sink (the report client library through the manager, or the signed HTTPS post).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <string>

#include <nlohmann/json.hpp>

#include "http/HttpClient.h"
#include "minilib/SerialQueue.h"

namespace KXReportMgr {
class CReportManager;
}

using ReportSink = std::function<void(nlohmann::json)>;

class DataReport {
 public:
  // The process-wide object; created by InitDataReport on the main thread before any other thread
  // reports.
  static DataReport& Instance();

  // Reads the Windows version, and starts reading the machine identifier on a thread of its own:
  // the hardware probes take tens of milliseconds the window's first picture does not wait for.
  DataReport();
  // With a known machine identifier (tools and tests that must not probe the hardware).
  explicit DataReport(std::string guid);
  // With a machine identifier still being read.
  explicit DataReport(std::shared_future<std::string> guid);
  DataReport(const DataReport&) = delete;
  DataReport& operator=(const DataReport&) = delete;

  // "step" 100 with ireserve1 = step and ireserve5..8 = the values (see SignExtend for signed ones).
  void ReportStep(int32_t step, uint64_t value5 = 0, uint64_t value6 = 0, uint64_t value7 = 0, uint64_t value8 = 0);
  // "step" 101 with ireserve0 = the click id.
  void ReportClick(int32_t clickId);
  // Step 1002 from the crash filter, through the crash sink, which never waits on another thread.
  void ReportCrash();

  static nlohmann::json MakeStepEvent(int32_t step, uint64_t value5, uint64_t value6, uint64_t value7, uint64_t value8);
  static nlohmann::json MakeClickEvent(int32_t clickId);

  // Set once at start-up; an event given to an empty sink is dropped.
  void SetSink(ReportSink sink) { sink_ = std::move(sink); }
  void SetCrashSink(ReportSink sink) { crashSink_ = std::move(sink); }

  // Set by the configuration start-up.
  void SetClientVersion(uint64_t buildId) { client_version_ = buildId; }
  void SetSupplyId(uint64_t supplyId) { supplyid_ = supplyId; }
  void SetStrCommon0(std::string sourceId) { strcommon0_ = std::move(sourceId); }
  void SetLanguage(std::wstring language) { language_ = std::move(language); }

  uint64_t client_version() const { return client_version_; }
  uint64_t supplyid() const { return supplyid_; }
  // The machine identifier; waits until it has been read. Empty when it could not be.
  const std::string& guid() const { return guid_.get(); }
  // The same, for the crash filter: waits at most `bound`, and is empty past it (the crash may be on
  // the thread that reads it).
  std::string GuidWithin(std::chrono::milliseconds bound) const;
  const std::string& strcommon0() const { return strcommon0_; }
  const std::wstring& language() const { return language_; }
  uint32_t sys_major() const { return sys_major_; }
  uint32_t sys_minor() const { return sys_minor_; }
  uint32_t sys_build() const { return sys_build_; }

  // Gives `event`, with the common keys of this moment (the time and the ids as they stand now,
  // taken here, on the reporting thread), to `send` on `queue`. The machine identifier is added
  // there: it may still be being read, and only the queue waits for it, never the reporting thread.
  void QueueWithCommonKeys(minilib::SerialQueue& queue, nlohmann::json event,
                           std::function<void(nlohmann::json)> send) const;

  // The signed HTTPS post of one event that carries its common keys (runs on the report queue):
  // one try with a short budget; logs "report data error" when the answer is not good. Never
  // throws.
  void ReportDataByHttp(nlohmann::json event) const;
  // The same post within `limits`, without a log line (the crash filter must not wait for the log
  // writer). True when the answer is good. Never throws.
  bool PostReport(const nlohmann::json& event, const RequestLimits& limits) const;

  // Pieces of that post.
  static uint32_t DrawNonce();  // 10000..99999 from the platform's cryptographic source
  static std::string ReportSign(uint32_t nonce, const std::string& guid);
  void AddCommonKeys(nlohmann::json& event, int64_t now) const { AddCommonKeys(event, now, guid()); }
  void AddCommonKeys(nlohmann::json& event, int64_t now, const std::string& guid) const;
  // Signed with the event's own "guid".
  std::string BuildReportUrl(const nlohmann::json& event, uint32_t nonce) const;

 private:
  uint64_t client_version_ = 0;
  uint64_t supplyid_ = 0;
  std::shared_future<std::string> guid_;
  std::string strcommon0_;
  std::wstring language_;
  uint32_t sys_major_ = 0;
  uint32_t sys_minor_ = 0;
  uint32_t sys_build_ = 0;
  ReportSink sink_;
  ReportSink crashSink_;
};

// The one ordered queue of both transports: reports are sent there, one after another, in the
// order they were made, and the reporting thread never waits for the network.
minilib::SerialQueue& ReportQueue();
// How long shut-down waits for the reports still queued.
inline constexpr std::chrono::milliseconds kReportDrainBound{10000};

// Sinks. Each takes its snapshot on the reporting thread and queues the send: ReportViaHttp the
// event with its common keys for ReportDataByHttp; ReportViaManager the report record and the
// environment record for the report client library. The crash filter's sinks send at once on the
// crashing thread within a few seconds: ReportViaHttpNow, and ReportViaManagerNow only when the
// manager is free at once.
void ReportViaHttp(nlohmann::json event);
// Hands the machine identifier to the report client library's manager in a task of `queue`, which
// waits for it there: the reports queued after it are sent with it, and the caller never waits.
void HandGuidOverOnQueue(const DataReport& report, KXReportMgr::CReportManager& manager,
                         minilib::SerialQueue& queue);
void ReportViaManager(nlohmann::json event);
void ReportViaHttpNow(nlohmann::json event);
void ReportViaManagerNow(nlohmann::json event);

// The crash report's budget: one try, 3 s in all.
inline constexpr RequestLimits kCrashReportLimits = RequestLimits::Once(2000, 3000).DirectOnly();
// How long a crash report waits for a machine identifier still being read; it goes without one
// past that.
inline constexpr std::chrono::milliseconds kCrashGuidWait{1000};

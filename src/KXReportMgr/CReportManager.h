// Process-wide binding to the report client library: loads it, describes the machine once and
// hands every report record to a fresh library client.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "KXReportMgr/CSingleton.h"
#include "KXReportMgr/EnvironmentRecord.h"
#include "KXReportMgr/ReportLibrary.h"
#include "KXReportMgr/ReportRecord.h"

namespace KXReportMgr {

class CReportManager {
 public:
  static CReportManager& Instance() { return utils::CSingleton<CReportManager>::Instance(); }

  // `reportHost` is handed to the library for every client ("host" or "host:port").
  explicit CReportManager(std::string reportHost = DefaultReportHost());
  CReportManager(const CReportManager&) = delete;
  CReportManager& operator=(const CReportManager&) = delete;

  // True when the library at `libraryPath` is loaded with all its exports (or already was). A
  // library that cannot be used leaves the use count unchanged and returns false. With
  // `checkedFile`, a handle on the file the caller checked and holds, a module that did not come
  // from that file is released before it is used (LastLoadError: kErrorLinkRefused).
  bool Init(const std::wstring& libraryPath, HANDLE checkedFile = INVALID_HANDLE_VALUE);
  // True when this call released the library (the use count reached 0).
  bool UnInit();

  // True when the library client confirmed delivery. Sends with the environment as it stands now.
  bool Report(const ReportRecord& record);
  // Sends with `environment`, the snapshot taken when the report was made (reports leave the
  // reporting thread at once and are sent later, in order, on the report queue). A machine
  // identifier set since the snapshot replaces the snapshot's: the identifier is read on a thread of
  // its own, and nobody waits for it before reporting.
  bool Report(const ReportRecord& record, std::shared_ptr<const EnvironmentRecord> environment);
  // For the crash filter: reports only when both locks are free at once and no report is under way
  // on this thread; never waits. `guid`, when not empty, is the machine identifier to send (the
  // crash may come before the report queue has handed it over).
  bool TryReport(const ReportRecord& record, const std::string& guid = std::string());

  // The environment record of this moment, built when the ids changed since the last one; null
  // when the library is not loaded. Never waits for a report being sent.
  std::shared_ptr<const EnvironmentRecord> Environment();

  // Values of the environment record; a change rebuilds it at the next report.
  void SetBuildId(uint64_t buildId);
  void SetSupplyId(uint32_t supplyId);
  void SetGuid(const std::string& guid);

  int32_t UseCount() const { return useCount_.load(); }
  bool IsInitialised() const;
  DWORD LastLoadError() const;

  static std::string DefaultReportHost();

 private:
  // Called with mainLock held by `main`; hands over to sendLock before the client is used, so that
  // a slow report host never holds mainLock (the ids and snapshots are taken under it).
  bool SendLocked(std::unique_lock<std::recursive_mutex>& main, const ReportRecord& record,
                  std::shared_ptr<const EnvironmentRecord> environment);
  void BuildEnvironment();

  const std::string reportHost_;
  ReportLibrary library_;
  bool initialised_ = false;
  uint64_t buildId_ = 0;
  uint64_t reserved64_ = 0;
  uint32_t supplyId_ = 0;
  std::string guid_;
  std::shared_ptr<const EnvironmentRecord> environment_;
  bool environmentReady_ = false;
  std::atomic<bool> reporting_{false};
  mutable std::recursive_mutex mainLock_;
  std::recursive_mutex sendLock_;
  std::atomic<int32_t> useCount_{0};
};

}  // namespace KXReportMgr

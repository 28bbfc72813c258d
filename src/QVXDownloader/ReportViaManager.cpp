#include "KXReportMgr/CReportManager.h"
#include "QVXDownloader/DataReport.h"

namespace {
KXReportMgr::ReportRecord ToRecord(const nlohmann::json& event) {
  const DataReport& report = DataReport::Instance();
  return KXReportMgr::ReportRecordFromEvent(event, report.strcommon0(), report.client_version());
}
}  // namespace

void ReportViaManager(nlohmann::json event) {
  try {
    KXReportMgr::CReportManager& manager = KXReportMgr::CReportManager::Instance();
    ReportQueue().Post(minilib::Callback<void()>(
        [&manager, record = ToRecord(event), environment = manager.Environment()]() {
          manager.Report(record, environment);
        }));
  } catch (const nlohmann::json::exception&) {
    // A value of the wrong type for its record field: the event is lost, the caller goes on.
  }
}

void HandGuidOverOnQueue(const DataReport& report, KXReportMgr::CReportManager& manager,
                         minilib::SerialQueue& queue) {
  const DataReport* source = &report;
  queue.Post(minilib::Callback<void()>([source, &manager]() {
    if (!source->guid().empty()) manager.SetGuid(source->guid());
  }));
}

void ReportViaManagerNow(nlohmann::json event) {
  try {
    // The identifier may still be on its way to the manager (the report queue hands it over): the
    // crash report waits for it as long as the one over HTTPS does, and goes without past that.
    const std::string guid = DataReport::Instance().GuidWithin(kCrashGuidWait);
    KXReportMgr::CReportManager::Instance().TryReport(ToRecord(event), guid);
  } catch (const nlohmann::json::exception&) {
  }
}

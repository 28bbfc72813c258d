/*
 * Holds the process-wide report object and its report queue, builds step and click events as JSON
 * objects, and hands each to whichever sink is set, dropping it when none is. The machine
 * identifier is read once into a shared future that every later reader waits on; the public
 * constructors all funnel into the future-taking one, which also records the Windows version.
 * ReportCrash goes through the separate crash sink, never the ordinary one.
 */
#include "QVXDownloader/DataReport.h"

#include "KXMacID/MachineGuid.h"
#include "KXReportMgr/NtVersion.h"
#include "QVXDownloader/ReportVocabulary.h"

// A function-local static, so the first call constructs it, and that construction starts the
// identifier read.
DataReport& DataReport::Instance() {
  static DataReport instance;
  return instance;
}

minilib::SerialQueue& ReportQueue() {
  static minilib::SerialQueue queue;
  return queue;
}

namespace {

// Wraps an already known value in a ready future, so guid() and GuidWithin return at once.
std::shared_future<std::string> Known(std::string guid) {
  std::promise<std::string> known;
  known.set_value(std::move(guid));
  return known.get_future().share();
}

std::string ReadMachineGuid() noexcept {
  try {
    return KXMacID::MachineGuid();
  } catch (const std::exception&) {
    return {};
  }
}

// std::async throws std::system_error when no thread can be started; the fallback then reads on
// the caller's thread, which blocks it for the whole probe.
std::shared_future<std::string> StartReadingMachineGuid() {
  try {
    return std::async(std::launch::async, ReadMachineGuid).share();
  } catch (const std::system_error&) {
    return Known(ReadMachineGuid());  // no thread to be had: read here
  }
}

}  // namespace

DataReport::DataReport() : DataReport(StartReadingMachineGuid()) {}

DataReport::DataReport(std::string guid) : DataReport(Known(std::move(guid))) {}

DataReport::DataReport(std::shared_future<std::string> guid) : guid_(std::move(guid)) {
  KXReportMgr::NtVersion version = KXReportMgr::GetNtVersionNumbers();
  sys_major_ = version.major;
  sys_minor_ = version.minor;
  // The platform keeps flag bits in the top of the build number.
  sys_build_ = version.build & 0xFFFF;
}

// The future keeps running past the bound. For example, with a 1000 ms bound and the read
// unfinished, this returns empty text.
std::string DataReport::GuidWithin(std::chrono::milliseconds bound) const {
  return guid_.wait_for(bound) == std::future_status::ready ? guid_.get() : std::string();
}

nlohmann::json DataReport::MakeStepEvent(int32_t step, uint64_t value5, uint64_t value6, uint64_t value7,
                                         uint64_t value8) {
  nlohmann::json event = nlohmann::json::object();
  // Every step event carries step 100; the caller's own step number goes into ireserve1.
  event["step"] = int64_t{100};
  event["ireserve1"] = SignExtend(step);
  event["ireserve5"] = value5;
  event["ireserve6"] = value6;
  event["ireserve7"] = value7;
  event["ireserve8"] = value8;
  return event;
}

nlohmann::json DataReport::MakeClickEvent(int32_t clickId) {
  nlohmann::json event = nlohmann::json::object();
  event["step"] = int64_t{101};
  event["ireserve0"] = SignExtend(clickId);
  return event;
}

void DataReport::ReportStep(int32_t step, uint64_t value5, uint64_t value6, uint64_t value7, uint64_t value8) {
  if (sink_) sink_(MakeStepEvent(step, value5, value6, value7, value8));
}

void DataReport::ReportClick(int32_t clickId) {
  if (sink_) sink_(MakeClickEvent(clickId));
}

void DataReport::ReportCrash() {
  if (crashSink_) crashSink_(MakeStepEvent(ReportSteps::kCrash, 0, 0, 0, 0));
}

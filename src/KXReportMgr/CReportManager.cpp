/*
 * Binds the process to the report client library and sends each report through a library client
 * created for that report alone. Init and UnInit count uses, and only the UnInit that takes the
 * count to zero unloads the library. The Set calls mark the cached environment record stale, and
 * the next report or Environment call rebuilds it under mainLock. Every send runs in SendLocked,
 * which takes sendLock and then releases mainLock.
 */
#include "KXReportMgr/CReportManager.h"

#include <cstring>
#include <utility>

#include "BuildConfig.h"
#include "minilib/HexText.h"
#include "minilib/TextConv.h"

namespace KXReportMgr {

namespace {

// One library client per report, released when the report is done.
class ClientHolder {
 public:
  static constexpr uint16_t kAppId = 6949;
  static constexpr uint32_t kPort = 443;
  static constexpr uint32_t kTimeoutMs = 8000;

  ClientHolder(const ReportLibrary& library, std::string host)
      : host_(std::move(host)), release_(library.releaseClient) {
    // The client may be null; the destructor releases it only when it is non-null and the library
    // supplied a release function.
    client_ = library.createClient(host_.c_str(), static_cast<uint16_t>(kPort), 1);
  }
  ~ClientHolder() {
    if (client_ && release_) release_(client_);
  }
  ClientHolder(const ClientHolder&) = delete;
  ClientHolder& operator=(const ClientHolder&) = delete;

  ClientDataReport::IReportClient* client() const { return client_; }

 private:
  std::string host_;
  ClientDataReport::ReleaseIReportClientFn release_;
  ClientDataReport::IReportClient* client_ = nullptr;
};

// Marks a report under way so that the crash filter on the same thread does not re-enter it.
class ReportingFlag {
 public:
  // While this flag is set, TryReport returns false instead of sending.
  explicit ReportingFlag(std::atomic<bool>& flag) : flag_(flag) { flag_ = true; }
  ~ReportingFlag() { flag_ = false; }
  ReportingFlag(const ReportingFlag&) = delete;
  ReportingFlag& operator=(const ReportingFlag&) = delete;

 private:
  std::atomic<bool>& flag_;
};

}  // namespace

std::string CReportManager::DefaultReportHost() { return minilib::WideToAnsi(build_config::kTlReportHost); }

CReportManager::CReportManager(std::string reportHost) : reportHost_(std::move(reportHost)) {}

bool CReportManager::Init(const std::wstring& libraryPath, HANDLE checkedFile) {
  std::lock_guard<std::recursive_mutex> main(mainLock_);
  // A repeated Init only counts another use; libraryPath and checkedFile are then not looked at.
  if (initialised_) {
    ++useCount_;
    return true;
  }
  if (libraryPath.empty()) return false;
  if (!library_.Load(libraryPath, checkedFile)) return false;
  library_.init(1);
  initialised_ = true;
  // A fresh load resets the build and supply ids, so values set before the load do not carry over.
  buildId_ = 0;
  supplyId_ = 0;
  ++useCount_;
  return true;
}

bool CReportManager::UnInit() {
  std::lock_guard<std::recursive_mutex> main(mainLock_);
  // A report being sent holds sendLock only: the library stays until it is done.
  std::lock_guard<std::recursive_mutex> send(sendLock_);
  // A failed Init took no count, so a shut-down call must not drive it below zero.
  if (useCount_.load() <= 0) return false;
  // Only the call that takes the count from 1 to 0 unloads; after two Inits the first UnInit
  // returns false and the second returns true.
  if (--useCount_ != 0) return false;
  if (initialised_) {
    library_.unInit(10000);
    library_.Unload();
    initialised_ = false;
  }
  // The cached record is dropped, so it is built again from the library loaded by a later Init.
  environment_.reset();
  environmentReady_ = false;
  return true;
}

bool CReportManager::IsInitialised() const {
  std::lock_guard<std::recursive_mutex> main(mainLock_);
  return initialised_;
}

DWORD CReportManager::LastLoadError() const {
  std::lock_guard<std::recursive_mutex> main(mainLock_);
  return library_.LastError();
}

void CReportManager::SetBuildId(uint64_t buildId) {
  std::lock_guard<std::recursive_mutex> main(mainLock_);
  // Only a different value marks the record stale; setting the same value keeps the cached record.
  if (buildId_ != buildId) environmentReady_ = false;
  buildId_ = buildId;
}

void CReportManager::SetSupplyId(uint32_t supplyId) {
  std::lock_guard<std::recursive_mutex> main(mainLock_);
  if (supplyId_ != supplyId) environmentReady_ = false;
  supplyId_ = supplyId;
}

void CReportManager::SetGuid(const std::string& guid) {
  std::lock_guard<std::recursive_mutex> main(mainLock_);
  if (guid_ != guid) environmentReady_ = false;
  guid_ = guid;
}

void CReportManager::BuildEnvironment() {
  auto environment = std::make_unique<EnvironmentRecord>();
  uint8_t bytes[16] = {};
  // If getGuid fails, the bytes are cleared before they are turned into hex.
  if (!library_.getGuid(bytes)) std::memset(bytes, 0, sizeof(bytes));
  environment->guid = minilib::ToLowerHex(bytes, sizeof(bytes));
  environment->buildId = buildId_;
  environment->supplyId = supplyId_;
  environment->reserved64 = reserved64_;
  // A guid given through SetGuid takes the place of the one from the library.
  if (!guid_.empty()) environment->guid = guid_;
  FillSystemFields(*environment);
  // Replacing the pointer leaves snapshots already handed out with their old values.
  environment_ = std::move(environment);
  environmentReady_ = true;
}

std::shared_ptr<const EnvironmentRecord> CReportManager::Environment() {
  std::lock_guard<std::recursive_mutex> main(mainLock_);
  if (!initialised_) return nullptr;
  if (!environmentReady_) BuildEnvironment();
  return environment_;
}

bool CReportManager::Report(const ReportRecord& record) {
  std::unique_lock<std::recursive_mutex> main(mainLock_);
  if (!initialised_) return false;
  if (!environmentReady_) BuildEnvironment();
  return SendLocked(main, record, environment_);
}

namespace {
// `environment` with the process's own machine identifier, when one is known and it lacks it.
std::shared_ptr<const EnvironmentRecord> WithGuid(std::shared_ptr<const EnvironmentRecord> environment,
                                                  const std::string& guid) {
  // The same record is returned when no guid is known or the record already carries it; otherwise
  // a copy gets the guid and the shared snapshot stays untouched.
  if (!environment || guid.empty() || environment->guid == guid) return environment;
  auto own = std::make_shared<EnvironmentRecord>(*environment);
  own->guid = guid;
  return own;
}
}  // namespace

bool CReportManager::Report(const ReportRecord& record, std::shared_ptr<const EnvironmentRecord> environment) {
  std::unique_lock<std::recursive_mutex> main(mainLock_);
  // The machine identifier is the process's own and never changes; it may only have become known
  // after the snapshot was taken (it is handed over on the report queue, which is where this runs).
  return SendLocked(main, record, WithGuid(std::move(environment), guid_));
}

bool CReportManager::TryReport(const ReportRecord& record, const std::string& guid) {
  std::unique_lock<std::recursive_mutex> main(mainLock_, std::try_to_lock);
  // With try_to_lock nothing blocks. Both mutexes are recursive, so a thread that already holds
  // them would get them again; the reporting_ check stops such a re-entered send.
  if (!main.owns_lock() || reporting_) return false;
  std::unique_lock<std::recursive_mutex> send(sendLock_, std::try_to_lock);
  if (!send.owns_lock()) return false;
  if (!initialised_) return false;
  if (!environmentReady_) BuildEnvironment();
  // An empty guid argument falls back to the guid set through SetGuid.
  return SendLocked(main, record, WithGuid(environment_, guid.empty() ? guid_ : guid));
}

bool CReportManager::SendLocked(std::unique_lock<std::recursive_mutex>& main, const ReportRecord& record,
                                std::shared_ptr<const EnvironmentRecord> environment) {
  // Checked here because Report with a snapshot calls this without checking initialised_ first.
  if (!initialised_ || !environment) return false;
  std::lock_guard<std::recursive_mutex> send(sendLock_);
  // mainLock is released only after sendLock is held, so UnInit, which needs both locks, cannot
  // unload the library in the middle of a send.
  main.unlock();
  ReportingFlag reporting(reporting_);
  ClientHolder holder(library_, reportHost_);
  ClientDataReport::IReportClient* client = holder.client();
  if (!client) return false;
  ClientDataReport::ClientConfig config;
  client->Configure(&config);
  std::vector<uint8_t> header = EncodeEnvironmentRecord(*environment);
  client->SetHeader(header.data(), static_cast<uint32_t>(header.size()));
  std::vector<uint8_t> body = EncodeReportRecord(record);
  client->PutRecord(body.data(), static_cast<uint32_t>(body.size()));
  // The result is Flush's; the holder releases the client on every return path from here up.
  return client->Flush();
}

}  // namespace KXReportMgr

// The signed HTTPS transport of report events.
#include <windows.h>
#include <bcrypt.h>

#include <ctime>
#include <random>

#include "BuildConfig.h"
#include "QVXDownloader/DataReport.h"
#include "QVXDownloader/utils.h"
#include "http/HttpClient.h"
#include "log/Log.h"
#include "minilib/TextConv.h"

namespace {

// Joined before the nonce and the identifier in the text that ReportSign hashes, so changing it
// changes every signature.
constexpr char kSalt[] = "hwm$serverAudit_2084&!~";
// The count of nonce values: DrawNonce maps its draw onto 10000..99999.
constexpr uint32_t kNonceRange = 90000;

// Four bytes from the system's preferred generator; when that call fails, a per-thread
// std::random_device supplies the word instead.
uint32_t RandomWord() {
  uint32_t word = 0;
  if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&word), sizeof(word),
                                       BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
    return word;
  }
  // The runtime's device draws from the system's generator too (rand_s).
  static thread_local std::random_device device;
  return device();
}

}  // namespace

uint32_t DataReport::DrawNonce() {
  // Rejection sampling keeps every value of the range equally likely.
  constexpr uint64_t kWords = 1ull << 32;
  // With 2^32 = 4294967296 words and 4294967296 % 90000 = 77296, the limit is 4294890000, so each
  // remainder below 90000 comes from exactly 47721 accepted words and the top 77296 words are
  // redrawn.
  constexpr uint32_t kLimit = static_cast<uint32_t>(kWords - kWords % kNonceRange);
  uint32_t word;
  do {
    word = RandomWord();
  } while (word >= kLimit);
  return word % kNonceRange + 10000;
}

std::string DataReport::ReportSign(uint32_t nonce, const std::string& guid) {
  // The hashed text is salt, nonce and identifier joined by '|'; an empty identifier still leaves
  // the trailing '|'. The sign is its hex MD5.
  std::string text = std::string(kSalt) + "|" + std::to_string(nonce) + "|" + guid;
  return utils::GetNarrowDataHexMd5(text.data(), text.size());
}

// Assignment overwrites any keys of the same names already in the event; icommon0 repeats the
// client version.
void DataReport::AddCommonKeys(nlohmann::json& event, int64_t now, const std::string& guid) const {
  event["time_t"] = now;
  event["guid"] = guid;
  event["client_version"] = client_version_;
  event["supplyid"] = supplyid_;
  event["sys_major"] = sys_major_;
  event["sys_minor"] = sys_minor_;
  event["sys_build"] = sys_build_;
  event["language"] = minilib::WideToUtf8(language_);
  event["type"] = int64_t{2};
  event["strcommon0"] = strcommon0_;
  event["icommon0"] = client_version_;
}

std::string DataReport::BuildReportUrl(const nlohmann::json& event, uint32_t nonce) const {
  // Compact, keys in ascending byte order (the object keeps them sorted), UTF-8 unescaped; bytes
  // that are not UTF-8 are replaced rather than failing the report.
  std::string data = event.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // The sign uses the event's own "guid" key, or empty text when the key is absent, and the dumped
  // JSON is appended to the query as it stands.
  return "https://" + minilib::WideToUtf8(build_config::kReportHost) + "/report/clientreport?retflag=json" +
         "&sign=" + ReportSign(nonce, event.value("guid", std::string())) + "&nonce=" + std::to_string(nonce) +
         "&data=" + data;
}

void DataReport::QueueWithCommonKeys(minilib::SerialQueue& queue, nlohmann::json event,
                                     std::function<void(nlohmann::json)> send) const {
  // The time is taken now, on the reporting thread; the identifier is left empty here and filled
  // by the queued task.
  AddCommonKeys(event, static_cast<int64_t>(std::time(nullptr)), std::string());
  // Captures this, so the object must outlive the queued task; guid() blocks only the queue until
  // the read ends.
  queue.Post(minilib::Callback<void()>([this, event = std::move(event), send = std::move(send)]() {
    nlohmann::json withGuid = event;
    withGuid["guid"] = guid();
    send(std::move(withGuid));
  }));
}

bool DataReport::PostReport(const nlohmann::json& event, const RequestLimits& limits) const {
  try {
    // Any std::exception from drawing, building or posting counts as an undelivered report.
    return IsGoodResponse(HttpPost(BuildReportUrl(event, DrawNonce()), "", "", limits));
  } catch (const std::exception&) {
    return false;
  }
}

void DataReport::ReportDataByHttp(nlohmann::json event) const {
  // Runs on the report queue: an undelivered report is logged and dropped.
  if (!PostReport(event, kShortRequest)) LOG_ERROR("Report") << L"report data error";
}

void ReportViaHttp(nlohmann::json event) {
  const DataReport* report = &DataReport::Instance();
  // The sink only queues; the post and its log line happen later on the report queue, in the order
  // reports were made.
  report->QueueWithCommonKeys(ReportQueue(), std::move(event),
                              [report](nlohmann::json ready) { report->ReportDataByHttp(std::move(ready)); });
}

void ReportViaHttpNow(nlohmann::json event) {
  const DataReport& report = DataReport::Instance();
  // Sends on the calling thread with no queue, waiting at most kCrashGuidWait for the identifier
  // and going without it past that; whether the post succeeded is ignored.
  report.AddCommonKeys(event, static_cast<int64_t>(std::time(nullptr)), report.GuidWithin(kCrashGuidWait));
  report.PostReport(event, kCrashReportLimits);
}

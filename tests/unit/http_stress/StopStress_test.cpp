// Stops at random moments during list fetches and package downloads, hundreds of times in one
// process, while reports are posted through the same process: no request may ever touch another
// request's data. Runs against the stress server that ctest starts around it (stress_server.py).
#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/HttpClient.h"
#include "http/StoppableCall.h"
#include "minilib/Md5.h"
#include "minilib/ScopedHandle.h"

namespace {

// The same formulas as the server's.
constexpr int kListLines = 4000;
constexpr size_t kPackageSize = 3 * 1024 * 1024;

std::string ListText() {
  std::string text;
  char line[64];
  for (int i = 0; i < kListLines; ++i) {
    std::snprintf(line, sizeof(line), "<Item id=\"%d\" name=\"line %06d\"/>\n", i, i);
    text += line;
  }
  return text;
}

std::wstring PackageMd5() {
  std::vector<uint8_t> data(kPackageSize);
  for (size_t i = 0; i < kPackageSize; ++i) {
    data[i] = static_cast<uint8_t>((static_cast<uint32_t>(i * 2654435761u) >> 13) & 0xff);
  }
  return minilib::GetDataHexMd5(data.data(), data.size());
}

std::string Url(const char* path) { return "https://localhost:" + std::to_string(QVX_STRESS_PORT) + path; }

std::wstring WideUrl(const char* path) {
  const std::string url = Url(path);
  return std::wstring(url.begin(), url.end());
}

uint64_t FileSize(const std::wstring& path) {
  WIN32_FILE_ATTRIBUTE_DATA data = {};
  if (!::GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

// One try, as a report post makes, but with room for a new TLS session on a loaded machine under
// emulation (seconds there): what is tested is that no post is lost or doubled by the stops around
// it, not how fast it is; a post that runs out of time may never have reached the server.
constexpr RequestLimits kPostLimits = RequestLimits::Once(60000, 120000);

// Posts numbered reports until told to end, from a thread of its own; remembers what it posted.
class ReportPoster {
 public:
  explicit ReportPoster(int number) : number_(number), thread_([this] { Run(); }) {}
  ~ReportPoster() { End(); }
  void End() {
    done_ = true;
    if (thread_.joinable()) thread_.join();
  }
  const std::vector<std::string>& posted() const { return posted_; }
  const std::vector<std::string>& failed() const { return failed_; }

 private:
  void Run() {
    for (int n = 0; !done_; ++n) {
      const std::string id = "report-" + std::to_string(number_) + "-" + std::to_string(n);
      const HttpResult result = HttpPost(Url("/report"), "text/plain", id, kPostLimits);
      if (IsGoodResponse(result)) {
        posted_.push_back(id);
      } else {
        failed_.push_back(id + " (error " + std::to_string(result.error) + ", status " +
                          std::to_string(result.status) + ")");
      }
    }
  }
  int number_;
  std::atomic<bool> done_{false};
  std::vector<std::string> posted_;
  std::vector<std::string> failed_;
  std::thread thread_;
};

std::map<std::string, int> ReceivedReports() {
  const HttpResult result = HttpGet(Url("/counts"), L"utf-8");
  EXPECT_TRUE(IsGoodResponse(result)) << result.error;
  std::map<std::string, int> counts;
  std::istringstream lines(result.body);
  std::string id;
  int count = 0;
  while (lines >> id >> count) counts[id] = count;
  return counts;
}

// Requests `stop` after `delay` unless the request has ended by then: the moment is random, the
// stopper does not wait for anything to happen.
class DelayedStop {
 public:
  DelayedStop(DownloadStop& stop, DWORD delayMs)
      : ended_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_([this, &stop, delayMs] {
          if (::WaitForSingleObject(ended_.Get(), delayMs) == WAIT_TIMEOUT) stop.Request();
        }) {}
  ~DelayedStop() {
    ::SetEvent(ended_.Get());
    thread_.join();
  }

 private:
  minilib::ScopedHandle ended_;
  std::thread thread_;
};

class StopStress : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    folder_ = std::wstring(temp) + L"qvx-stop-stress-" + std::to_wstring(::GetCurrentProcessId());
    ::CreateDirectoryW(folder_.c_str(), nullptr);
    const char* seedText = std::getenv("QVX_STRESS_SEED");
    seed_ = seedText ? static_cast<uint32_t>(std::strtoul(seedText, nullptr, 10)) : std::random_device()();
    std::printf("stop stress seed %u (QVX_STRESS_SEED=%u repeats its draws)\n", seed_, seed_);
    RecordProperty("seed", std::to_string(seed_));
  }
  void TearDown() override {
    for (const std::wstring& name : {destination_, destination_ + L".part", destination_ + L".part.validator"}) {
      ::DeleteFileW(name.c_str());
    }
    ::RemoveDirectoryW(folder_.c_str());
  }

  std::wstring folder_;
  std::wstring destination_;
  uint32_t seed_ = 0;
};

constexpr int kRounds = 300;

// How long a whole request of one kind takes here and now, in ms, kept up to date as the load of
// the machine changes: the stops are drawn over a little more than that, so that they land before,
// during and after the request however loaded the machine is.
class Duration {
 public:
  explicit Duration(DWORD ms) : ms_(ms) {}
  DWORD Draw(std::mt19937& random) const { return random() % (ms_ * 3 / 2 + 1); }
  // A whole request took `ms`; one that was stopped would have taken longer than its draw.
  void Whole(DWORD ms) { ms_ = (ms_ * 3 + ms) / 4 + 1; }
  void Stopped() { ms_ += ms_ / 16 + 1; }
  DWORD ms() const { return ms_; }

 private:
  DWORD ms_;
};

// How long `request` takes, in ms. With `warmUp` it runs twice and the first run, with cold
// caches and a fresh TLS session, is not timed.
template <typename Request>
DWORD Timed(Request request, bool warmUp = true) {
  if (warmUp) request();
  const ULONGLONG start = ::GetTickCount64();
  request();
  return static_cast<DWORD>(::GetTickCount64() - start) + 1;
}

constexpr DWORD kStoppedCallBoundMs = 10000;

TEST_F(StopStress, StoppedRequestsNeverTouchAnotherRequestsData) {
  const std::string listText = ListText();
  const std::wstring packageMd5 = PackageMd5();
  destination_ = folder_ + L"\\package.bin";
  std::mt19937 random(seed_);
  // The process's first HTTPS request sets up the platform's TLS and certificate store, which can
  // take seconds on a loaded machine: it is made before anything with a short budget runs.
  const HttpResult warmUp = HttpGet(Url("/list.xml"), L"utf-8");
  ASSERT_TRUE(IsGoodResponse(warmUp)) << warmUp.error;
  std::vector<std::unique_ptr<ReportPoster>> posters;
  for (int i = 0; i < 3; ++i) posters.push_back(std::make_unique<ReportPoster>(i));

  DownloadStop never;
  Duration list(Timed([&never] {
    ASSERT_TRUE(IsGoodResponse(HttpGet(Url("/list.xml"), L"utf-8", &never)));
  }));
  Duration download(Timed([this, &never] {
    DownloadOptions options;
    options.stop = &never;
    ASSERT_TRUE(HttpDownload(WideUrl("/package.bin"), destination_, options).ok);
    ASSERT_TRUE(::DeleteFileW(destination_.c_str()));
  }));
  ASSERT_FALSE(HasFatalFailure());
  std::printf("a whole list takes %lu ms, a whole download %lu ms\n", list.ms(), download.ms());

  int listsWhole = 0, listsStopped = 0, downloadsStopped = 0, partsResumed = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    DownloadStop stop;
    if (random() % 2 == 0) {
      HttpResult result;
      const DWORD took = Timed([&] {
        DelayedStop stopper(stop, list.Draw(random));
        result = HttpGet(Url("/list.xml"), L"utf-8", &stop);
      }, false);
      if (result.ok) {
        ++listsWhole;
        list.Whole(took);
        ASSERT_EQ(result.status, 200);
        ASSERT_EQ(result.body.size(), listText.size());
        ASSERT_TRUE(result.body == listText) << "a list fetch came back with another body";
      } else {
        ++listsStopped;
        list.Stopped();
        ASSERT_EQ(result.error, static_cast<uint32_t>(ERROR_WINHTTP_OPERATION_CANCELLED)) << "not stopped, failed";
      }
      continue;
    }
    DownloadOptions options;
    options.stop = &stop;
    HttpResult first;
    const DWORD took = Timed([&] {
      DelayedStop stopper(stop, download.Draw(random));
      first = HttpDownload(WideUrl("/package.bin"), destination_, options);
    }, false);
    if (!first.ok) {
      download.Stopped();
      ASSERT_EQ(first.error, static_cast<uint32_t>(ERROR_WINHTTP_OPERATION_CANCELLED));
      ++downloadsStopped;
      // The stopped request ends by itself, soon: its part is then free to resume.
      ASSERT_TRUE(http::WaitForStoppedCalls(kStoppedCallBoundMs)) << "a stopped request did not end";
      // A part with its record is taken up where it ended, not fetched again (a whole one is: the
      // server has no range to give beyond it).
      const uint64_t part = FileSize(destination_ + L".part");
      const bool resumable = part > 0 && part < kPackageSize && FileSize(destination_ + L".part.validator") > 0;
      uint64_t firstHeld = UINT64_MAX;
      DownloadOptions again;
      again.progress = [&firstHeld](double, uint64_t received, uint64_t) {
        if (firstHeld == UINT64_MAX) firstHeld = received;
      };
      const HttpResult resumed = HttpDownload(WideUrl("/package.bin"), destination_, again);
      ASSERT_TRUE(resumed.ok) << resumed.error;
      ASSERT_EQ(resumed.md5, packageMd5);
      if (resumable) {
        ++partsResumed;
        ASSERT_GE(firstHeld, part) << "the part was not resumed";
      }
    } else {
      download.Whole(took);
      ASSERT_EQ(first.md5, packageMd5);
    }
    ASSERT_EQ(FileSize(destination_), kPackageSize);
    ASSERT_TRUE(::DeleteFileW(destination_.c_str()));
  }
  ASSERT_TRUE(http::WaitForStoppedCalls(kStoppedCallBoundMs));

  for (auto& poster : posters) poster->End();
  const std::map<std::string, int> received = ReceivedReports();
  size_t posted = 0;
  for (const auto& poster : posters) {
    EXPECT_TRUE(poster->failed().empty()) << poster->failed().size() << " reports failed, the first "
                                          << poster->failed().front();
    for (const std::string& id : poster->posted()) {
      const auto found = received.find(id);
      EXPECT_TRUE(found != received.end() && found->second == 1)
          << id << " arrived " << (found == received.end() ? 0 : found->second) << " times";
    }
    posted += poster->posted().size() + poster->failed().size();
  }
  EXPECT_EQ(received.size(), posted) << "reports arrived that nobody posted";
  std::printf("lists whole %d, stopped %d; downloads stopped %d, of them resumed from a part %d; reports %zu\n",
              listsWhole, listsStopped, downloadsStopped, partsResumed, posted);
  // The moments must land on every side of the requests, or the test proves little.
  EXPECT_GT(listsWhole, kRounds / 20);
  EXPECT_GT(listsStopped, kRounds / 20);
  EXPECT_GT(partsResumed, kRounds / 20);
  EXPECT_GT(posted, static_cast<size_t>(kRounds));
}

}  // namespace

// Runs the component pipeline with a console host, configured like the program (the configuration
// block appended to this file, the registry, the report chain):
//   qvx_component_driver <report library path or -> [--install-path <folder>]
// The host runs the pipeline's tasks on the main thread and prints one line per event:
//   "local <id> installed=<0|1>", "progress <percent> <kb/s>", "verified", "timer start",
//   "timer stop", "complete", "failed", and at the end
//   "end state=<install state> code=<outcome code> text=<text id> child_us=<µs the package and
//   installer processes ran> wall_us=<µs of the run>".
// A line "stop" on standard input stops the run: "stopped ended=<0|1> ms=<how long Stop took>".
// Exit code: 0 complete, 1 failed, 3 stopped.
#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "KXReportMgr/CReportManager.h"
#include "QVXDownloader/DataReport.h"
#include "QVXDownloader/GlobalConfig.h"
#include "QVXDownloader/ReportLibraryFile.h"
#include "QVXDownloader/component.h"
#include "minilib/TextConv.h"
#include "minilib/WorkerPool.h"

namespace {

void Print(const char* format, ...) {
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  std::printf("\n");
  std::fflush(stdout);
}

class ConsoleHost : public IComponentHost {
 public:
  void PostTask(std::function<void()> task) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    changed_.notify_one();
  }
  // Runs tasks in order until one of them ends the loop.
  void Run() {
    while (!done_) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return !tasks_.empty(); });
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }
  void EndLoop() { done_ = true; }

  void OnDownloadProgress(double percent, uint32_t speed) override { Print("progress %.3g %u", percent, speed); }
  void OnDownloadsVerified() override { Print("verified"); }
  void StartStatusTimer() override { Print("timer start"); }
  void StopStatusTimer() override { Print("timer stop"); }
  void OnInstallComplete() override {
    PostTask([this] {
      Print("complete");
      result_ = 0;
      EndLoop();
    });
  }
  void OnInstallFailed() override {
    PostTask([this] {
      Print("failed");
      result_ = 1;
      EndLoop();
    });
  }
  int result() const { return result_; }
  void SetResult(int result) { result_ = result; }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> tasks_;
  bool done_ = false;
  int result_ = 1;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fwprintf(stderr, L"usage: qvx_component_driver <report library|-> [--install-path <folder>]\n");
    return 2;
  }
  ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const std::wstring library = argv[1];
  KXReportMgr::CReportManager& manager = KXReportMgr::CReportManager::Instance();
  DataReport::Instance();
  BindReportSinks(library != L"-" && manager.Init(library));

  GlobalConfig& config = GlobalConfig::Instance();
  std::wstring installPath = config.installPath;
  for (int i = 2; i + 1 < argc; i += 2) {
    if (std::wstring(argv[i]) == L"--install-path") installPath = argv[i + 1];
  }

  ConsoleHost host;
  std::shared_ptr<ComponentPipeline> pipeline = ComponentPipeline::Create(host, config);
  for (const auto& [id, info] : pipeline->localInfos()) Print("local %d installed=%d", id, info.installed ? 1 : 0);

  const auto started = std::chrono::steady_clock::now();
  if (pipeline->AreAllComponentsInstalled()) {
    pipeline->SetInstallState(InstallState::Finished);
    Print("complete");
    host.SetResult(0);
  } else {
    // A "stop" line on standard input stops the run from the host's thread, as a closing window does.
    std::thread([&host, pipeline] {
      std::string line;
      while (std::getline(std::cin, line)) {
        if (line.rfind("stop", 0) != 0) continue;
        host.PostTask([&host, pipeline] {
          const auto asked = std::chrono::steady_clock::now();
          const bool ended = pipeline->Stop(5000);
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
          Print("stopped ended=%d ms=%lld", ended ? 1 : 0, static_cast<long long>(ms.count()));
          host.SetResult(3);
          host.EndLoop();
        });
        return;
      }
    }).detach();
    pipeline->Start(installPath);
    host.Run();
    if (host.result() != 3) pipeline->Stop(INFINITE);
  }
  const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  Print("end state=%d code=%d text=%s child_us=%llu wall_us=%lld", pipeline->installState(), pipeline->errorCode(),
        minilib::WideToUtf8(ErrorCodeTextId(pipeline->errorCode())).c_str(),
        static_cast<unsigned long long>(pipeline->childProcessMicroseconds()), static_cast<long long>(wall.count()));

  minilib::WorkerPool::Instance().Stop();
  manager.UnInit();
  ::CoUninitialize();
  // The stdin reader may still be blocked in its read.
  ::ExitProcess(static_cast<UINT>(host.result()));
}

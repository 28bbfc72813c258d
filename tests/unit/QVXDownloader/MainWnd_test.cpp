// The window objects around their pipeline's worker, without a platform window.
#include "QVXDownloader/MainWnd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// What the test sees of a window: the worker's call into it held at a gate, and the moment its
// destruction begins. Owned by the test, so that it outlives the window.
struct Watch {
  std::promise<void> entered;
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::promise<void> destroying;
  std::atomic<bool> destroyed{false};
  std::atomic<bool> leftWhole{false};
};

// A silent window whose end of run waits at the gate before it does its own work.
class HeldSilentWnd : public CSlientWnd {
 public:
  explicit HeldSilentWnd(Watch& watch) : watch_(watch) {}
  using CMainWnd::BeginInstall;

  void OnInstallFailed() override {
    Hold();
    CSlientWnd::OnInstallFailed();
    watch_.leftWhole = !watch_.destroyed;
  }
  void OnInstallComplete() override {
    Hold();
    watch_.leftWhole = !watch_.destroyed;
  }

 protected:
  ~HeldSilentWnd() override {
    watch_.destroyed = true;
    watch_.destroying.set_value();
  }

 private:
  void Hold() {
    watch_.entered.set_value();
    watch_.opened.wait();
  }
  Watch& watch_;
};

TEST(WindowTeardown, TheRunIsStoppedBeforeTheWindowIsTakenApart) {
  Watch watch;
  std::future<void> destroying = watch.destroying.get_future();
  auto* held = new HeldSilentWnd(watch);
  WindowPtr window(held);
  // No list server answers here: the run fails at once and tells the window.
  held->BeginInstall();
  ASSERT_EQ(watch.entered.get_future().wait_for(60s), std::future_status::ready) << "the run never reached the window";

  std::thread owner([&window] { window.reset(); });
  // The worker is inside the window: taking the window apart waits until it has left.
  EXPECT_EQ(destroying.wait_for(1s), std::future_status::timeout) << "destruction began under the running worker";
  watch.open.set_value();
  owner.join();
  EXPECT_EQ(destroying.wait_for(0s), std::future_status::ready);
  EXPECT_TRUE(watch.leftWhole);
}

// A silent window that keeps what is posted to it, and never runs it.
class PostingSilentWnd : public CSlientWnd {
 public:
  void PostTask(std::function<void()> task) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(task));
  }
  size_t Posted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return posted_.size();
  }

 protected:
  ~PostingSilentWnd() override = default;

 private:
  std::mutex mutex_;
  std::vector<std::function<void()>> posted_;
};

TEST(SilentWindow, TheEndOfARunIsLeftToTheWindowThread) {
  // The worker only hands the end over: the store, the shortcut (which reads the window's option)
  // and the closing belong to the window's thread, and stopping a run waits for the worker's calls.
  for (bool completed : {true, false}) {
    auto* silent = new PostingSilentWnd;
    WindowPtr window(silent);
    std::thread worker([silent, completed] {
      if (completed) {
        silent->OnInstallComplete();
      } else {
        silent->OnInstallFailed();
      }
    });
    worker.join();
    EXPECT_EQ(silent->Posted(), 1u) << (completed ? "completed" : "failed");
  }
}

}  // namespace

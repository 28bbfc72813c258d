// The component installation pipeline: reads the component list document, selects the enabled
// components, downloads and verifies their packages, runs each package and its installer, and
// tells its host how the run ended. It needs no window: the host (the main window, the silent
// window, the test driver) runs its tasks on its own thread.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "QVXDownloader/ComponentRules.h"
#include "QVXDownloader/GlobalConfig.h"
#include "QVXDownloader/SecureFolder.h"
#include "http/HttpClient.h"
#include "minilib/ScopedHandle.h"

namespace xml {
class XmlElement;
}

// What the pipeline asks of its host.
class IComponentHost {
 public:
  virtual ~IComponentHost() = default;

  // Queues `task` to run on the host's thread after the tasks queued before it. A host keeps every
  // task it accepts until it runs it or is destroyed; it never drops one silently.
  virtual void PostTask(std::function<void()> task) = 0;

  // Run on the host's thread, through PostTask.
  virtual void OnDownloadProgress(double percent, uint32_t speedKbs) = 0;
  virtual void OnDownloadsVerified() = 0;  // the progress display reaches 100
  virtual void StartStatusTimer() = 0;     // status label timer 1, every 1000 ms
  virtual void StopStatusTimer() = 0;

  // Called on the worker thread when the run has ended. They return at once (the host posts what
  // it does to its own thread): stopping a run waits for a host call under way.
  virtual void OnInstallComplete() = 0;
  virtual void OnInstallFailed() = 0;
};

namespace minilib {
class RegKey;
}

// Where the install stage creates the keys it writes: the product key and each component's key,
// below the local-machine root, as lasting keys with read and write access. The platform's registry
// unless a test gives its own (the registry offers no way to make a key uncreatable on purpose).
class InstallKeys {
 public:
  virtual ~InstallKeys() = default;
  // Creates (or opens) `path` into `key`; the platform's error code, 0 on success.
  virtual LONG Create(const std::wstring& path, minilib::RegKey& key) = 0;

  static InstallKeys& Platform();
};

class ComponentPipeline : public std::enable_shared_from_this<ComponentPipeline> {
 public:
  // The server addresses (host with an optional ":port") the list document is fetched from.
  struct Servers {
    std::wstring primary;
    std::wstring fallback;
  };
  static Servers BuiltInServers();

  // Reads what the registry and the disk say about the enabled components (GetNeedInstallComponentLocalInfo).
  // `keys` must outlive the pipeline's worker.
  static std::shared_ptr<ComponentPipeline> Create(IComponentHost& host, const GlobalConfigFields& config,
                                                   Servers servers = BuiltInServers(),
                                                   InstallKeys& keys = InstallKeys::Platform());
  ~ComponentPipeline();
  ComponentPipeline(const ComponentPipeline&) = delete;
  ComponentPipeline& operator=(const ComponentPipeline&) = delete;

  // Starts DoInstallComponent on the worker thread, installing below `installPath`; at most once.
  bool Start(const std::wstring& installPath);
  // Ends the run without finishing its step: every wait of the worker ends within about a second,
  // no further report is sent, the state and the outcome code keep their values, and the host is
  // not called again. Waits up to `bound` for the worker; a worker still running then keeps what it
  // uses alive by itself. True when the worker has ended.
  bool Stop(DWORD boundMs);

  // Read side for the host.
  int32_t installState() const { return m_installState.load(); }
  void SetInstallState(int32_t state) { m_installState.exchange(state); }
  int32_t errorCode() const { return m_errorCode.load(); }
  bool AreAllComponentsInstalled() const;
  // Stable once the worker has ended (or before it starts).
  const std::map<int32_t, ComponentLocalInfo>& localInfos() const { return m_localInfos; }
  bool running() const { return m_installThread.joinable() && !finished_.load(); }
  // Time the package and installer processes ran, from each start to its exit.
  uint64_t childProcessMicroseconds() const { return childMicros_.load(); }

  // Selection.
  // The component's record in its key: "InstallPath" and "Version" (installed stays false), or
  // nothing when the key or either value is missing or too long.
  static std::optional<ComponentLocalInfo> ReadComponentRecord(int32_t id);
  // The record when every key file of the component is in its folder (installed), else `info` unchanged.
  static void GetComponentLocalInfo(int32_t id, ComponentLocalInfo& info);
  static bool AllFilesExist(std::wstring folder, const std::vector<std::wstring>& files);

  // The stages, public for tests; DoInstallComponent runs them in order.
  void DoInstallComponent();
  // Reads the document into the maps: from `received` when given (the bytes as they arrived;
  // `path` is then not used), else from the file at `path`.
  bool ParseComponentXml(const std::wstring& path, const std::string* received = nullptr);
  bool ParseChannelComponent(const xml::XmlElement& otherConfig);
  std::pair<int32_t, ComponentItem> ParseComponentItem(const xml::XmlElement& item);
  // False (outcome 15, report 302) when the list has no record for an enabled component.
  bool GetNeedInstallComponentItems();
  // Fetches the document into the bytes received (false, with the outcome code, when neither server
  // gave it) and records it in a new file below %TEMP%\QVXDownload\ (a record a failure to write
  // only logs); DoInstallComponent reads the bytes received.
  bool DownloadComponentXml();
  bool DownloadComponent();
  bool InstallComponent();
  static void RepairVolatileProductKey();
  void RecordDownloadAverageSpeed();

  const std::map<int32_t, ComponentItem>& defaultComponents() const { return m_defaultComponents; }
  const std::map<int32_t, ComponentItem>& channelComponents() const { return m_channelComponents; }
  const std::vector<ComponentItem>& needInstallItems() const { return m_needInstallItems; }

 private:
  ComponentPipeline(IComponentHost& host, const GlobalConfigFields& config, Servers servers, InstallKeys& keys);
  void GetNeedInstallComponentLocalInfo();

  // Host calls from the worker; none once the host has been let go (Stop).
  void CallHost(const std::function<void(IComponentHost&)>& call);
  void Post(std::function<void(IComponentHost&)> call);
  bool StopRequested() const { return stopRequested_.load(); }
  [[noreturn]] void ThrowIfStopped();
  void CheckStop() {
    if (StopRequested()) ThrowIfStopped();
  }
  // Sets the record's download folder and secures it; false (outcome 21, report 202) when it cannot.
  bool SecureDownloadFolder(size_t index, ComponentItem& item);
  void AddSpeedSample(uint32_t speed);
  // A report step; none once a stop was requested.
  void Report(int32_t step, uint64_t value5 = 0, uint64_t value6 = 0, uint64_t value7 = 0, uint64_t value8 = 0);

  std::wstring ListUrl(const std::wstring& host, const wchar_t* path) const;

  GlobalConfigFields config_;
  Servers servers_;
  InstallKeys& keys_;

  std::atomic<int32_t> m_installState{InstallState::Idle};
  std::atomic<int32_t> m_errorCode{InstallErrorCode::Success};
  std::map<int32_t, ComponentLocalInfo> m_localInfos;
  std::map<int32_t, ComponentItem> m_defaultComponents;
  std::map<int32_t, ComponentItem> m_channelComponents;
  std::vector<ComponentItem> m_needInstallItems;
  std::string m_receivedList;  // the list document as it arrived
  std::mutex speedMutex_;
  std::vector<uint32_t> m_speedSamples;
  std::thread m_installThread;
  // Each verified package (by its place in the install list), held against change until its
  // process has started.
  std::map<size_t, minilib::ScopedHandle> packageLocks_;
  // Each component's download folder (by its place in the install list), secured and held.
  std::map<size_t, SecuredFolder> downloadFolders_;

  // The host, until Stop lets it go; calls in progress are counted so that Stop waits for them.
  std::mutex hostMutex_;
  std::condition_variable hostIdle_;
  IComponentHost* host_;
  int hostCalls_ = 0;

  std::atomic<bool> stopRequested_{false};
  DownloadStop requestStop_;  // ends the list fetch or the download in progress
  minilib::ScopedHandle stopEvent_;      // manual-reset, set by Stop
  minilib::ScopedHandle finishedEvent_;  // set when the worker's body has returned
  std::atomic<bool> finished_{false};
  std::atomic<uint64_t> childMicros_{0};
};

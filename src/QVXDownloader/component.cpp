#include "QVXDownloader/component.h"

#include <chrono>
#include <cwchar>
#include <optional>
#include <stdexcept>
#include <utility>

#include "BuildConfig.h"
#include "QVXDownloader/DataReport.h"
#include "QVXDownloader/MainWndRules.h"
#include "minilib/HeldFile.h"
#include "minilib/HeldPath.h"
#include "minilib/Md5.h"
#include "minilib/RegKey.h"
#include "QVXDownloader/ReportVocabulary.h"
#include "QVXDownloader/SecureFolder.h"
#include "QVXDownloader/utils.h"
#include "http/HttpClient.h"
#include "http/SecureErrors.h"
#include "log/Log.h"
#include "minilib/HexText.h"
#include "minilib/TextConv.h"
#include "xml/XmlElement.h"

// Support knows these lines by the window's function names, which they carried before the pipeline
// became a class of its own.
#define COMPONENT_LOG(level, module, function) \
  ::LogRecord(::LogLevel::level, (module), __FILE_NAME__, "CMainWnd::" function, __LINE__)

namespace {

constexpr const wchar_t* kPrimaryListPath = L"/downloads/xml/compoment.xml";
constexpr const wchar_t* kFallbackListPath = L"/open/plyq/xml/compoment.xml";
constexpr const wchar_t* kInstallerName = L"Unfurl.exe";
constexpr DWORD kErrorVolatileParent = 1021;  // ERROR_CHILD_MUST_BE_VOLATILE
constexpr size_t kMaxSpeedSamples = 3000;
constexpr auto kProgressInterval = std::chrono::milliseconds(100);

// The list document is a few kilobytes; a body far larger (a portal's page, a misconfigured server)
// is not read into memory at all.
constexpr uint64_t kMaxListBytes = 4 << 20;

RequestLimits ListLimits() {
  RequestLimits limits;
  limits.bodyBytes = kMaxListBytes;
  return limits;
}

// Raised inside the worker when a stop was requested: the run ends without any further report or
// host call.
struct StopRun {};

// A folder the pipeline needs; one that cannot be created ends the run as an unexpected error.
// Runs an action when its scope is left, however it is left. The action runs while an exception
// may be on its way out, so one of its own is dropped.
template <typename Action>
class AtScopeExit {
 public:
  explicit AtScopeExit(Action action) : action_(std::move(action)) {}
  ~AtScopeExit() {
    try {
      action_();
    } catch (...) {
    }
  }
  AtScopeExit(const AtScopeExit&) = delete;
  AtScopeExit& operator=(const AtScopeExit&) = delete;

 private:
  Action action_;
};

// A folder in place of which a link was planted is not used: what the run writes or deletes there
// would land wherever the link leads.
void EnsureFolder(const std::wstring& folder) {
  if (!utils::IsDirectory(folder) && !utils::CreateDirectoryTree(folder))
    throw std::runtime_error("cannot create folder");
  minilib::ScopedHandle held = minilib::OpenEntry(folder, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE);
  DWORD attributes = 0;
  if (!held || minilib::EntryKindOf(held.Get(), folder, &attributes) != minilib::EntryKind::Plain ||
      !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    throw std::runtime_error("folder is not a plain folder");
}

// Opens `path` itself (never through a link) for reading and lets others only read it: from here
// on the file can neither change nor be replaced, moved or deleted until the handle is closed.
// Invalid when it cannot be opened or is not a plain file of that name.
minilib::ScopedHandle LockForReading(const std::wstring& path) {
  minilib::ScopedHandle file = minilib::OpenEntry(path, GENERIC_READ, FILE_SHARE_READ);
  DWORD attributes = 0;
  if (file && (minilib::EntryKindOf(file.Get(), path, &attributes) != minilib::EntryKind::Plain ||
               (attributes & FILE_ATTRIBUTE_DIRECTORY))) {
    file.Close();
    ::SetLastError(minilib::kErrorLinkRefused);
  }
  return file;
}

#ifdef QVX_TEST_HOOKS
// Test builds only: with QVX_TEST_INSTALLER_GATE set to a file path, the pipeline, holding an
// unpacked installer it is about to start, makes "<path>.held" and waits (a minute at most) until
// <path> exists, so that a test can try to change the installer in that stretch.
void WaitAtInstallerGate() {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetEnvironmentVariableW(L"QVX_TEST_INSTALLER_GATE", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  const std::wstring gate(path, length);
  minilib::CreateNewFile(gate + L".held", GENERIC_WRITE, 0);
  for (int i = 0; i < 3000 && ::GetFileAttributesW(gate.c_str()) == INVALID_FILE_ATTRIBUTES; ++i) ::Sleep(20);
}
#endif

enum class RunOutcome { Exited, NotStarted, Stopped };

// Starts the file `program` hidden in `folder` and waits for its exit or the stop event. `lock` (the
// program file held against change) is released once the process exists. A program still running
// at a stop is left to finish on its own.
RunOutcome RunHiddenAndWait(const std::wstring& program, const std::wstring& parameters, const std::wstring& folder,
                            minilib::ScopedHandle& lock, HANDLE stopEvent, DWORD& exitCode, DWORD& startError,
                            std::atomic<uint64_t>& childMicros) {
  const auto started = std::chrono::steady_clock::now();
  minilib::ScopedHandle process;
  const bool ok = utils::StartProgram(utils::ProgramStartFor(program, parameters, folder, true), process);
  startError = ok ? 0 : ::GetLastError();
  lock.Close();
  if (!ok) return RunOutcome::NotStarted;
  HANDLE waits[] = {process.Get(), stopEvent};
  const DWORD which = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  childMicros += static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started).count());
  if (which != WAIT_OBJECT_0) return RunOutcome::Stopped;
  if (!::GetExitCodeProcess(process.Get(), &exitCode)) exitCode = static_cast<DWORD>(-1);
  return RunOutcome::Exited;
}

}  // namespace

InstallKeys& InstallKeys::Platform() {
  class PlatformKeys : public InstallKeys {
   public:
    LONG Create(const std::wstring& path, minilib::RegKey& key) override {
      return key.CreateKey(HKEY_LOCAL_MACHINE, path);
    }
  };
  static PlatformKeys keys;
  return keys;
}

ComponentPipeline::Servers ComponentPipeline::BuiltInServers() {
  return {build_config::kPrimaryListHost, build_config::kFallbackListHost};
}

std::shared_ptr<ComponentPipeline> ComponentPipeline::Create(IComponentHost& host, const GlobalConfigFields& config,
                                                             Servers servers, InstallKeys& keys) {
  std::shared_ptr<ComponentPipeline> pipeline(new ComponentPipeline(host, config, std::move(servers), keys));
  pipeline->GetNeedInstallComponentLocalInfo();
  return pipeline;
}

ComponentPipeline::ComponentPipeline(IComponentHost& host, const GlobalConfigFields& config, Servers servers,
                                     InstallKeys& keys)
    : config_(config),
      servers_(std::move(servers)),
      keys_(keys),
      host_(&host),
      stopEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      finishedEvent_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

ComponentPipeline::~ComponentPipeline() {
  if (!m_installThread.joinable()) return;
  // The worker holds the last reference when its host gave up waiting: it ends here, on itself.
  if (m_installThread.get_id() == std::this_thread::get_id()) {
    m_installThread.detach();
  } else {
    stopRequested_ = true;
    ::SetEvent(stopEvent_.Get());
    m_installThread.join();
  }
}

bool ComponentPipeline::Start(const std::wstring& installPath) {
  if (m_installThread.joinable() || StopRequested()) return false;
  config_.installPath = installPath;
  std::shared_ptr<ComponentPipeline> self = shared_from_this();
  m_installThread = std::thread([self] {
    self->DoInstallComponent();
    self->finished_ = true;
    ::SetEvent(self->finishedEvent_.Get());
  });
  return true;
}

bool ComponentPipeline::Stop(DWORD boundMs) {
  stopRequested_ = true;
  ::SetEvent(stopEvent_.Get());
  requestStop_.Request();
  {
    std::unique_lock<std::mutex> lock(hostMutex_);
    host_ = nullptr;
    hostIdle_.wait(lock, [this] { return hostCalls_ == 0; });
  }
  if (!m_installThread.joinable()) return true;
  if (::WaitForSingleObject(finishedEvent_.Get(), boundMs) == WAIT_OBJECT_0) {
    m_installThread.join();
    return true;
  }
  m_installThread.detach();
  return false;
}

void ComponentPipeline::CallHost(const std::function<void(IComponentHost&)>& call) {
  IComponentHost* host = nullptr;
  {
    std::lock_guard<std::mutex> lock(hostMutex_);
    if (!host_ || StopRequested()) return;
    host = host_;
    ++hostCalls_;
  }
  call(*host);
  std::lock_guard<std::mutex> lock(hostMutex_);
  if (--hostCalls_ == 0) hostIdle_.notify_all();
}

void ComponentPipeline::Post(std::function<void(IComponentHost&)> call) {
  // The task reaches the host through the host itself; it runs on the host's thread while the host
  // lives, so it may call it directly.
  CallHost([&call](IComponentHost& host) {
    IComponentHost* target = &host;
    host.PostTask([target, call = std::move(call)] { call(*target); });
  });
}

void ComponentPipeline::ThrowIfStopped() { throw StopRun{}; }

void ComponentPipeline::Report(int32_t step, uint64_t value5, uint64_t value6, uint64_t value7, uint64_t value8) {
  if (StopRequested()) return;
  DataReport::Instance().ReportStep(step, value5, value6, value7, value8);
}

void ComponentPipeline::AddSpeedSample(uint32_t speed) {
  std::lock_guard<std::mutex> lock(speedMutex_);
  if (m_speedSamples.size() < kMaxSpeedSamples) m_speedSamples.push_back(speed);
}

std::wstring ComponentPipeline::ListUrl(const std::wstring& host, const wchar_t* path) const {
  return L"https://" + host + path;
}

// Selection -------------------------------------------------------------------------------------

bool ComponentPipeline::AllFilesExist(std::wstring folder, const std::vector<std::wstring>& files) {
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  for (const auto& file : files)
    if (::GetFileAttributesW((folder + file).c_str()) == INVALID_FILE_ATTRIBUTES) return false;
  return true;
}

std::optional<ComponentLocalInfo> ComponentPipeline::ReadComponentRecord(int32_t id) {
  const std::wstring keyPath = ComponentRegistryKey(id);
  minilib::RegKey key;
  if (keyPath.empty() || key.OpenKey(HKEY_LOCAL_MACHINE, keyPath, KEY_READ | KEY_WRITE) != ERROR_SUCCESS)
    return std::nullopt;
  // Values read into buffers of 260 characters, terminator included.
  auto read = [&key](const wchar_t* name) {
    std::optional<std::wstring> value = key.ReadString(name);
    if (value && value->size() >= MAX_PATH) value.reset();
    return value;
  };
  const std::optional<std::wstring> installPath = read(L"InstallPath");
  const std::optional<std::wstring> version = installPath ? read(L"Version") : std::nullopt;
  if (!version) return std::nullopt;
  ComponentLocalInfo record;
  record.installPath = *installPath;
  record.version = *version;
  return record;
}

void ComponentPipeline::GetComponentLocalInfo(int32_t id, ComponentLocalInfo& info) {
  const std::optional<ComponentLocalInfo> record = ReadComponentRecord(id);
  if (!record) return;
  auto files = ComponentKeyFiles().find(id);
  if (!AllFilesExist(record->installPath,
                     files == ComponentKeyFiles().end() ? std::vector<std::wstring>{} : files->second))
    return;
  info = *record;
  info.installed = true;
}

void ComponentPipeline::GetNeedInstallComponentLocalInfo() {
  for (int32_t id : EnabledComponentIds(config_)) {
    ComponentLocalInfo& info = m_localInfos[id];
    GetComponentLocalInfo(id, info);
    COMPONENT_LOG(Info, "MainWnd", "GetNeedInstallComponentLocalInfo")
        << L"get component id: " << id << L" installed: " << (info.installed ? L"true" : L"false");
    if (info.installed) {
      COMPONENT_LOG(Info, "MainWnd", "GetNeedInstallComponentLocalInfo")
          << L"version :" << info.version << L" path: " << info.installPath;
    }
  }
}

bool ComponentPipeline::AreAllComponentsInstalled() const {
  for (const auto& [id, info] : m_localInfos)
    if (!info.installed) return false;
  return true;
}

bool ComponentPipeline::GetNeedInstallComponentItems() {
  m_needInstallItems.clear();
  for (int32_t id : EnabledComponentIds(config_)) {
    // A channel record replaces the default one whole.
    const ComponentItem* record = nullptr;
    for (const auto* components : {&m_channelComponents, &m_defaultComponents}) {
      auto found = components->find(id);
      if (found != components->end()) {
        record = &found->second;
        break;
      }
    }
    if (!record) {
      // The list is what is wrong, not this machine: nothing is downloaded, recorded or run.
      COMPONENT_LOG(Error, "Component", "GetNeedInstallComponentItems")
          << L"component " << id << L" is enabled but the component list has no record of it.";
      m_errorCode.exchange(InstallErrorCode::InstallerMissing);
      Report(ReportSteps::kInstallLoopFailed, SignExtend(InstallErrorCode::InstallerMissing), SignExtend(id));
      return false;
    }
    m_needInstallItems.push_back(*record);
    COMPONENT_LOG(Info, "Component", "GetNeedInstallComponentItems") << L"need install component: " << id;
  }
  return true;
}

// The list document ----------------------------------------------------------------------------

std::pair<int32_t, ComponentItem> ComponentPipeline::ParseComponentItem(const xml::XmlElement& item) {
  return ReadComponentItem(item);
}

bool ComponentPipeline::ParseChannelComponent(const xml::XmlElement& otherConfig) {
  for (const auto& section : otherConfig.GetChildren()) {
    if (!IsElementNamed(*section, L"ChannelComponents")) continue;
    const int matches = ChannelRangeMatches(section->GetAttribute(L"ChannelRange"), config_.supplyid);
    for (int taken = 0; taken < matches; ++taken) {
      std::map<int32_t, ComponentItem> components;
      for (const auto& child : section->GetChildren()) {
        if (!IsElementNamed(*child, L"Item")) continue;
        auto [key, record] = ParseComponentItem(*child);
        components.emplace(key, std::move(record));
      }
      m_channelComponents = std::move(components);
      COMPONENT_LOG(Info, "Component", "ParseChannelComponent")
          << L"get channel: " << config_.supplyid << L" " << static_cast<uint32_t>(section->GetChildren().size())
          << L" components.";
    }
  }
  return true;
}

bool ComponentPipeline::ParseComponentXml(const std::wstring& path, const std::string* received) {
  if (!received && path.empty()) {
    COMPONENT_LOG(Error, "Component", "ParseComponentXml") << L"xml path is null!";
    m_errorCode.exchange(InstallErrorCode::Common);
    return false;
  }
  xml::XmlElement root;
  if (!(received ? root.LoadFromMemory(received->data(), received->size()) : root.Load(path))) {
    COMPONENT_LOG(Error, "Component", "ParseComponentXml") << L"load component xml failed.";
    m_errorCode.exchange(InstallErrorCode::XmlParseFailed);
    return false;
  }
  for (const auto& child : root.GetChildren()) {
    if (IsElementNamed(*child, L"Item")) {
      auto [key, record] = ParseComponentItem(*child);
      m_defaultComponents.emplace(key, std::move(record));
    } else if (IsElementNamed(*child, L"other")) {
      if (const xml::XmlElement* otherConfig = child->GetChild(L"OtherConfig")) ParseChannelComponent(*otherConfig);
    }
  }
  // The server says what to download, not where to write: names that would reach outside their
  // folders or keys, and records to install without a digest to check, fail the document.
  if (auto refused = FirstUnsafeRecord(m_defaultComponents, m_channelComponents, EnabledComponentIds(config_))) {
    COMPONENT_LOG(Error, "Component", "ParseComponentXml")
        << L"component " << refused->id << L" (" << refused->name << L") refused: " << refused->reason;
    m_errorCode.exchange(InstallErrorCode::XmlParseFailed);
    return false;
  }
  return true;
}

namespace {

constexpr int kRecordNameTries = 5;

// Keeps the list as it arrived, for support: a new file in %TEMP%\QVXDownload, whose folders are
// walked and held from the drive root down, named by the time and this process. The run does not
// need it; the path of the record, or empty (a Warn line says why).
std::wstring RecordList(const std::string& list) {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, temp);
  minilib::HeldFolderPath folder;
  DWORD error = length == 0 || length > MAX_PATH ? ::GetLastError() : 0;
  if (!error) error = folder.Hold(std::wstring(temp) + L"QVXDownload", minilib::MakeFolder);
  if (error) {
    COMPONENT_LOG(Warn, "ComponentXml", "DownloadComponentXml")
        << L"record component xml in " << temp << L"QVXDownload failed: the folder cannot be held at "
        << folder.stoppedAt() << L". error code: " << static_cast<uint32_t>(error);
    return {};
  }
  SYSTEMTIME now = {};
  ::GetLocalTime(&now);
  wchar_t stem[64] = {};
  swprintf(stem, 64, L"compoment_%04u%02u%02u_%02u%02u%02u_%lu", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond, static_cast<unsigned long>(::GetCurrentProcessId()));
  std::wstring path;
  minilib::ScopedHandle file = minilib::CreateNewFileIn(folder.path() + L"\\", stem, L".xml", kRecordNameTries,
                                                        GENERIC_WRITE, FILE_SHARE_READ, path);
  if (!file || !minilib::WriteThrough(file.Get(), list.data(), list.size())) {
    error = ::GetLastError();
    COMPONENT_LOG(Warn, "ComponentXml", "DownloadComponentXml")
        << L"record component xml in " << (path.empty() ? folder.path() + L"\\" + stem + L".xml" : path)
        << L" failed. error code: " << static_cast<uint32_t>(error);
    return {};
  }
  return path;
}

}  // namespace

bool ComponentPipeline::DownloadComponentXml() {
  HttpResult result;
  bool good = false;
  for (const auto& url : {ListUrl(servers_.primary, kPrimaryListPath), ListUrl(servers_.fallback, kFallbackListPath)}) {
    CheckStop();
    result = HttpGet(minilib::WideToUtf8(url), L"utf-8", &requestStop_, ListLimits());
    if ((good = IsGoodResponse(result))) break;
    CheckStop();
    COMPONENT_LOG(Error, "ComponentXml", "DownloadComponentXml")
        << L"download component file use " << url << L" failed. http code: " << result.status
        << L" error code: " << result.error
        << (http::IsSecureChannelError(result.error) ? L" (the server's certificate or secure channel was refused)" : L"");
  }
  if (!good) {
    m_errorCode.exchange(InstallErrorCode::XmlDownloadFailed);
    return false;
  }

  // The document is read from the bytes themselves; the file only records them.
  m_receivedList = std::move(result.body);
  COMPONENT_LOG(Info, "ComponentXml", "DownloadComponentXml")
      << L"download component xml success. file path: " << RecordList(m_receivedList);
  return true;
}

// Downloads -------------------------------------------------------------------------------------

namespace {

// Turns the download's progress calls (one per read) into at most one host notification about
// every 100 ms, plus the final one, each with the download's average speed so far in kb/s. Reads come
// in bursts on a slow line: a speed over each notification's own stretch would count a burst's rate as
// often as the waits between bursts, and the recorded average (of all samples) would overstate the
// line several times.
class ProgressCoalescer {
 public:
  using Notify = std::function<void(double percent, uint32_t speedKbs)>;
  explicit ProgressCoalescer(Notify notify) : notify_(std::move(notify)), start_(Clock::now()), last_(start_) {}

  void operator()(double percent, uint64_t received) {
    const auto now = Clock::now();
    // A resumed download's first call counts what it already held: only what arrives counts.
    if (!started_) {
      started_ = true;
      heldBytes_ = received;
    }
    const bool final = percent >= 100.0;
    if (final && finalSent_) return;
    if (!final && now - last_ < kProgressInterval) return;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const uint64_t bytes = received >= heldBytes_ ? received - heldBytes_ : 0;
    const double speed = seconds > 0 ? bytes / 1024.0 / seconds : 0;
    last_ = now;
    finalSent_ = final;
    notify_(percent, speed >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(speed));
  }

 private:
  using Clock = std::chrono::steady_clock;
  Notify notify_;
  Clock::time_point start_;
  Clock::time_point last_;
  bool started_ = false;
  uint64_t heldBytes_ = 0;
  bool finalSent_ = false;
};

// Leaves the figures the window shows of a download (its percentage and speed) in the log: the first
// notification's, then one line each time another tenth of the package has arrived.
class ProgressTrail {
 public:
  explicit ProgressTrail(const std::wstring& name) : name_(name) {}

  void operator()(double percent, uint32_t speedKbs) {
    const int tenth = static_cast<int>(percent / 10);
    if (tenth == lastTenth_) return;
    lastTenth_ = tenth;
    COMPONENT_LOG(Info, "Download", "DownloadComponent")
        << L"download " << name_ << L": " << FormatPercent(percent) << L"% at " << speedKbs << L" kb/s";
  }

 private:
  const std::wstring& name_;
  int lastTenth_ = -1;
};

}  // namespace

bool ComponentPipeline::SecureDownloadFolder(size_t index, ComponentItem& item) {
  const DownloadPlace place = DownloadPlaceOf(config_.tempPath, item);
  item.downloadDir = place.folder;
  std::wstring failed;
  SecuredFolder& folder = downloadFolders_[index];
  const DWORD error = folder.Secure(place.root, place.relative, failed);
  if (error != 0) {
    // Where the walk stopped on the way to the folder (a link above the download root), the line
    // names the folder too.
    const bool onTheWay = !minilib::EqualsIgnoringAsciiCase(failed + L"\\", item.downloadDir);
    COMPONENT_LOG(Error, "Component", "DownloadComponent")
        << L"cannot secure download folder " << failed << L" for " << item.name
        << L". error code: " << static_cast<uint32_t>(error)
        << (onTheWay ? L" (on the way to " + item.downloadDir + L")" : std::wstring());
    m_errorCode.exchange(InstallErrorCode::DownloadFailed);
    Report(ReportSteps::kComponentDownloadFailed, ReportSteps::kDownloadRequestFailed, SignExtend(item.id), 0,
           SignExtend(static_cast<int32_t>(error)));
    return false;
  }
  // Nothing found in such a folder is used unchecked: a package only after its digest, a part only
  // as the start of a download whose whole digest is checked.
  for (const std::wstring& path : folder.takenOver()) {
    COMPONENT_LOG(Warn, "Component", "DownloadComponent")
        << L"download folder " << path << L" could be changed by others than administrators: taken over.";
  }
  return true;
}

bool ComponentPipeline::DownloadComponent() {
  for (size_t index = 0; index < m_needInstallItems.size(); ++index) {
    ComponentItem& item = m_needInstallItems[index];
    CheckStop();
    if (!SecureDownloadFolder(index, item)) return false;
    const std::wstring package = item.downloadDir + item.name;

    if (::GetFileAttributesW(package.c_str()) != INVALID_FILE_ATTRIBUTES) {
      minilib::ScopedHandle lock = LockForReading(package);
      const bool withSha256 = item.sha256.has_value();
      const minilib::HexDigests held =
          lock ? minilib::HexDigestsThrough(lock.Get(), withSha256, &stopRequested_) : minilib::HexDigests();
      CheckStop();  // a digest cut short says nothing of the file: it stays for the next run
      if (!PackageDigestMismatch(item, held.md5, held.sha256)) {
        COMPONENT_LOG(Info, "Component", "DownloadComponent") << item.name << L" is existed. path: " << package;
        item.localFile = package;
        packageLocks_[index] = std::move(lock);
        continue;
      }
      lock.Close();
      minilib::RemoveFile(package);
    }

    Post([](IComponentHost& host) { host.OnDownloadProgress(0, 0); });
    {
      std::lock_guard<std::mutex> lock(speedMutex_);
      m_speedSamples.clear();
    }
    CheckStop();
    Report(ReportSteps::kComponentDownloadStart, 0, SignExtend(item.id));
    COMPONENT_LOG(Info, "Component", "DownloadComponent")
        << L"start download component name: " << item.name << L" url:[" << item.url << L"] localPath:[" << package
        << L"]";

    ProgressTrail trail(item.name);
    ProgressCoalescer progress([this, &trail](double percent, uint32_t speed) {
      trail(percent, speed);
      AddSpeedSample(speed);
      Post([percent, speed](IComponentHost& host) { host.OnDownloadProgress(percent, speed); });
    });
    minilib::ScopedHandle lock;
    DownloadOptions options;
    options.progress = [&progress](double percent, uint64_t received, uint64_t) { progress(percent, received); };
    options.stop = &requestStop_;
    options.file = &lock;
    options.sha256 = item.sha256.has_value();
    HttpResult result = HttpDownload(item.url, package, options);
    CheckStop();
    if (!result.ok) {
      COMPONENT_LOG(Error, "Component", "DownloadComponent")
          << L"download component: " << item.name << L" failed. error code: " << result.error
          << L" http status: " << result.status;
      m_errorCode.exchange(InstallErrorCode::DownloadFailed);
      Report(ReportSteps::kComponentDownloadFailed, ReportSteps::kDownloadRequestFailed, SignExtend(item.id),
             SignExtend(result.status), SignExtend(static_cast<int32_t>(result.error)));
      return false;
    }
    Report(ReportSteps::kComponentDownloadSucceeded, 0, SignExtend(item.id));
    COMPONENT_LOG(Info, "Component", "DownloadComponent")
        << L"download component name:" << item.name << L" success localPath:[" << package << L"]";
    RecordDownloadAverageSpeed();

    // The digest of the bytes as they were written; the file has stayed locked since.
    const minilib::HexDigests written =
        result.md5.empty() && lock ? minilib::HexDigestsThrough(lock.Get(), item.sha256.has_value(), &stopRequested_)
                                   : minilib::HexDigests{result.md5, result.sha256};
    CheckStop();
    COMPONENT_LOG(Info, "Component", "DownloadComponent")
        << L"local component file " << item.name << L" md5: " << written.md5;
    if (const auto mismatch = PackageDigestMismatch(item, written.md5, written.sha256)) {
      COMPONENT_LOG(Error, "Component", "DownloadComponent")
          << L"local component file " << mismatch->digest << L" check failed. local " << mismatch->digest << L": "
          << mismatch->local << L" server " << mismatch->digest << L": " << mismatch->listed;
      m_errorCode.exchange(InstallErrorCode::Md5Mismatch);
      Report(ReportSteps::kComponentDownloadFailed, ReportSteps::kDownloadMd5Mismatch, SignExtend(item.id),
             SignExtend(result.status), 0);
      return false;
    }
    item.localFile = package;
    packageLocks_[index] = std::move(lock);
  }
  Post([](IComponentHost& host) { host.OnDownloadsVerified(); });
  return true;
}

void ComponentPipeline::RecordDownloadAverageSpeed() {
  uint32_t average = 0;
  {
    std::lock_guard<std::mutex> lock(speedMutex_);
    if (m_speedSamples.empty()) return;
    uint32_t sum = 0;
    for (uint32_t sample : m_speedSamples) sum += sample;
    average = sum / static_cast<uint32_t>(m_speedSamples.size());
  }
  minilib::RegKey key;
  if (key.CreateKey(HKEY_CURRENT_USER, std::wstring(GlobalConfig::kProductKey) + L"\\GameDownload") != ERROR_SUCCESS) {
    COMPONENT_LOG(Error, "Download", "RecordDownloadAverageSpeed")
        << L"record average speed failed: can't open user reg path";
    return;
  }
  key.WriteDword(L"DownloadSpeed", average);
  COMPONENT_LOG(Info, "Download", "RecordDownloadAverageSpeed")
      << L"record download average speed [" << average << L" kb/s] success";
}

// Installation ----------------------------------------------------------------------------------

void ComponentPipeline::RepairVolatileProductKey() {
  minilib::RegKey product;
  DWORD disposition = 0;
  LONG rc = product.CreateKey(HKEY_LOCAL_MACHINE, GlobalConfig::kProductKey, &disposition);
  if (rc == ERROR_SUCCESS && disposition == REG_OPENED_EXISTING_KEY) {
    product.Close();
    minilib::RegKey maker;
    if (maker.CreateKey(HKEY_LOCAL_MACHINE, L"Software\\Norvane") == ERROR_SUCCESS) maker.DeleteTree(L"Kestrova");
  } else if (rc == static_cast<LONG>(kErrorVolatileParent)) {
    minilib::RegKey maker;
    if (maker.CreateKey(HKEY_LOCAL_MACHINE, L"Software\\Norvane", &disposition) == ERROR_SUCCESS &&
        disposition == REG_OPENED_EXISTING_KEY) {
      maker.Close();
      minilib::RegKey software;
      if (software.CreateKey(HKEY_LOCAL_MACHINE, L"Software") == ERROR_SUCCESS) software.DeleteTree(L"Norvane");
    }
  }
}

bool ComponentPipeline::InstallComponent() {
  minilib::RegKey product;
  LONG rc = keys_.Create(GlobalConfig::kProductKey, product);
  if (rc != ERROR_SUCCESS) {
    COMPONENT_LOG(Error, "Component", "InstallComponent")
        << L"create " << GlobalConfig::kProductKey << L" reg path failed. error code: " << static_cast<uint32_t>(rc);
    m_errorCode.exchange(InstallErrorCode::RegistryFailed);
  }

  int32_t currentId = -1;
  for (size_t index = 0; index < m_needInstallItems.size(); ++index) {
    ComponentItem& item = m_needInstallItems[index];
    CheckStop();
    Report(ReportSteps::kComponentInstallStart, 0, SignExtend(item.id));
    currentId = item.id;
    const std::wstring parameters =
        item.id == ComponentId::Market && config_.pkgName.empty() && config_.silentMode == 0 && !config_.createMarketIcon
            ? L"-nodesktopIcon"
            : L"";

    const std::wstring installFolder = config_.installPath + item.localaddpath;
    minilib::RegKey key;
    rc = item.writePathToRegKey.empty() ? ERROR_INVALID_NAME : keys_.Create(item.writePathToRegKey, key);
    if (rc == static_cast<LONG>(kErrorVolatileParent)) {
      RepairVolatileProductKey();
    } else if (rc != ERROR_SUCCESS) {
      COMPONENT_LOG(Error, "Component", "InstallComponent")
          << L"create " << item.writePathToRegKey << L" reg path failed. error code: " << static_cast<uint32_t>(rc);
      m_errorCode.exchange(InstallErrorCode::RegistryFailed);
      break;
    } else {
      key.WriteText(L"InstallPath", installFolder.c_str());
      m_localInfos[item.id].installPath = installFolder;
    }
    EnsureFolder(installFolder);

    const std::wstring setup = item.downloadDir + L"Setup\\";
    if (::GetFileAttributesW(setup.c_str()) != INVALID_FILE_ATTRIBUTES) {
      std::vector<std::wstring> notDeleted;
      const bool deleted = utils::DeleteDirectoryTree(setup, notDeleted, false, [this] { return StopRequested(); });
      CheckStop();
      if (!deleted) {
        COMPONENT_LOG(Warn, "Component", "InstallComponent")
            << L"delete " << setup << L" failed. error code: " << static_cast<uint32_t>(::GetLastError());
        m_errorCode.exchange(InstallErrorCode::SetupCleanFailed);
        break;
      }
    }
    CheckStop();

    // The package, held since its check, is released only once its process exists.
    minilib::ScopedHandle packageLock = std::move(packageLocks_[index]);
    DWORD exitCode = 0;
    DWORD startError = 0;
    RunOutcome outcome = utils::FileExists(item.localFile)
                             ? RunHiddenAndWait(item.localFile, L"", item.downloadDir, packageLock, stopEvent_.Get(),
                                                exitCode, startError, childMicros_)
                             : RunOutcome::NotStarted;
    if (outcome == RunOutcome::Stopped) ThrowIfStopped();
    if (outcome == RunOutcome::NotStarted) {
      COMPONENT_LOG(Error, "Component", "InstallComponent")
          << L"install component " << item.name << L" not started. error code: " << startError;
      m_errorCode.exchange(InstallErrorCode::PackageFailed);
      break;
    }
    if (exitCode == 1000) exitCode = 0;
    COMPONENT_LOG(Info, "Component", "InstallComponent")
        << L"install component " << item.name << L" Result[" << static_cast<uint32_t>(exitCode) << L"]";
    if (exitCode != 0) {
      m_errorCode.exchange(InstallErrorCode::PackageFailed);
      break;
    }

    const std::wstring installer = setup + kInstallerName;
    minilib::ScopedHandle installerLock = LockForReading(installer);
    if (!installerLock) {
      COMPONENT_LOG(Error, "component", "InstallComponent") << installer << L" don't exist!";
      m_errorCode.exchange(InstallErrorCode::InstallerMissing);
      break;
    }
#ifdef QVX_TEST_HOOKS
    WaitAtInstallerGate();
#endif
    COMPONENT_LOG(Info, "Component", "InstallComponent") << L"install component params: " << parameters;
    exitCode = 0;
    outcome = RunHiddenAndWait(installer, parameters, item.downloadDir, installerLock, stopEvent_.Get(), exitCode,
                               startError, childMicros_);
    if (outcome == RunOutcome::Stopped) ThrowIfStopped();
    if (outcome == RunOutcome::NotStarted) {
      COMPONENT_LOG(Error, "Component", "InstallComponent")
          << L"install component " << item.name << L" installer [Unfurl] not started. error code: " << startError;
      m_errorCode.exchange(InstallErrorCode::InstallerFailed);
      break;
    }
    COMPONENT_LOG(Info, "Component", "InstallComponent")
        << L"install component " << item.name << L" installer [Unfurl] Result[" << static_cast<uint32_t>(exitCode)
        << L"]";
    if (exitCode != 0) {
      m_errorCode.exchange(InstallErrorCode::InstallerFailed);
      break;
    }
    key.Close();
    Report(ReportSteps::kComponentInstalled, 0, SignExtend(item.id));
  }

  product.Close();
  CheckStop();
  if (m_errorCode.load() != InstallErrorCode::Success) {
    Report(ReportSteps::kInstallLoopFailed, SignExtend(m_errorCode.load()), SignExtend(currentId));
    COMPONENT_LOG(Error, "Component", "InstallComponent") << L"component install failed.";
    return false;
  }
  COMPONENT_LOG(Info, "Component", "InstallComponent") << L"component install success";
  return true;
}

// Orchestration ---------------------------------------------------------------------------------

void ComponentPipeline::DoInstallComponent() {
  // The download folders stay held while the run uses what is in them.
  AtScopeExit releaseFolders([this] { downloadFolders_.clear(); });
  try {
    m_installState.exchange(InstallState::Downloading);
    Report(ReportSteps::kInstallFlowStart);

    const bool fetched = DownloadComponentXml();
    CheckStop();
    if (!fetched) {
      Report(ReportSteps::kComponentListFailed, SignExtend(m_errorCode.load()));
      throw std::logic_error("stop install by download component xml error.");
    }
    Report(ReportSteps::kComponentListDownloaded);
    if (!ParseComponentXml(std::wstring(), &m_receivedList)) {
      Report(ReportSteps::kComponentListFailed, SignExtend(m_errorCode.load()));
      throw std::logic_error("stop install by parse component xml error.");
    }
    if (!GetNeedInstallComponentItems()) throw std::logic_error("stop install by missing component record.");
    Report(ReportSteps::kDownloadsBegin);
    if (!DownloadComponent()) throw std::logic_error("stop install by download error.");

    CheckStop();
    Report(ReportSteps::kAllDownloaded);
    bool installed = false;
    {
      Post([](IComponentHost& host) { host.StartStatusTimer(); });
      // The timer stops however the stage ends, an unexpected error included.
      AtScopeExit stopTimer([this] { Post([](IComponentHost& host) { host.StopStatusTimer(); }); });
      m_installState.exchange(InstallState::Installing);
      Report(ReportSteps::kInstallBegin);
      installed = InstallComponent();
    }
    if (!installed) throw std::logic_error("stop install by install error.");

    CheckStop();
    Report(ReportSteps::kAllInstalled);
    m_installState.exchange(InstallState::Finished);
    CallHost([](IComponentHost& host) { host.OnInstallComplete(); });
  } catch (const StopRun&) {
    COMPONENT_LOG(Info, "Component", "DoInstallComponent") << L"install stopped.";
  } catch (const std::logic_error& error) {
    if (StopRequested()) return;
    m_installState.exchange(InstallState::Failed);
    COMPONENT_LOG(Error, "Component", "DoInstallComponent") << error.what();
    CallHost([](IComponentHost& host) { host.OnInstallFailed(); });
  } catch (...) {
    if (StopRequested()) return;
    m_errorCode.exchange(InstallErrorCode::Common);
    COMPONENT_LOG(Error, "component", "DoInstallComponent") << L"unknown exception occurred at installing progress.";
    CallHost([](IComponentHost& host) { host.OnInstallFailed(); });
  }
}

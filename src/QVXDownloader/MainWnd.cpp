/*
 * Runs the installer's window: five views (start, custom install, installing, complete, error),
 * the path choice, and the finishing actions such as starting the store and making desktop
 * shortcuts. A ComponentPipeline does the install on a worker and calls back into the window.
 * Calls from the worker are queued by PostTask and run on the window's thread when WM_UI_TASK
 * arrives. CSlientWnd is the hidden variant: it starts the run itself and closes without asking.
 */
#include "QVXDownloader/MainWnd.h"

#include "QVXDownloader/DataReport.h"
#include "QVXDownloader/FinishActions.h"
#include "QVXDownloader/GlobalConfig.h"
#include "QVXDownloader/InstallLocation.h"
#include "QVXDownloader/MainWndRules.h"
#include "QVXDownloader/MessageBox.h"
#include "QVXDownloader/SkinLoader.h"
#include "config/ConfigNames.h"
#include "log/Log.h"
#include "minilib/TextConv.h"
#include "ui/Resources.h"

namespace {

// Timer keys of the window's controls.
constexpr UINT kBackgroundTimer = 0;
// Keys the window's timers per control: the background timer belongs to the background layout, the
// status timer to the status label.
constexpr UINT kStatusTimer = 1;

// Process-wide, as the pictures and the dots go on from where the last window left them.
int32_t g_backgroundNumber = 1;
int32_t g_dotCount = 0;

// The views, in the order they are hidden.
constexpr const wchar_t* kStates[] = {L"start", L"custom_install", L"installing", L"complete", L"error"};

// Looks the id up in the UI text table of the loaded skin.
std::wstring Text(const wchar_t* id) { return ui::Texts().Lookup(id); }

}  // namespace

// DPI awareness is requested before any window of the process exists, since the platform ignores
// later requests in some cases.
CMainWnd::CMainWnd() {
  ui::RequestDpiAwareness();
  m_pipeline = ComponentPipeline::Create(*this, GlobalConfig::Instance());
}

// Stops a running install before the window is deleted, so the destructor's state checks see a run
// that has been stopped.
void WindowDeleter::operator()(CMainWnd* window) const {
  window->StopInstall();
  delete window;
}

void CMainWnd::StopInstall() {
  // Asked to stop and given a moment; whatever the run was doing is abandoned.
  if (m_pipeline->running()) m_pipeline->Stop(kCloseBoundMs);
}

// The run has been stopped by WindowDeleter before this begins.
CMainWnd::~CMainWnd() {
  if (m_bkgLayout) KillTimer(m_bkgLayout, kBackgroundTimer);
  // The product key is removed only when it is empty and the run did not finish.
  if (CurrentInstallState() != InstallState::Finished) RemoveEmptyProductKey();
  DataReport::Instance().ReportStep(1003, static_cast<uint64_t>(CurrentInstallState()));
}

void CMainWnd::LoadSkinArchive() { LoadSkin(GlobalConfig::Instance().userLanguage); }

// Records the thread and handle that OnWindowThread and PostTask rely on. Until this runs,
// PostTask only queues.
void CMainWnd::OnLayoutBuilt() {
  m_windowThread = ::GetCurrentThreadId();
  m_taskWindow = GetHWND();
}

// After the window is gone, PostTask still queues tasks but no longer posts messages for them.
void CMainWnd::OnFinalMessage() { m_taskWindow = nullptr; }

void CMainWnd::OnPrepare() {
  const GlobalConfig& config = GlobalConfig::Instance();
  DataReport::Instance().ReportStep(1);
  if (ui::Control* title = FindControl(L"title_label")) title->SetText(config.title);
  m_bkgLayout = FindControl(L"bkg_layout");
  // When the first picture for the language is missing, the default set is used for every picture.
  if (!ui::ResourceExists(L"img/bkg/" + config.userLanguage + L"/bkg1.png")) m_useDefaultBkg = true;
  // Shows the first picture at once; the timer then changes it every 5 seconds.
  ChangeBackground();
  if (m_bkgLayout) SetTimer(m_bkgLayout, kBackgroundTimer, 5000);
  // Nothing left to install: the start view is skipped and the complete view shown directly.
  if (m_pipeline->AreAllComponentsInstalled()) {
    m_pipeline->SetInstallState(InstallState::Finished);
    LOG_INFO("MainWnd") << L"all needed component installed.";
    DataReport::Instance().ReportStep(2);
    OnInstallComplete();
    return;
  }
  m_progressBar = FindControlAs<ui::Progress>(L"installing_progress");
  m_statusLabel = FindControlAs<ui::Label>(L"install_status_text");
  HideAllStates();
  ShowState(L"start");
}

void CMainWnd::Notify(ui::Notification& notification) {
  if (notification.type == L"click") {
    HandleClick(notification.SenderName());
  } else if (notification.type == L"timer") {
    // The timer's key arrives in wParam, which separates the background timer from the status
    // timer.
    if (notification.wParam == kBackgroundTimer) ChangeBackground();
    if (notification.wParam == kStatusTimer) AnimateInstallingText();
  }
  ui::WindowBase::Notify(notification);
}

void CMainWnd::HandleClick(const std::wstring& name) {
  const GlobalConfig& config = GlobalConfig::Instance();
  DataReport& report = DataReport::Instance();
  if (name == L"close_btn") {
    report.ReportClick(6);
    ConfirmExit();
  } else if (name == L"minimum_btn") {
    report.ReportClick(5);
    ::SendMessageW(GetHWND(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
  } else if (name == L"install_btn") {
    report.ReportClick(0);
    OnInstallClick();
  } else if (name == L"custom_install_btn") {
    report.ReportClick(1);
    if (ui::Control* edit = FindControl(L"install_path_edit")) edit->SetText(config.installPath);
    HideAllStates();
    ShowState(L"custom_install");
  } else if (name == L"browser_btn") {
    report.ReportClick(2);
    BrowseInstallPath();
  } else if (name == L"complete_btn") {
    report.ReportClick(4);
    FinishInstall();
  }
}

bool CMainWnd::FilterMessage(MSG& msg) {
  // While a box of ours is open the window is disabled: its keys are the box's business.
  if (msg.message == WM_KEYDOWN && (msg.lParam & (1 << 30)) == 0 && ::IsWindowEnabled(GetHWND())) {
    // Esc is the close button; Enter the main button of the view shown.
    if (msg.wParam == VK_ESCAPE) {
      HandleClick(L"close_btn");
      return true;
    }
    if (msg.wParam == VK_RETURN) {
      // Enter does nothing in the installing and error views and falls through to the base filter.
      std::wstring state = VisibleState();
      if (state == L"start" || state == L"custom_install") {
        HandleClick(L"install_btn");
        return true;
      }
      if (state == L"complete") {
        HandleClick(L"complete_btn");
        return true;
      }
    }
  }
  return ui::WindowBase::FilterMessage(msg);
}

void CMainWnd::OnInstallClick() {
  GlobalConfig& config = GlobalConfig::Instance();
  ui::Control* edit = FindControl(L"install_path_edit");
  std::wstring typed = edit ? edit->GetText() : std::wstring();
  // An empty edit leaves the install path as already set, either the default or a browsed folder.
  if (!typed.empty()) {
    if (!CheckInstallPath(typed)) return;
    config.installPath = WithTrailingBackslash(typed);
  }
  BeginInstall();
}

void CMainWnd::BeginInstall() {
  // Components may have been installed since the start view was shown; then no run starts.
  if (m_pipeline->AreAllComponentsInstalled()) {
    OnInstallComplete();
    return;
  }
  HideAllStates();
  ShowState(L"installing");
  m_pipeline->Start(GlobalConfig::Instance().installPath);
}

namespace {
void ShowPathError(const wchar_t* id) {
  ShowMessageBox(nullptr, Text(id), Text(L"error_wnd_title"), Text(L"text_ok"), L"");
}
}  // namespace

bool CMainWnd::CheckInstallPath(const std::wstring& path) {
  // The folder is made on another thread while this one keeps the window painted; no click or key
  // reaches the window meanwhile, nor while a refusal is shown.
  const bool wasEnabled = !::EnableWindow(GetHWND(), FALSE);
  const bool accepted = ::CheckInstallPath(path, ShowPathError);
  if (wasEnabled) ::EnableWindow(GetHWND(), TRUE);
  return accepted;
}

void CMainWnd::BrowseInstallPath() {
  HWND owner = GetHWND();
  std::wstring title = Text(L"browser_wnd_title");
  // Each pick is checked through the member CheckInstallPath, so the window stays disabled during
  // each check too.
  auto folder = BrowseForInstallFolder([&] { return ShowFolderDialog(owner, title); },
                                       [this](const std::wstring& path) { return CheckInstallPath(path); },
                                       ShowPathError);
  if (!folder) return;
  GlobalConfig::Instance().installPath = *folder;
  if (ui::Control* edit = FindControl(L"install_path_edit")) edit->SetText(*folder);
}

void CMainWnd::PostTask(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(m_taskMutex);
    // Tasks run in the order posted, one per WM_UI_TASK message.
    m_taskQueue.push_back(std::move(task));
  }
  HWND window = m_taskWindow.load();
  if (window) ::PostMessageW(window, WM_UI_TASK, 0, 0);
}

void CMainWnd::OnCloseRequest() {
  // While a box of ours is open the window is disabled: the box answers first.
  if (::IsWindowEnabled(GetHWND())) HandleClick(L"close_btn");
}

LRESULT CMainWnd::HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) {
  // Closing from the system menu or Alt+F4 goes through OnCloseRequest: a confirmation box here,
  // an immediate close in the silent window.
  if (message == WM_CLOSE) {
    OnCloseRequest();
    handled = true;
    return 0;
  }
  if (message != WM_UI_TASK) return ui::WindowBase::HandleCustomMessage(message, wParam, lParam, handled);
  std::function<void()> task;
  {
    std::lock_guard<std::mutex> lock(m_taskMutex);
    // An empty queue makes the message a no-op.
    if (!m_taskQueue.empty()) {
      task = std::move(m_taskQueue.front());
      m_taskQueue.pop_front();
    }
  }
  if (task) task();
  handled = true;
  return 0;
}

void CMainWnd::OnDownloadProgress(double percent, uint32_t) {
  // The bar takes whole percents, e.g. 42.7 shows 42, while the label uses FormatPercent.
  if (m_progressBar) m_progressBar->SetValue(static_cast<int>(percent));
  if (m_statusLabel) m_statusLabel->SetText(Text(L"wnd_downloading_status") + FormatPercent(percent) + L"%");
}

void CMainWnd::OnDownloadsVerified() {
  if (m_progressBar) m_progressBar->SetValue(100);
}

void CMainWnd::StartStatusTimer() {
  if (m_statusLabel) SetTimer(m_statusLabel, kStatusTimer, 1000);
}

void CMainWnd::StopStatusTimer() {
  if (m_statusLabel) KillTimer(m_statusLabel, kStatusTimer);
}

void CMainWnd::AnimateInstallingText() {
  g_dotCount = NextDotCount(g_dotCount);
  if (m_statusLabel) m_statusLabel->SetText(Text(L"wnd_installing_status") + std::wstring(g_dotCount, L'.'));
}

void CMainWnd::ChangeBackground() {
  const GlobalConfig& config = GlobalConfig::Instance();
  g_backgroundNumber = NextBackgroundNumber(g_backgroundNumber, config.bkgPngNumber);
  if (m_bkgLayout) {
    m_bkgLayout->SetBkImage(BackgroundPicture(m_useDefaultBkg, config.userLanguage, g_backgroundNumber));
  }
}

void CMainWnd::OnInstallComplete() {
  auto show = [this] {
    HideAllStates();
    ShowState(L"complete");
  };
  // OnPrepare calls this on the window's thread; the worker's call is queued to that thread
  // instead.
  if (OnWindowThread()) {
    show();
  } else {
    PostTask(show);
  }
}

void CMainWnd::OnInstallFailed() {
  PostTask([this] { ShowErrorState(); });
}

void CMainWnd::ShowErrorState() {
  HideAllStates();
  int32_t code = ErrorCode();
  // The text is the code's message, a space, the "error code" label and the number.
  std::wstring text = Text(ErrorCodeTextId(code).c_str()) + L" " + Text(L"error_code") + std::to_wstring(code);
  if (ui::Control* label = FindControl(L"error_text")) label->SetText(text);
  ShowState(L"error");
  DataReport::Instance().ReportStep(1001, static_cast<uint64_t>(code));
}

void CMainWnd::ConfirmExit() {
  if (ShowMessageBox(GetHWND(), Text(L"sure_to_exit_install"), Text(L"wnd_exit_title"), Text(L"text_yes"),
                     Text(L"text_no")) != 1) {
    return;
  }
  if (auto step = ExitReportStep(CurrentInstallState())) DataReport::Instance().ReportStep(*step);
  Close(1);
}

void CMainWnd::HideAllStates() {
  for (const wchar_t* name : kStates) {
    if (ui::Control* state = FindControl(name)) state->SetVisible(false);
  }
}

void CMainWnd::ShowState(const wchar_t* name) {
  if (ui::Control* state = FindControl(name)) state->SetVisible(true);
}

std::wstring CMainWnd::VisibleState() const {
  for (const wchar_t* name : kStates) {
    ui::Control* state = FindControl(name);
    if (state && state->IsVisible()) return name;
  }
  return {};
}

void CMainWnd::FinishInstall() {
  const GlobalConfig& config = GlobalConfig::Instance();
  auto* option = FindControlAs<ui::Option>(L"create_icon_opt");
  // Where the store can be started and where shortcuts go, from the installed components, the
  // "create icon" option and the store's component record.
  const StoreFolders store = LocateStore(m_pipeline->localInfos(), option && option->IsSelected(),
                                         [] { return ComponentPipeline::ReadComponentRecord(ComponentId::Market); });
  if (!store.note.empty()) LOG_WARN("Window") << store.note;

  if (store.start) {
    std::wstring commandLine = BuildStoreCommandLine(config);
    StartStore(*store.start, commandLine);
    LOG_INFO("Window") << L"start bazaarly in command line: " << commandLine;
  }

  if (store.shortcut) {
    const std::wstring& storeFolder = *store.shortcut;
    // With a package name configured, the game shortcut replaces the store shortcut; both names
    // must pass ConfigFileName, or no game shortcut is made.
    if (!config.pkgName.empty()) {
      std::wstring package = minilib::Utf8ToWide(config.pkgName);
      if (!ConfigFileName(ConfigName::Package, package)) {
        LOG_WARN("Res") << L"game package " << package << L" is not a plain name: no game icon and no game desktop "
                                                           L"icon";
      } else if (!ConfigFileName(ConfigName::GameShortcut, config.gameName)) {
        LOG_WARN("Res") << L"game name " << config.gameName << L" does not make a plain shortcut name: no game icon "
                                                                L"and no game desktop icon";
      } else {
        std::wstring icon = CreateGameIcon(storeFolder, package, ui::GetResourceInstance());
        HRESULT result = CreateGameShortcut(storeFolder, package, config.gameName,
                                            minilib::Utf8ToWide(config.marketExternParams), icon);
        LOG_INFO("Res") << L"create game: " << package << L" desktop icon result:[" << static_cast<long>(result)
                        << L"]";
      }
    } else {
      HRESULT result = CreateMarketShortcut(StoreExecutable(storeFolder), config.international == 1);
      LOG_INFO("Res") << L"create market desktop icon result:[" << static_cast<long>(result) << L"]";
    }
  }
  Close(1);
}

// The silent window ---------------------------------------------------------------------------

CSlientWnd::~CSlientWnd() = default;

void CSlientWnd::OnPrepare() {
  ::ShowWindow(GetHWND(), SW_HIDE);
  // The hidden window goes through the same preparation. When everything is already installed the
  // state is Finished and no run is started.
  CMainWnd::OnPrepare();
  if (CurrentInstallState() != InstallState::Finished) BeginInstall();
}

// Nobody is there to answer a question: the window closes at once.
void CSlientWnd::OnCloseRequest() { Close(0); }

// The end of a run reaches the window from the worker; it is finished on the window's own thread,
// as the main window's is: the worker's call returns at once, and nothing of the window is used
// from another thread.
void CSlientWnd::OnInstallComplete() {
  PostTask([this] { FinishInstall(); });
}

void CSlientWnd::OnInstallFailed() {
  PostTask([this] {
    // Reported before closing, as ShowErrorState does in the visible window.
    DataReport::Instance().ReportStep(1001, static_cast<uint64_t>(ErrorCode()));
    Close(1);
  });
}

// The installer's windows: the main window with its five views, and the silent window that
// installs without showing anything. Both host the component pipeline.
#pragma once

#include <windows.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "QVXDownloader/ExitCodes.h"
#include "QVXDownloader/component.h"
#include "QVXDownloader/SkinLoader.h"
#include "ui/Window.h"

// Runs one queued task on the window thread.
constexpr UINT WM_UI_TASK = WM_USER + 100;

// How long closing waits for a running pipeline to stop, the requests it left running included.
constexpr DWORD kCloseBoundMs = 2000;

class CMainWnd : public ui::WindowBase, public IComponentHost {
 public:
  CMainWnd();

  // Gives the skin archive of the program's resources to the toolkit and loads the language's texts.
  virtual void LoadSkinArchive();
  // Whether the modal run shows the window (the silent window never does).
  virtual bool IsShownByModalRun() const { return true; }
  // The process's exit code once the window has gone.
  int ExitCode() const { return RunExitCode(CurrentInstallState(), ErrorCode()); }

  // IComponentHost
  void PostTask(std::function<void()> task) override;
  void OnDownloadProgress(double percent, uint32_t speedKbs) override;
  void OnDownloadsVerified() override;
  void StartStatusTimer() override;
  void StopStatusTimer() override;
  void OnInstallComplete() override;
  void OnInstallFailed() override;

 protected:
  std::wstring GetSkinFile() const override { return kMainWindowLayout; }
  UINT GetClassStyle() const override { return CS_VREDRAW | CS_HREDRAW | CS_DBLCLKS; }
  void OnLayoutBuilt() override;
  void OnPrepare() override;
  void Notify(ui::Notification& notification) override;
  LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled) override;
  bool FilterMessage(MSG& msg) override;
  void OnFinalMessage() override;
  int LayoutFailedExitCode() const override { return kExitLayoutFailed; }

  // Only through WindowPtr, which stops the run first.
  ~CMainWnd() override;

  // The platform's close request (Alt+F4, the taskbar's or the system menu's close).
  virtual void OnCloseRequest();
  void BeginInstall();
  void FinishInstall();
  int32_t CurrentInstallState() const { return m_pipeline->installState(); }
  int32_t ErrorCode() const { return m_pipeline->errorCode(); }

 private:
  friend struct WindowDeleter;
  // Ends a run still going (bounded); the pipeline calls this window no more afterwards.
  void StopInstall();
  // A click on `name` (or the key that stands for it): reported, then acted on.
  void HandleClick(const std::wstring& name);
  void OnInstallClick();
  void BrowseInstallPath();
  bool CheckInstallPath(const std::wstring& path);
  void ShowErrorState();
  void ConfirmExit();
  void HideAllStates();
  void ShowState(const wchar_t* name);
  std::wstring VisibleState() const;
  void AnimateInstallingText();
  void ChangeBackground();
  bool OnWindowThread() const { return ::GetCurrentThreadId() == m_windowThread; }

  std::shared_ptr<ComponentPipeline> m_pipeline;
  ui::Progress* m_progressBar = nullptr;
  ui::Label* m_statusLabel = nullptr;
  ui::Control* m_bkgLayout = nullptr;
  bool m_useDefaultBkg = false;
  DWORD m_windowThread = 0;

  std::mutex m_taskMutex;
  std::deque<std::function<void()>> m_taskQueue;
  // The platform window while it exists, for PostTask on other threads.
  std::atomic<HWND> m_taskWindow{nullptr};
};

// The window of silent mode: hidden, installs at once, finishes or closes by itself.
class CSlientWnd : public CMainWnd {
 public:
  bool IsShownByModalRun() const override { return false; }

  void OnInstallComplete() override;
  void OnInstallFailed() override;

 protected:
  ~CSlientWnd() override;
  void OnPrepare() override;
  void OnCloseRequest() override;
};

// Owns a window object. The worker calls the window's own operations (those of the most derived
// class) until it has stopped, so the run is stopped before the window's destruction begins.
struct WindowDeleter {
  void operator()(CMainWnd* window) const;
};
using WindowPtr = std::unique_ptr<CMainWnd, WindowDeleter>;

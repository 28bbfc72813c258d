// The window base class: a platform window whose client area is a layout from the skin.
//
// A program window derives from WindowBase, names its layout (GetSkinFile), and receives:
//   - Notify(): "click" (sender: the button or option), "selectchanged" (an option),
//     "timer" (wParam: the key given to SetTimer), "windowinit" (once, after the layout is built
//     and the window has been shown: the base implementation calls OnPrepare());
//   - HandleCustomMessage(): every window message first, for the window's own messages;
//   - FilterMessage(): keyboard messages for the window or its edit boxes before they are
//     translated and dispatched (return true to swallow one). Tab, and Space or Enter on a focused
//     button or option, are the toolkit's (Host::HandleFocusKey) and never reach it.
// The platform frame is never drawn (the style may carry WS_CAPTION so that the taskbar shows the
// title and the icon); the layout's caption band drags the window.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "minilib/ComPtr.h"
#include "ui/Accessible.h"
#include "ui/Host.h"

namespace ui {

struct Notification {
  std::wstring type;  // "click", "selectchanged", "timer", "windowinit"
  Control* sender = nullptr;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  std::wstring SenderName() const { return sender ? sender->GetName() : std::wstring(); }
};

class WindowBase : public Host {
 public:
  // Declares the process DPI aware (RequestDpiAwareness) before anything is measured.
  WindowBase();
  ~WindowBase() override;

  // Creates the platform window and builds the layout; the layout fixes the size. A layout that
  // is missing or cannot be built shows an error box and ends the process with exit code 1.
  HWND Create(HWND parent, const wchar_t* windowName, DWORD style, DWORD exStyle, int x = CW_USEDEFAULT,
              int y = CW_USEDEFAULT, int width = CW_USEDEFAULT, int height = CW_USEDEFAULT);
  HWND GetHWND() const { return hwnd_; }
  // Why the last Create() gave no window ("CreateWindowEx failed, error code: 1400"); empty after
  // a successful one. Logged as well, but a tool that ends on it has no log reader.
  const std::wstring& CreateFailure() const { return createFailure_; }
  HWND GetPlatformWindow() const override { return hwnd_; }

  // Over the owner when it has a visible one, else over the work area of the nearest monitor;
  // kept inside that monitor's work area. Neither resizes nor activates.
  void CenterWindow();
  void ShowWindow(bool show = true, bool activate = true);
  // Shows the window (unless `show` is false) and runs a message loop until the window is
  // destroyed; the owner is disabled meanwhile. Returns the code given to Close (0 when the window
  // was closed any other way). A WM_QUIT ends the loop and is posted again.
  UINT ShowModal(bool show = true);
  // Asks the window to close with `code`; from any thread (a posted message).
  void Close(UINT code = 0);

  Control* FindControl(const std::wstring& name) const { return Host::FindControl(name); }

  // Per-control timers: a key per control; setting a key again restarts it. Notified as "timer"
  // with the control as sender and the key in wParam.
  bool SetTimer(Control* control, UINT key, UINT elapseMs);
  void KillTimer(Control* control, UINT key);
  void KillTimers(Control* control);

  void SetFocusTo(Control* control) override;

  // The keyboard filter of every toolkit window, for message loops outside ShowModal: true when
  // a window consumed the message.
  static bool PreTranslateMessage(MSG& msg);

 protected:
  // The layout entry in the skin.
  virtual std::wstring GetSkinFile() const = 0;
  virtual const wchar_t* GetWindowClassName() const { return L"QvxUiWindow"; }
  virtual UINT GetClassStyle() const { return CS_DBLCLKS; }

  virtual void Notify(Notification& notification);
  virtual void OnPrepare() {}
  // After the layout is built (controls exist, window not yet shown).
  virtual void OnLayoutBuilt() {}
  virtual LRESULT HandleCustomMessage(UINT message, WPARAM wParam, LPARAM lParam, bool& handled);
  virtual bool FilterMessage(MSG& msg);
  // The platform window is gone (last message); the object stays.
  virtual void OnFinalMessage() {}
  // A layout that cannot be built: the default shows the error box and ends the process with
  // LayoutFailedExitCode().
  virtual void OnLayoutFailed(const std::wstring& name, const std::wstring& message);
  virtual int LayoutFailedExitCode() const { return 1; }

  void SendNotify(const wchar_t* type, Control* sender, WPARAM wParam = 0, LPARAM lParam = 0) override;
  void Invalidate(const RECT& rect) override;
  void OnControlsChanged() override;
  void OnArranged() override;
  void ControlChanged(Control& control, ControlChange what) override;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);
  bool RegisterWindowClass();
  void OnCreate();
  void OnPaint();
  void OnMouseMove(POINT pt);
  void OnLeftDown(POINT pt);
  void OnLeftUp(POINT pt);
  void OnMouseLeave();
  void SetHotControl(Control* control);
  void UpdateToolTip(Control* hit);
  void EnsureToolTip();
  void RelayToToolTip(UINT message, WPARAM wParam, LPARAM lParam);
  void EndWindow(UINT code);
  Control* InteractiveAt(POINT pt) const;
  Edit* EditOf(HWND hwnd) const;
  bool HandleKeyboard(const MSG& msg);
  // Screen readers: the window's accessible object, and the events that keep readers up to date.
  LRESULT AnswerGetObject(WPARAM flags);
  void DisconnectAccessible();
  void RaiseShowHideEvents();

  HWND hwnd_ = nullptr;
  std::atomic<HWND> closeTarget_{nullptr};  // hwnd_ as seen by Close() on other threads
  HWND toolTip_ = nullptr;
  Control* toolTipControl_ = nullptr;
  std::wstring toolTipText_;
  RECT toolTipRect_{0, 0, 0, 0};
  Control* hot_ = nullptr;
  Control* pushed_ = nullptr;
  HWND focusedChild_ = nullptr;  // the edit box that had the focus when the window was deactivated
  bool trackingMouse_ = false;
  UINT closeCode_ = 0;
  HWND disabledOwner_ = nullptr;
  struct TimerEntry {
    Control* control;
    UINT key;
  };
  std::map<UINT_PTR, TimerEntry> timers_;
  UINT_PTR nextTimerId_ = 1;
  std::unique_ptr<Canvas> backBuffer_;
  std::wstring createFailure_;
  minilib::ComPtr<AccessibleWindow> accessible_;  // made when a reader first asks
  std::vector<bool> readableShown_;               // by child id - 1, at the last arrangement
};

// Shows `text` in the platform's own modal error box (used when the skin itself is broken).
void ShowFatalError(const std::wstring& text);

}  // namespace ui

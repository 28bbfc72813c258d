/*
 * Implements the base of toolkit windows on a registered window class. WindowProc binds each
 * platform window to its WindowBase through the window's user data, and HandleMessage turns
 * platform messages into back-buffer painting, hot and pushed tracking with clicks, tooltips,
 * per-control timers, screen-reader events and modal loops. A process-wide list of live objects
 * lets keyboard pre-translation and focus-cue inheritance find the WindowBase of a root window.
 * Creation registers the class and then creates the window. WM_CREATE loads, sizes and arranges
 * the layout and posts an init message that reaches OnPrepare. Teardown in WM_NCDESTROY or the
 * destructor clears handles, timers, buffer and accessibility object, and detaches edit boxes.
 */
#include "ui/Window.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "log/Log.h"
#include "ui/Resources.h"

namespace ui {

namespace {

// Private messages of the toolkit, far from the WM_USER range the program's windows use.
constexpr UINT kInitMessage = WM_APP + 0x3A0;
// Close posts this with the close code in wParam; handling it on the window's thread calls
// EndWindow.
constexpr UINT kCloseMessage = WM_APP + 0x3A1;

// Filled by the constructor and emptied by the destructor, so it can hold objects with no platform
// window; lookups match on hwnd_.
std::vector<WindowBase*>& LiveWindows() {
  static std::vector<WindowBase*> windows;
  return windows;
}

// Returning FALSE stops the enumeration at the first icon group, whose name is stored through
// `param`.
BOOL CALLBACK FirstIconGroup(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR param) {
  *reinterpret_cast<LPWSTR*>(param) = name;
  return FALSE;
}

HICON ProgramIcon(HINSTANCE instance, int size) {
  LPWSTR name = nullptr;
  ::EnumResourceNamesW(instance, RT_GROUP_ICON, FirstIconGroup, reinterpret_cast<LONG_PTR>(&name));
  if (!name) return nullptr;
  // LR_SHARED leaves the icon owned by the system, so it is never destroyed here.
  return static_cast<HICON>(::LoadImageW(instance, name, IMAGE_ICON, size, size, LR_DEFAULTCOLOR | LR_SHARED));
}

// The alpha byte is dropped: 0x80336699 gives RGB(0x33, 0x66, 0x99).
COLORREF ToColorRef(uint32_t argb) { return RGB((argb >> 16) & 0xFF, (argb >> 8) & 0xFF, argb & 0xFF); }

}  // namespace

void ShowFatalError(const std::wstring& text) {
  ::MessageBoxW(nullptr, text.c_str(), L"Error", MB_OK | MB_ICONERROR | MB_TASKMODAL | MB_SETFOREGROUND);
}

WindowBase::WindowBase() {
  RequestDpiAwareness();
  LiveWindows().push_back(this);
}

WindowBase::~WindowBase() {
  auto& live = LiveWindows();
  // Removes this object so that keyboard routing and cue lookups no longer reach it.
  live.erase(std::remove(live.begin(), live.end(), this), live.end());
  DisconnectAccessible();
  if (hwnd_) {
    // The derived object is gone: the platform window must not call back into it.
    HWND hwnd = hwnd_;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    // An owner disabled by ShowModal is enabled again, so it does not stay disabled after this
    // window goes.
    if (disabledOwner_) ::EnableWindow(disabledOwner_, TRUE);
    // Timers are killed here because, with the user data cleared, WM_DESTROY no longer reaches
    // HandleMessage.
    for (auto& [id, entry] : timers_) ::KillTimer(hwnd, id);
    ::DestroyWindow(hwnd);
    hwnd_ = nullptr;
    closeTarget_ = nullptr;
  }
  // WM_NCDESTROY did not reach this object once its user data was cleared, so edit boxes are
  // detached here instead.
  if (root_) {
    root_->ForEach([](Control& c) {
      if (auto* edit = dynamic_cast<Edit*>(&c)) edit->DetachPlatformWindow();
    });
  }
}

bool WindowBase::RegisterWindowClass() {
  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSEXW existing{sizeof(existing)};
  // The class is registered once per name and process; later windows of the same class reuse its
  // first style and icons.
  if (::GetClassInfoExW(instance, GetWindowClassName(), &existing)) return true;
  WNDCLASSEXW wc{sizeof(wc)};
  wc.style = GetClassStyle();
  wc.lpfnWndProc = &WindowBase::WindowProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
  // The icons come from the resource module, while the class belongs to the executable's module.
  wc.hIcon = ProgramIcon(GetResourceInstance(), ::GetSystemMetrics(SM_CXICON));
  wc.hIconSm = ProgramIcon(GetResourceInstance(), ::GetSystemMetrics(SM_CXSMICON));
  wc.lpszClassName = GetWindowClassName();
  if (::RegisterClassExW(&wc)) return true;
  createFailure_ = L"RegisterClassEx failed, error code: " + std::to_wstring(::GetLastError());
  LOG_ERROR("Window") << createFailure_;
  return false;
}

HWND WindowBase::Create(HWND parent, const wchar_t* windowName, DWORD style, DWORD exStyle, int x, int y,
                        int width, int height) {
  // A second call returns the existing window unchanged.
  if (hwnd_) return hwnd_;
  createFailure_.clear();
  if (!RegisterWindowClass()) return nullptr;
  EnsureGdiplus();
  // `this` is passed as the creation parameter; WindowProc takes it from CREATESTRUCTW at
  // WM_NCCREATE.
  HWND hwnd = ::CreateWindowExW(exStyle, GetWindowClassName(), windowName, style, x, y, width, height, parent,
                                nullptr, ::GetModuleHandleW(nullptr), this);
  if (!hwnd) {
    const DWORD error = ::GetLastError();
    createFailure_ = L"CreateWindowEx failed, error code: " + std::to_wstring(error);
    // No error code: a creation message refused the window, or the platform had no desktop to put
    // it on (Wine starts its desktop process with the first window of a session).
    if (error == 0) createFailure_ += ::GetDesktopWindow() ? L" (desktop present)" : L" (no desktop window)";
    LOG_ERROR("Window") << createFailure_;
  }
  return hwnd;
}

LRESULT CALLBACK WindowBase::WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  WindowBase* self = nullptr;
  // Messages sent before WM_NCCREATE find no user data and go to DefWindowProcW below.
  if (message == WM_NCCREATE) {
    self = static_cast<WindowBase*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
    self->hwnd_ = hwnd;
    self->closeTarget_ = hwnd;
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<WindowBase*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  }
  if (!self) return ::DefWindowProcW(hwnd, message, wParam, lParam);
  // DefWindowProcW runs first, then the object is cut loose; nothing of the object is used after
  // OnFinalMessage.
  if (message == WM_NCDESTROY) {
    LRESULT result = ::DefWindowProcW(hwnd, message, wParam, lParam);
    ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
    self->hwnd_ = nullptr;
    self->closeTarget_ = nullptr;
    self->timers_.clear();
    self->backBuffer_.reset();
    self->DisconnectAccessible();
    if (self->root_) {
      self->root_->ForEach([](Control& c) {
        if (auto* edit = dynamic_cast<Edit*>(&c)) edit->DetachPlatformWindow();
      });
    }
    self->OnFinalMessage();
    return result;
  }
  return self->HandleMessage(message, wParam, lParam);
}

LRESULT WindowBase::HandleCustomMessage(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowBase::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  bool handled = false;
  // Derived windows see every message first and stop the default handling by setting `handled`.
  LRESULT result = HandleCustomMessage(message, wParam, lParam, handled);
  if (handled) return result;

  switch (message) {
    case WM_CREATE:
      OnCreate();
      return 0;
    case WM_NCCALCSIZE:
      // The client area is the whole window: no platform frame or title bar is drawn, although
      // the style keeps WS_CAPTION for the taskbar.
      if (wParam) return 0;
      break;
    case WM_NCACTIVATE:
      // While not minimized, the default is skipped so no frame is drawn on activation changes.
      if (!::IsIconic(hwnd_)) return TRUE;
      break;
    case WM_NCPAINT:
      return 0;
    case WM_NCHITTEST: {
      POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
      ::ScreenToClient(hwnd_, &pt);
      // The top GetCaptionHeight() pixels drag the window, except over an enabled interactive
      // control, so caption buttons still take clicks.
      if (pt.y >= 0 && pt.y < GetCaptionHeight() && !InteractiveAt(pt)) return HTCAPTION;
      return HTCLIENT;
    }
    case WM_ERASEBKGND:
      // Nonzero reports the background as erased; OnPaint copies the whole invalid area from the
      // back buffer.
      return 1;
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_PRINTCLIENT: {
      RECT client;
      ::GetClientRect(hwnd_, &client);
      // A new canvas for each print request, clipped to the whole client area, leaves the paint
      // back buffer untouched.
      Canvas canvas(client.right, client.bottom);
      if (canvas.Ok()) {
        {
          // The Surface and its GDI+ Graphics end in this inner scope, before the pixels are
          // copied.
          Surface s(canvas, client);
          Render(s);
        }
        ::BitBlt(reinterpret_cast<HDC>(wParam), 0, 0, client.right, client.bottom, canvas.Dc(), 0, 0, SRCCOPY);
      }
      return 0;
    }
    case WM_SIZE:
      // A minimized window reports a zero size, which would collapse the layout, so that case is
      // skipped.
      if (wParam != SIZE_MINIMIZED) Arrange(LOWORD(lParam), HIWORD(lParam));
      break;
    case WM_MOUSEMOVE:
      // Mouse messages reach the tooltip before the toolkit handles them; the first move creates
      // the tooltip.
      RelayToToolTip(message, wParam, lParam);
      OnMouseMove(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      RelayToToolTip(message, wParam, lParam);
      OnLeftDown(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_LBUTTONUP:
      RelayToToolTip(message, wParam, lParam);
      OnLeftUp(POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      return 0;
    case WM_MOUSELEAVE:
      OnMouseLeave();
      return 0;
    case WM_CAPTURECHANGED:
      // Losing capture to another window ends the press without a click. OnLeftUp clears pushed_
      // before releasing capture, so its own release cancels nothing.
      if (pushed_ && reinterpret_cast<HWND>(lParam) != hwnd_) {
        pushed_->SetPushed(false);
        pushed_ = nullptr;
      }
      break;
    case WM_TIMER: {
      // An id that is not in the map goes to DefWindowProcW.
      auto it = timers_.find(wParam);
      if (it == timers_.end()) break;
      // Fires as a "timer" notification that carries the control and key the timer was set with.
      Notification n{L"timer", it->second.control, it->second.key, 0};
      Notify(n);
      return 0;
    }
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
      // Only edit boxes of this window's layout get the toolkit colours and brush; other controls
      // take the default.
      if (Edit* edit = EditOf(reinterpret_cast<HWND>(lParam))) {
        HDC dc = reinterpret_cast<HDC>(wParam);
        ::SetTextColor(dc, ToColorRef(edit->EditTextColor()));
        ::SetBkColor(dc, ToColorRef(edit->EditBkColor()));
        return reinterpret_cast<LRESULT>(edit->BackgroundBrush());
      }
      break;
    case WM_ACTIVATE:
      // Like a dialog, the window gives the focus back to the edit box that had it.
      if (LOWORD(wParam) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        // Remembers the focused window only when it is a child of this window.
        focusedChild_ = focus && ::IsChild(hwnd_, focus) ? focus : nullptr;
      }
      break;
    case WM_SETFOCUS:
      // Checked again on activation, since the remembered box may have been hidden or destroyed
      // meanwhile.
      if (focusedChild_ && ::IsChild(hwnd_, focusedChild_) && ::IsWindowVisible(focusedChild_)) {
        ::SetFocus(focusedChild_);
        return 0;
      }
      break;
    case WM_CLOSE:
      EndWindow(0);
      return 0;
    case kCloseMessage:
      EndWindow(static_cast<UINT>(wParam));
      return 0;
    case WM_GETOBJECT:
      // Only requests for the client object get the toolkit's accessible object; other requests
      // take the default.
      if (static_cast<DWORD>(lParam) == static_cast<DWORD>(OBJID_CLIENT)) return AnswerGetObject(wParam);
      break;
    case kAccessibleCallMessage:
      return RunAccessibleCall(lParam);
    case kAccessiblePressMessage:
      PressChild(hwnd_, root_.get(), wParam);
      return 0;
    // Goes through Notify, whose base version calls OnPrepare.
    case kInitMessage: {
      Notification n{L"windowinit", nullptr, 0, 0};
      Notify(n);
      return 0;
    }
    case WM_DESTROY:
      // Clearing the map after the kill keeps later KillTimer calls from using ids of a dead
      // window.
      for (auto& [id, entry] : timers_) ::KillTimer(hwnd_, id);
      timers_.clear();
      toolTip_ = nullptr;  // owned by this window, destroyed with it
      break;
    default:
      break;
  }
  return ::DefWindowProcW(hwnd_, message, wParam, lParam);
}

void WindowBase::OnCreate() {
  // The focus ring shows at once when the system says so, or when the owner already shows it (a
  // box opened from the keyboard).
  BOOL alwaysCues = FALSE;
  ::SystemParametersInfoW(SPI_GETKEYBOARDCUES, 0, &alwaysCues, 0);
  const HWND owner = ::GetWindow(hwnd_, GW_OWNER);
  const auto& live = LiveWindows();
  // Focus cues are inherited from an owner that is a toolkit window, which is found through the
  // live list.
  const bool ownerCues = owner && std::any_of(live.begin(), live.end(), [owner](const WindowBase* window) {
                           return window->hwnd_ == owner && window->FocusCuesShown();
                         });
  if (alwaysCues || ownerCues) ShowFocusCues();
  const std::wstring name = GetSkinFile();
  std::wstring error;
  // The base OnLayoutFailed logs the failure, shows an error box and exits the process.
  if (!LoadLayout(name, &error)) {
    OnLayoutFailed(name, error);
    return;
  }
  // Applied with SWP_FRAMECHANGED, which resends WM_NCCALCSIZE so the client area covers the whole
  // window at the layout's size.
  const SIZE size = GetClientSize();
  ::SetWindowPos(hwnd_, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
  RECT client;
  ::GetClientRect(hwnd_, &client);
  // Uses the layout size for any dimension the client rectangle reports as zero.
  Arrange(client.right > 0 ? client.right : size.cx, client.bottom > 0 ? client.bottom : size.cy);

  OnLayoutBuilt();
  // After the creator has placed and shown the window.
  ::PostMessageW(hwnd_, kInitMessage, 0, 0);
}

void WindowBase::OnLayoutFailed(const std::wstring& name, const std::wstring& message) {
  LOG_ERROR("Window") << L"failed to load the resource file " << name << L": " << message;
  ShowFatalError(L"Failed to load the resource file: " + name);
  std::exit(LayoutFailedExitCode());
}

void WindowBase::OnControlsChanged() {
  // Drops pointers into the replaced control tree, and the timers keyed by its controls, so
  // nothing refers to the old controls.
  hot_ = pushed_ = toolTipControl_ = nullptr;
  // Emptied so the next RaiseShowHideEvents is a first pass that only records states.
  readableShown_.clear();
  if (hwnd_) {
    for (auto& [id, entry] : timers_) ::KillTimer(hwnd_, id);
  }
  timers_.clear();
}

void WindowBase::OnArranged() {
  RaiseShowHideEvents();
  // A view change moves, hides and shows controls under a pointer that stays put. What was armed
  // for the control under it before goes unless that control is still there: otherwise the tip of
  // a button that its own click has just hidden pops up over whatever took its place, and stays
  // while the pointer rests. Nothing new is armed until the pointer moves.
  if (!hwnd_ || !root_) return;
  POINT pt{};
  // The pointer counts only when this window is the topmost window under it; ScreenToClient
  // converts pt in place for the hit test.
  const bool inside = ::GetCursorPos(&pt) && ::WindowFromPoint(pt) == hwnd_ && ::ScreenToClient(hwnd_, &pt);
  Control* hit = inside ? root_->HitTest(pt) : nullptr;
  // Hot is dropped when the pointer is no longer over that control; during a press, OnMouseMove
  // and OnLeftUp settle it instead.
  if (!pushed_ && hot_ && (!hit || InteractiveAt(pt) != hot_)) SetHotControl(nullptr);
  if (toolTipControl_) {
    bool stillUnder = false;
    // The tip stays only when its control is the hit control or one of its ancestors and its
    // rectangle has not moved.
    for (Control* c = hit; c && !stillUnder; c = c->GetParent()) stillUnder = c == toolTipControl_;
    const RECT rect = toolTipControl_->GetRect();
    // With a current tip control, UpdateToolTip(nullptr) always proceeds: it pops the tip and
    // deactivates the tool.
    if (!stillUnder || !::EqualRect(&rect, &toolTipRect_)) UpdateToolTip(nullptr);
  }
}

// ---- Screen readers ------------------------------------------------------------------------------

LRESULT WindowBase::AnswerGetObject(WPARAM flags) {
  // The accessibility library is loaded here, when a reader first asks, never for the first paint.
  if (!accessible_) accessible_ = minilib::ComPtr<AccessibleWindow>(AccessibleWindow::Create(*this, hwnd_));
  // LresultFromObject takes its own reference; the window keeps accessible_ until
  // DisconnectAccessible.
  return ::LresultFromObject(IID_IAccessible, flags, static_cast<IAccessible*>(accessible_.Get()));
}

void WindowBase::DisconnectAccessible() {
  if (accessible_) accessible_->Disconnect();
  accessible_.Reset();
}

void WindowBase::ControlChanged(Control& control, ControlChange what) {
  if (!hwnd_) return;
  // ChildIdOf returns 0 for a control with no child id, and such controls are not reported.
  const LONG child = ChildIdOf(root_.get(), &control);
  if (!child) return;
  const DWORD event = what == ControlChange::Name    ? EVENT_OBJECT_NAMECHANGE
                      : what == ControlChange::Value ? EVENT_OBJECT_VALUECHANGE
                                                     : EVENT_OBJECT_STATECHANGE;
  ::NotifyWinEvent(event, hwnd_, OBJID_CLIENT, child);
}

void WindowBase::RaiseShowHideEvents() {
  // A view change shows some controls and hides others: readers hear of each, by its child id.
  const std::vector<Control*> readable = ReadableControls(root_.get());
  // When the number of readable controls changes, the tree is treated as new: states are recorded
  // and no events are raised. For example, 3 stored and 5 now gives no events this pass.
  const bool first = readableShown_.size() != readable.size();
  readableShown_.resize(readable.size());
  for (size_t i = 0; i < readable.size(); ++i) {
    const bool shown = readable[i]->IsShown();
    if (!first && hwnd_ && shown != readableShown_[i])
      ::NotifyWinEvent(shown ? EVENT_OBJECT_SHOW : EVENT_OBJECT_HIDE, hwnd_, OBJID_CLIENT, static_cast<LONG>(i) + 1);
    readableShown_[i] = shown;
  }
}

void WindowBase::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = ::BeginPaint(hwnd_, &ps);
  RECT client;
  ::GetClientRect(hwnd_, &client);
  if (client.right > 0 && client.bottom > 0) {
    // Kept between paints and made again only when the client size changes.
    if (!backBuffer_ || backBuffer_->Width() != client.right || backBuffer_->Height() != client.bottom)
      backBuffer_ = std::make_unique<Canvas>(client.right, client.bottom);
    if (backBuffer_->Ok()) {
      {
        // Rendering is clipped to the invalid rectangle, and only that part is copied; the rest of
        // the buffer keeps the earlier picture.
        Surface s(*backBuffer_, ps.rcPaint);
        Render(s);
      }
      ::BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
               ps.rcPaint.bottom - ps.rcPaint.top, backBuffer_->Dc(), ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    }
  }
  ::EndPaint(hwnd_, &ps);
}

void WindowBase::Invalidate(const RECT& rect) {
  // FALSE asks for no erase, which matches the WM_ERASEBKGND handling.
  if (hwnd_) ::InvalidateRect(hwnd_, &rect, FALSE);
}

Control* WindowBase::InteractiveAt(POINT pt) const {
  if (!root_) return nullptr;
  // Walks up from the deepest hit control to the first enabled interactive ancestor, so a plain
  // child inside a button resolves to the button.
  for (Control* c = root_->HitTest(pt); c; c = c->GetParent())
    if (c->IsInteractive() && c->IsEnabled()) return c;
  return nullptr;
}

Edit* WindowBase::EditOf(HWND hwnd) const {
  Edit* found = nullptr;
  if (root_ && hwnd) {
    // Visits every control; if several edit boxes share the handle, the last one wins.
    root_->ForEach([&](Control& c) {
      auto* edit = dynamic_cast<Edit*>(&c);
      if (edit && edit->PlatformWindow() == hwnd) found = edit;
    });
  }
  return found;
}

void WindowBase::SetHotControl(Control* control) {
  if (control == hot_) return;
  if (hot_) hot_->SetHot(false);
  hot_ = control;
  if (hot_) hot_->SetHot(true);
}

void WindowBase::OnMouseMove(POINT pt) {
  // The leave tracking is one-shot: WM_MOUSELEAVE ends it, OnMouseLeave clears the flag, and the
  // next move arms it again.
  if (!trackingMouse_) {
    TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd_, 0};
    trackingMouse_ = ::TrackMouseEvent(&track) != FALSE;
  }
  Control* under = InteractiveAt(pt);
  if (pushed_) {
    // While the button is held, only the pressed control can be hot.
    pushed_->SetHot(under == pushed_);
    // Set directly rather than through SetHotControl, because SetHot was already called on the
    // pushed control just above.
    hot_ = under == pushed_ ? pushed_ : nullptr;
  } else {
    SetHotControl(under);
  }
  // The tooltip uses the raw hit rather than the interactive control, so any control up the chain
  // can supply a tip.
  UpdateToolTip(root_ ? root_->HitTest(pt) : nullptr);
}

void WindowBase::OnLeftDown(POINT pt) {
  Control* under = InteractiveAt(pt);
  // Edit boxes take their clicks through their own platform window, so nothing is pushed or
  // captured.
  if (!under || dynamic_cast<Edit*>(under)) return;
  SetFocusTo(under);
  pushed_ = under;
  SetHotControl(under);
  under->SetPushed(true);
  ::SetCapture(hwnd_);
}

void WindowBase::OnLeftUp(POINT pt) {
  Control* pressed = pushed_;
  if (!pressed) return;
  // Cleared before ReleaseCapture, so the WM_CAPTURECHANGED it sends finds no press to cancel.
  pushed_ = nullptr;
  ::ReleaseCapture();
  pressed->SetPushed(false);
  Control* under = InteractiveAt(pt);
  SetHotControl(under);
  // The click goes out last: its handler may open a modal box or replace the view.
  if (under == pressed) pressed->Activate();
}

void WindowBase::OnMouseLeave() {
  trackingMouse_ = false;
  // During a press, hot state is left for OnLeftUp to settle.
  if (!pushed_) SetHotControl(nullptr);
  UpdateToolTip(nullptr);
}

void WindowBase::UpdateToolTip(Control* hit) {
  if (!toolTip_) return;
  Control* tipped = hit;
  std::wstring text;
  // Takes the text of the nearest control up the parent chain that has one; with none, tipped ends
  // null and the text is empty.
  for (; tipped; tipped = tipped->GetParent()) {
    text = tipped->GetToolTip();
    if (!text.empty()) break;
  }
  const RECT rect = tipped ? tipped->GetRect() : RECT{0, 0, 0, 0};
  // When control, text and rectangle are unchanged nothing is sent, so a resting tip is not popped
  // on every move.
  if (tipped == toolTipControl_ && text == toolTipText_ && ::EqualRect(&rect, &toolTipRect_)) return;
  toolTipControl_ = tipped;
  toolTipText_ = text;
  toolTipRect_ = rect;
  TTTOOLINFOW info{};
  info.cbSize = TTTOOLINFOW_V2_SIZE;
  info.hwnd = hwnd_;
  // A single tool with id 1, whose rectangle and text follow the control under the pointer.
  info.uId = 1;
  info.rect = rect;
  // Points into the member toolTipText_, which keeps the text alive between updates.
  info.lpszText = const_cast<wchar_t*>(toolTipText_.c_str());
  ::SendMessageW(toolTip_, TTM_POP, 0, 0);
  ::SendMessageW(toolTip_, TTM_SETTOOLINFOW, 0, reinterpret_cast<LPARAM>(&info));
  ::SendMessageW(toolTip_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&info));
  ::SendMessageW(toolTip_, TTM_ACTIVATE, toolTipText_.empty() ? FALSE : TRUE, 0);
}

void WindowBase::EnsureToolTip() {
  // Made when the pointer first comes over the window: the common controls library and the tip
  // window are not needed for the first paint, which they would otherwise delay.
  if (toolTip_ || !hwnd_ || !EnsureCommonControls()) return;
  toolTip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP,
                               CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, hwnd_, nullptr,
                               ::GetModuleHandleW(nullptr), nullptr);
  if (!toolTip_) return;
  TTTOOLINFOW info{};
  info.cbSize = TTTOOLINFOW_V2_SIZE;
  info.hwnd = hwnd_;
  info.uId = 1;
  info.lpszText = const_cast<wchar_t*>(L"");
  ::SendMessageW(toolTip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&info));
  ::SendMessageW(toolTip_, TTM_SETMAXTIPWIDTH, 0, Scale(320));
  // Off until the pointer is over a control with a tip: an active tool without text still pops
  // up, as an empty box.
  ::SendMessageW(toolTip_, TTM_ACTIVATE, FALSE, 0);
}

void WindowBase::RelayToToolTip(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_MOUSEMOVE) EnsureToolTip();
  if (!toolTip_) return;
  // A full MSG is built with the current message's time and screen position for TTM_RELAYEVENT.
  MSG msg{hwnd_, message, wParam, lParam, static_cast<DWORD>(::GetMessageTime()), {}};
  DWORD pos = ::GetMessagePos();
  msg.pt = POINT{GET_X_LPARAM(pos), GET_Y_LPARAM(pos)};
  ::SendMessageW(toolTip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&msg));
}

void WindowBase::SetFocusTo(Control* control) {
  // Host records the toolkit focus; the platform focus goes to the edit box's own window or to
  // this window.
  Host::SetFocusTo(control);
  focusedChild_ = nullptr;
  if (!hwnd_) return;
  auto* edit = dynamic_cast<Edit*>(control);
  HWND target = edit && edit->PlatformWindow() ? edit->PlatformWindow() : hwnd_;
  // Only within the active window: a view change behind an open box must not take the
  // activation from it. The edit box gets the focus back when the window is activated.
  if (::GetActiveWindow() == hwnd_)
    ::SetFocus(target);
  else if (target != hwnd_)
    focusedChild_ = target;
}

bool WindowBase::HandleKeyboard(const MSG& msg) {
  if (msg.message != WM_KEYDOWN || !::IsWindowEnabled(hwnd_)) return false;
  // Keys pressed with Control or Alt are left to FilterMessage, the select-all check and the edit
  // boxes.
  if (::GetKeyState(VK_CONTROL) < 0 || ::GetKeyState(VK_MENU) < 0) return false;
  // A click into an edit box gives it the platform focus without telling the host.
  if (Edit* edit = EditOf(::GetFocus())) Host::SetFocusTo(edit);
  const UINT key = static_cast<UINT>(msg.wParam);
  // Bit 30 of lParam is the previous key state, which is set for auto-repeats.
  const bool repeated = (msg.lParam & (1 << 30)) != 0;
  // A held Space or Enter presses once (its repeats are swallowed); a held Tab keeps moving.
  if (repeated && key != VK_TAB) return (key == VK_SPACE || key == VK_RETURN) && dynamic_cast<Button*>(GetFocused());
  return HandleFocusKey(key, ::GetKeyState(VK_SHIFT) < 0);
}

bool WindowBase::SetTimer(Control* control, UINT key, UINT elapseMs) {
  if (!hwnd_ || !control) return false;
  UINT_PTR id = 0;
  // Reuses the id of an existing timer for the same control and key, so setting it again restarts
  // that timer instead of adding another.
  for (auto& [timerId, entry] : timers_)
    if (entry.control == control && entry.key == key) id = timerId;
  // Fresh ids come from a counter that only increases.
  if (!id) id = nextTimerId_++;
  if (!::SetTimer(hwnd_, id, elapseMs, nullptr)) return false;
  // Recorded only after the platform timer exists.
  timers_[id] = TimerEntry{control, key};
  return true;
}

void WindowBase::KillTimer(Control* control, UINT key) {
  // Erasing through the returned iterator keeps the loop valid while entries are removed.
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->second.control == control && it->second.key == key) {
      if (hwnd_) ::KillTimer(hwnd_, it->first);
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

// Same walk as KillTimer, but every key of the control goes.
void WindowBase::KillTimers(Control* control) {
  for (auto it = timers_.begin(); it != timers_.end();) {
    if (it->second.control == control) {
      if (hwnd_) ::KillTimer(hwnd_, it->first);
      it = timers_.erase(it);
    } else {
      ++it;
    }
  }
}

void WindowBase::Notify(Notification& notification) {
  // Other notifications, timers included, are ignored here unless a derived window overrides
  // Notify.
  if (notification.type == L"windowinit") OnPrepare();
}

void WindowBase::SendNotify(const wchar_t* type, Control* sender, WPARAM wParam, LPARAM lParam) {
  Notification n{type, sender, wParam, lParam};
  Notify(n);
}

bool WindowBase::FilterMessage(MSG&) { return false; }

bool WindowBase::PreTranslateMessage(MSG& msg) {
  // Only keyboard messages with a target window are routed, to the toolkit window that is the
  // target's root ancestor, so keys typed in an edit box reach its window.
  if (msg.message < WM_KEYFIRST || msg.message > WM_KEYLAST || !msg.hwnd) return false;
  HWND root = ::GetAncestor(msg.hwnd, GA_ROOT);
  for (WindowBase* window : LiveWindows()) {
    if (window->hwnd_ != root) continue;
    // HandleKeyboard runs before the derived FilterMessage; a key either one consumes skips
    // TranslateMessage and dispatch.
    if (window->HandleKeyboard(msg) || window->FilterMessage(msg)) return true;
    // Select-all, which the platform's single-line edit box does not do by itself.
    if (msg.message == WM_KEYDOWN && msg.wParam == 'A' && ::GetKeyState(VK_CONTROL) < 0 &&
        ::GetKeyState(VK_MENU) >= 0 && window->EditOf(msg.hwnd)) {
      ::SendMessageW(msg.hwnd, EM_SETSEL, 0, -1);
      return true;
    }
    // The first window whose handle matches decides; other windows are not tried.
    return false;
  }
  return false;
}

void WindowBase::CenterWindow() {
  if (!hwnd_) return;
  RECT rc;
  ::GetWindowRect(hwnd_, &rc);
  const int w = rc.right - rc.left, h = rc.bottom - rc.top;
  HWND owner = ::GetWindow(hwnd_, GW_OWNER);
  const bool overOwner = owner && ::IsWindowVisible(owner) && !::IsIconic(owner);
  HMONITOR monitor = ::MonitorFromWindow(overOwner ? owner : hwnd_, MONITOR_DEFAULTTONEAREST);
  MONITORINFO mi{sizeof(mi)};
  ::GetMonitorInfoW(monitor, &mi);
  const RECT work = mi.rcWork;
  RECT area = work;
  if (overOwner) ::GetWindowRect(owner, &area);
  // Centred on a visible, non-minimized owner, otherwise on the work area, then clamped. A
  // 1000-wide window in a 0..800 work area gives x = -100; the min with -200 gives -200, and the
  // max with 0 gives 0, so the left edge stays visible.
  int x = area.left + ((area.right - area.left) - w) / 2;
  int y = area.top + ((area.bottom - area.top) - h) / 2;
  x = std::max<int>(work.left, std::min<int>(x, work.right - w));
  y = std::max<int>(work.top, std::min<int>(y, work.bottom - h));
  ::SetWindowPos(hwnd_, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void WindowBase::ShowWindow(bool show, bool activate) {
  if (!hwnd_) return;
  ::ShowWindow(hwnd_, show ? (activate ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT WindowBase::ShowModal(bool show) {
  if (!hwnd_) return closeCode_;
  HWND owner = ::GetWindow(hwnd_, GW_OWNER);
  // An owner that was already disabled is left alone and not enabled again afterwards.
  if (owner && ::IsWindowEnabled(owner)) {
    ::EnableWindow(owner, FALSE);
    disabledOwner_ = owner;
  }
  if (show) ::ShowWindow(hwnd_, SW_SHOWNORMAL);
  MSG msg{};
  bool quit = false;
  // Ends once WM_NCDESTROY clears hwnd_, which happens after EndWindow destroys the window.
  while (hwnd_) {
    const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      quit = true;
      break;
    }
    // -1 is GetMessageW's error result, which also ends the loop.
    if (got == -1) break;
    if (!PreTranslateMessage(msg)) {
      ::TranslateMessage(&msg);
      ::DispatchMessageW(&msg);
    }
  }
  if (disabledOwner_) {
    ::EnableWindow(disabledOwner_, TRUE);
    disabledOwner_ = nullptr;
  }
  // A WM_QUIT taken here is posted again with its exit code, so the outer loop ends too.
  if (quit) ::PostQuitMessage(static_cast<int>(msg.wParam));
  return closeCode_;
}

void WindowBase::Close(UINT code) {
  // closeTarget_ is null once the window is gone, so a late Close posts nothing.
  if (HWND hwnd = closeTarget_.load()) ::PostMessageW(hwnd, kCloseMessage, code, 0);
}

void WindowBase::EndWindow(UINT code) {
  // Stored before DestroyWindow, so ShowModal returns this code when its loop sees hwnd_ cleared.
  closeCode_ = code;
  // The owner comes back before this window goes, so that it, not another program, is activated.
  if (disabledOwner_) {
    ::EnableWindow(disabledOwner_, TRUE);
    disabledOwner_ = nullptr;
  }
  ::DestroyWindow(hwnd_);
}

}  // namespace ui

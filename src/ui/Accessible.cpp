/*
 * Serves a window's controls to screen readers through IAccessible and IEnumVARIANT. Each readable
 * control gets a child id equal to its 1-based position in a ForEach walk from the host's root;
 * Resolve turns an id into a control and ChildIdOf does the reverse. Every call that reads
 * controls is carried to the window's thread: CallOnWindowThread lists a PendingCall and sends its
 * address in kAccessibleCallMessage, and RunAccessibleCall runs it only while it is still listed.
 * Presses come back later through kAccessiblePressMessage and PressChild, which checks again that
 * the control can be pressed.
 */
#include "ui/Accessible.h"

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <typeinfo>

#include "log/RunCaught.h"
#include "ui/Controls.h"
#include "ui/Host.h"

namespace ui {

namespace {

// A call carried from a reader's thread to the window's. Only calls made here are run: the
// message could come from anyone, the pointer it carries must be one of ours.
// A call the window has begun writes into its caller's frame (the result, the caller's out
// parameters), so the caller waits for it to end even when its own wait for the window ran out.
struct PendingCall {
  std::function<HRESULT()> body;
  // Stays RPC_E_DISCONNECTED when the body never ran, and that is what the reader then gets.
  HRESULT result = RPC_E_DISCONNECTED;
  // True while the window's thread runs body. The caller does not leave its frame while this is
  // set.
  bool running = false;
  // Set once body has run, so a second message carrying the same address does not run it again.
  bool ran = false;
};

// Guards the Pending list and every PendingCall's running, ran and result.
std::mutex& PendingLock() {
  static std::mutex lock;
  return lock;
}

// Signalled (under PendingLock) when a call ends; process-wide, so the window's thread touches
// nothing of the caller's once the caller may have gone.
std::condition_variable& CallEnded() {
  static std::condition_variable ended;
  return ended;
}

// Calls still waiting to run. A caller removes its own entry before it returns, so a listed
// address points into a caller's frame that is still live.
std::vector<PendingCall*>& Pending() {
  static std::vector<PendingCall*> calls;
  return calls;
}

// Decides which controls get child ids; changing it renumbers every id.
bool IsReadable(const Control& c) {
  return dynamic_cast<const Label*>(&c) != nullptr;  // buttons, options, progress bars, edit boxes too
}

// The text of the label beside `control` in its container (`step` -1 before it, +1 after it):
// what names an option or an edit box that has no text of its own.
std::wstring NeighbourLabelText(const Control& control, int step) {
  auto* parent = dynamic_cast<const Container*>(control.GetParent());
  if (!parent) return {};
  const auto& children = parent->Children();
  const auto at = std::find_if(children.begin(), children.end(), [&](const auto& c) { return c.get() == &control; });
  const auto index = static_cast<ptrdiff_t>(at - children.begin()) + step;
  // The index is computed before the end check. A control that is not found gives the end position
  // and is caught here, and so is the first child with step -1, which gives -1.
  if (at == children.end() || index < 0 || index >= static_cast<ptrdiff_t>(children.size())) return {};
  const Control& neighbour = *children[static_cast<size_t>(index)];
  // The type must match exactly, so a neighbour of a type derived from Label does not name the
  // control.
  if (typeid(neighbour) != typeid(Label)) return {};
  return neighbour.GetDisplayText();
}

std::wstring NameOf(const Control& c) {
  // An edit's own text is not used as its name, since get_accValue reports it. The name falls back
  // to the tooltip, then to the label after an option or before an edit.
  std::wstring name = dynamic_cast<const Edit*>(&c) ? std::wstring() : c.GetDisplayText();
  if (name.empty()) name = c.GetToolTip();
  if (name.empty() && dynamic_cast<const Option*>(&c)) name = NeighbourLabelText(c, +1);
  if (name.empty() && dynamic_cast<const Edit*>(&c)) name = NeighbourLabelText(c, -1);
  return name;
}

LONG RoleOf(const Control& c) {
  // Option is tested before Button, so a control that is both is reported as a check button.
  if (dynamic_cast<const Option*>(&c)) return ROLE_SYSTEM_CHECKBUTTON;
  if (dynamic_cast<const Button*>(&c)) return ROLE_SYSTEM_PUSHBUTTON;
  if (dynamic_cast<const Progress*>(&c)) return ROLE_SYSTEM_PROGRESSBAR;
  if (dynamic_cast<const Edit*>(&c)) return ROLE_SYSTEM_TEXT;
  return ROLE_SYSTEM_STATICTEXT;
}

std::wstring PercentOf(const Progress& p) {
  // Computed in long long so that max minus min cannot overflow int. The value is first clamped
  // into the range. For example, min 0, max 200 and value 50 gives 50 * 100 / 200 = 25%. An empty
  // or reversed range gives 0%.
  const long long range = static_cast<long long>(p.GetMax()) - p.GetMin();
  const int value = std::clamp(p.GetValue(), std::min(p.GetMin(), p.GetMax()), std::max(p.GetMin(), p.GetMax()));
  const long long percent = range > 0 ? (static_cast<long long>(value) - p.GetMin()) * 100 / range : 0;
  return std::to_wstring(percent) + L"%";
}

HRESULT ReturnText(const std::wstring& text, BSTR* out) {
  if (!out) return E_INVALIDARG;
  *out = nullptr;
  // Empty text gives S_FALSE with a null BSTR, not an empty string.
  if (text.empty()) return S_FALSE;
  *out = ::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

void SetI4(VARIANT* out, LONG value) {
  out->vt = VT_I4;
  out->lVal = value;
}

// Asks the platform for its own accessible object for hwnd (the frame with OBJID_WINDOW, an edit's
// client area with OBJID_CLIENT) as IDispatch.
HRESULT PlatformObject(HWND hwnd, LONG objectId, IDispatch** out) {
  return ::AccessibleObjectFromWindow(hwnd, static_cast<DWORD>(objectId), IID_IDispatch, reinterpret_cast<void**>(out));
}

// A call that throws ends as an error for the reader: nothing unwinds through the window's
// procedure or back into the reader's platform code.
HRESULT RunBody(const std::function<HRESULT()>& body) noexcept {
  HRESULT result = E_UNEXPECTED;
  switch (RunCaught("Window", L"a screen reader's call failed", [&] { result = body(); })) {
    case Raised::Nothing:
      return result;
    case Raised::OutOfMemory:
      return E_OUTOFMEMORY;
    // Any other exception ends as E_UNEXPECTED, and so does a body that never assigns result.
    case Raised::Other:
      break;
  }
  return E_UNEXPECTED;
}

// A press lands only on a window that takes input: a disabled window has a modal box open over it
// or is busy with something a second press must not start.
bool Pressable(HWND hwnd, const Control* control) {
  // Only a Button that takes focus can be pressed, and only while its window is enabled.
  return ::IsWindowEnabled(hwnd) && dynamic_cast<const Button*>(control) && control->TakesFocus();
}

}  // namespace

std::vector<Control*> ReadableControls(Control* root) {
  // The order follows the ForEach walk, and a control's position plus one is its child id, so ids
  // shift when readable controls are added or removed.
  std::vector<Control*> controls;
  if (root) {
    root->ForEach([&](Control& c) {
      if (IsReadable(c)) controls.push_back(&c);
    });
  }
  return controls;
}

LONG ChildIdOf(Control* root, const Control* control) {
  const std::vector<Control*> controls = ReadableControls(root);
  const auto at = std::find(controls.begin(), controls.end(), control);
  // 0 is CHILDID_SELF and is given for a control that is not listed. The third readable control
  // gets id 3.
  return at == controls.end() ? 0 : static_cast<LONG>(at - controls.begin()) + 1;
}

LRESULT RunAccessibleCall(LPARAM call) {
  auto* pending = reinterpret_cast<PendingCall*>(call);
  {
    std::lock_guard<std::mutex> lock(PendingLock());
    const auto& calls = Pending();
    // A message left by a reader that gave up carries an address a later call may have again: a
    // call runs once, whichever message reaches it first.
    if (std::find(calls.begin(), calls.end(), pending) == calls.end() || pending->running || pending->ran) return 0;
    // Set under the lock before running, so a caller that has just removed the call waits for the
    // body instead of returning while the body still writes into its frame.
    pending->running = true;
  }
  // Runs outside the lock, so other callers can list and remove their calls in the meantime.
  const HRESULT result = RunBody(pending->body);
  std::lock_guard<std::mutex> lock(PendingLock());
  pending->result = result;
  pending->ran = true;
  pending->running = false;
  // Every waiter shares this one condition variable, so all of them are woken and each checks its
  // own call.
  CallEnded().notify_all();
  return 1;
}

HRESULT CallOnWindowThread(HWND hwnd, const std::function<HRESULT()>& body, DWORD boundMs) {
  // A call made on the window's own thread runs directly, without the list or a message.
  if (::GetWindowThreadProcessId(hwnd, nullptr) == ::GetCurrentThreadId()) return RunBody(body);
  // The call lives in this frame, and its address travels in the message.
  PendingCall call{body};
  {
    std::lock_guard<std::mutex> lock(PendingLock());
    Pending().push_back(&call);
  }
  // The send gives up after boundMs, or early for a hung window, while the message may still be
  // waiting. Removing the call from the list below keeps that message from running it later.
  DWORD_PTR ran = 0;
  ::SendMessageTimeoutW(hwnd, kAccessibleCallMessage, 0, reinterpret_cast<LPARAM>(&call),
                        SMTO_BLOCK | SMTO_ABORTIFHUNG, boundMs, &ran);
  std::unique_lock<std::mutex> lock(PendingLock());
  auto& calls = Pending();
  calls.erase(std::remove(calls.begin(), calls.end(), &call), calls.end());
  // Gone from the list, the call can no longer start; one that started is waited for.
  CallEnded().wait(lock, [&call] { return !call.running; });
  // The result is read under the lock after running has cleared.
  return call.result;  // RPC_E_DISCONNECTED unless it ran
}

AccessibleWindow* AccessibleWindow::Create(Host& host, HWND hwnd) { return new AccessibleWindow(host, hwnd); }

AccessibleWindow::AccessibleWindow(Host& host, HWND hwnd) : host_(&host), hwnd_(hwnd) {}

template <class Body>
HRESULT AccessibleWindow::OnWindowThread(Body body) {
  // The host_ check runs on the window's thread. Capturing body by reference holds because
  // CallOnWindowThread returns only after the body has ended or can no longer start.
  return CallOnWindowThread(
      hwnd_, [this, &body]() -> HRESULT { return host_ ? body() : RPC_E_DISCONNECTED; }, kReaderCallBoundMs);
}

std::vector<Control*> AccessibleWindow::ShownChildren() const {
  // Only shown, readable controls. Positions in this list differ from child ids, which also count
  // hidden controls.
  std::vector<Control*> shown = ReadableControls(host_->GetRoot());
  shown.erase(std::remove_if(shown.begin(), shown.end(), [](Control* c) { return !c->IsShown(); }), shown.end());
  return shown;
}

bool AccessibleWindow::Resolve(const VARIANT& child, Control*& control) const {
  control = nullptr;
  if (child.vt != VT_I4) return false;
  // CHILDID_SELF resolves to success with a null control, meaning the window itself.
  if (child.lVal == CHILDID_SELF) return true;
  const std::vector<Control*> controls = ReadableControls(host_->GetRoot());
  // Ids count from 1 over all readable controls, shown or not. With three readable controls, id 4
  // fails.
  if (child.lVal < 1 || static_cast<size_t>(child.lVal) > controls.size()) return false;
  control = controls[static_cast<size_t>(child.lVal) - 1];
  return true;
}

HRESULT AccessibleWindow::ChildVariant(Control* control, VARIANT* out) const {
  ::VariantInit(out);
  // An edit with its own platform window is handed out as the platform's object for it. Any other
  // child, or an edit whose object cannot be had, is given as its child id.
  if (auto* edit = dynamic_cast<Edit*>(control); edit && edit->PlatformWindow()) {
    IDispatch* object = nullptr;
    if (SUCCEEDED(PlatformObject(edit->PlatformWindow(), OBJID_CLIENT, &object)) && object) {
      out->vt = VT_DISPATCH;
      out->pdispVal = object;
      return S_OK;
    }
  }
  SetI4(out, ChildIdOf(host_->GetRoot(), control));
  return S_OK;
}

// ---- IUnknown, IDispatch ----------------------------------------------------------------------

HRESULT AccessibleWindow::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  // IUnknown, IDispatch and IAccessible all give the IAccessible pointer, so identity checks
  // through IUnknown agree.
  if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IAccessible)
    *out = static_cast<IAccessible*>(this);
  else if (iid == IID_IEnumVARIANT)
    *out = static_cast<IEnumVARIANT*>(this);
  else
    return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG AccessibleWindow::AddRef() { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }

ULONG AccessibleWindow::Release() {
  const LONG left = ::InterlockedDecrement(&refs_);
  // The object deletes itself when its last reference goes.
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

// Reports no type information, and the IDispatch methods below are not implemented.
HRESULT AccessibleWindow::GetTypeInfoCount(UINT* count) {
  if (!count) return E_INVALIDARG;
  *count = 0;
  return S_OK;
}
HRESULT AccessibleWindow::GetTypeInfo(UINT, LCID, ITypeInfo**) { return E_NOTIMPL; }
HRESULT AccessibleWindow::GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) { return E_NOTIMPL; }
HRESULT AccessibleWindow::Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
  return E_NOTIMPL;
}

// ---- IAccessible ------------------------------------------------------------------------------

HRESULT AccessibleWindow::get_accParent(IDispatch** parent) {
  if (!parent) return E_INVALIDARG;
  *parent = nullptr;
  // The parent is the platform's object for the window frame.
  return OnWindowThread([&] { return PlatformObject(hwnd_, OBJID_WINDOW, parent); });
}

HRESULT AccessibleWindow::get_accChildCount(LONG* count) {
  if (!count) return E_INVALIDARG;
  *count = 0;
  return OnWindowThread([&] {
    *count = static_cast<LONG>(ShownChildren().size());
    return S_OK;
  });
}

HRESULT AccessibleWindow::get_accChild(VARIANT child, IDispatch** object) {
  if (!object) return E_INVALIDARG;
  *object = nullptr;
  return OnWindowThread([&]() -> HRESULT {
    Control* control = nullptr;
    if (!Resolve(child, control) || !control) return E_INVALIDARG;
    auto* edit = dynamic_cast<Edit*>(control);
    if (edit && edit->PlatformWindow()) return PlatformObject(edit->PlatformWindow(), OBJID_CLIENT, object);
    return S_FALSE;  // a simple element: its parent answers for it
  });
}

HRESULT AccessibleWindow::get_accName(VARIANT child, BSTR* name) {
  if (!name) return E_INVALIDARG;
  *name = nullptr;
  return OnWindowThread([&]() -> HRESULT {
    Control* control = nullptr;
    if (!Resolve(child, control)) return E_INVALIDARG;
    if (control) return ReturnText(NameOf(*control), name);
    // The window itself is named by its title, cut to 255 characters by this buffer.
    wchar_t title[256] = L"";
    ::GetWindowTextW(hwnd_, title, 256);
    return ReturnText(title, name);
  });
}

HRESULT AccessibleWindow::get_accValue(VARIANT child, BSTR* value) {
  if (!value) return E_INVALIDARG;
  *value = nullptr;
  return OnWindowThread([&]() -> HRESULT {
    Control* control = nullptr;
    if (!Resolve(child, control)) return E_INVALIDARG;
    if (auto* progress = dynamic_cast<Progress*>(control)) return ReturnText(PercentOf(*progress), value);
    if (auto* edit = dynamic_cast<Edit*>(control)) return ReturnText(edit->GetText(), value);
    // Only progress bars and edits have a value; the window and other controls have none.
    return DISP_E_MEMBERNOTFOUND;
  });
}

HRESULT AccessibleWindow::get_accDescription(VARIANT, BSTR* description) {
  if (description) *description = nullptr;
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT AccessibleWindow::get_accRole(VARIANT child, VARIANT* role) {
  if (!role) return E_INVALIDARG;
  ::VariantInit(role);
  return OnWindowThread([&]() -> HRESULT {
    Control* control = nullptr;
    if (!Resolve(child, control)) return E_INVALIDARG;
    // The window itself has the client role.
    SetI4(role, control ? RoleOf(*control) : ROLE_SYSTEM_CLIENT);
    return S_OK;
  });
}

HRESULT AccessibleWindow::get_accState(VARIANT child, VARIANT* state) {
  if (!state) return E_INVALIDARG;
  ::VariantInit(state);
  return OnWindowThread([&]() -> HRESULT {
    Control* control = nullptr;
    if (!Resolve(child, control)) return E_INVALIDARG;
    // A control is reported as focused only while the platform's focus is on this window itself.
    const bool windowFocused = ::GetFocus() == hwnd_;
    // A disabled window takes no input: it and every control of it are unavailable.
    LONG bits = ::IsWindowEnabled(hwnd_) ? 0 : STATE_SYSTEM_UNAVAILABLE;
    if (!control) {
      bits |= STATE_SYSTEM_FOCUSABLE | (windowFocused ? STATE_SYSTEM_FOCUSED : 0);
    } else {
      if (!control->IsShown()) bits |= STATE_SYSTEM_INVISIBLE;
      if (!control->IsEnabled()) bits |= STATE_SYSTEM_UNAVAILABLE;
      // Edits count as focusable even when they are not interactive. Controls that are not
      // focusable are reported read-only.
      if (control->IsInteractive() || dynamic_cast<Edit*>(control)) {
        bits |= STATE_SYSTEM_FOCUSABLE;
        if (host_->GetFocused() == control && windowFocused) bits |= STATE_SYSTEM_FOCUSED;
      } else {
        bits |= STATE_SYSTEM_READONLY;
      }
      if (auto* button = dynamic_cast<Button*>(control)) {
        if (button->IsDefault()) bits |= STATE_SYSTEM_DEFAULT;
        if (button->IsPushed()) bits |= STATE_SYSTEM_PRESSED;
      }
      if (auto* option = dynamic_cast<Option*>(control); option && option->IsSelected()) bits |= STATE_SYSTEM_CHECKED;
    }
    SetI4(state, bits);
    return S_OK;
  });
}

HRESULT AccessibleWindow::get_accHelp(VARIANT, BSTR* help) {
  if (help) *help = nullptr;
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT AccessibleWindow::get_accHelpTopic(BSTR* file, VARIANT, LONG* topic) {
  if (file) *file = nullptr;
  if (topic) *topic = 0;
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT AccessibleWindow::get_accKeyboardShortcut(VARIANT, BSTR* shortcut) {
  if (shortcut) *shortcut = nullptr;
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT AccessibleWindow::get_accFocus(VARIANT* focus) {
  if (!focus) return E_INVALIDARG;
  ::VariantInit(focus);
  return OnWindowThread([&]() -> HRESULT {
    const HWND platformFocus = ::GetFocus();
    // With focus in another window, or nowhere, the result is S_FALSE with an empty VARIANT. Focus
    // on a child platform window, such as an edit's, still counts as this window.
    if (platformFocus != hwnd_ && !(platformFocus && ::IsChild(hwnd_, platformFocus))) return S_FALSE;
    Control* focused = host_->GetFocused();
    // A focused control that is hidden or not readable falls back to the window itself.
    if (focused && focused->IsShown() && IsReadable(*focused)) return ChildVariant(focused, focus);
    SetI4(focus, CHILDID_SELF);
    return S_OK;
  });
}

HRESULT AccessibleWindow::get_accSelection(VARIANT* selection) {
  if (!selection) return E_INVALIDARG;
  ::VariantInit(selection);
  // No selection is ever reported.
  return S_FALSE;
}

HRESULT AccessibleWindow::get_accDefaultAction(VARIANT child, BSTR* action) {
  if (!action) return E_INVALIDARG;
  *action = nullptr;
  return OnWindowThread([&]() -> HRESULT {
    Control* control = nullptr;
    if (!Resolve(child, control)) return E_INVALIDARG;
    if (auto* option = dynamic_cast<Option*>(control))
      return ReturnText(option->IsSelected() ? L"uncheck" : L"check", action);
    if (dynamic_cast<Button*>(control)) return ReturnText(L"press", action);
    return DISP_E_MEMBERNOTFOUND;
  });
}

HRESULT AccessibleWindow::accSelect(LONG flags, VARIANT child) {
  return OnWindowThread([&]() -> HRESULT {
    Control* control = nullptr;
    if (!Resolve(child, control)) return E_INVALIDARG;
    // Only a request that includes SELFLAG_TAKEFOCUS is honoured, and only for a control that
    // takes focus. The window itself or any other request gives DISP_E_MEMBERNOTFOUND.
    if (!(flags & SELFLAG_TAKEFOCUS) || !control || !control->TakesFocus()) return DISP_E_MEMBERNOTFOUND;
    host_->SetFocusTo(control);
    return S_OK;
  });
}

HRESULT AccessibleWindow::accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) {
  if (!left || !top || !width || !height) return E_INVALIDARG;
  *left = *top = *width = *height = 0;
  return OnWindowThread([&]() -> HRESULT {
    Control* control = nullptr;
    if (!Resolve(child, control)) return E_INVALIDARG;
    RECT rect{};
    // Control rects and the client rect are in client coordinates. Both corners are mapped to the
    // screen, and width and height are taken from the result.
    if (control)
      rect = control->GetRect();
    else
      ::GetClientRect(hwnd_, &rect);
    ::MapWindowPoints(hwnd_, nullptr, reinterpret_cast<POINT*>(&rect), 2);
    *left = rect.left;
    *top = rect.top;
    *width = rect.right - rect.left;
    *height = rect.bottom - rect.top;
    return S_OK;
  });
}

HRESULT AccessibleWindow::accNavigate(LONG direction, VARIANT start, VARIANT* end) {
  if (!end) return E_INVALIDARG;
  ::VariantInit(end);
  return OnWindowThread([&]() -> HRESULT {
    Control* from = nullptr;
    if (!Resolve(start, from)) return E_INVALIDARG;
    const std::vector<Control*> shown = ShownChildren();
    if (shown.empty()) return S_FALSE;
    // First and last child are answered only when asking from the window itself. Next and previous
    // are answered only from a shown child.
    if (!from && direction == NAVDIR_FIRSTCHILD) return ChildVariant(shown.front(), end);
    if (!from && direction == NAVDIR_LASTCHILD) return ChildVariant(shown.back(), end);
    const auto at = std::find(shown.begin(), shown.end(), from);
    // A start that is the window itself with another direction, or a child that is now hidden, has
    // no neighbour.
    if (!from || at == shown.end()) return S_FALSE;
    if (direction == NAVDIR_NEXT && at + 1 != shown.end()) return ChildVariant(*(at + 1), end);
    if (direction == NAVDIR_PREVIOUS && at != shown.begin()) return ChildVariant(*(at - 1), end);
    return S_FALSE;
  });
}

HRESULT AccessibleWindow::accHitTest(LONG x, LONG y, VARIANT* child) {
  if (!child) return E_INVALIDARG;
  ::VariantInit(child);
  return OnWindowThread([&]() -> HRESULT {
    // x and y arrive in screen coordinates and are converted to client coordinates before the hit
    // test.
    POINT pt{x, y};
    RECT client;
    ::ScreenToClient(hwnd_, &pt);
    ::GetClientRect(hwnd_, &client);
    if (!::PtInRect(&client, pt)) return S_FALSE;
    Control* hit = host_->GetRoot() ? host_->GetRoot()->HitTest(pt) : nullptr;
    while (hit && !IsReadable(*hit)) hit = hit->GetParent();
    if (hit) return ChildVariant(hit, child);
    SetI4(child, CHILDID_SELF);
    return S_OK;
  });
}

HRESULT AccessibleWindow::accDoDefaultAction(VARIANT child) {
  return OnWindowThread([&]() -> HRESULT {
    Control* control = nullptr;
    if (!Resolve(child, control)) return E_INVALIDARG;
    if (!dynamic_cast<Button*>(control)) return DISP_E_MEMBERNOTFOUND;
    // A button that cannot be pressed now gives E_FAIL rather than DISP_E_MEMBERNOTFOUND.
    if (!Pressable(hwnd_, control)) return E_FAIL;
    // Later, from the window's own loop: a press may open a modal box, which must not hold the
    // reader's call until it is closed. The window is asked again then: it may have been disabled
    // meanwhile.
    ::PostMessageW(hwnd_, kAccessiblePressMessage, static_cast<WPARAM>(ChildIdOf(host_->GetRoot(), control)), 0);
    return S_OK;
  });
}

HRESULT AccessibleWindow::put_accName(VARIANT, BSTR) { return E_NOTIMPL; }
HRESULT AccessibleWindow::put_accValue(VARIANT, BSTR) { return E_NOTIMPL; }

// ---- IEnumVARIANT -----------------------------------------------------------------------------

HRESULT AccessibleWindow::Next(ULONG count, VARIANT* items, ULONG* fetched) {
  if (!items) return E_INVALIDARG;
  // got counts the items filled, and it is still reported when the window call fails partway.
  ULONG got = 0;
  const HRESULT hr = OnWindowThread([&]() -> HRESULT {
    // cursor_ is a position in the shown list, which is rebuilt on each call, so a list that has
    // shrunk just ends the enumeration sooner.
    const std::vector<Control*> shown = ShownChildren();
    while (got < count && cursor_ < shown.size()) ChildVariant(shown[cursor_++], &items[got++]);
    // S_FALSE when fewer than count items remained. For example, count 5 with 2 left fills 2.
    return got == count ? S_OK : S_FALSE;
  });
  if (fetched) *fetched = got;
  return hr;
}

HRESULT AccessibleWindow::Skip(ULONG count) {
  return OnWindowThread([&]() -> HRESULT {
    const size_t total = ShownChildren().size();
    // For example, cursor 3, count 4 and total 5 leave the cursor at 5 and return S_FALSE, because
    // not every item could be skipped.
    const size_t wanted = cursor_ + static_cast<size_t>(count);
    const bool all = wanted <= total;
    cursor_ = std::min(total, wanted);
    return all ? S_OK : S_FALSE;
  });
}

HRESULT AccessibleWindow::Reset() {
  return OnWindowThread([&] {
    cursor_ = 0;
    return S_OK;
  });
}

HRESULT AccessibleWindow::Clone(IEnumVARIANT** copy) {
  if (copy) *copy = nullptr;
  // Cloning is not supported, so a reader must Reset and walk again.
  return E_NOTIMPL;
}

// ---- A press a reader asked for ------------------------------------------------------------------

void PressChild(HWND hwnd, Control* root, WPARAM childId) {
  const std::vector<Control*> controls = ReadableControls(root);
  // The id is a position in the list built now. An id outside it, including 0, is ignored.
  if (childId < 1 || childId > controls.size()) return;
  Control* control = controls[childId - 1];
  // The press is made only if Pressable still holds when the posted message is handled.
  if (Pressable(hwnd, control)) control->Activate();
}

}  // namespace ui

// What a screen reader finds in a window: the object a window hands out for WM_GETOBJECT, whose
// children are the shown controls. Buttons are push buttons (name: their text, default action
// "press"), options check boxes, progress bars progress bars (value: a percentage), labels static
// text; an edit box is the platform's own object of its window. While the window is disabled (a
// modal box over it, or work under way that a second press must not start) it and its controls
// are unavailable and a press does nothing.
//
// Child ids are stable for a layout: the position (from 1) of the control among the layout's
// readable controls in document order, shown or not, so that the events a window raises for a
// control that comes and goes always name it the same way.
//
// Readers in other processes call in on threads of their own; every call is carried over to the
// window's thread, where the controls live.
#pragma once

#include <windows.h>
#include <oleacc.h>

#include <functional>
#include <vector>

namespace ui {

class Control;
class Host;

// The readable controls of a tree (buttons, options, progress bars, labels, edit boxes) in
// document order; a control's child id is its position in this list plus one.
std::vector<Control*> ReadableControls(Control* root);
// 0 when the control is not one of them.
LONG ChildIdOf(Control* root, const Control* control);

// The message a window's procedure passes to RunAccessibleCall: a call from a reader's thread.
constexpr UINT kAccessibleCallMessage = WM_APP + 0x3A2;
LRESULT RunAccessibleCall(LPARAM call);
// Runs `body` on the thread of `hwnd` (whose procedure hands kAccessibleCallMessage to
// RunAccessibleCall), at once when that is the calling thread, and returns its result;
// RPC_E_DISCONNECTED when the window did not take the call within `boundMs`. A call the window has
// begun is waited for to its end, however long. A body that throws ends the call with an error
// (E_OUTOFMEMORY, else E_UNEXPECTED) and a log line.
HRESULT CallOnWindowThread(HWND hwnd, const std::function<HRESULT()>& body, DWORD boundMs);
// How long a reader's call waits for a busy window to take it.
constexpr DWORD kReaderCallBoundMs = 5000;
// The message a window's procedure passes to PressChild (wParam: the child id): a reader asked for
// a button's default action. Nothing is pressed while `hwnd` is disabled.
constexpr UINT kAccessiblePressMessage = WM_APP + 0x3A3;
void PressChild(HWND hwnd, Control* root, WPARAM childId);

class AccessibleWindow final : public IAccessible, public IEnumVARIANT {
 public:
  // With one reference, for the caller; `host` must call Disconnect before it goes.
  static AccessibleWindow* Create(Host& host, HWND hwnd);
  // The host is gone: every later call fails as disconnected. On the window's thread.
  void Disconnect() { host_ = nullptr; }

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IDispatch: not offered beyond what IAccessible's own methods give.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override;
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override;
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override;
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override;
  // IAccessible
  HRESULT STDMETHODCALLTYPE get_accParent(IDispatch** parent) override;
  HRESULT STDMETHODCALLTYPE get_accChildCount(LONG* count) override;
  HRESULT STDMETHODCALLTYPE get_accChild(VARIANT child, IDispatch** object) override;
  HRESULT STDMETHODCALLTYPE get_accName(VARIANT child, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE get_accValue(VARIANT child, BSTR* value) override;
  HRESULT STDMETHODCALLTYPE get_accDescription(VARIANT child, BSTR* description) override;
  HRESULT STDMETHODCALLTYPE get_accRole(VARIANT child, VARIANT* role) override;
  HRESULT STDMETHODCALLTYPE get_accState(VARIANT child, VARIANT* state) override;
  HRESULT STDMETHODCALLTYPE get_accHelp(VARIANT child, BSTR* help) override;
  HRESULT STDMETHODCALLTYPE get_accHelpTopic(BSTR* file, VARIANT child, LONG* topic) override;
  HRESULT STDMETHODCALLTYPE get_accKeyboardShortcut(VARIANT child, BSTR* shortcut) override;
  HRESULT STDMETHODCALLTYPE get_accFocus(VARIANT* focus) override;
  HRESULT STDMETHODCALLTYPE get_accSelection(VARIANT* selection) override;
  HRESULT STDMETHODCALLTYPE get_accDefaultAction(VARIANT child, BSTR* action) override;
  HRESULT STDMETHODCALLTYPE accSelect(LONG flags, VARIANT child) override;
  HRESULT STDMETHODCALLTYPE accLocation(LONG* left, LONG* top, LONG* width, LONG* height, VARIANT child) override;
  HRESULT STDMETHODCALLTYPE accNavigate(LONG direction, VARIANT start, VARIANT* end) override;
  HRESULT STDMETHODCALLTYPE accHitTest(LONG x, LONG y, VARIANT* child) override;
  HRESULT STDMETHODCALLTYPE accDoDefaultAction(VARIANT child) override;
  HRESULT STDMETHODCALLTYPE put_accName(VARIANT child, BSTR name) override;
  HRESULT STDMETHODCALLTYPE put_accValue(VARIANT child, BSTR value) override;
  // IEnumVARIANT: the shown children, as AccessibleChildren asks for them.
  HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* items, ULONG* fetched) override;
  HRESULT STDMETHODCALLTYPE Skip(ULONG count) override;
  HRESULT STDMETHODCALLTYPE Reset() override;
  HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT** copy) override;

 private:
  AccessibleWindow(Host& host, HWND hwnd);
  ~AccessibleWindow() = default;

  template <class Body>
  HRESULT OnWindowThread(Body body);
  // The shown readable controls, the children a reader walks.
  std::vector<Control*> ShownChildren() const;
  // The control `child` names; nullptr for the window itself (CHILDID_SELF). False when `child`
  // names nothing.
  bool Resolve(const VARIANT& child, Control*& control) const;
  HRESULT ChildVariant(Control* control, VARIANT* out) const;

  LONG refs_ = 1;
  Host* host_;
  const HWND hwnd_;
  size_t cursor_ = 0;
};

}  // namespace ui

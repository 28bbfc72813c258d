/*
 * Loads a layout into the host, places and paints its control tree, and keeps the keyboard focus.
 * A load resets the fonts, the DPI and the window attributes, then hands the parsed document to
 * the layout reader, which fills them in and builds the root. Arrange places the tree at a client
 * size, keeps platform edit boxes in step and moves the focus to the default button of the view
 * now shown. Render and RenderToCanvas paint from the last arranged size, so Arrange must come
 * first. The DPI helpers at the end act once for the whole process.
 */
#include "ui/Host.h"

#include <algorithm>
#include <vector>

#include "log/Log.h"
#include "ui/LayoutMath.h"
#include "ui/LayoutReader.h"
#include "ui/Resources.h"
#include "xml/XmlElement.h"

namespace ui {

// A DPI of 0 or less paints at 96 until a load reads the system DPI; requestedDpi_ keeps the
// request so that each load can read it again.
Host::Host(int dpi) : requestedDpi_(dpi), dpi_(dpi > 0 ? dpi : 96) { EnsureGdiplus(); }

Host::~Host() {
  // Controls (edit boxes among them) go before the fonts they use.
  root_.reset();
  fonts_.clear();
}

int Host::Scale(int value) const { return ScaleForDpi(value, dpi_); }

bool Host::LoadLayoutFromMemory(const void* data, size_t size, std::wstring* error) {
  std::wstring message;
  DropControls();
  fonts_.clear();
  fontSpecs_.clear();
  defaultFontId_ = -1;
  // Read at every load, not at construction, so that it sees the awareness a window declares after
  // this base is built.
  if (requestedDpi_ <= 0) dpi_ = SystemDpi();
  layoutSize_ = SIZE{0, 0};
  caption_ = 0;
  bkColor_ = 0;
  bkImage_ = ImageSpec{};
  xml::XmlElement document;
  if (!document.LoadFromMemory(data, size)) {
    message = L"the layout is not well-formed XML";
  } else if (!LayoutReader::Read(document, *this, message)) {
    // A layout the reader rejects leaves no font specs behind; its message makes the load fail
    // below.
    fontSpecs_.clear();
  }
  if (!message.empty()) {
    LOG_ERROR("Window") << L"layout cannot be built: " << message;
    if (error) *error = message;
    // Notified on failure too, so that a window resets its state after a failed load as well.
    OnControlsChanged();
    return false;
  }
  OnControlsChanged();
  return true;
}

bool Host::LoadLayout(const std::wstring& name, std::wstring* error) {
  std::vector<uint8_t> bytes;
  std::wstring message;
  bool ok = false;
  // A missing entry never reaches LoadLayoutFromMemory, so this path drops the controls and
  // notifies by itself.
  if (!ReadResource(name, bytes)) {
    message = L"the layout is missing from the resources";
    LOG_ERROR("Window") << L"layout " << name << L" cannot be built: " << message;
    DropControls();
    OnControlsChanged();
  } else {
    ok = LoadLayoutFromMemory(bytes.data(), bytes.size(), &message);
  }
  if (!ok && error) *error = message;
  return ok;
}

void Host::SetRoot(std::unique_ptr<Control> root) { root_ = std::move(root); }

void Host::DropControls() {
  root_.reset();
  focused_ = viewDefault_ = nullptr;
}

Control* Host::FindControl(const std::wstring& name) const {
  return root_ ? root_->FindByName(name) : nullptr;
}

void Host::AddFont(int id, const FontSpec& spec, bool isDefault) {
  fontSpecs_[id] = spec;
  fonts_.erase(id);
  if (isDefault) defaultFontId_ = id;
}

const Font& Host::GetFont(int id) {
  // An unknown id falls back to the default font when one is registered, else to -1, which without
  // a spec builds FontSpec{}; with ids 1 and 2 and default 2, GetFont(7) gives font 2. Fonts are
  // built on first use at dpi_ and cached; AddFont drops the cached one so that it is rebuilt.
  if (!fontSpecs_.count(id)) id = fontSpecs_.count(defaultFontId_) ? defaultFontId_ : -1;
  auto it = fonts_.find(id);
  if (it != fonts_.end()) return *it->second;
  auto spec = fontSpecs_.find(id);
  auto font = std::make_unique<Font>(spec != fontSpecs_.end() ? spec->second : FontSpec{}, dpi_);
  return *fonts_.emplace(id, std::move(font)).first->second;
}

void Host::Arrange(int width, int height) {
  arrangedWidth_ = width;
  arrangedHeight_ = height;
  // The size is recorded before the guard, so a call made during an arrangement places nothing,
  // but later Rearrange calls use its size.
  if (!root_ || arranging_) return;
  arranging_ = true;
  root_->Arrange(RECT{0, 0, width, height});
  // Edit boxes follow only once every control has its rectangle.
  root_->ForEach([](Control& c) {
    if (auto* edit = dynamic_cast<Edit*>(&c)) edit->SyncPlatformWindow();
  });
  arranging_ = false;
  Invalidate(RECT{0, 0, width, height});
  // After placement, because TakesFocus depends on IsShown, which a view change alters.
  FollowViewWithFocus();
  OnArranged();
}

void Host::Rearrange() {
  if (arrangedWidth_ > 0 && arrangedHeight_ > 0 && !arranging_) Arrange(arrangedWidth_, arrangedHeight_);
}

void Host::Render(Surface& s) {
  const RECT all{0, 0, arrangedWidth_, arrangedHeight_};
  // The window background is opaque whatever the skin says: there is nothing behind it.
  FillRect(s, all, 0xFF000000u);
  // A translucent window colour blends over the opaque black laid down first.
  FillRect(s, all, bkColor_);
  DrawImage(s, bkImage_, all, dpi_);
  if (root_) root_->Paint(s, s.Clip());
  // An edit box shows its focus with its caret.
  if (focusCues_ && focused_ && focused_->TakesFocus() && !dynamic_cast<Edit*>(focused_))
    DrawBorder(s, FocusRingRect(*focused_), focused_->GetTextColor(), 1);
}

std::unique_ptr<Canvas> Host::RenderToCanvas() {
  // A host never arranged is arranged here at the layout's client size.
  const SIZE size = arrangedWidth_ > 0 ? SIZE{arrangedWidth_, arrangedHeight_} : GetClientSize();
  if (arrangedWidth_ <= 0) Arrange(size.cx, size.cy);
  auto canvas = std::make_unique<Canvas>(size.cx, size.cy);
  if (!canvas->Ok()) return nullptr;
  {
    Surface s(*canvas, RECT{0, 0, size.cx, size.cy});
    Render(s);
  }
  // Platform edit boxes draw themselves into the same pixels.
  if (root_) {
    root_->ForEach([&](Control& c) {
      auto* edit = dynamic_cast<Edit*>(&c);
      // Hidden platform windows are skipped, since WM_PRINT would draw them anyway.
      if (!edit || !edit->PlatformWindow() || !::IsWindowVisible(edit->PlatformWindow())) return;
      RECT r;
      ::GetWindowRect(edit->PlatformWindow(), &r);
      ::MapWindowPoints(nullptr, ::GetParent(edit->PlatformWindow()), reinterpret_cast<POINT*>(&r), 2);
      POINT old;
      ::SetViewportOrgEx(canvas->Dc(), r.left, r.top, &old);
      ::SendMessageW(edit->PlatformWindow(), WM_PRINT, reinterpret_cast<WPARAM>(canvas->Dc()),
                     PRF_CLIENT | PRF_NONCLIENT | PRF_ERASEBKGND | PRF_CHILDREN);
      ::SetViewportOrgEx(canvas->Dc(), old.x, old.y, nullptr);
    });
  }
  ::GdiFlush();
  return canvas;
}

// A bare host has nothing to repaint or notify; a window overrides these.
void Host::Invalidate(const RECT&) {}

void Host::SendNotify(const wchar_t*, Control*, WPARAM, LPARAM) {}

// ---- Keyboard focus ----------------------------------------------------------------------------

void Host::SetFocusTo(Control* control) {
  // Both the old ring and the new one are repainted.
  if (control == focused_) return;
  InvalidateFocusRing(focused_);
  focused_ = control;
  InvalidateFocusRing(focused_);
}

std::vector<Control*> Host::FocusOrder() const {
  std::vector<Control*> order;
  if (root_) {
    root_->ForEach([&](Control& c) {
      if (c.TakesFocus()) order.push_back(&c);
    });
  }
  return order;
}

void Host::MoveFocus(bool backward) {
  const std::vector<Control*> order = FocusOrder();
  if (order.empty()) return;
  // A focus not in the order (none, hidden or disabled) starts from the first control, or the last
  // when going back.
  const auto at = std::find(order.begin(), order.end(), focused_);
  const size_t count = order.size();
  size_t next;
  if (at == order.end())
    next = backward ? count - 1 : 0;
  else
    next = (static_cast<size_t>(at - order.begin()) + (backward ? count - 1 : 1)) % count;
  SetFocusTo(order[next]);
  // Tabbing into an edit box selects its text, so that typing replaces it.
  if (auto* edit = dynamic_cast<Edit*>(order[next])) edit->SelectAll();
}

bool Host::HandleFocusKey(UINT virtualKey, bool shift) {
  if (virtualKey == VK_TAB) {
    // The cues are shown before the move, so that SetFocusTo repaints both rings.
    ShowFocusCues();
    MoveFocus(shift);
    return true;
  }
  if (virtualKey != VK_SPACE && virtualKey != VK_RETURN) return false;
  auto* button = dynamic_cast<Button*>(focused_);
  // Without a focused button that can take the focus, the key is left to the window.
  if (!button || !button->TakesFocus()) return false;
  // As with the platform's check boxes, Enter on an option is not a toggle: it stays the window's
  // (its main button, typically), which a click on the option must not take away.
  if (virtualKey == VK_RETURN && dynamic_cast<Option*>(button)) return false;
  // The press goes out last: its handler may open a modal box or replace the view.
  button->Activate();
  return true;
}

void Host::ShowFocusCues() {
  if (focusCues_) return;
  focusCues_ = true;
  InvalidateFocusRing(focused_);
}

RECT Host::FocusRingRect(const Control& control) const {
  RECT r = control.GetRect();
  const int gap = Scale(2);
  // At 96 DPI a 20×20 control gets its ring 2 pixels inside (16×16); a 10×10 one gets it 3 pixels
  // outside (16×16).
  const bool roomInside = r.right - r.left >= Scale(16) && r.bottom - r.top >= Scale(16);
  ::InflateRect(&r, roomInside ? -gap : gap + 1, roomInside ? -gap : gap + 1);
  return r;
}

void Host::InvalidateFocusRing(const Control* control) {
  if (!control || !focusCues_) return;
  RECT r = FocusRingRect(*control);
  ::UnionRect(&r, &r, &control->GetRect());
  Invalidate(r);
}

void Host::FollowViewWithFocus() {
  Control* shownDefault = nullptr;
  if (root_) {
    root_->ForEach([&](Control& c) {
      auto* button = dynamic_cast<Button*>(&c);
      // The first default button in document order that can take the focus.
      if (!shownDefault && button && button->IsDefault() && button->TakesFocus()) shownDefault = button;
    });
  }
  if (shownDefault != viewDefault_) {
    viewDefault_ = shownDefault;
    // The focus is taken only when the default button shown changes, so that a focus the user
    // moved within the same view stays.
    if (shownDefault) {
      SetFocusTo(shownDefault);
      return;
    }
  }
  // A focused control that can no longer take the focus hands it to the view's default button, or
  // to none.
  if (focused_ && !focused_->TakesFocus()) SetFocusTo(shownDefault);
}

// An empty id is returned without a lookup.
std::wstring Host::LookupText(const std::wstring& id) const { return id.empty() ? id : Texts().Lookup(id); }

// ---- DPI -------------------------------------------------------------------------------------

namespace {

void DeclareDpiAwareness() {
  // Per-monitor awareness would need every window to follow WM_DPICHANGED; system awareness is
  // what the layouts are scaled for.
  HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
  using SetContext = BOOL(WINAPI*)(HANDLE);
  // Looked up at run time, so the process still starts where the function is absent; the older
  // call below is the fallback.
  if (auto setContext = reinterpret_cast<SetContext>(reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
    if (setContext(reinterpret_cast<HANDLE>(static_cast<INT_PTR>(-2)))) return;  // system aware
    if (::GetLastError() == ERROR_ACCESS_DENIED) return;                         // already set
  }
  using SetAware = BOOL(WINAPI*)();
  if (auto setAware = reinterpret_cast<SetAware>(reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDPIAware")))) setAware();
}

}  // namespace

void RequestDpiAwareness() {
  // Once per process, whichever thread asks first (a window's, or the start-up preparation's).
  static const bool declared = [] {
    DeclareDpiAwareness();
    return true;
  }();
  (void)declared;
}

int SystemDpi() {
  HDC screen = ::GetDC(nullptr);
  int dpi = screen ? ::GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen) ::ReleaseDC(nullptr, screen);
  // Falls back to 96 when there is no screen DC or it reports no DPI.
  return dpi > 0 ? dpi : 96;
}

}  // namespace ui

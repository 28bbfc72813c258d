// What a control tree lives in: the layout's window attributes, its fonts, its DPI, and the
// services the controls call (invalidation, notifications, the platform window). A bare Host
// builds, lays out and paints a layout without any window (the preview and the tests); the window
// base class is a Host with a platform window.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ui/Controls.h"
#include "ui/Render.h"

namespace ui {

class Host {
 public:
  // `dpi` 0 takes the system DPI, read when a layout is loaded (after the process has declared its
  // DPI awareness, which a window does in its constructor, after this base is built).
  explicit Host(int dpi = 0);
  virtual ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  int Dpi() const { return dpi_; }
  int Scale(int value) const;

  // Builds the controls from a layout document, replacing what was there. On failure the host
  // keeps no controls and `error` says why (also logged).
  bool LoadLayoutFromMemory(const void* data, size_t size, std::wstring* error = nullptr);
  // The same from an entry of the toolkit's resources (the skin archive).
  bool LoadLayout(const std::wstring& name, std::wstring* error = nullptr);

  Control* GetRoot() const { return root_.get(); }
  Control* FindControl(const std::wstring& name) const;
  template <class T>
  T* FindControlAs(const std::wstring& name) const {
    return dynamic_cast<T*>(FindControl(name));
  }

  // Window attributes of the layout (layout pixels) and their device-pixel forms.
  SIZE GetLayoutSize() const { return layoutSize_; }
  SIZE GetClientSize() const { return SIZE{Scale(layoutSize_.cx), Scale(layoutSize_.cy)}; }
  int GetCaptionHeight() const { return Scale(caption_); }

  // Fonts: `id` -1 (or unknown) is the default font.
  void AddFont(int id, const FontSpec& spec, bool isDefault);
  bool HasFont(int id) const { return fontSpecs_.count(id) != 0; }
  const Font& GetFont(int id);

  // Places every control for a client area of `width` × `height` device pixels.
  void Arrange(int width, int height);
  // Arranges again at the last size (after a visibility or size change).
  void Rearrange();
  // Paints the window background and the controls within the surface's clip.
  void Render(Surface& s);
  // Paints everything into a new canvas of the client size (platform edit boxes included).
  std::unique_ptr<Canvas> RenderToCanvas();

  // Services for the controls.
  virtual void Invalidate(const RECT& rect);
  virtual void SendNotify(const wchar_t* type, Control* sender, WPARAM wParam = 0, LPARAM lParam = 0);
  virtual HWND GetPlatformWindow() const { return nullptr; }
  virtual void SetFocusTo(Control* control);
  // A control's text, value or state changed (nothing to do without a window).
  virtual void ControlChanged(Control&, ControlChange) {}
  std::wstring LookupText(const std::wstring& id) const;

  // Keyboard focus. The focus is the host's own notion: a window keeps the platform focus itself
  // and hands it to an edit box only while that box has the focus.
  Control* GetFocused() const { return focused_; }
  // The controls Tab visits: shown, enabled and interactive, in reading order (the order in which
  // the layouts stack them: a horizontal layout's children left to right, a vertical one's top
  // to bottom).
  std::vector<Control*> FocusOrder() const;
  // The next (or previous) control in that order, wrapping around; from no focus, the first (or
  // last).
  void MoveFocus(bool backward);
  // A key for the focus: Tab and Shift+Tab move it (and show the focus ring from then on); Space
  // and Enter press the focused button, Space toggles the focused option. True when the key was
  // used; a key that means nothing here (Enter with an option, an edit box or nothing focused) is
  // left to the window.
  bool HandleFocusKey(UINT virtualKey, bool shift);
  // The focus ring is drawn only once the keyboard has been used, as the platform does.
  bool FocusCuesShown() const { return focusCues_; }
  void ShowFocusCues();
  // Where the ring of `control` is drawn: inside a control large enough to hold it, around a small
  // one.
  RECT FocusRingRect(const Control& control) const;

  // Window attributes (for the layout reader).
  void SetLayoutSize(int width, int height) { layoutSize_ = SIZE{width, height}; }
  void SetCaption(int height) { caption_ = height; }
  void SetWindowBkColor(uint32_t argb) { bkColor_ = argb; }
  void SetWindowBkImage(const ImageSpec& spec) { bkImage_ = spec; }

 protected:
  // The controls changed (layout loaded): platform edit boxes to create, state to reset.
  virtual void OnControlsChanged() {}
  // Every control has its place again (after a size or visibility change).
  virtual void OnArranged() {}

  std::unique_ptr<Control> root_;

 private:
  void SetRoot(std::unique_ptr<Control> root);
  void DropControls();
  // After a view change: the focus goes to the default button of the view now shown, or leaves a
  // control that can no longer take it.
  void FollowViewWithFocus();
  void InvalidateFocusRing(const Control* control);
  friend class LayoutReader;

  Control* focused_ = nullptr;
  Control* viewDefault_ = nullptr;  // the default button shown at the last arrangement
  bool focusCues_ = false;

  const int requestedDpi_;
  int dpi_;
  SIZE layoutSize_{0, 0};
  int caption_ = 0;
  uint32_t bkColor_ = 0;
  ImageSpec bkImage_;
  int arrangedWidth_ = 0, arrangedHeight_ = 0;
  bool arranging_ = false;
  std::map<int, FontSpec> fontSpecs_;
  int defaultFontId_ = -1;
  std::map<int, std::unique_ptr<Font>> fonts_;
};

// The process-wide DPI awareness (system DPI aware where the platform offers it) and the system
// DPI the toolkit scales by.
void RequestDpiAwareness();
int SystemDpi();

}  // namespace ui

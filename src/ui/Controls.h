// The controls of a layout: a tree owned by its host (a window, or a bare host in the preview and
// the tests). Sizes given to a control are layout pixels at 96 DPI; the rectangles it is placed at
// are device pixels.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/Render.h"
#include "ui/Values.h"

namespace ui {

class Host;

enum class AttrResult { Ok, Unknown, BadValue };

// What changed of a control, for those who follow the window from outside (screen readers): its
// text, its value (a progress bar), its state (selected, enabled).
enum class ControlChange { Name, Value, State };

class Control {
 public:
  Control();
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  virtual const wchar_t* TagName() const { return L"Control"; }
  // Applies one layout attribute.
  virtual AttrResult SetAttribute(std::wstring_view name, std::wstring_view value);

  const std::wstring& GetName() const { return name_; }
  void SetName(const std::wstring& name) { name_ = name; }
  Control* GetParent() const { return parent_; }
  Host* GetHost() const { return host_; }

  // The text as set (a text id for resource-text controls) and the text as shown.
  virtual void SetText(const std::wstring& text);
  virtual std::wstring GetText() const { return text_; }
  std::wstring GetDisplayText() const;
  void SetToolTip(const std::wstring& tip) { tooltip_ = tip; }
  std::wstring GetToolTip() const;  // as shown
  bool IsResourceText() const { return resourceText_; }

  // Own visibility; IsShown() also requires every ancestor to be visible.
  virtual void SetVisible(bool visible);
  bool IsVisible() const { return visible_; }
  bool IsShown() const;
  void SetEnabled(bool enabled);
  bool IsEnabled() const { return enabled_; }
  // Background image by entry name (empty: none).
  void SetBkImage(const std::wstring& file);
  const ImageSpec& GetBkImage() const { return bkImage_; }
  void SetBkColor(uint32_t argb);
  uint32_t GetBkColor() const { return bkColor_; }
  void SetTextColor(uint32_t argb);
  virtual void SetFocus();
  // Shown, enabled and interactive: a control that Tab visits.
  bool TakesFocus() const { return enabled_ && IsInteractive() && IsShown(); }
  uint32_t GetTextColor() const { return textColor_; }

  const RECT& GetRect() const { return rect_; }
  const SizeSpec& GetWidth() const { return width_; }
  const SizeSpec& GetHeight() const { return height_; }
  const RECT& GetPadding() const { return padding_; }
  void SetFixedSize(int width, int height);

  // Layout: the content size for "auto" (device pixels; `width` is the width the control gets,
  // or -1 when that is still open) and the placement.
  virtual SIZE MeasureContent(int width);
  virtual void Arrange(const RECT& rect);

  virtual void Paint(Surface& s, const RECT& clip);

  // Input: interactive controls take the mouse (and are never part of the caption drag).
  virtual bool IsInteractive() const { return false; }
  virtual Control* HitTest(POINT pt);
  virtual void SetHot(bool) {}
  virtual void SetPushed(bool) {}
  virtual void Activate() {}  // a completed click

  // Depth-first in document order, this control included.
  virtual Control* FindByName(const std::wstring& name);
  virtual void ForEach(const std::function<void(Control&)>& fn);

  void Invalidate();
  void AttachTo(Host* host, Control* parent);

 protected:
  virtual void PaintBackground(Surface& s);
  virtual void PaintStatusImage(Surface&) {}
  virtual void PaintText(Surface&) {}
  virtual void PaintBorder(Surface& s);
  int Scale(int value) const;
  const Font& GetFont() const;
  RECT TextRect() const;
  TextStyle MakeTextStyle(uint32_t color) const;
  void NeedArrange();
  // Tells the host (and through it, screen readers) what changed.
  void Changed(ControlChange what);
  // The border width in layout pixels: bordersize, or 1 when only a border colour is given.
  int BorderWidth() const;

  Host* host_ = nullptr;
  Control* parent_ = nullptr;
  std::wstring name_;
  std::wstring text_;
  std::wstring tooltip_;
  bool resourceText_ = false;
  bool endEllipsis_ = false;
  bool visible_ = true;
  bool enabled_ = true;
  bool multiline_ = false;
  SizeSpec width_, height_;
  RECT padding_{};
  RECT textPadding_{};
  RECT rect_{};
  uint32_t bkColor_ = 0;
  uint32_t borderColor_ = 0;
  std::optional<int> borderSize_;
  uint32_t textColor_ = 0xFF000000;
  std::optional<uint32_t> disabledTextColor_;
  int fontId_ = -1;
  HAlign align_ = HAlign::Left;
  VAlign valign_ = VAlign::Center;
  ImageSpec bkImage_;
};

class Container : public Control {
 public:
  const wchar_t* TagName() const override { return L"Container"; }
  AttrResult SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void Add(std::unique_ptr<Control> child);
  const std::vector<std::unique_ptr<Control>>& Children() const { return children_; }

  void Paint(Surface& s, const RECT& clip) override;
  Control* HitTest(POINT pt) override;
  Control* FindByName(const std::wstring& name) override;
  void ForEach(const std::function<void(Control&)>& fn) override;
  void Arrange(const RECT& rect) override;

 protected:
  // Along the line: true for a vertical container.
  virtual bool IsVertical() const { return true; }
  SIZE MeasureContent(int width) override;
  RECT InnerRect() const;

  std::vector<std::unique_ptr<Control>> children_;
  RECT inset_{};
  int childPadding_ = 0;
};

class VerticalLayout : public Container {
 public:
  const wchar_t* TagName() const override { return L"VerticalLayout"; }
};

class HorizontalLayout : public Container {
 public:
  const wchar_t* TagName() const override { return L"HorizontalLayout"; }

 protected:
  bool IsVertical() const override { return false; }
};

class Label : public Control {
 public:
  const wchar_t* TagName() const override { return L"Label"; }
  AttrResult SetAttribute(std::wstring_view name, std::wstring_view value) override;
  SIZE MeasureContent(int width) override;

 protected:
  void PaintText(Surface& s) override;
  virtual uint32_t CurrentTextColor() const;
};

class Button : public Label {
 public:
  Button();
  const wchar_t* TagName() const override { return L"Button"; }
  AttrResult SetAttribute(std::wstring_view name, std::wstring_view value) override;
  bool IsInteractive() const override { return enabled_; }
  void SetHot(bool hot) override;
  void SetPushed(bool pushed) override;
  void Activate() override;
  bool IsHot() const { return hot_; }
  bool IsPushed() const { return pushed_; }
  // The default button of its view: it has the focus when the view shows.
  bool IsDefault() const { return default_; }

 protected:
  void PaintBackground(Surface& s) override;
  void PaintStatusImage(Surface& s) override;
  uint32_t CurrentTextColor() const override;

  bool hot_ = false;
  bool pushed_ = false;
  bool default_ = false;
  ImageSpec normalImage_, hotImage_, pushedImage_, disabledImage_;
  std::optional<uint32_t> hotBkColor_, pushedBkColor_, hotTextColor_, pushedTextColor_;
};

class Option : public Button {
 public:
  const wchar_t* TagName() const override { return L"Option"; }
  AttrResult SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void Activate() override;
  bool IsSelected() const { return selected_; }
  // Selecting an option of a group clears the others of that group.
  void SetSelected(bool selected, bool notify = false);
  const std::wstring& GetGroup() const { return group_; }

 protected:
  void PaintStatusImage(Surface& s) override;

  bool selected_ = false;
  std::wstring group_;
  ImageSpec selectedImage_, selectedHotImage_;
};

class Progress : public Label {
 public:
  const wchar_t* TagName() const override { return L"Progress"; }
  AttrResult SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void SetValue(int value);
  int GetValue() const { return value_; }
  int GetMin() const { return min_; }
  int GetMax() const { return max_; }
  // The filled part of the bar for the current value (device pixels).
  RECT FillRect() const;

 protected:
  void PaintStatusImage(Surface& s) override;

  int min_ = 0, max_ = 100, value_ = 0;
  ImageSpec foreImage_;
  uint32_t foreColor_ = 0;
};

// Read-only text of several lines, wrapped at the control's width.
class RichEdit : public Label {
 public:
  RichEdit();
  const wchar_t* TagName() const override { return L"RichEdit"; }
  AttrResult SetAttribute(std::wstring_view name, std::wstring_view value) override;
};

// A platform edit box placed by the layout: typing, selection, clipboard and input methods are the
// platform's own. The control paints its background; the edit box sits inside it.
class Edit : public Label {
 public:
  Edit();
  ~Edit() override;
  const wchar_t* TagName() const override { return L"Edit"; }
  AttrResult SetAttribute(std::wstring_view name, std::wstring_view value) override;
  void SetText(const std::wstring& text) override;
  std::wstring GetText() const override;
  void SetVisible(bool visible) override;
  void SelectAll();
  void Arrange(const RECT& rect) override;
  bool IsInteractive() const override { return true; }

  // The platform window is made the first time the box is shown in a host that has a window
  // (SyncPlatformWindow), then kept placed, shown and hidden with the control.
  void CreatePlatformWindow(HWND parent);
  void DetachPlatformWindow() { hwnd_ = nullptr; }
  void SyncPlatformWindow();
  HWND PlatformWindow() const { return hwnd_; }
  uint32_t EditTextColor() const { return textColor_; }
  uint32_t EditBkColor() const { return bkColor_; }
  HBRUSH BackgroundBrush();

 protected:
  void PaintText(Surface&) override {}

 private:
  RECT EditRect() const;
  HWND hwnd_ = nullptr;
  HBRUSH brush_ = nullptr;
  uint32_t brushColor_ = 0;
  int maxChar_ = 0;
  bool readOnly_ = false;
  bool password_ = false;
};

}  // namespace ui

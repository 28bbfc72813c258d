/*
 * Implements the skin's controls: attribute parsing from skin strings, layout, painting, hit
 * testing and state changes reported to the host. Control is the base every kind extends, and each
 * SetAttribute checks its own names before handing the rest to its base. Container lays its
 * children out along one axis, sizing each through AxisSize and placing it with ArrangeLine and
 * ArrangeCross. Changes reach the host through Invalidate, NeedArrange and Changed, which do
 * nothing while host_ is null. Edit owns a platform EDIT child window, made lazily once it is
 * first shown and kept in place by Arrange and SetVisible.
 */
#include "ui/Controls.h"

#include <algorithm>

#include "ui/Host.h"
#include "ui/LayoutMath.h"

namespace ui {

namespace {

// Matching is exact and case-sensitive; both spellings of centre are taken, and on an unknown word
// `out` is left as it was.
bool ParseAlign(std::wstring_view v, HAlign& out) {
  if (v == L"left") out = HAlign::Left;
  else if (v == L"center" || v == L"centre") out = HAlign::Center;
  else if (v == L"right") out = HAlign::Right;
  else return false;
  return true;
}

bool ParseVAlign(std::wstring_view v, VAlign& out) {
  if (v == L"top") out = VAlign::Top;
  else if (v == L"center" || v == L"centre") out = VAlign::Center;
  else if (v == L"bottom") out = VAlign::Bottom;
  else return false;
  return true;
}

// Turns a parser's success into Ok or BadValue; Unknown is kept for names a control does not take,
// so that callers can tell a bad value from a foreign attribute.
AttrResult Result(bool ok) { return ok ? AttrResult::Ok : AttrResult::BadValue; }

// `out` changes only when the colour parses, so a bad value keeps whatever override was set
// before.
AttrResult ParseOptionalColor(std::wstring_view value, std::optional<uint32_t>& out) {
  uint32_t color = 0;
  if (!ParseColor(value, color)) return AttrResult::BadValue;
  out = color;
  return AttrResult::Ok;
}

// A colour moved `percent` of the way towards white (positive) or black (negative).
uint32_t Shade(uint32_t argb, int percent) {
  // Alpha is kept; the loop runs for shifts 0, 8 and 16, covering the blue, green and red bytes.
  // With c = 100 and percent = 12, c becomes 100 + 155*12/100 = 118; with percent = -12 it becomes
  // 100 - 12 = 88.
  uint32_t out = argb & 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    int c = static_cast<int>((argb >> shift) & 0xFF);
    c = percent > 0 ? c + (255 - c) * percent / 100 : c + c * percent / 100;
    out |= static_cast<uint32_t>(std::clamp(c, 0, 255)) << shift;
  }
  return out;
}

// Right and bottom are held at or past the new left and top, so an inset wider than the rect gives
// an empty rect rather than an inverted one: left 0, right 10 and insets of 6 on both sides give
// left 6, right max(6, 4) = 6.
RECT Deflate(const RECT& r, const RECT& by) {
  return RECT{r.left + by.left, r.top + by.top, std::max(r.left + by.left, r.right - by.right),
              std::max(r.top + by.top, r.bottom - by.bottom)};
}

// Half-open, as RECT is: a point on the right or bottom edge is outside.
bool Contains(const RECT& r, POINT pt) { return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom; }

}  // namespace

// ---- Control ---------------------------------------------------------------------------------

Control::Control() = default;
Control::~Control() = default;

// Only stores the pointers; Container::Add calls this, so a child gets whatever host its container
// has at the moment it is added.
void Control::AttachTo(Host* host, Control* parent) {
  host_ = host;
  parent_ = parent;
}

// Plain strings are stored as given; every other value goes through a parser, and a name not
// matched here returns Unknown.
AttrResult Control::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"name") {
    name_.assign(value);
    return AttrResult::Ok;
  }
  if (name == L"text") {
    text_.assign(value);
    return AttrResult::Ok;
  }
  if (name == L"tooltip") {
    tooltip_.assign(value);
    return AttrResult::Ok;
  }
  if (name == L"width") return Result(ParseSize(value, width_));
  if (name == L"height") return Result(ParseSize(value, height_));
  if (name == L"padding") return Result(ParseRect(value, padding_));
  if (name == L"textpadding") return Result(ParseRect(value, textPadding_));
  if (name == L"visible") return Result(ParseBool(value, visible_));
  if (name == L"enabled") return Result(ParseBool(value, enabled_));
  if (name == L"resourcetext") return Result(ParseBool(value, resourceText_));
  if (name == L"endellipsis") return Result(ParseBool(value, endEllipsis_));
  if (name == L"bkcolor") return Result(ParseColor(value, bkColor_));
  if (name == L"bkimage") return Result(ParseImage(value, bkImage_));
  if (name == L"bordercolor") return Result(ParseColor(value, borderColor_));
  if (name == L"bordersize") {
    int size = 0;
    // Negative sizes are refused; an accepted size goes into the optional borderSize_, which
    // overrides the colour-based default in BorderWidth.
    if (!ParseInt(value, size) || size < 0) return AttrResult::BadValue;
    borderSize_ = size;
    return AttrResult::Ok;
  }
  if (name == L"textcolor") return Result(ParseColor(value, textColor_));
  if (name == L"disabledtextcolor") return ParseOptionalColor(value, disabledTextColor_);
  // Accepted only when a host is already attached and knows the id, so a font can be set only
  // after AttachTo.
  if (name == L"font") return Result(ParseInt(value, fontId_) && host_ && host_->HasFont(fontId_));
  if (name == L"align") return Result(ParseAlign(value, align_));
  if (name == L"valign") return Result(ParseVAlign(value, valign_));
  return AttrResult::Unknown;
}

// Equal text does nothing, raising no redraw and no event. A re-layout is asked for only when a
// size is auto, since fixed and flexible sizes do not depend on the text; the change is reported
// as a name change.
void Control::SetText(const std::wstring& text) {
  if (text == text_) return;
  text_ = text;
  if (width_.mode == SizeMode::Auto || height_.mode == SizeMode::Auto) NeedArrange();
  Invalidate();
  Changed(ControlChange::Name);
}

// With resourceText_ set and a host attached, text_ is a key that the host turns into the shown
// text; otherwise text_ is shown as it is.
std::wstring Control::GetDisplayText() const {
  return resourceText_ && host_ ? host_->LookupText(text_) : text_;
}

std::wstring Control::GetToolTip() const {
  return resourceText_ && host_ ? host_->LookupText(tooltip_) : tooltip_;
}

// Shown only when this control and every ancestor are visible; visible_ alone says nothing about
// the parents.
bool Control::IsShown() const {
  for (const Control* c = this; c; c = c->parent_)
    if (!c->visible_) return false;
  return true;
}

// Needs a re-layout, not just a repaint: Container's measuring and arranging skip hidden children
// and hand their room to the others.
void Control::SetVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  NeedArrange();
}

// Repaints so that disabled colours and images take effect, and reports a state change.
void Control::SetEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  Invalidate();
  Changed(ControlChange::State);
}

// Returns early only when the file is the same and no source or destination rectangle is set;
// otherwise the whole spec is reset, dropping any rectangles parsed from the skin.
void Control::SetBkImage(const std::wstring& file) {
  if (file == bkImage_.file && !bkImage_.hasSource && !bkImage_.hasDest) return;
  bkImage_ = ImageSpec{};
  bkImage_.file = file;
  Invalidate();
}

void Control::SetBkColor(uint32_t argb) {
  bkColor_ = argb;
  Invalidate();
}

void Control::SetTextColor(uint32_t argb) {
  textColor_ = argb;
  Invalidate();
}

void Control::SetFocus() {
  if (host_) host_->SetFocusTo(this);
}

// The sizes are unscaled; AxisSize scales fixed sizes by the host when the control is laid out.
void Control::SetFixedSize(int width, int height) {
  width_ = SizeSpec{SizeMode::Fixed, width};
  height_ = SizeSpec{SizeMode::Fixed, height};
  NeedArrange();
}

// A control with no content of its own measures as zero, so an auto size gives it no room.
SIZE Control::MeasureContent(int) { return SIZE{0, 0}; }

void Control::Arrange(const RECT& rect) { rect_ = rect; }

// Skipped when hidden or outside the clip; the layers go background, status image, text, border,
// each drawn over the one before.
void Control::Paint(Surface& s, const RECT& clip) {
  RECT visible;
  if (!visible_ || !::IntersectRect(&visible, &rect_, &clip)) return;
  PaintBackground(s);
  PaintStatusImage(s);
  PaintText(s);
  PaintBorder(s);
}

void Control::PaintBackground(Surface& s) {
  ui::FillRect(s, rect_, bkColor_);
  DrawImage(s, bkImage_, rect_, host_ ? host_->Dpi() : 96);
}

// An explicit bordersize wins; otherwise the width is 1 when the border colour has a non-zero
// alpha byte, so 0xFF000000 gives 1 and 0x00FFFFFF gives 0.
int Control::BorderWidth() const { return borderSize_.value_or(borderColor_ >> 24 ? 1 : 0); }

void Control::PaintBorder(Surface& s) { DrawBorder(s, rect_, borderColor_, Scale(BorderWidth())); }

// Checks only this control's own flag; a hidden container already returns before asking its
// children.
Control* Control::HitTest(POINT pt) { return visible_ && Contains(rect_, pt) ? this : nullptr; }

Control* Control::FindByName(const std::wstring& name) { return name_ == name ? this : nullptr; }

void Control::ForEach(const std::function<void(Control&)>& fn) { fn(*this); }

void Control::Invalidate() {
  if (host_) host_->Invalidate(rect_);
}

void Control::NeedArrange() {
  if (host_) host_->Rearrange();
}

void Control::Changed(ControlChange what) {
  if (host_) host_->ControlChanged(*this, what);
}

// Without a host values pass through unscaled, as if at 96 dpi.
int Control::Scale(int value) const { return host_ ? host_->Scale(value) : value; }

// Dereferences host_, so it needs an attached host; EditRect checks host_ before calling it.
const Font& Control::GetFont() const { return host_->GetFont(fontId_); }

// Text padding is given in unscaled units and scaled here, as insets and padding are elsewhere.
RECT Control::TextRect() const {
  return Deflate(rect_, RECT{Scale(textPadding_.left), Scale(textPadding_.top), Scale(textPadding_.right),
                             Scale(textPadding_.bottom)});
}

TextStyle Control::MakeTextStyle(uint32_t color) const {
  TextStyle style;
  style.color = color;
  style.align = align_;
  style.valign = valign_;
  style.endEllipsis = endEllipsis_;
  // Wrapping follows multiline_, which Label parses and RichEdit turns on.
  style.wrap = multiline_;
  return style;
}

// ---- Containers ------------------------------------------------------------------------------

AttrResult Container::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // Text-related names are refused with Unknown, so a skin that gives a container text is told it
  // was not taken.
  if (name == L"inset") return Result(ParseRect(value, inset_));
  if (name == L"childpadding") return Result(ParseInt(value, childPadding_) && childPadding_ >= 0);
  if (name == L"text" || name == L"font" || name == L"textcolor" || name == L"align" || name == L"valign" ||
      name == L"endellipsis" || name == L"resourcetext" || name == L"textpadding" || name == L"disabledtextcolor")
    return AttrResult::Unknown;  // a container shows no text
  return Control::SetAttribute(name, value);
}

// Children paint in the order they are added, and HitTest tries them in reverse.
void Container::Add(std::unique_ptr<Control> child) {
  child->AttachTo(host_, this);
  children_.push_back(std::move(child));
}

// The inset is scaled like every other unscaled length.
RECT Container::InnerRect() const {
  return Deflate(rect_, RECT{Scale(inset_.left), Scale(inset_.top), Scale(inset_.right), Scale(inset_.bottom)});
}

namespace {

// Size of `c` on one axis: fixed, measured ("auto", `other` being the size on the other axis or
// -1), or -1 for flexible.
int AxisSize(Control& c, bool heightAxis, int other) {
  // Fixed sizes are scaled. Auto sizes are measured: the width axis passes -1 for no limit, and
  // the height axis passes the width already settled, so wrapped text can report its height. Any
  // other mode is flexible and gives -1.
  const SizeSpec& spec = heightAxis ? c.GetHeight() : c.GetWidth();
  Host* host = c.GetHost();
  switch (spec.mode) {
    case SizeMode::Fixed: return host ? host->Scale(spec.value) : spec.value;
    case SizeMode::Auto: {
      SIZE content = c.MeasureContent(heightAxis ? other : -1);
      return heightAxis ? content.cy : content.cx;
    }
    default: return -1;
  }
}

// Like Control::Scale, raw values are used without a host.
RECT ScaledPadding(Control& c) {
  const RECT& p = c.GetPadding();
  Host* host = c.GetHost();
  if (!host) return p;
  return RECT{host->Scale(p.left), host->Scale(p.top), host->Scale(p.right), host->Scale(p.bottom)};
}

}  // namespace

// `width` < 0 means no limit. A flexible child's width becomes the inner width less its padding
// when that is known, so its auto height can wrap; sizes still unknown count as 0. Vertically,
// along sums the heights and across takes the widest child: heights 20 and 30 with childPadding 5
// give along 55, plus the insets.
SIZE Container::MeasureContent(int width) {
  const bool vertical = IsVertical();
  const int inner = width < 0 ? -1 : std::max(0, width - Scale(inset_.left) - Scale(inset_.right));
  int along = 0, across = 0, count = 0;
  for (auto& child : children_) {
    if (!child->IsVisible()) continue;
    const RECT p = ScaledPadding(*child);
    int w = AxisSize(*child, false, -1);
    if (w < 0 && inner >= 0) w = std::max<int>(0, inner - p.left - p.right);
    int h = AxisSize(*child, true, w);
    w = std::max(w, 0);
    h = std::max(h, 0);
    if (vertical) {
      along += p.top + h + p.bottom;
      across = std::max<int>(across, p.left + w + p.right);
    } else {
      along += p.left + w + p.right;
      across = std::max<int>(across, p.top + h + p.bottom);
    }
    ++count;
  }
  // Padding goes only between the visible children: n children get n-1 gaps.
  if (count > 1) along += Scale(childPadding_) * (count - 1);
  const int insetW = Scale(inset_.left) + Scale(inset_.right), insetH = Scale(inset_.top) + Scale(inset_.bottom);
  return vertical ? SIZE{across + insetW, along + insetH} : SIZE{along + insetW, across + insetH};
}

// First pass sizes each visible child on the main axis, flagging negative sizes as flexible for
// ArrangeLine; second pass places each child across the line and arranges it, so nested containers
// lay out in turn.
void Container::Arrange(const RECT& rect) {
  Control::Arrange(rect);
  const RECT inner = InnerRect();
  const int innerW = inner.right - inner.left, innerH = inner.bottom - inner.top;
  const bool vertical = IsVertical();

  std::vector<Control*> shown;
  std::vector<LineItem> items;
  std::vector<int> crossSizes;
  for (auto& child : children_) {
    if (!child->IsVisible()) continue;
    const RECT p = ScaledPadding(*child);
    LineItem item;
    int cross;
    // Vertically the width is known before the height, so the cross size is settled in the first
    // pass.
    if (vertical) {
      // Width first: an "auto" height depends on it.
      cross = AxisSize(*child, false, -1);
      const int widthForHeight = cross >= 0 ? cross : std::max<int>(0, innerW - p.left - p.right);
      item.size = AxisSize(*child, true, widthForHeight);
      item.before = p.top;
      item.after = p.bottom;
    } else {
      item.size = AxisSize(*child, false, -1);
      // The -2 is always replaced in the second pass, where the slot's width from ArrangeLine is
      // known.
      cross = -2;  // measured once the width is known
      item.before = p.left;
      item.after = p.right;
    }
    // A negative size means AxisSize found the size flexible.
    item.flexible = item.size < 0;
    shown.push_back(child.get());
    items.push_back(item);
    crossSizes.push_back(cross);
  }

  const auto slots = ArrangeLine(items, vertical ? inner.top : inner.left, vertical ? innerH : innerW,
                                 Scale(childPadding_));
  for (size_t i = 0; i < shown.size(); ++i) {
    Control& child = *shown[i];
    const RECT p = ScaledPadding(child);
    int cross = crossSizes[i];
    // An auto height in a row is measured against the width the child was actually given.
    if (!vertical) cross = AxisSize(child, true, slots[i].size);
    // A negative cross size is passed as flexible, leaving ArrangeCross to fill the inner width or
    // height less the padding.
    const LineSlot c = vertical ? ArrangeCross(cross < 0, cross, p.left, p.right, inner.left, innerW)
                                : ArrangeCross(cross < 0, cross, p.top, p.bottom, inner.top, innerH);
    const RECT r = vertical ? RECT{c.start, slots[i].start, c.start + c.size, slots[i].start + slots[i].size}
                            : RECT{slots[i].start, c.start, slots[i].start + slots[i].size, c.start + c.size};
    child.Arrange(r);
  }
}

// The container's own layers come first; children are then painted under a clip of the container's
// visible part, so nothing of theirs spills past it.
void Container::Paint(Surface& s, const RECT& clip) {
  RECT visible;
  if (!visible_ || !::IntersectRect(&visible, &rect_, &clip)) return;
  Control::Paint(s, clip);
  const Surface::ClipScope inside(s, visible);
  for (auto& child : children_) child->Paint(s, visible);
}

// Searched last to first, so the child painted on top wins; a point inside the container but over
// no child hits the container itself.
Control* Container::HitTest(POINT pt) {
  if (!visible_ || !Contains(rect_, pt)) return nullptr;
  for (auto it = children_.rbegin(); it != children_.rend(); ++it)
    if (Control* hit = (*it)->HitTest(pt)) return hit;
  return this;
}

// Depth first, in document order: with duplicate names the first match wins.
Control* Container::FindByName(const std::wstring& name) {
  if (name_ == name) return this;
  for (auto& child : children_)
    if (Control* found = child->FindByName(name)) return found;
  return nullptr;
}

// Visits the container before its children, each subtree in turn.
void Container::ForEach(const std::function<void(Control&)>& fn) {
  fn(*this);
  for (auto& child : children_) child->ForEach(fn);
}

// ---- Label -----------------------------------------------------------------------------------

AttrResult Label::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"multiline") return Result(ParseBool(value, multiline_));
  return Control::SetAttribute(name, value);
}

// A wrap width is given only when multiline and a width is known, and is at least 1; otherwise 0
// is passed. A width of 100 with 4 + 4 padding wraps at 92.
SIZE Label::MeasureContent(int width) {
  const int padW = Scale(textPadding_.left) + Scale(textPadding_.right);
  const int padH = Scale(textPadding_.top) + Scale(textPadding_.bottom);
  const int wrap = multiline_ && width >= 0 ? std::max(1, width - padW) : 0;
  SIZE text = MeasureText(GetDisplayText(), GetFont(), wrap);
  return SIZE{text.cx + padW, text.cy + padH};
}

uint32_t Label::CurrentTextColor() const {
  // Without an override, disabled text keeps its colour at half its alpha: 0xFF202020 becomes
  // 0x7F202020, since >>25 takes the top seven bits.
  if (!enabled_) return disabledTextColor_.value_or(((textColor_ >> 25) << 24) | (textColor_ & 0xFFFFFF));
  return textColor_;
}

void Label::PaintText(Surface& s) {
  DrawText(s, GetDisplayText(), TextRect(), GetFont(), MakeTextStyle(CurrentTextColor()));
}

// ---- Button ----------------------------------------------------------------------------------

Button::Button() { align_ = HAlign::Center; }

// multiline is refused, so button text stays on one line; the rest falls through to Label.
AttrResult Button::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"normalimage") return Result(ParseImage(value, normalImage_));
  if (name == L"hotimage") return Result(ParseImage(value, hotImage_));
  if (name == L"pushedimage") return Result(ParseImage(value, pushedImage_));
  if (name == L"disabledimage") return Result(ParseImage(value, disabledImage_));
  if (name == L"hotbkcolor") return ParseOptionalColor(value, hotBkColor_);
  if (name == L"pushedbkcolor") return ParseOptionalColor(value, pushedBkColor_);
  if (name == L"hottextcolor") return ParseOptionalColor(value, hotTextColor_);
  if (name == L"pushedtextcolor") return ParseOptionalColor(value, pushedTextColor_);
  if (name == L"default") return Result(ParseBool(value, default_));
  if (name == L"multiline") return AttrResult::Unknown;
  return Label::SetAttribute(name, value);
}

// Repaints only on a real change, as SetPushed does.
void Button::SetHot(bool hot) {
  if (hot == hot_) return;
  hot_ = hot;
  Invalidate();
}

void Button::SetPushed(bool pushed) {
  if (pushed == pushed_) return;
  pushed_ = pushed;
  Invalidate();
}

// Sends the click notification with no check of enabled_ here.
void Button::Activate() {
  if (host_) host_->SendNotify(L"click", this);
}

void Button::PaintBackground(Surface& s) {
  uint32_t color = bkColor_;
  // Pushed looks pushed only while the pointer is still over it; pushed but not hot looks hot. The
  // default shade is 12% darker or lighter, and only for a colour with non-zero alpha; disabled
  // buttons keep bkColor_.
  if (enabled_ && pushed_ && hot_)
    color = pushedBkColor_.value_or(bkColor_ >> 24 ? Shade(bkColor_, -12) : bkColor_);
  else if (enabled_ && (hot_ || pushed_))
    color = hotBkColor_.value_or(bkColor_ >> 24 ? Shade(bkColor_, 12) : bkColor_);
  ui::FillRect(s, rect_, color);
  DrawImage(s, bkImage_, rect_, host_ ? host_->Dpi() : 96);
}

void Button::PaintStatusImage(Surface& s) {
  const int dpi = host_ ? host_->Dpi() : 96;
  const ImageSpec* image = &normalImage_;
  // Same state order as the background; a missing image for a state falls back to the normal
  // image.
  if (!enabled_ && !disabledImage_.Empty())
    image = &disabledImage_;
  else if (enabled_ && pushed_ && hot_ && !pushedImage_.Empty())
    image = &pushedImage_;
  else if (enabled_ && (hot_ || pushed_) && !hotImage_.Empty())
    image = &hotImage_;
  DrawImage(s, *image, rect_, dpi);
}

uint32_t Button::CurrentTextColor() const {
  // Overrides apply in the same states; otherwise Label's colour is used, including its disabled
  // form.
  if (enabled_ && pushed_ && hot_ && pushedTextColor_) return *pushedTextColor_;
  if (enabled_ && (hot_ || pushed_) && hotTextColor_) return *hotTextColor_;
  return Label::CurrentTextColor();
}

// ---- Option ----------------------------------------------------------------------------------

AttrResult Option::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // Writes the flag directly, without clearing the others in its group as SetSelected does.
  if (name == L"selected") return Result(ParseBool(value, selected_));
  if (name == L"group") {
    group_.assign(value);
    return AttrResult::Ok;
  }
  if (name == L"selectedimage") return Result(ParseImage(value, selectedImage_));
  if (name == L"selectedhotimage") return Result(ParseImage(value, selectedHotImage_));
  return Button::SetAttribute(name, value);
}

// Selecting a grouped option clears every other selected option of that group in the whole tree;
// each cleared one is repainted and reports a state change, but only this option sends
// selectchanged, and only when asked. Deselecting selects nothing else.
void Option::SetSelected(bool selected, bool notify) {
  if (selected == selected_) return;
  selected_ = selected;
  if (selected_ && !group_.empty() && host_ && host_->GetRoot()) {
    host_->GetRoot()->ForEach([this](Control& c) {
      auto* other = dynamic_cast<Option*>(&c);
      if (other && other != this && other->group_ == group_ && other->selected_) {
        other->selected_ = false;
        other->Invalidate();
        other->Changed(ControlChange::State);
      }
    });
  }
  Invalidate();
  Changed(ControlChange::State);
  if (notify && host_) host_->SendNotify(L"selectchanged", this);
}

void Option::Activate() {
  // An ungrouped option toggles; a grouped one always selects, so a press cannot clear it.
  // Pressing an already selected grouped option sends no selectchanged, but the click still goes
  // out.
  SetSelected(group_.empty() ? !selected_ : true, true);
  Button::Activate();
}

// Selected images take precedence over the button's state images; the hot one is used whenever
// hot, pushed or not, and an empty image falls back.
void Option::PaintStatusImage(Surface& s) {
  if (selected_) {
    const int dpi = host_ ? host_->Dpi() : 96;
    if (hot_ && !selectedHotImage_.Empty()) {
      DrawImage(s, selectedHotImage_, rect_, dpi);
      return;
    }
    if (!selectedImage_.Empty()) {
      DrawImage(s, selectedImage_, rect_, dpi);
      return;
    }
  }
  Button::PaintStatusImage(s);
}

// ---- Progress --------------------------------------------------------------------------------

AttrResult Progress::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // No check that min < max or that value lies between them; FillRect copes with both.
  if (name == L"min") return Result(ParseInt(value, min_));
  if (name == L"max") return Result(ParseInt(value, max_));
  if (name == L"value") return Result(ParseInt(value, value_));
  if (name == L"foreimage") return Result(ParseImage(value, foreImage_));
  if (name == L"forecolor") return Result(ParseColor(value, foreColor_));
  // Parsed only to check it says true; false or a bad value is refused.
  if (name == L"hor") {  // only horizontal bars; accepted when it says so
    bool hor = false;
    return Result(ParseBool(value, hor) && hor);
  }
  return Label::SetAttribute(name, value);
}

void Progress::SetValue(int value) {
  if (value == value_) return;
  value_ = value;
  Invalidate();
  Changed(ControlChange::Value);
}

// The value is clamped even when min > max, and a range that is not positive gives an empty fill.
// A bar 200 wide with min 0, max 100 and value 25 fills 200*25/100 = 50; the product is formed in
// 64 bits.
RECT Progress::FillRect() const {
  RECT fill = rect_;
  const int range = max_ - min_;
  const int clamped = std::clamp(value_, std::min(min_, max_), std::max(min_, max_));
  const long long width = rect_.right - rect_.left;
  fill.right = rect_.left + (range > 0 ? static_cast<LONG>(width * (clamped - min_) / range) : 0);
  return fill;
}

void Progress::PaintStatusImage(Surface& s) {
  const RECT fill = FillRect();
  // Nothing to draw at the minimum or with an empty range.
  if (fill.right <= fill.left) return;
  if (!foreImage_.Empty()) {
    DrawImage(s, foreImage_, fill, host_ ? host_->Dpi() : 96);
  } else {
    ui::FillRect(s, fill, foreColor_);
  }
}

// ---- RichEdit --------------------------------------------------------------------------------

RichEdit::RichEdit() {
  // Defaults that skin attributes parsed later may still override.
  multiline_ = true;
  valign_ = VAlign::Top;
}

AttrResult RichEdit::SetAttribute(std::wstring_view name, std::wstring_view value) {
  // These names are only checked to be booleans; the value is dropped.
  bool ignored = false;
  // Accepted for the skin's sake: this text is read-only and never scrolls.
  if (name == L"readonly" || name == L"vscrollbar" || name == L"autovscroll" || name == L"hscrollbar" ||
      name == L"autohscroll")
    return Result(ParseBool(value, ignored));
  return Label::SetAttribute(name, value);
}

// ---- Edit ------------------------------------------------------------------------------------

Edit::Edit() { bkColor_ = 0xFFFFFFFF; }

// IsWindow guards against a child window already gone with its parent; the cached brush is freed
// too.
Edit::~Edit() {
  if (hwnd_ && ::IsWindow(hwnd_)) ::DestroyWindow(hwnd_);
  if (brush_) ::DeleteObject(brush_);
}

// Negative limits are refused; 0 sets no limit in CreatePlatformWindow.
AttrResult Edit::SetAttribute(std::wstring_view name, std::wstring_view value) {
  if (name == L"maxchar") return Result(ParseInt(value, maxChar_) && maxChar_ >= 0);
  if (name == L"readonly") return Result(ParseBool(value, readOnly_));
  if (name == L"password") return Result(ParseBool(value, password_));
  if (name == L"multiline" || name == L"endellipsis") return AttrResult::Unknown;
  return Label::SetAttribute(name, value);
}

// text_ is kept even once the window exists, so the text survives until CreatePlatformWindow makes
// it; no redraw is asked, as the platform window shows the text.
void Edit::SetText(const std::wstring& text) {
  text_ = text;
  if (hwnd_) {
    ::SetWindowTextW(hwnd_, text.c_str());
    // Setting the text leaves the caret, and the view, at its end: a long path would show only
    // its last letters. The start is what tells the user what the text is.
    ::SendMessageW(hwnd_, EM_SETSEL, 0, 0);
    ::SendMessageW(hwnd_, EM_SCROLLCARET, 0, 0);
  }
}

// Once the window exists it holds what the user typed, which text_ does not follow. The buffer has
// room for the terminator and is cut to the count copied.
std::wstring Edit::GetText() const {
  if (!hwnd_) return text_;
  int length = ::GetWindowTextLengthW(hwnd_);
  std::wstring text(static_cast<size_t>(length) + 1, L'\0');
  text.resize(static_cast<size_t>(::GetWindowTextW(hwnd_, text.data(), length + 1)));
  return text;
}

// The platform window is shown or hidden with the control, and made if it is now shown for the
// first time.
void Edit::SetVisible(bool visible) {
  Control::SetVisible(visible);
  SyncPlatformWindow();
}

void Edit::SelectAll() {
  if (hwnd_) ::SendMessageW(hwnd_, EM_SETSEL, 0, -1);
}

void Edit::Arrange(const RECT& rect) {
  Control::Arrange(rect);
  SyncPlatformWindow();
}

// Insets by the border on all sides and by the horizontal text padding only; vertical padding is
// ignored. A 30-high rect with border 1 leaves 28; a 16-high line then moves down (28 - 16) / 2 =
// 6.
RECT Edit::EditRect() const {
  const int border = BorderWidth();
  RECT r = Deflate(rect_, RECT{Scale(border) + Scale(textPadding_.left), Scale(border),
                               Scale(border) + Scale(textPadding_.right), Scale(border)});
  // One line of text, centred in the control as the painted text of the other controls is.
  const int line = host_ ? GetFont().LineHeight() : 0;
  const int height = r.bottom - r.top;
  if (line > 0 && line < height) {
    r.top += (height - line) / 2;
    r.bottom = r.top + line;
  }
  return r;
}

// Made once, and only with a parent. readonly and password are read at creation, so later changes
// to them do not reach the window.
void Edit::CreatePlatformWindow(HWND parent) {
  if (hwnd_ || !parent) return;
  EnsureCommonControls();
  DWORD style = WS_CHILD | ES_AUTOHSCROLL | ES_LEFT;
  if (readOnly_) style |= ES_READONLY;
  if (password_) style |= ES_PASSWORD;
  const RECT r = EditRect();
  hwnd_ = ::CreateWindowExW(0, L"EDIT", GetDisplayText().c_str(), style, r.left, r.top, r.right - r.left,
                            r.bottom - r.top, parent, nullptr,
                            reinterpret_cast<HINSTANCE>(::GetWindowLongPtrW(parent, GWLP_HINSTANCE)), nullptr);
  // On failure hwnd_ stays null, and a later SyncPlatformWindow tries again.
  if (!hwnd_) return;
  ::SendMessageW(hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(GetFont().Handle()), FALSE);
  ::SendMessageW(hwnd_, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(0, 0));
  if (maxChar_ > 0) ::SendMessageW(hwnd_, EM_LIMITTEXT, maxChar_, 0);
  SyncPlatformWindow();
}

void Edit::SyncPlatformWindow() {
  const RECT r = EditRect();
  // Hidden when any ancestor is hidden or the edit rect is empty.
  const bool show = IsShown() && r.right > r.left && r.bottom > r.top;
  if (!hwnd_) {
    // Made when first shown, not before a first paint that shows no edit box.
    if (show && host_) CreatePlatformWindow(host_->GetPlatformWindow());
    return;
  }
  ::SetWindowPos(hwnd_, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOZORDER | SWP_NOACTIVATE | (show ? SWP_SHOWWINDOW : SWP_HIDEWINDOW));
}

// Remade only when the background colour changes; alpha is dropped, since a solid GDI brush has
// none.
HBRUSH Edit::BackgroundBrush() {
  if (!brush_ || brushColor_ != bkColor_) {
    if (brush_) ::DeleteObject(brush_);
    brush_ = ::CreateSolidBrush(RGB((bkColor_ >> 16) & 0xFF, (bkColor_ >> 8) & 0xFF, bkColor_ & 0xFF));
    brushColor_ = bkColor_;
  }
  return brush_;
}

}  // namespace ui

/*
 * Builds a window's controls from a parsed layout element: the <Window> element's attributes go
 * straight to the host, its <Font> and <Style> children must come before its single root control,
 * and each control is made from its tag, given its styles' attributes and then its own, and filled
 * with its children recursively. The first failure stops the whole read, and its message is the
 * one the caller receives. A Reader holds the styles declared so far and the finished root until
 * LayoutReader::Read hands it to the host.
 */
#include "ui/LayoutReader.h"

#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "ui/Controls.h"
#include "ui/Host.h"
#include "xml/XmlElement.h"

namespace ui {

namespace {

using Attributes = std::vector<std::pair<std::wstring, std::wstring>>;

// The names in a list separated by white space (a "style" value). Split by hand: a string stream
// would bring the whole locale machinery of the C++ library into the program for this one list.
std::vector<std::wstring> SpaceSeparated(const std::wstring& text) {
  // White space is the space character and the control characters from tab to carriage return.
  auto space = [](wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); };
  std::vector<std::wstring> names;
  // Runs of white space collapse, so "a  b " gives {"a", "b"}, and an empty or all-space value
  // gives an empty list.
  for (size_t i = 0; i < text.size();) {
    if (space(text[i])) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !space(text[end])) ++end;
    names.push_back(text.substr(i, end - i));
    i = end;
  }
  return names;
}

// Tags match exactly and are case-sensitive; any other tag gives nullptr, which ReadControl
// reports as an unknown element.
std::unique_ptr<Control> MakeControl(const std::wstring& tag) {
  if (tag == L"Control") return std::make_unique<Control>();
  if (tag == L"VerticalLayout") return std::make_unique<VerticalLayout>();
  if (tag == L"HorizontalLayout") return std::make_unique<HorizontalLayout>();
  if (tag == L"Label") return std::make_unique<Label>();
  if (tag == L"Button") return std::make_unique<Button>();
  if (tag == L"Option") return std::make_unique<Option>();
  if (tag == L"Progress") return std::make_unique<Progress>();
  if (tag == L"RichEdit") return std::make_unique<RichEdit>();
  if (tag == L"Edit") return std::make_unique<Edit>();
  return nullptr;
}

class Reader {
 public:
  Reader(Host& host, std::wstring& error) : host_(host), error_(error) {}

  // Attributes are handled in document order and each good value reaches the host at once, so a
  // later failure leaves the earlier setters already applied.
  bool ReadWindow(const xml::XmlElement& window) {
    if (window.name != L"Window") return Fail(L"the root element is <" + window.name + L">, not <Window>");
    bool hasSize = false;
    for (const auto& [name, value] : window.attributes) {
      bool ok = true;
      if (name == L"size") {
        int w = 0, h = 0;
        // The value must parse as two numbers, both above zero.
        ok = ParsePair(value, w, h) && w > 0 && h > 0;
        if (ok) host_.SetLayoutSize(w, h);
        hasSize = ok;
      } else if (name == L"caption") {
        int caption = 0;
        ok = ParseInt(value, caption) && caption >= 0;
        if (ok) host_.SetCaption(caption);
      } else if (name == L"bkcolor") {
        uint32_t color = 0;
        ok = ParseColor(value, color);
        if (ok) host_.SetWindowBkColor(color);
      } else if (name == L"bkimage") {
        ImageSpec image;
        ok = ParseImage(value, image);
        if (ok) host_.SetWindowBkImage(image);
      } else {
        return Fail(L"<Window> has an unknown attribute " + name);
      }
      if (!ok) return BadValue(L"Window", name, value);
    }
    // Checked only after the loop, so size may come anywhere among the attributes.
    if (!hasSize) return Fail(L"<Window> needs size=\"width,height\"");

    std::unique_ptr<Control> root;
    // Fonts and styles must precede the root because controls resolve style names while they are
    // read.
    for (const auto& child : window.GetChildren()) {
      if (child->name == L"Font") {
        if (root) return Fail(L"<Font> after the root control");
        if (!ReadFont(*child)) return false;
      } else if (child->name == L"Style") {
        if (root) return Fail(L"<Style> after the root control");
        if (!ReadStyle(*child)) return false;
      } else {
        if (root) return Fail(L"<Window> holds more than one root control (<" + child->name + L">)");
        root = ReadControl(*child, nullptr);
        if (!root) return false;
      }
    }
    if (!root) return Fail(L"<Window> holds no control");
    root_ = std::move(root);
    return true;
  }

  // Moves the root out; a second call returns null.
  std::unique_ptr<Control> TakeRoot() { return std::move(root_); }

 private:
  // Only the first message is kept, so a caller that fails again on the way out does not hide the
  // innermost cause; Read clears the string before reading.
  bool Fail(const std::wstring& message) {
    if (error_.empty()) error_ = message;
    return false;
  }

  bool BadValue(const std::wstring& tag, const std::wstring& name, const std::wstring& value) {
    return Fail(L"<" + tag + L"> attribute " + name + L" has a bad value \"" + value + L"\"");
  }

  bool ReadFont(const xml::XmlElement& e) {
    FontSpec spec;
    int id = 0;
    bool hasId = false, isDefault = false;
    for (const auto& [name, value] : e.attributes) {
      bool ok = true;
      // The id must be a non-negative integer.
      if (name == L"id") ok = hasId = ParseInt(value, id) && id >= 0;
      else if (name == L"name") ok = !(spec.name = value).empty() && value.size() < LF_FACESIZE;
      else if (name == L"size") ok = ParseInt(value, spec.size) && spec.size > 0 && spec.size <= 500;
      else if (name == L"bold") ok = ParseBool(value, spec.bold);
      else if (name == L"italic") ok = ParseBool(value, spec.italic);
      else if (name == L"underline") ok = ParseBool(value, spec.underline);
      else if (name == L"default") ok = ParseBool(value, isDefault);
      else return Fail(L"<Font> has an unknown attribute " + name);
      if (!ok) return BadValue(L"Font", name, value);
    }
    // Every other attribute may be left out, keeping FontSpec's defaults.
    if (!hasId) return Fail(L"<Font> needs an id");
    host_.AddFont(id, spec, isDefault);
    return true;
  }

  // A style keeps its attribute pairs unparsed; they are checked only when a control uses the
  // style, against that control's own attributes, so one style may suit only some control types. A
  // second style with the same name replaces the first.
  bool ReadStyle(const xml::XmlElement& e) {
    std::wstring styleName;
    Attributes attributes;
    for (const auto& [name, value] : e.attributes) {
      if (name == L"name")
        styleName = value;
      else if (name == L"style")
        return Fail(L"<Style> cannot name another style");
      else
        attributes.emplace_back(name, value);
    }
    if (styleName.empty()) return Fail(L"<Style> needs a name");
    styles_[styleName] = std::move(attributes);
    return true;
  }

  // `from` is appended to the message to tell a style's attribute from one written on the element.
  bool Apply(Control& control, const std::wstring& tag, const std::wstring& name, const std::wstring& value,
             const std::wstring& from) {
    switch (control.SetAttribute(name, value)) {
      case AttrResult::Ok: return true;
      case AttrResult::Unknown: return Fail(L"<" + tag + L"> does not take the attribute " + name + from);
      // Every result other than Ok and Unknown is reported as a bad value.
      default: return Fail(L"<" + tag + L"> attribute " + name + L" has a bad value \"" + value + L"\"" + from);
    }
  }

  std::unique_ptr<Control> ReadControl(const xml::XmlElement& e, Control* parent) {
    std::unique_ptr<Control> control = MakeControl(e.name);
    if (!control) {
      Fail(L"unknown element <" + e.name + L">");
      return nullptr;
    }
    // Attached to the host and its parent before any attribute is set.
    control->AttachTo(&host_, parent);
    // Styles first, in the order named, then the control's own attributes.
    for (const auto& [name, value] : e.attributes) {
      // The style attribute is handled first wherever it is written; for style="a b", a's
      // attributes are applied, then b's, and the element's own attributes last of all.
      if (name != L"style") continue;
      bool any = false;
      for (const std::wstring& styleName : SpaceSeparated(value)) {
        any = true;
        auto it = styles_.find(styleName);
        if (it == styles_.end()) {
          Fail(L"<" + e.name + L"> uses the undeclared style \"" + styleName + L"\"");
          return nullptr;
        }
        for (const auto& [n, v] : it->second)
          if (!Apply(*control, e.name, n, v, L" (from style \"" + styleName + L"\")")) return nullptr;
      }
      // A style value holding no names, such as "" or "  ", is a bad value.
      if (!any) {
        BadValue(e.name, name, value);
        return nullptr;
      }
    }
    for (const auto& [name, value] : e.attributes) {
      if (name == L"style") continue;
      if (!Apply(*control, e.name, name, value, L"")) return nullptr;
    }
    auto* container = dynamic_cast<Container*>(control.get());
    // Only a Container may have child elements.
    if (!container && !e.GetChildren().empty()) {
      Fail(L"<" + e.name + L"> cannot hold other controls");
      return nullptr;
    }
    for (const auto& child : e.GetChildren()) {
      // Each child is built with this container as its parent before being added; a failing child
      // discards the whole subtree.
      std::unique_ptr<Control> c = ReadControl(*child, container);
      if (!c) return nullptr;
      container->Add(std::move(c));
    }
    return control;
  }

  Host& host_;
  std::wstring& error_;
  std::map<std::wstring, Attributes> styles_;
  std::unique_ptr<Control> root_;
};

}  // namespace

// The host gets the root only when the whole document has been read; on failure it may still hold
// the fonts and window attributes set before the error.
bool LayoutReader::Read(const xml::XmlElement& document, Host& host, std::wstring& error) {
  error.clear();
  Reader reader(host, error);
  if (!reader.ReadWindow(document)) return false;
  host.SetRoot(reader.TakeRoot());
  return true;
}

}  // namespace ui

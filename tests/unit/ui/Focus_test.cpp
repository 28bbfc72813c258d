// Keyboard focus in a bare host (no window): the order Tab follows, the wrap, the default button
// of a view, and which control Space and Enter press.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/Host.h"

namespace {

// Header buttons, then three views; a disabled button and a label that Tab must skip.
const std::string kLayout = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="462,312" caption="35">
  <VerticalLayout name="root">
    <HorizontalLayout height="35">
      <Label name="title"/>
      <Button name="min" width="11" height="9"/>
      <Button name="close" width="9" height="9"/>
    </HorizontalLayout>
    <HorizontalLayout name="start" height="60">
      <Button name="install" width="130" height="40" default="true" textcolor="#FFFFFFFF"/>
      <Button name="options" width="80" height="40"/>
      <Button name="off" width="80" height="40" enabled="false"/>
    </HorizontalLayout>
    <HorizontalLayout name="custom" height="60" visible="false">
      <Edit name="path" width="200" height="21"/>
      <Button name="browse" width="68" height="21"/>
      <Button name="install2" width="84" height="21" default="true"/>
    </HorizontalLayout>
    <HorizontalLayout name="complete" height="60" visible="false">
      <Button name="done" width="130" height="40" default="true"/>
      <Option name="icon" width="13" height="13" selected="true"/>
    </HorizontalLayout>
    <HorizontalLayout name="busy" height="60" visible="false">
      <Label name="status"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";

class RecordingHost : public ui::Host {
 public:
  RecordingHost() : ui::Host(96) {}
  void SendNotify(const wchar_t* type, ui::Control* sender, WPARAM, LPARAM) override {
    notes.push_back(std::wstring(type) + L":" + (sender ? sender->GetName() : L""));
  }
  std::vector<std::wstring> notes;
};

void Load(ui::Host& host) {
  ASSERT_TRUE(host.LoadLayoutFromMemory(kLayout.data(), kLayout.size()));
  const SIZE size = host.GetClientSize();
  host.Arrange(size.cx, size.cy);
}

std::wstring Focused(const ui::Host& host) { return host.GetFocused() ? host.GetFocused()->GetName() : L"-"; }

void ShowView(ui::Host& host, const wchar_t* view) {
  for (const wchar_t* name : {L"start", L"custom", L"complete", L"busy"})
    host.FindControl(name)->SetVisible(std::wstring(name) == view);
}

// Where the focus goes from each view's default for a run of Tab (+) and Shift+Tab (-) presses.
struct WalkCase {
  const wchar_t* view;
  const char* keys;
  std::vector<std::wstring> expected;
};

TEST(Focus, TabAndShiftTabWalkTheShownEnabledControlsInReadingOrderAndWrap) {
  const WalkCase cases[] = {
      {L"start", "+++++", {L"options", L"min", L"close", L"install", L"options"}},
      {L"start", "--", {L"close", L"min"}},
      {L"custom", "++++-", {L"min", L"close", L"path", L"browse", L"path"}},
      {L"complete", "+++", {L"icon", L"min", L"close"}},
      {L"busy", "+++", {L"min", L"close", L"min"}},
  };
  for (const WalkCase& c : cases) {
    RecordingHost host;
    Load(host);
    ShowView(host, c.view);
    std::vector<std::wstring> seen;
    for (const char* k = c.keys; *k; ++k) {
      EXPECT_TRUE(host.HandleFocusKey(VK_TAB, *k == '-'));
      seen.push_back(Focused(host));
    }
    EXPECT_EQ(seen, c.expected) << "view " << std::string(c.view, c.view + wcslen(c.view)) << " keys " << c.keys;
    EXPECT_TRUE(host.notes.empty());
  }
}

TEST(Focus, TheDefaultButtonOfAViewTakesTheFocusWhenTheViewShows) {
  RecordingHost host;
  Load(host);
  EXPECT_EQ(Focused(host), L"install");
  host.HandleFocusKey(VK_TAB, true);  // to the close button, which stays shown
  EXPECT_EQ(Focused(host), L"close");
  ShowView(host, L"custom");
  EXPECT_EQ(Focused(host), L"install2");
  // A view without a default button: a focused control that went out of view leaves no focus.
  host.HandleFocusKey(VK_TAB, true);
  host.HandleFocusKey(VK_TAB, true);
  EXPECT_EQ(Focused(host), L"path");
  ShowView(host, L"busy");
  EXPECT_EQ(Focused(host), L"-");
  ShowView(host, L"complete");
  EXPECT_EQ(Focused(host), L"done");
  // Disabling the focused control moves nothing by itself, but Tab goes on from the order.
  host.FindControl(L"done")->SetEnabled(false);
  host.HandleFocusKey(VK_TAB, false);
  EXPECT_EQ(Focused(host), L"min");
}

TEST(Focus, SpaceAndEnterPressTheFocusedButtonSpaceTogglesTheOptionOtherKeysAreTheWindows) {
  RecordingHost host;
  Load(host);
  EXPECT_TRUE(host.HandleFocusKey(VK_SPACE, false));
  EXPECT_TRUE(host.HandleFocusKey(VK_RETURN, false));
  EXPECT_EQ(host.notes, (std::vector<std::wstring>{L"click:install", L"click:install"}));
  host.notes.clear();
  EXPECT_FALSE(host.HandleFocusKey(VK_ESCAPE, false));
  EXPECT_FALSE(host.HandleFocusKey('A', false));

  ShowView(host, L"complete");
  host.HandleFocusKey(VK_TAB, false);
  ASSERT_EQ(Focused(host), L"icon");
  auto* icon = host.FindControlAs<ui::Option>(L"icon");
  EXPECT_TRUE(host.HandleFocusKey(VK_SPACE, false));
  EXPECT_FALSE(icon->IsSelected());
  EXPECT_FALSE(host.HandleFocusKey(VK_RETURN, false));  // the window's, as on a check box
  EXPECT_FALSE(icon->IsSelected());
  EXPECT_TRUE(host.HandleFocusKey(VK_SPACE, false));
  EXPECT_TRUE(icon->IsSelected());
  EXPECT_EQ(host.notes, (std::vector<std::wstring>{L"selectchanged:icon", L"click:icon", L"selectchanged:icon",
                                                   L"click:icon"}));
  host.notes.clear();

  // Enter and Space with an edit box or nothing focused are the window's.
  ShowView(host, L"custom");
  host.HandleFocusKey(VK_TAB, false);
  host.HandleFocusKey(VK_TAB, false);
  host.HandleFocusKey(VK_TAB, false);
  ASSERT_EQ(Focused(host), L"path");
  EXPECT_FALSE(host.HandleFocusKey(VK_RETURN, false));
  EXPECT_FALSE(host.HandleFocusKey(VK_SPACE, false));
  ShowView(host, L"busy");
  EXPECT_FALSE(host.HandleFocusKey(VK_RETURN, false));
  EXPECT_TRUE(host.notes.empty());
}

TEST(Focus, TheRingIsDrawnOnlyAfterTabInTheTextColourInsideLargeAndAroundSmallControls) {
  RecordingHost host;
  Load(host);
  ui::Control* install = host.FindControl(L"install");
  const RECT r = install->GetRect();
  const RECT ring = host.FocusRingRect(*install);
  EXPECT_EQ(ring.left, r.left + 2);
  EXPECT_EQ(ring.bottom, r.bottom - 2);
  const RECT small = host.FocusRingRect(*host.FindControl(L"close"));
  EXPECT_EQ(small.left, host.FindControl(L"close")->GetRect().left - 3);

  auto pixel = [&] {
    auto canvas = host.RenderToCanvas();
    return canvas->Pixel(ring.left, (ring.top + ring.bottom) / 2);
  };
  const uint32_t before = pixel();
  EXPECT_FALSE(host.FocusCuesShown());
  host.HandleFocusKey(VK_TAB, false);
  host.HandleFocusKey(VK_TAB, true);  // back to install, cues now on
  ASSERT_EQ(Focused(host), L"install");
  EXPECT_TRUE(host.FocusCuesShown());
  EXPECT_NE(before & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(pixel() & 0xFFFFFF, 0xFFFFFFu);
}

}  // namespace

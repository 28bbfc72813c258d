// The layout reader and the layout arithmetic of the UI toolkit, on small layouts built by a bare
// host (no window).
#include <gtest/gtest.h>

#include <string>

#include "../QVXDownloader/LogCapture.h"
#include "minilib/TextConv.h"
#include "ui/Host.h"
#include "ui/LayoutMath.h"

namespace {

// Formats a RECT as "left,top,right,bottom", so each expectation compares all four edges at once
// and a failure prints all of them.
std::string Str(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// Loading alone places nothing, because the rectangles come from Arrange. Arrange is given the
// client size that the layout's Window declared. When loading fails, the function returns false
// before arranging, and the host's message goes into error if one was asked for.
bool Load(ui::Host& host, const std::string& xml, std::wstring* error = nullptr) {
  if (!host.LoadLayoutFromMemory(xml.data(), xml.size(), error)) return false;
  const SIZE size = host.GetClientSize();
  host.Arrange(size.cx, size.cy);
  return true;
}

// Returns "missing" for an unknown name, so a wrong name fails the comparison instead of
// dereferencing a null control.
std::string RectOf(const ui::Host& host, const wchar_t* name) {
  ui::Control* c = host.FindControl(name);
  return c ? Str(c->GetRect()) : "missing";
}

// A header band and two state containers, the shape of the installer's own window.
const std::string kWindow = R"(<?xml version="1.0" encoding="UTF-8"?>
<Window size="462,312" caption="35">
  <Font id="0" name="Arial" size="12" bold="true"/>
  <Style name="bottom_container" padding="0,195,0,0" visible="false"/>
  <Style name="resource_text" resourcetext="true" endellipsis="true"/>
  <VerticalLayout name="root">
    <HorizontalLayout name="header" height="35">
      <Label name="title" padding="39,6,0,0" font="0"/>
      <Button name="min" width="11" height="9" padding="0,11,16,0"/>
      <Button name="close" width="9" height="9" padding="0,11,11,0"/>
    </HorizontalLayout>
    <HorizontalLayout name="start" style="bottom_container" visible="true">
      <Button name="install" width="130" height="40" padding="166,20,0,0" style="resource_text" text="wnd_install"/>
      <Button name="options" style="resource_text" padding="10,-10,0,0"/>
    </HorizontalLayout>
    <VerticalLayout name="installing" style="bottom_container">
      <Progress name="bar" width="462" height="3" value="45"/>
    </VerticalLayout>
  </VerticalLayout>
</Window>)";

TEST(LayoutReader, PlacesFixedFlexibleAndPaddedControls) {
  // 96 is the unscaled DPI, so every size below is exactly as written in the layout.
  ui::Host host(96);
  std::wstring error;
  // The error text is printed only when the load fails.
  ASSERT_TRUE(Load(host, kWindow, &error)) << minilib::WideToUtf8(error);
  EXPECT_EQ(host.GetClientSize().cx, 462);
  EXPECT_EQ(host.GetCaptionHeight(), 35);
  EXPECT_EQ(RectOf(host, L"header"), "0,0,462,35");
  // Flexible label: what the two buttons and all paddings leave.
  EXPECT_EQ(RectOf(host, L"title"), "39,6,415,35");
  // The title got 462 less 39 of its own padding, 11 + 16 for min and 9 + 11 for close, which is
  // 376 and ends at 415, where min starts. Min's 16 of right padding puts close at 442, and
  // close's 11 ends the line at 462.
  EXPECT_EQ(RectOf(host, L"min"), "415,11,426,20");
  EXPECT_EQ(RectOf(host, L"close"), "442,11,451,20");
  // The visible container starts 195 below the header; its own visible="true" beats the style.
  EXPECT_EQ(RectOf(host, L"start"), "0,230,462,312");
  // Install sits at its paddings inside the container: 166 from the left and 230 + 20 = 250 from
  // the top, then 130 by 40.
  EXPECT_EQ(RectOf(host, L"install"), "166,250,296,290");
  // Options is flexible: 296 + 10 of padding gives 306, and it runs to 462. Its top padding of -10
  // lifts it to 220, while its height still reaches the container's bottom at 312.
  EXPECT_EQ(RectOf(host, L"options"), "306,220,462,312");
  // The hidden container takes no space.
  EXPECT_FALSE(host.FindControl(L"installing")->IsShown());
  EXPECT_TRUE(host.FindControl(L"install")->IsResourceText());
  EXPECT_EQ(host.FindControl(L"install")->GetDisplayText(), L"wnd_install");  // no text table: the id
}

TEST(LayoutReader, ShowingAContainerLaysItOutAndTheProgressFillFollowsTheValue) {
  ui::Host host(96);
  ASSERT_TRUE(Load(host, kWindow));
  // No Arrange follows, so the expectations below rely on SetVisible laying the window out again.
  host.FindControl(L"start")->SetVisible(false);
  host.FindControl(L"installing")->SetVisible(true);
  // The newly shown container takes the place the other one had, 35 + 195 = 230 from the top, and
  // the bar is 462 by 3.
  EXPECT_EQ(RectOf(host, L"bar"), "0,230,462,233");
  auto* bar = host.FindControlAs<ui::Progress>(L"bar");
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(Str(bar->FillRect()), "0,230,207,233");  // 45 % of 462, truncated
  bar->SetValue(150);                                  // clamped to the range
  EXPECT_EQ(Str(bar->FillRect()), "0,230,462,233");
}

TEST(LayoutReader, ScalesEverySizeAndPaddingWithTheDpi) {
  ui::Host host(144);
  ASSERT_TRUE(Load(host, kWindow));
  EXPECT_EQ(host.GetClientSize().cx, 693);
  EXPECT_EQ(host.GetClientSize().cy, 468);
  EXPECT_EQ(host.GetCaptionHeight(), 53);  // 52.5 rounds up
  // Each value is scaled on its own: 35 -> 53 and 195 -> 293 put the container at 346.
  EXPECT_EQ(RectOf(host, L"start"), "0,346,693,468");
  // At 1.5 times, 166 -> 249 and 130 -> 195 put install at 249..444, and 20 -> 30 and 40 -> 60 put
  // it at 376..436 below the container's 346.
  EXPECT_EQ(RectOf(host, L"install"), "249,376,444,436");
  EXPECT_EQ(RectOf(host, L"options"), "459,331,693,468");  // negative padding scales too (-15)
  // 693 less 17 of padding and 14 of width gives the left edge 662.
  EXPECT_EQ(RectOf(host, L"close"), "662,17,676,31");      // 9 -> 14 wide, 11 -> 17 from the edge
}

TEST(LayoutReader, HeightFromContentFollowsWrappedText) {
  const std::string layout = R"(<Window size="280,140">
    <Font id="1" name="Arial" size="12" bold="true"/>
    <VerticalLayout>
      <HorizontalLayout name="row" height="auto" padding="0,10,0,0">
        <Control name="space"/>
        <RichEdit name="short" width="100" height="auto" font="1" text="One"/>
        <RichEdit name="long" width="100" height="auto" padding="0,4,0,0" font="1"
                  text="A sentence long enough to need several lines at this width"/>
      </HorizontalLayout>
      <HorizontalLayout name="buttons" height="auto">
        <Button name="yes" width="80" height="26" padding="0,10,20,0"/>
      </HorizontalLayout>
    </VerticalLayout>
  </Window>)";
  ui::Host host(96);
  ASSERT_TRUE(Load(host, layout));
  const RECT shortText = host.FindControl(L"short")->GetRect();
  const RECT longText = host.FindControl(L"long")->GetRect();
  const RECT row = host.FindControl(L"row")->GetRect();
  // A fixed width stays as written. An auto height is the measured text, so one line of "One" is
  // more than 8 high, and the long text wrapped at 100 is at least three of those lines.
  EXPECT_EQ(shortText.right - shortText.left, 100);
  EXPECT_GT(shortText.bottom - shortText.top, 8);
  EXPECT_GE(longText.bottom - longText.top, 3 * (shortText.bottom - shortText.top));
  // The row's own top padding of 10 sets where it begins.
  EXPECT_EQ(row.top, 10);
  EXPECT_EQ(row.bottom, longText.bottom);  // the tallest child and its padding
  // The unsized Control is flexible on both axes: 280 - 100 - 100 leaves it 80 wide, and it
  // stretches over the row's full height.
  EXPECT_EQ(RectOf(host, L"space"), Str(RECT{0, row.top, 80, row.bottom}));
  // An auto-height row holding one button is that button's 26 plus its 10 of top padding, 36 in
  // all, starting where the text row ends.
  EXPECT_EQ(Str(host.FindControl(L"buttons")->GetRect()), Str(RECT{0, row.bottom, 280, row.bottom + 36}));
  // A longer text set later makes the row grow.
  host.FindControl(L"short")->SetText(L"Now this one is long enough to wrap onto more lines than the other");
  // SetText alone brings the new layout, since the test arranges nothing here.
  EXPECT_GT(host.FindControl(L"row")->GetRect().bottom, row.bottom);
}

TEST(LayoutReader, ReadsStylesFontsAndImagesAndRejectsBadValues) {
  struct Case {
    const char* control;  // placed inside the root VerticalLayout
    bool ok;
    const char* errorPart;
  };
  // Every failing case expects the error to name what was wrong: the attribute, the unknown
  // element or style, or that a style's own value was bad ("bad" holds bkcolor="red"). font="9"
  // fails because the window declares only font 0.
  const Case cases[] = {
      {R"(<Button name="b" width="9" height="9" normalimage="file='img/x.png' source='0,0,9,9' dest='0,4,11,5'"/>)", true, ""},
      {R"(<Label text="x" style="s1 s2" textcolor="#73FFFFFF" font="0" align="center" valign="top"/>)", true, ""},
      {R"(<Option name="o" selected="true" group="g" selectedimage="img/o.png"/>)", true, ""},
      {R"(<Edit name="e" width="260" height="21" maxchar="260" textcolor="#000000"/>)", true, ""},
      {R"(<Label width="abc"/>)", false, "width"},
      {R"(<Label width="-3"/>)", false, "width"},
      {R"(<Label bkcolor="#GG000000"/>)", false, "bkcolor"},
      {R"(<Label textcolor="FFFFFFFF"/>)", false, "textcolor"},
      {R"(<Label padding="1,2,3"/>)", false, "padding"},
      {R"(<Label visible="yes"/>)", false, "visible"},
      {R"(<Label font="9"/>)", false, "font"},
      {R"(<Label align="middle"/>)", false, "align"},
      {R"(<Button normalimage="file='img/x.png' dest='1,2'"/>)", false, "normalimage"},
      {R"(<Button normalimage="file='img/x.png' size='1,2,3,4'"/>)", false, "normalimage"},
      {R"(<Label widht="10"/>)", false, "widht"},
      {R"(<Label style="nosuch"/>)", false, "nosuch"},
      {R"(<Label style="bad"/>)", false, "from style"},
      {R"(<Blob/>)", false, "Blob"},
      {R"(<Label><Label/></Label>)", false, "cannot hold"},
  };
  for (const Case& c : cases) {
    // Each case goes into the same window, which declares font 0 and the styles s1, s2 and bad
    // that the cases refer to.
    const std::string layout = std::string(R"(<Window size="100,50"><Font id="0" size="12"/>)") +
                               R"(<Style name="s1" endellipsis="true"/><Style name="s2" resourcetext="true"/>)" +
                               R"(<Style name="bad" bkcolor="red"/><VerticalLayout>)" + c.control +
                               "</VerticalLayout></Window>";
    ui::Host host(96);
    std::wstring error;
    EXPECT_EQ(Load(host, layout, &error), c.ok) << c.control;
    EXPECT_NE(minilib::WideToUtf8(error).find(c.errorPart), std::string::npos) << c.control << " -> "
                                                                              << minilib::WideToUtf8(error);
    // A failed load leaves no root, so no partly built tree stays in the host.
    if (!c.ok) EXPECT_EQ(host.GetRoot(), nullptr) << c.control;
  }
}

TEST(LayoutReader, ControlAttributesOverrideTheirStyle) {
  const std::string layout = R"(<Window size="100,100">
    <Style name="box" width="50" height="20" padding="5,5,0,0" bkcolor="#FF112233"/>
    <VerticalLayout><Control name="c" style="box" width="30"/></VerticalLayout></Window>)";
  ui::Host host(96);
  ASSERT_TRUE(Load(host, layout));
  // The control's width of 30 wins over the style's 50, while the height of 20 and the padding 5,5
  // come from the style, giving 5..35 by 5..25.
  EXPECT_EQ(RectOf(host, L"c"), "5,5,35,25");
  // The colour is kept as written, with alpha in the top byte.
  EXPECT_EQ(host.FindControl(L"c")->GetBkColor(), 0xFF112233u);
}

TEST(LayoutReader, ADocumentThatIsNotWellFormedOrNotALayoutFailsAndIsLogged) {
  // Each of these is expected to fail: unclosed or unfinished elements, an empty document, a root
  // that is not Window, a Window without size, two layout roots, and a Font after the layout.
  const char* documents[] = {
      R"(<Window size="10,10"><VerticalLayout></Window>)",
      R"(<Window size="10,10"><VerticalLayout/>)",
      "",
      R"(<Layout size="10,10"><VerticalLayout/></Layout>)",
      R"(<Window><VerticalLayout/></Window>)",
      R"(<Window size="10,10"><VerticalLayout/><VerticalLayout/></Window>)",
      R"(<Window size="10,10"><VerticalLayout/><Font id="1"/></Window>)",
  };
  for (const char* doc : documents) {
    ui::Host host(96);
    std::wstring error;
    // Log lines written while loading are captured so the logged message can be checked.
    std::vector<testlog::Line> lines = testlog::Capture([&] { EXPECT_FALSE(Load(host, doc, &error)) << doc; });
    EXPECT_FALSE(error.empty()) << doc;
    EXPECT_EQ(host.GetRoot(), nullptr);
    // This is an assertion, so lines.back() below always has a line to read.
    ASSERT_EQ(lines.size() >= 1, true) << doc;
    EXPECT_EQ(lines.back().level, "Error");
    // The logged message and the returned error carry the same text.
    EXPECT_EQ(lines.back().text, "layout cannot be built: " + minilib::WideToUtf8(error));
  }
}

TEST(LayoutReader, ReadsALayoutOfManyKilobytes) {
  // Longer than the XML reader's first read: the end of the document must still be found.
  std::string layout = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- comment -->\n<Window size=\"100,50\">\n<VerticalLayout>\n";
  // Each label is 1 high and they stack from 0, so label i spans i..i+1. The non-ASCII character
  // checks that the text survives UTF-8 decoding.
  for (int i = 0; i < 300; ++i) layout += "  <Label name=\"l" + std::to_string(i) + "\" height=\"1\" text=\"\u6587 text\"/>\n";
  layout += "</VerticalLayout>\n</Window>\n";
  // Guards that the document really is that long, so the test covers the case it names.
  ASSERT_GT(layout.size(), 12000u);
  ui::Host host(96);
  std::wstring error;
  ASSERT_TRUE(Load(host, layout, &error)) << minilib::WideToUtf8(error);
  EXPECT_EQ(RectOf(host, L"l299"), "0,299,100,300");
  EXPECT_EQ(host.FindControl(L"l7")->GetText(), L"\u6587 text");
}

// A host that records its notifications.
class RecordingHost : public ui::Host {
 public:
  RecordingHost() : Host(96) {}
  std::vector<std::wstring> events;
  // Each notification is stored as its type, a space and the sender's name; a null sender leaves
  // the name empty.
  void SendNotify(const wchar_t* type, ui::Control* sender, WPARAM, LPARAM) override {
    events.push_back(std::wstring(type) + L" " + (sender ? sender->GetName() : L""));
  }
};

TEST(Controls, OptionsOfAGroupAreExclusiveAndClicksAreNotified) {
  const std::string layout = R"(<Window size="100,100"><HorizontalLayout>
      <Option name="a" group="g" selected="true"/><Option name="b" group="g"/><Option name="solo"/>
      <Button name="btn"/></HorizontalLayout></Window>)";
  RecordingHost host;
  ASSERT_TRUE(Load(host, layout));
  auto* a = host.FindControlAs<ui::Option>(L"a");
  auto* b = host.FindControlAs<ui::Option>(L"b");
  auto* solo = host.FindControlAs<ui::Option>(L"solo");
  b->Activate();
  EXPECT_TRUE(b->IsSelected());
  EXPECT_FALSE(a->IsSelected());
  b->Activate();  // a grouped option stays selected when clicked again
  EXPECT_TRUE(b->IsSelected());
  solo->Activate();
  EXPECT_TRUE(solo->IsSelected());
  solo->Activate();  // an option without a group toggles
  EXPECT_FALSE(solo->IsSelected());
  host.FindControl(L"btn")->Activate();
  // Activating a grouped option reports selectchanged only for the one now selected (a's loss is
  // not reported), then click. Activating it again reports only the click. An ungrouped option
  // reports both each time it toggles.
  EXPECT_EQ(host.events, (std::vector<std::wstring>{L"selectchanged b", L"click b", L"click b", L"selectchanged solo",
                                                    L"click solo", L"selectchanged solo", L"click solo", L"click btn"}));
}

TEST(LayoutMath, ArrangesALine) {
  struct Case {
    // Each LineItem reads as {flexible, size, padding before, padding after}, as the cases below
    // show: {false, 130, 166, 0} starts at 166.
    std::vector<ui::LineItem> items;
    int origin, available, gap;
    std::vector<std::pair<int, int>> expected;  // start, size
  };
  const Case cases[] = {
      // Fixed sizes with paddings before and after.
      {{{false, 11, 0, 16}, {false, 9, 0, 11}}, 0, 100, 0, {{0, 11}, {27, 9}}},
      // One flexible item takes what is left.
      {{{false, 130, 166, 0}, {true, 0, 10, 0}}, 0, 462, 0, {{166, 130}, {306, 156}}},
      // Flexible items share; the last one takes the remainder.
      {{{true}, {false, 10, 0, 0}, {true}}, 5, 101, 0, {{5, 45}, {50, 10}, {60, 46}}},
      // The gap sits between neighbours only.
      {{{false, 10}, {false, 10}, {false, 10}}, 0, 100, 4, {{0, 10}, {14, 10}, {28, 10}}},
      // Not enough room: flexible items get nothing, fixed ones overflow.
      {{{false, 80}, {true}, {false, 40}}, 0, 100, 0, {{0, 80}, {80, 0}, {80, 40}}},
      // Negative padding pulls an item back.
      {{{false, 20, 0, 0}, {false, 20, -5, 0}}, 0, 100, 0, {{0, 20}, {15, 20}}},
      {{}, 0, 100, 0, {}},
  };
  // In the third case, 101 less the fixed 10 leaves 91 for two flexible items: 45 each, with the
  // extra 1 going to the last (46). From origin 5 they start at 5, 50 and 60.
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    auto slots = ui::ArrangeLine(c.items, c.origin, c.available, c.gap);
    // This is an assertion, so the loop below never reads past expected.
    ASSERT_EQ(slots.size(), c.expected.size()) << "case " << i;
    for (size_t k = 0; k < slots.size(); ++k) {
      EXPECT_EQ(slots[k].start, c.expected[k].first) << "case " << i << " item " << k;
      EXPECT_EQ(slots[k].size, c.expected[k].second) << "case " << i << " item " << k;
    }
  }
  // ArrangeCross takes (flexible, size, padding before, padding after, origin, available). A
  // flexible item at origin 10 with paddings 6 and 2 starts at 16 and gets 35 - 6 - 2 = 27.
  auto cross = ui::ArrangeCross(true, 0, 6, 2, 10, 35);
  EXPECT_EQ(cross.start, 16);
  EXPECT_EQ(cross.size, 27);
  // A fixed item keeps its size of 9 and only moves by its 11 of padding.
  cross = ui::ArrangeCross(false, 9, 11, 0, 0, 35);
  EXPECT_EQ(cross.start, 11);
  EXPECT_EQ(cross.size, 9);
  // Paddings of 30 and 30 exceed 35, and the size becomes 0 rather than -25.
  EXPECT_EQ(ui::ArrangeCross(true, 0, 30, 30, 0, 35).size, 0);
}

TEST(LayoutMath, ScalesForTheDpi) {
  struct Case {
    int value, dpi, expected;
  };
  // ScaleForDpi multiplies by dpi/96 and rounds to the nearest, with halves away from zero: 35 at
  // 144 is 52.5 -> 53, -5 is -7.5 -> -8, 3 at 120 is 3.75 -> 4, and 1 at 120 is 1.25 -> 1.
  const Case cases[] = {
      {462, 96, 462}, {462, 144, 693}, {35, 144, 53},  {-10, 144, -15}, {5, 144, 8},   {-5, 144, -8},
      {1, 120, 1},    {3, 120, 4},     {12, 192, 24},  {0, 144, 0},     {13, 168, 23}, {195, 120, 244},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ui::ScaleForDpi(c.value, c.dpi), c.expected) << c.value << " at " << c.dpi;
}

}  // namespace

// The fill and text primitives write the canvas's pixels themselves: where they may (the rectangle
// and the clip), how they blend (premultiplied, the style's opacity), and how text is placed,
// cut short and measured.
#include "ui/Render.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

constexpr uint32_t kBlack = 0xFF000000u;

struct Columns {
  int first = -1, last = -1;
  int count = 0;  // pixels that are not black
};

// Where the canvas is not black, within [left, right).
Columns LitColumns(const ui::Canvas& canvas, int left, int right) {
  Columns found;
  for (int x = left; x < right; ++x)
    for (int y = 0; y < canvas.Height(); ++y)
      if (canvas.Pixel(x, y) != kBlack) {
        if (found.first < 0) found.first = x;
        found.last = x;
        ++found.count;
      }
  return found;
}

class Render : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(canvas_.Ok());
    ui::Surface s(canvas_, RECT{0, 0, canvas_.Width(), canvas_.Height()});
    ui::FillRect(s, RECT{0, 0, canvas_.Width(), canvas_.Height()}, kBlack);
  }
  ui::Canvas canvas_{240, 60};
  ui::Font font_{ui::FontSpec{L"Arial", 16, true}, 96};
};

TEST_F(Render, TextSitsInItsRectangleAsItIsAligned) {
  struct Case {
    ui::HAlign align;
    int from, to;  // the part of the rectangle its middle is in
  } cases[] = {{ui::HAlign::Left, 20, 100}, {ui::HAlign::Center, 100, 140}, {ui::HAlign::Right, 140, 220}};
  for (const Case& c : cases) {
    SetUp();
    {
      ui::Surface s(canvas_, RECT{0, 0, 240, 60});
      ui::DrawText(s, L"Install", RECT{20, 10, 220, 50}, font_, ui::TextStyle{0xFFFFFFFFu, c.align});
    }
    const Columns lit = LitColumns(canvas_, 0, 240);
    ASSERT_GT(lit.count, 40) << static_cast<int>(c.align);
    EXPECT_GE(lit.first, 20);
    EXPECT_LT(lit.last, 220);
    const int middle = (lit.first + lit.last) / 2;
    EXPECT_GE(middle, c.from) << static_cast<int>(c.align);
    EXPECT_LT(middle, c.to) << static_cast<int>(c.align);
    for (int x = 0; x < 240; ++x) {
      EXPECT_EQ(canvas_.Pixel(x, 9), kBlack);
      EXPECT_EQ(canvas_.Pixel(x, 50), kBlack);
    }
  }
}

TEST_F(Render, NothingIsDrawnOutsideTheClip) {
  {
    ui::Surface s(canvas_, RECT{0, 0, 240, 60});
    const ui::Surface::ClipScope left(s, RECT{0, 0, 120, 60});
    ui::DrawText(s, L"Installation Options", RECT{20, 10, 220, 50}, font_,
                 ui::TextStyle{0xFFFFFFFFu, ui::HAlign::Center});
    ui::FillRect(s, RECT{100, 0, 200, 5}, 0xFFFF0000u);
  }
  EXPECT_GT(LitColumns(canvas_, 0, 120).count, 40);
  EXPECT_EQ(LitColumns(canvas_, 120, 240).count, 0);
  EXPECT_EQ(canvas_.Pixel(119, 2), 0xFFFF0000u);
  // The narrower clip goes with its scope.
  {
    ui::Surface s(canvas_, RECT{0, 0, 240, 60});
    { const ui::Surface::ClipScope left(s, RECT{0, 0, 120, 60}); }
    ui::FillRect(s, RECT{100, 0, 200, 5}, 0xFFFF0000u);
  }
  EXPECT_EQ(canvas_.Pixel(199, 2), 0xFFFF0000u);
}

TEST_F(Render, TranslucentPaintBlendsOverWhatIsBelow) {
  {
    ui::Surface s(canvas_, RECT{0, 0, 240, 60});
    ui::FillRect(s, RECT{0, 0, 10, 10}, 0xFF0000FFu);
    ui::FillRect(s, RECT{0, 0, 10, 10}, 0x80FF0000u);
    ui::DrawText(s, L"Install", RECT{20, 10, 220, 50}, font_, ui::TextStyle{0x80FFFFFFu, ui::HAlign::Left});
  }
  // Premultiplied: half of the red, the rest of the blue, still opaque.
  EXPECT_EQ(canvas_.Pixel(5, 5), 0xFF80007Fu);
  uint32_t brightest = 0;
  for (int x = 20; x < 220; ++x)
    for (int y = 10; y < 50; ++y) {
      const uint32_t pixel = canvas_.Pixel(x, y);
      EXPECT_EQ(pixel >> 24, 0xFFu);
      brightest = std::max(brightest, pixel & 0xFF);
    }
  EXPECT_GE(brightest, 0x70u);
  EXPECT_LE(brightest, 0x81u);
}

TEST_F(Render, TooLongALineEndsInAnEllipsisInsideItsRectangle) {
  const std::wstring text = L"Installation Options Installation Options";
  ASSERT_GT(ui::MeasureText(text, font_, 0).cx, 100);
  ui::TextStyle style{0xFFFFFFFFu, ui::HAlign::Left};
  style.endEllipsis = true;
  {
    ui::Surface s(canvas_, RECT{0, 0, 240, 60});
    ui::DrawText(s, text, RECT{20, 10, 120, 50}, font_, style);
  }
  const Columns lit = LitColumns(canvas_, 0, 240);
  ASSERT_GT(lit.count, 40);
  EXPECT_LT(lit.last, 120);
  // The last thing drawn is the ellipsis: dots on the baseline, in the lower half of the line (a
  // letter cut at the edge would reach higher).
  for (int x = lit.last - 2; x <= lit.last; ++x)
    for (int y = 10; y < 30; ++y) EXPECT_EQ(canvas_.Pixel(x, y), kBlack) << x << "," << y;
}

TEST_F(Render, WrappedTextIsMeasuredWithinItsWidth) {
  const std::wstring text = L"Check the network settings or run the installer as an administrator.";
  const SIZE line = ui::MeasureText(text, font_, 0);
  EXPECT_EQ(line.cy, font_.LineHeight());
  const SIZE wrapped = ui::MeasureText(text, font_, 150);
  EXPECT_LE(wrapped.cx, 150);
  EXPECT_GE(wrapped.cy, 3 * font_.LineHeight());
  EXPECT_EQ(ui::MeasureText(L"", font_, 150).cy, font_.LineHeight());
}

TEST_F(Render, AWordThatFitsTheNextLineMovesThereWhole) {
  const int first = ui::MeasureText(L"Install", font_, 0).cx;
  const int second = ui::MeasureText(L"Installation", font_, 0).cx;
  const int room = ui::MeasureText(L"Install Install", font_, 0).cx;
  const SIZE wrapped = ui::MeasureText(L"Install Installation", font_, room);
  EXPECT_EQ(wrapped.cx, std::max(first, second)) << first << " " << second << " " << room;
  EXPECT_EQ(wrapped.cy, 2 * font_.LineHeight());
}

TEST_F(Render, AWordLongerThanTheLineIsBrokenWhereItOverflows) {
  // Thai and Chinese put no spaces between words: a message is one long word to the platform.
  const std::wstring word = L"InstallationOptionsInstallationOptions";
  const SIZE wrapped = ui::MeasureText(word, font_, 100);
  EXPECT_LE(wrapped.cx, 100);
  EXPECT_GE(wrapped.cy, 2 * font_.LineHeight());
  ui::TextStyle style{0xFFFFFFFFu, ui::HAlign::Left, ui::VAlign::Top};
  style.wrap = true;
  {
    ui::Surface s(canvas_, RECT{0, 0, 240, 60});
    ui::DrawText(s, word, RECT{20, 0, 120, 60}, font_, style);
  }
  EXPECT_LT(LitColumns(canvas_, 0, 240).last, 120);
  int lowest = -1;
  for (int y = 0; y < 60; ++y)
    for (int x = 20; x < 120; ++x)
      if (canvas_.Pixel(x, y) != kBlack) lowest = y;
  EXPECT_GT(lowest, font_.LineHeight()) << "only one line drawn";
}

}  // namespace

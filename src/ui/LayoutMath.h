// The arithmetic of the layout containers, apart from any control or window so that it can be
// checked as a table. All values are device pixels (already scaled for the DPI).
#pragma once

#include <vector>

namespace ui {

// One child along the container's line: its fixed size (or flexible) and its padding before and
// after it on that axis.
struct LineItem {
  bool flexible = false;
  int size = 0;  // used when not flexible
  int before = 0;
  int after = 0;
};

struct LineSlot {
  int start = 0;
  int size = 0;
};

// Places the items one after the other from `origin`, with `gap` between neighbours. Fixed items
// keep their size; flexible items share what `available` leaves (never below 0), the last flexible
// item taking the rounding remainder. Nothing is shrunk: items that do not fit overflow.
std::vector<LineSlot> ArrangeLine(const std::vector<LineItem>& items, int origin, int available, int gap);

// Across the line: a fixed size stays, a flexible child fills `available` less its paddings.
LineSlot ArrangeCross(bool flexible, int size, int before, int after, int origin, int available);

// Layout pixels at 96 DPI to device pixels at `dpi`, rounded to the nearest pixel (halves away
// from zero, so a padding of -10 and of 10 scale alike).
int ScaleForDpi(int value, int dpi);

}  // namespace ui

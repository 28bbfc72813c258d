/*
 * Places items along a line and across it, and scales layout pixels to a DPI. Along the line,
 * fixed items keep their size, margins and gaps are taken from the space, and flexible items share
 * the rest equally.
 */
#include "ui/LayoutMath.h"

#include <algorithm>
#include <cstdint>

namespace ui {

std::vector<LineSlot> ArrangeLine(const std::vector<LineItem>& items, int origin, int available, int gap) {
  std::vector<LineSlot> slots(items.size());
  if (items.empty()) return slots;
  int used = gap * static_cast<int>(items.size() - 1);
  int flexCount = 0;
  for (const LineItem& item : items) {
    used += item.before + item.after;
    if (item.flexible)
      ++flexCount;
    else
      used += item.size;
  }
  // Fixed items larger than the space leave flexible ones 0 rather than a negative size.
  const int remaining = std::max(0, available - used);
  const int share = flexCount ? remaining / flexCount : 0;
  int flexSeen = 0;
  int cursor = origin;
  for (size_t i = 0; i < items.size(); ++i) {
    const LineItem& item = items[i];
    int size = item.size;
    if (item.flexible) {
      ++flexSeen;
      // The last flexible item takes the rounding remainder: 10 pixels over 3 items give 3, 3 and
      // 4.
      size = flexSeen == flexCount ? remaining - share * (flexCount - 1) : share;
    }
    cursor += item.before;
    slots[i] = LineSlot{cursor, size};
    cursor += size + item.after + gap;
  }
  return slots;
}

LineSlot ArrangeCross(bool flexible, int size, int before, int after, int origin, int available) {
  return LineSlot{origin + before, flexible ? std::max(0, available - before - after) : size};
}

int ScaleForDpi(int value, int dpi) {
  if (dpi == 96) return value;
  const int64_t product = static_cast<int64_t>(value) * dpi;
  // Rounds half away from zero: 3 at 120 DPI is 360 / 96 = 3.75, which gives 4, and -3 gives -4.
  return static_cast<int>(product >= 0 ? (product + 48) / 96 : -((-product + 48) / 96));
}

}  // namespace ui

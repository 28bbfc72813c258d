// Attribute values of the layout files: numbers, rectangles, colours, images.
// Each parser accepts exactly the documented syntax (docs/ui-layout.md) and nothing else, so a
// typo in a skin is reported instead of drawing something half-right.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace ui {

bool ParseInt(std::wstring_view text, int& out);
bool ParseBool(std::wstring_view text, bool& out);
// "#AARRGGBB" or "#RRGGBB" (opaque).
bool ParseColor(std::wstring_view text, uint32_t& argb);
// "x,y"
bool ParsePair(std::wstring_view text, int& a, int& b);
// "left,top,right,bottom"
bool ParseRect(std::wstring_view text, RECT& out);

enum class SizeMode { Flexible, Fixed, Auto };
struct SizeSpec {
  SizeMode mode = SizeMode::Flexible;
  int value = 0;  // pixels at 96 DPI when Fixed
  bool operator==(const SizeSpec&) const = default;
};
// An integer (>= 0) or "auto".
bool ParseSize(std::wstring_view text, SizeSpec& out);

// An image reference: an entry name, or "file='..' source='l,t,r,b' dest='l,t,r,b'".
struct ImageSpec {
  std::wstring file;
  bool hasSource = false;
  RECT source{};  // image pixels
  bool hasDest = false;
  RECT dest{};  // layout pixels, relative to the control
  bool Empty() const { return file.empty(); }
};
// An empty text is a valid "no image".
bool ParseImage(std::wstring_view text, ImageSpec& out);

}  // namespace ui

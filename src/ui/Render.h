// Drawing for the toolkit: the process-wide GDI+ session, PNG images decoded from the skin and
// cached by entry name, fonts, and the fill, text and image primitives the controls paint with.
// Images are drawn through GDI+; fills and text are written to the canvas's pixels by the toolkit
// itself, text shaped by GDI, so no GDI+ font is ever made (GDI+ makes its list of every
// installed font the first time it makes one, the costliest step before a first picture).
#pragma once

#include <windows.h>
// Left out by WIN32_LEAN_AND_MEAN, needed by the GDI+ headers.
#include <objidl.h>

#include <cstdint>
#include <memory>
#include <string>

// GDI+ headers want min/max, which the build hides from windows.h.
#include <algorithm>
namespace Gdiplus {
using std::max;
using std::min;
}  // namespace Gdiplus
#include <gdiplus.h>

#include "ui/Values.h"

namespace ui {

// Starts GDI+ once per process (on first use; it stays up until the process ends).
bool EnsureGdiplus();
// Registers the platform's common controls (tips, and the edit box of the versioned library) once
// per process, on first use: loading the library is left until a control needs it.
bool EnsureCommonControls();

// The decoded image of a skin entry, or null when the entry is missing or not an image (logged
// once per name). Decoded images are kept for the life of the process.
Gdiplus::Bitmap* GetImage(const std::wstring& name);
// Decodes PNG (or any GDI+ format) bytes into a 32-bit premultiplied bitmap.
std::unique_ptr<Gdiplus::Bitmap> DecodeImage(const void* data, size_t size);

struct FontSpec {
  std::wstring name = L"Arial";
  int size = 12;  // em height in layout pixels
  bool bold = false;
  bool italic = false;
  bool underline = false;
};

// A font at one DPI: for the platform edit boxes, and in greyscale for the toolkit's own text.
class Font {
 public:
  Font(const FontSpec& spec, int dpi);
  ~Font();
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  // For platform controls (the platform's own smoothing).
  HFONT Handle() const { return hfont_; }
  // For the toolkit's text: greyscale smoothing, whose coverage is laid over the pixels below.
  HFONT PaintHandle() const { return paintFont_; }
  int LineHeight() const { return lineHeight_; }

 private:
  HFONT hfont_ = nullptr;
  HFONT paintFont_ = nullptr;
  int lineHeight_ = 0;
};

enum class HAlign { Left, Center, Right };
enum class VAlign { Top, Center, Bottom };

struct TextStyle {
  uint32_t color = 0xFF000000;
  HAlign align = HAlign::Left;
  VAlign valign = VAlign::Center;
  bool endEllipsis = false;
  bool wrap = false;
};

// The size the text takes: one line, or wrapped at `wrapWidth` when it is > 0.
SIZE MeasureText(const std::wstring& text, const Font& font, int wrapWidth);

// A 32-bit top-down DIB section with a GDI+ bitmap over the same pixels: the back buffer of a
// window and the target of the preview's PNG.
class Canvas {
 public:
  Canvas(int width, int height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;
  bool Ok() const { return bitmap_ != nullptr; }
  HDC Dc() const { return dc_; }
  Gdiplus::Bitmap* Bitmap() const { return bitmap_.get(); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Pixel as 0xAARRGGBB.
  uint32_t Pixel(int x, int y) const;
  // The pixels, premultiplied 0xAARRGGBB, top row first, Width() to a row.
  uint32_t* Bits() const { return bits_; }
  // Writes the pixels as an opaque PNG file.
  bool SavePng(const std::wstring& path) const;

 private:
  int width_, height_;
  HDC dc_ = nullptr;
  HBITMAP dib_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
  uint32_t* bits_ = nullptr;
  std::unique_ptr<Gdiplus::Bitmap> bitmap_;
};

// A picture being drawn into a canvas, limited to a clip rectangle: images through GDI+ (with the
// toolkit's quality options), fills and text straight into the canvas's pixels.
class Surface {
 public:
  Surface(Canvas& canvas, const RECT& clip);
  Surface(const Surface&) = delete;
  Surface& operator=(const Surface&) = delete;
  Gdiplus::Graphics& Graphics() { return graphics_; }
  Canvas& Target() const { return canvas_; }
  // Inside the canvas always.
  const RECT& Clip() const { return clip_; }
  // GDI+ has drawn everything asked of it: the pixels may be written directly.
  void Flush() { graphics_.Flush(Gdiplus::FlushIntentionSync); }

  // Narrows the clip to `rect` for the life of the object.
  class ClipScope {
   public:
    ClipScope(Surface& surface, const RECT& rect);
    ~ClipScope();
    ClipScope(const ClipScope&) = delete;
    ClipScope& operator=(const ClipScope&) = delete;

   private:
    Surface& surface_;
    RECT saved_;
    Gdiplus::GraphicsState state_;
  };

 private:
  Canvas& canvas_;
  Gdiplus::Graphics graphics_;
  RECT clip_;
};

// Text in `rect` (and the clip), in the style's colour and opacity.
void DrawText(Surface& s, const std::wstring& text, const RECT& rect, const Font& font, const TextStyle& style);
// `argb` laid over `rect`: replaces the pixels when opaque, blends over them otherwise.
void FillRect(Surface& s, const RECT& rect, uint32_t argb);
void DrawBorder(Surface& s, const RECT& rect, uint32_t argb, int width);
// Draws the image of `spec` into `rect` (or into its dest rectangle, scaled from layout pixels by
// `dpi`). False when the image is missing.
bool DrawImage(Surface& s, const ImageSpec& spec, const RECT& rect, int dpi);

}  // namespace ui

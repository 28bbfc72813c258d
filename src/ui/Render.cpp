/*
 * Draws the toolkit's pictures into 32-bit premultiplied canvases and measures text. GDI+ is
 * started once, and images are decoded once into premultiplied copies kept in a name-keyed cache.
 * Text is drawn by GDI in white into a scratch coverage mask and blended into the canvas pixel by
 * pixel in the requested colour; fills and borders are written straight into the canvas bits. A
 * Surface pairs a canvas with a GDI+ Graphics and a clip rectangle, which every drawing call
 * intersects with, and ClipScope narrows that clip for a nested scope and restores it afterwards.
 */
#include "ui/Render.h"

#include <objidl.h>
#include <commctrl.h>

#include <cmath>
#include <map>
#include <set>
#include <vector>

#include "log/Log.h"
#include "ui/LayoutMath.h"
#include "ui/Resources.h"

namespace ui {

bool EnsureGdiplus() {
  // Started once in a function-local static: the first caller's result is kept, and a failed start
  // is never retried.
  static const bool started = [] {
    Gdiplus::GdiplusStartupInput input;
    ULONG_PTR token = 0;
    Gdiplus::Status status = Gdiplus::GdiplusStartup(&token, &input, nullptr);
    if (status != Gdiplus::Ok) LOG_ERROR("Window") << L"GDI+ start failed, status " << static_cast<int>(status);
    return status == Gdiplus::Ok;
  }();
  return started;
}

bool EnsureCommonControls() {
  // Registered once, like GDI+; later calls return the first result.
  static const bool registered = [] {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
    return ::InitCommonControlsEx(&icc) != FALSE;
  }();
  return registered;
}

std::unique_ptr<Gdiplus::Bitmap> DecodeImage(const void* data, size_t size) {
  if (!EnsureGdiplus() || size == 0) return nullptr;
  // The bytes are copied into movable global memory because CreateStreamOnHGlobal needs an
  // HGLOBAL.
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return nullptr;
  void* bytes = ::GlobalLock(memory);
  memcpy(bytes, data, size);
  ::GlobalUnlock(memory);
  IStream* stream = nullptr;
  // With TRUE the stream frees the memory on release; only when no stream is made is it freed
  // here.
  if (FAILED(::CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    ::GlobalFree(memory);
    return nullptr;
  }
  std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream));
  std::unique_ptr<Gdiplus::Bitmap> copy;
  // A stream that does not decode, or decodes to zero width, yields nullptr.
  if (decoded && decoded->GetLastStatus() == Gdiplus::Ok && decoded->GetWidth() > 0) {
    // An own premultiplied copy: drawing is faster and the stream can go.
    const int w = static_cast<int>(decoded->GetWidth()), h = static_cast<int>(decoded->GetHeight());
    copy = std::make_unique<Gdiplus::Bitmap>(w, h, PixelFormat32bppPARGB);
    Gdiplus::Graphics g(copy.get());
    // Source copy with nearest-neighbour sampling and half-pixel offset copies every pixel
    // unchanged, without blending or resampling.
    g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    g.DrawImage(decoded.get(), Gdiplus::Rect(0, 0, w, h), 0, 0, w, h, Gdiplus::UnitPixel);
  }
  // The decoded bitmap may still read from the stream, so it goes first.
  decoded.reset();
  stream->Release();
  return copy;
}

Gdiplus::Bitmap* GetImage(const std::wstring& name) {
  // Missing or undecodable images are cached as null too, so each name is read, and any warning
  // logged, only once.
  static std::map<std::wstring, std::unique_ptr<Gdiplus::Bitmap>> cache;
  auto it = cache.find(name);
  if (it != cache.end()) return it->second.get();
  std::vector<uint8_t> bytes;
  std::unique_ptr<Gdiplus::Bitmap> image;
  if (!ReadResource(name, bytes)) {
    LOG_WARN("Window") << L"image not found: " << name;
  } else if (!(image = DecodeImage(bytes.data(), bytes.size()))) {
    LOG_WARN("Window") << L"image cannot be decoded: " << name;
  }
  return cache.emplace(name, std::move(image)).first->second.get();
}

namespace {

HDC MeasureDc() {
  // One shared memory DC, made on first use, serves every measurement.
  static HDC dc = ::CreateCompatibleDC(nullptr);
  return dc;
}

// x / 255, rounded, for x up to 255 * 255.
constexpr uint32_t Div255(uint32_t x) { return (x + 128 + ((x + 128) >> 8)) >> 8; }

// `argb` at `alpha` (0..255) in premultiplied form.
constexpr uint32_t Premultiplied(uint32_t argb, uint32_t alpha) {
  // Example: 0x80FF0000 at alpha 128 gives red Div255(255 * 128) = 128, so 0x80800000.
  return alpha << 24 | Div255(((argb >> 16) & 0xFF) * alpha) << 16 | Div255(((argb >> 8) & 0xFF) * alpha) << 8 |
         Div255((argb & 0xFF) * alpha);
}

// Premultiplied `src` over premultiplied `dst`.
constexpr uint32_t Over(uint32_t src, uint32_t dst) {
  // The share of `dst` that shows through; the same blend applies to all four channels, alpha
  // included.
  const uint32_t keep = 255 - (src >> 24);
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8)
    out |= (((src >> shift) & 0xFF) + Div255(((dst >> shift) & 0xFF) * keep)) << shift;
  return out;
}

// The header of a 32-bit top-down DIB section.
BITMAPINFO TopDown32(int width, int height) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width;
  // A negative height makes row 0 the top, so a pixel's index is y * width + x.
  info.bmiHeader.biHeight = -height;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  return info;
}

// A memory DC with a zeroed 32-bit DIB selected: text is drawn into it in white on black, and the
// brightness of each pixel is then the text's coverage of it.
class CoverageMask {
 public:
  // When the DC or DIB cannot be made, bits_ stays null and Ok() is false.
  CoverageMask(int width, int height) : width_(width) {
    const BITMAPINFO info = TopDown32(width, height);
    dc_ = ::CreateCompatibleDC(nullptr);
    void* bits = nullptr;
    dib_ = dc_ ? ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
    if (!dib_) return;
    bits_ = static_cast<const uint32_t*>(bits);
    oldBitmap_ = ::SelectObject(dc_, dib_);
    ::SetBkMode(dc_, TRANSPARENT);
    ::SetTextColor(dc_, RGB(255, 255, 255));
  }
  ~CoverageMask() {
    if (oldFont_) ::SelectObject(dc_, oldFont_);
    if (oldBitmap_) ::SelectObject(dc_, oldBitmap_);
    if (dib_) ::DeleteObject(dib_);
    if (dc_) ::DeleteDC(dc_);
  }
  CoverageMask(const CoverageMask&) = delete;
  CoverageMask& operator=(const CoverageMask&) = delete;

  bool Ok() const { return bits_ != nullptr; }
  HDC Dc() const { return dc_; }
  void SelectFont(HFONT font) {
    HGDIOBJ old = ::SelectObject(dc_, font);
    // Only the bitmap's original font is remembered, so the destructor restores it however often
    // fonts are selected.
    if (!oldFont_) oldFont_ = old;
  }
  // 0..255 at (x, y) of the mask.
  uint32_t Coverage(int x, int y) const {
    const uint32_t pixel = bits_[static_cast<size_t>(y) * width_ + x];
    // The brightest channel is taken as the coverage of white text on black.
    return std::max({(pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF});
  }

 private:
  int width_;
  HDC dc_ = nullptr;
  HBITMAP dib_ = nullptr;
  HGDIOBJ oldBitmap_ = nullptr;
  HGDIOBJ oldFont_ = nullptr;
  const uint32_t* bits_ = nullptr;
};

int TextWidth(HDC dc, const std::wstring& text) {
  SIZE size{};
  ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  return size.cx;
}

// The longest head of `text` that fits `width` with "…" after it, with the font selected into `dc`.
// Done here rather than by the platform so that the cut is the same on every platform the program
// runs on.
std::wstring Ellipsize(HDC dc, const std::wstring& text, int width) {
  if (TextWidth(dc, text) <= width) return text;
  // Room left for the text once the ellipsis is counted, never below zero.
  const int room = std::max(0, width - TextWidth(dc, L"\u2026"));
  int fit = 0;
  SIZE size{};
  // `fit` counts the characters that fit in `room`; if the call fails, no text is kept and only
  // the ellipsis is shown.
  if (!::GetTextExtentExPointW(dc, text.c_str(), static_cast<int>(text.size()), room, &fit, nullptr, &size)) fit = 0;
  size_t head = static_cast<size_t>(std::clamp(fit, 0, static_cast<int>(text.size())));
  // Never split a surrogate pair.
  if (head > 0 && IS_HIGH_SURROGATE(text[head - 1])) --head;
  return text.substr(0, head) + L"\u2026";
}

UINT HorizontalFormat(HAlign align) {
  return align == HAlign::Left ? DT_LEFT : align == HAlign::Center ? DT_CENTER : DT_RIGHT;
}

// How lines are made, the same for measuring and drawing: one line, or broken between words and,
// for a word longer than the line (Thai and Chinese put no spaces between words), where it
// overflows, as an edit box does.
UINT LineFormat(bool wrap) { return DT_NOPREFIX | (wrap ? DT_WORDBREAK | DT_EDITCONTROL : DT_SINGLELINE); }

}  // namespace

Font::Font(const FontSpec& spec, int dpi) {
  LOGFONTW lf{};
  // A negative height asks GDI for the character height rather than the cell height.
  lf.lfHeight = -ScaleForDpi(spec.size, dpi);
  lf.lfWeight = spec.bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = spec.italic;
  lf.lfUnderline = spec.underline;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  lstrcpynW(lf.lfFaceName, spec.name.c_str(), LF_FACESIZE);
  hfont_ = ::CreateFontIndirectW(&lf);
  // A second handle with greyscale antialiasing is the one text is painted and measured with.
  lf.lfQuality = ANTIALIASED_QUALITY;
  paintFont_ = ::CreateFontIndirectW(&lf);
  HDC dc = MeasureDc();
  HGDIOBJ old = ::SelectObject(dc, paintFont_);
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  ::SelectObject(dc, old);
  // If the metrics give no height, the requested pixel size serves as line height.
  lineHeight_ = tm.tmHeight > 0 ? tm.tmHeight : -lf.lfHeight;
}

Font::~Font() {
  if (paintFont_) ::DeleteObject(paintFont_);
  if (hfont_) ::DeleteObject(hfont_);
}

Surface::Surface(Canvas& canvas, const RECT& clip) : canvas_(canvas), graphics_(canvas.Bitmap()) {
  const RECT whole{0, 0, canvas.Width(), canvas.Height()};
  // A canvas without pixels (its bitmap could not be made) takes nothing.
  if (!canvas.Ok() || !::IntersectRect(&clip_, &clip, &whole)) clip_ = RECT{};
  graphics_.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  graphics_.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  graphics_.SetSmoothingMode(Gdiplus::SmoothingModeNone);
  graphics_.SetClip(Gdiplus::Rect(clip_.left, clip_.top, clip_.right - clip_.left, clip_.bottom - clip_.top));
}

Surface::ClipScope::ClipScope(Surface& surface, const RECT& rect)
    : surface_(surface), saved_(surface.clip_), state_(surface.graphics_.Save()) {
  // A nested scope can only narrow the clip; the saved rectangle and Graphics state come back in
  // the destructor.
  if (!::IntersectRect(&surface.clip_, &saved_, &rect)) surface.clip_ = RECT{};
  surface.graphics_.IntersectClip(Gdiplus::Rect(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top));
}

Surface::ClipScope::~ClipScope() {
  surface_.graphics_.Restore(state_);
  surface_.clip_ = saved_;
}

void DrawText(Surface& s, const std::wstring& text, const RECT& rect, const Font& font, const TextStyle& style) {
  RECT area;
  if (text.empty() || (style.color >> 24) == 0 || !::IntersectRect(&area, &rect, &s.Clip())) return;
  // The mask covers only the visible part of the text's box, not the whole box.
  CoverageMask mask(area.right - area.left, area.bottom - area.top);
  if (!mask.Ok()) return;
  mask.SelectFont(font.PaintHandle());
  // The text's box in the mask's coordinates; the mask is the part of it that is drawn.
  RECT box{rect.left - area.left, rect.top - area.top, rect.right - area.left, rect.bottom - area.top};
  // DT_NOCLIP lets the box reach past the mask's edges, and the mask itself cuts off what lies
  // outside.
  UINT format = LineFormat(style.wrap) | DT_NOCLIP | HorizontalFormat(style.align);
  std::wstring shown = text;
  if (style.wrap) {
    // DT_VCENTER and DT_BOTTOM work only with DT_SINGLELINE, so wrapped text is measured and
    // shifted here: a box 40 high holding 30 of text moves down 5 when centred, 10 at the bottom.
    if (style.valign != VAlign::Top) {
      RECT measured{0, 0, box.right - box.left, 0};
      ::DrawTextW(mask.Dc(), shown.c_str(), static_cast<int>(shown.size()), &measured, format | DT_CALCRECT);
      const LONG spare = (box.bottom - box.top) - (measured.bottom - measured.top);
      box.top += style.valign == VAlign::Center ? spare / 2 : spare;
    }
  } else {
    format |= style.valign == VAlign::Top ? DT_TOP : style.valign == VAlign::Center ? DT_VCENTER : DT_BOTTOM;
    // Cut against the full width of the rectangle, so a partly clipped label is cut as it would be
    // unclipped.
    if (style.endEllipsis) shown = Ellipsize(mask.Dc(), text, rect.right - rect.left);
  }
  ::DrawTextW(mask.Dc(), shown.c_str(), static_cast<int>(shown.size()), &box, format);
  ::GdiFlush();

  // Flushed before the loop below writes the canvas's pixels itself, as FillRect also does.
  s.Flush();
  Canvas& canvas = s.Target();
  const uint32_t opacity = style.color >> 24;
  for (LONG y = area.top; y < area.bottom; ++y) {
    uint32_t* row = canvas.Bits() + static_cast<size_t>(y) * canvas.Width();
    for (LONG x = area.left; x < area.right; ++x) {
      const uint32_t coverage = mask.Coverage(x - area.left, y - area.top);
      // Coverage scales the colour's own alpha: full coverage at alpha 128 blends at 128, and zero
      // coverage leaves the pixel alone.
      if (coverage != 0) row[x] = Over(Premultiplied(style.color, Div255(coverage * opacity)), row[x]);
    }
  }
}

SIZE MeasureText(const std::wstring& text, const Font& font, int wrapWidth) {
  // Empty text still measures one line high with no width.
  if (text.empty()) return SIZE{0, font.LineHeight()};
  HDC dc = MeasureDc();
  HGDIOBJ old = ::SelectObject(dc, font.PaintHandle());
  // A wrap width of zero or less measures a single line.
  RECT box{0, 0, std::max(0, wrapWidth), 0};
  ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, DT_CALCRECT | LineFormat(wrapWidth > 0));
  ::SelectObject(dc, old);
  return SIZE{box.right - box.left, box.bottom - box.top};
}

void FillRect(Surface& s, const RECT& rect, uint32_t argb) {
  RECT area;
  const uint32_t alpha = argb >> 24;
  if (alpha == 0 || !::IntersectRect(&area, &rect, &s.Clip())) return;
  s.Flush();
  Canvas& canvas = s.Target();
  const uint32_t color = Premultiplied(argb, alpha);
  for (LONG y = area.top; y < area.bottom; ++y) {
    uint32_t* row = canvas.Bits() + static_cast<size_t>(y) * canvas.Width();
    // An opaque colour replaces the pixels outright; a translucent one is blended over them.
    if (alpha == 255) {
      std::fill(row + area.left, row + area.right, color);
    } else {
      for (LONG x = area.left; x < area.right; ++x) row[x] = Over(color, row[x]);
    }
  }
}

void DrawBorder(Surface& s, const RECT& rect, uint32_t argb, int width) {
  if ((argb >> 24) == 0 || width <= 0) return;
  // Four bands inside the rectangle: crisp at any width, no half-pixel pen arithmetic.
  const LONG w = width;
  // Top and bottom bands span the full width, and the side bands fill the height between them:
  // width 2 on (0,0,10,10) fills rows 0–2 and 8–10, then columns 0–2 and 8–10 on rows 2–8. Bands
  // that would cross on a small rectangle come out empty and draw nothing.
  FillRect(s, RECT{rect.left, rect.top, rect.right, std::min(rect.bottom, rect.top + w)}, argb);
  FillRect(s, RECT{rect.left, std::max(rect.top, rect.bottom - w), rect.right, rect.bottom}, argb);
  FillRect(s, RECT{rect.left, rect.top + w, std::min(rect.right, rect.left + w), rect.bottom - w}, argb);
  FillRect(s, RECT{std::max(rect.left, rect.right - w), rect.top + w, rect.right, rect.bottom - w}, argb);
}

bool DrawImage(Surface& s, const ImageSpec& spec, const RECT& rect, int dpi) {
  Gdiplus::Graphics& g = s.Graphics();
  // An empty spec counts as drawn; only an image that cannot be had returns false.
  if (spec.Empty()) return true;
  Gdiplus::Bitmap* image = GetImage(spec.file);
  if (!image) return false;
  RECT src{0, 0, static_cast<LONG>(image->GetWidth()), static_cast<LONG>(image->GetHeight())};
  if (spec.hasSource) {
    src = spec.source;
    // The source rectangle is clipped to the image, and one left empty draws nothing.
    src.right = std::min<LONG>(src.right, image->GetWidth());
    src.bottom = std::min<LONG>(src.bottom, image->GetHeight());
    if (src.right <= src.left || src.bottom <= src.top) return true;
  }
  RECT dst = rect;
  if (spec.hasDest) {
    // Destination corners are offsets from the rectangle's origin, given at 96 DPI and scaled to
    // `dpi`.
    dst = RECT{rect.left + ScaleForDpi(spec.dest.left, dpi), rect.top + ScaleForDpi(spec.dest.top, dpi),
               rect.left + ScaleForDpi(spec.dest.right, dpi), rect.top + ScaleForDpi(spec.dest.bottom, dpi)};
  }
  const int dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  const int sw = src.right - src.left, sh = src.bottom - src.top;
  if (dw <= 0 || dh <= 0) return true;
  Gdiplus::ImageAttributes attributes;
  // Edge pixels are mirrored rather than blended with transparency when the image is stretched.
  attributes.SetWrapMode(Gdiplus::WrapModeTileFlipXY);
  const auto oldMode = g.GetInterpolationMode();
  // Drawn at 1:1 with nearest-neighbour sampling so the pixels stay exact; the surface's mode is
  // restored after.
  if (dw == sw && dh == sh) g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
  g.DrawImage(image, Gdiplus::Rect(dst.left, dst.top, dw, dh), src.left, src.top, sw, sh, Gdiplus::UnitPixel, &attributes);
  g.SetInterpolationMode(oldMode);
  return true;
}

// Both sides are at least 1, so a DIB can be made even for an empty size.
Canvas::Canvas(int width, int height) : width_(std::max(1, width)), height_(std::max(1, height)) {
  EnsureGdiplus();
  const BITMAPINFO info = TopDown32(width_, height_);
  dc_ = ::CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  dib_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dc_ || !dib_) return;
  bits_ = static_cast<uint32_t*>(bits);
  oldBitmap_ = ::SelectObject(dc_, dib_);
  // The GDI+ bitmap wraps the DIB's own bits with a stride of width * 4, so GDI and GDI+ draw into
  // the same pixels.
  bitmap_ = std::make_unique<Gdiplus::Bitmap>(width_, height_, width_ * 4, PixelFormat32bppPARGB,
                                              reinterpret_cast<BYTE*>(bits_));
}

Canvas::~Canvas() {
  // The GDI+ bitmap reads the DIB's memory, so it is released before the DIB is deleted.
  bitmap_.reset();
  if (dc_ && oldBitmap_) ::SelectObject(dc_, oldBitmap_);
  if (dib_) ::DeleteObject(dib_);
  if (dc_) ::DeleteDC(dc_);
}

uint32_t Canvas::Pixel(int x, int y) const {
  // Outside the canvas, or with no pixels, the answer is 0.
  if (!bits_ || x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  ::GdiFlush();
  return bits_[static_cast<size_t>(y) * width_ + x];
}

bool Canvas::SavePng(const std::wstring& path) const {
  if (!bits_) return false;
  ::GdiFlush();
  // The same pixels read as opaque RGB: what GDI drew (edit boxes) carries no alpha.
  Gdiplus::Bitmap opaque(width_, height_, width_ * 4, PixelFormat32bppRGB, reinterpret_cast<BYTE*>(bits_));
  static const CLSID pngEncoder = {0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}};
  // Success only if GDI+ reports Ok for the save.
  return opaque.Save(path.c_str(), &pngEncoder, nullptr) == Gdiplus::Ok;
}

}  // namespace ui

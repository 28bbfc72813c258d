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
  static const bool registered = [] {
    INITCOMMONCONTROLSEX icc{sizeof(icc), ICC_WIN95_CLASSES};
    return ::InitCommonControlsEx(&icc) != FALSE;
  }();
  return registered;
}

std::unique_ptr<Gdiplus::Bitmap> DecodeImage(const void* data, size_t size) {
  if (!EnsureGdiplus() || size == 0) return nullptr;
  HGLOBAL memory = ::GlobalAlloc(GMEM_MOVEABLE, size);
  if (!memory) return nullptr;
  void* bytes = ::GlobalLock(memory);
  memcpy(bytes, data, size);
  ::GlobalUnlock(memory);
  IStream* stream = nullptr;
  if (FAILED(::CreateStreamOnHGlobal(memory, TRUE, &stream))) {
    ::GlobalFree(memory);
    return nullptr;
  }
  std::unique_ptr<Gdiplus::Bitmap> decoded(Gdiplus::Bitmap::FromStream(stream));
  std::unique_ptr<Gdiplus::Bitmap> copy;
  if (decoded && decoded->GetLastStatus() == Gdiplus::Ok && decoded->GetWidth() > 0) {
    // An own premultiplied copy: drawing is faster and the stream can go.
    const int w = static_cast<int>(decoded->GetWidth()), h = static_cast<int>(decoded->GetHeight());
    copy = std::make_unique<Gdiplus::Bitmap>(w, h, PixelFormat32bppPARGB);
    Gdiplus::Graphics g(copy.get());
    g.SetCompositingMode(Gdiplus::CompositingModeSourceCopy);
    g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
    g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
    g.DrawImage(decoded.get(), Gdiplus::Rect(0, 0, w, h), 0, 0, w, h, Gdiplus::UnitPixel);
  }
  decoded.reset();
  stream->Release();
  return copy;
}

Gdiplus::Bitmap* GetImage(const std::wstring& name) {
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
  static HDC dc = ::CreateCompatibleDC(nullptr);
  return dc;
}

Gdiplus::RectF ToRectF(const RECT& r) {
  return Gdiplus::RectF(static_cast<Gdiplus::REAL>(r.left), static_cast<Gdiplus::REAL>(r.top),
                        static_cast<Gdiplus::REAL>(r.right - r.left), static_cast<Gdiplus::REAL>(r.bottom - r.top));
}

void SetupFormat(Gdiplus::StringFormat& format, const TextStyle& style) {
  format.SetAlignment(style.align == HAlign::Left     ? Gdiplus::StringAlignmentNear
                      : style.align == HAlign::Center ? Gdiplus::StringAlignmentCenter
                                                      : Gdiplus::StringAlignmentFar);
  format.SetLineAlignment(style.valign == VAlign::Top      ? Gdiplus::StringAlignmentNear
                          : style.valign == VAlign::Center ? Gdiplus::StringAlignmentCenter
                                                           : Gdiplus::StringAlignmentFar);
  format.SetFormatFlags(style.wrap ? 0 : Gdiplus::StringFormatFlagsNoWrap);
  format.SetTrimming(style.wrap ? Gdiplus::StringTrimmingWord : Gdiplus::StringTrimmingNone);
}

float TextWidth(Gdiplus::Graphics& g, const std::wstring& text, const Font& font) {
  Gdiplus::StringFormat format;
  format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
  Gdiplus::RectF box;
  g.MeasureString(text.c_str(), static_cast<INT>(text.size()), font.Get(), Gdiplus::PointF(0, 0), &format, &box);
  return box.Width;
}

// The longest head of `text` that fits `width` with "…" after it. Done here rather than with
// GDI+'s own trimming so that the cut is the same on every platform the program runs on.
std::wstring Ellipsize(Gdiplus::Graphics& g, const std::wstring& text, const Font& font, float width) {
  if (TextWidth(g, text, font) <= width) return text;
  size_t lo = 0, hi = text.size();
  while (lo < hi) {
    size_t mid = (lo + hi + 1) / 2;
    if (TextWidth(g, text.substr(0, mid) + L"\u2026", font) <= width)
      lo = mid;
    else
      hi = mid - 1;
  }
  // Never split a surrogate pair.
  if (lo > 0 && IS_HIGH_SURROGATE(text[lo - 1])) --lo;
  return text.substr(0, lo) + L"\u2026";
}

}  // namespace

Font::Font(const FontSpec& spec, int dpi) {
  EnsureGdiplus();
  LOGFONTW lf{};
  lf.lfHeight = -ScaleForDpi(spec.size, dpi);
  lf.lfWeight = spec.bold ? FW_BOLD : FW_NORMAL;
  lf.lfItalic = spec.italic;
  lf.lfUnderline = spec.underline;
  lf.lfCharSet = DEFAULT_CHARSET;
  lf.lfQuality = CLEARTYPE_QUALITY;
  lstrcpynW(lf.lfFaceName, spec.name.c_str(), LF_FACESIZE);
  hfont_ = ::CreateFontIndirectW(&lf);
  HDC dc = MeasureDc();
  font_ = std::make_unique<Gdiplus::Font>(dc, &lf);
  if (font_->GetLastStatus() != Gdiplus::Ok) {
    LOG_WARN("Window") << L"font not available: " << spec.name;
    int style = (spec.bold ? Gdiplus::FontStyleBold : 0) | (spec.italic ? Gdiplus::FontStyleItalic : 0) |
                (spec.underline ? Gdiplus::FontStyleUnderline : 0);
    font_ = std::make_unique<Gdiplus::Font>(L"Tahoma", static_cast<Gdiplus::REAL>(-lf.lfHeight), style,
                                            Gdiplus::UnitPixel);
  }
  HGDIOBJ old = ::SelectObject(dc, hfont_);
  TEXTMETRICW tm{};
  ::GetTextMetricsW(dc, &tm);
  ::SelectObject(dc, old);
  lineHeight_ = tm.tmHeight > 0 ? tm.tmHeight : -lf.lfHeight;
}

Font::~Font() {
  font_.reset();
  if (hfont_) ::DeleteObject(hfont_);
}

void PrepareGraphics(Gdiplus::Graphics& g) {
  g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAliasGridFit);
  g.SetInterpolationMode(Gdiplus::InterpolationModeHighQualityBicubic);
  g.SetPixelOffsetMode(Gdiplus::PixelOffsetModeHalf);
  g.SetSmoothingMode(Gdiplus::SmoothingModeNone);
}

void DrawText(Gdiplus::Graphics& g, const std::wstring& text, const RECT& rect, const Font& font, const TextStyle& style) {
  if (text.empty() || rect.right <= rect.left || rect.bottom <= rect.top) return;
  Gdiplus::StringFormat format;
  SetupFormat(format, style);
  Gdiplus::SolidBrush brush{Gdiplus::Color(style.color)};
  Gdiplus::RectF box = ToRectF(rect);
  if (style.endEllipsis && !style.wrap) {
    std::wstring shown = Ellipsize(g, text, font, box.Width);
    g.DrawString(shown.c_str(), static_cast<INT>(shown.size()), font.Get(), box, &format, &brush);
  } else {
    g.DrawString(text.c_str(), static_cast<INT>(text.size()), font.Get(), box, &format, &brush);
  }
}

SIZE MeasureText(const std::wstring& text, const Font& font, int wrapWidth) {
  if (text.empty()) return SIZE{0, font.LineHeight()};
  Gdiplus::Graphics g(MeasureDc());
  PrepareGraphics(g);
  Gdiplus::StringFormat format;
  Gdiplus::RectF box;
  if (wrapWidth > 0) {
    g.MeasureString(text.c_str(), static_cast<INT>(text.size()), font.Get(),
                    Gdiplus::RectF(0, 0, static_cast<Gdiplus::REAL>(wrapWidth), 100000.0f), &format, &box);
  } else {
    format.SetFormatFlags(Gdiplus::StringFormatFlagsNoWrap);
    g.MeasureString(text.c_str(), static_cast<INT>(text.size()), font.Get(), Gdiplus::PointF(0, 0), &format, &box);
  }
  return SIZE{static_cast<LONG>(std::ceil(box.Width)), static_cast<LONG>(std::ceil(box.Height))};
}

void FillRect(Gdiplus::Graphics& g, const RECT& rect, uint32_t argb) {
  if ((argb >> 24) == 0) return;
  Gdiplus::SolidBrush brush{Gdiplus::Color(argb)};
  g.FillRectangle(&brush, ToRectF(rect));
}

void DrawBorder(Gdiplus::Graphics& g, const RECT& rect, uint32_t argb, int width) {
  if ((argb >> 24) == 0 || width <= 0) return;
  // Four bands inside the rectangle: crisp at any width, no half-pixel pen arithmetic.
  const LONG w = width;
  FillRect(g, RECT{rect.left, rect.top, rect.right, std::min(rect.bottom, rect.top + w)}, argb);
  FillRect(g, RECT{rect.left, std::max(rect.top, rect.bottom - w), rect.right, rect.bottom}, argb);
  FillRect(g, RECT{rect.left, rect.top + w, std::min(rect.right, rect.left + w), rect.bottom - w}, argb);
  FillRect(g, RECT{std::max(rect.left, rect.right - w), rect.top + w, rect.right, rect.bottom - w}, argb);
}

bool DrawImage(Gdiplus::Graphics& g, const ImageSpec& spec, const RECT& rect, int dpi) {
  if (spec.Empty()) return true;
  Gdiplus::Bitmap* image = GetImage(spec.file);
  if (!image) return false;
  RECT src{0, 0, static_cast<LONG>(image->GetWidth()), static_cast<LONG>(image->GetHeight())};
  if (spec.hasSource) {
    src = spec.source;
    src.right = std::min<LONG>(src.right, image->GetWidth());
    src.bottom = std::min<LONG>(src.bottom, image->GetHeight());
    if (src.right <= src.left || src.bottom <= src.top) return true;
  }
  RECT dst = rect;
  if (spec.hasDest) {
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
  if (dw == sw && dh == sh) g.SetInterpolationMode(Gdiplus::InterpolationModeNearestNeighbor);
  g.DrawImage(image, Gdiplus::Rect(dst.left, dst.top, dw, dh), src.left, src.top, sw, sh, Gdiplus::UnitPixel, &attributes);
  g.SetInterpolationMode(oldMode);
  return true;
}

Canvas::Canvas(int width, int height) : width_(std::max(1, width)), height_(std::max(1, height)) {
  EnsureGdiplus();
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(info.bmiHeader);
  info.bmiHeader.biWidth = width_;
  info.bmiHeader.biHeight = -height_;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  dc_ = ::CreateCompatibleDC(nullptr);
  void* bits = nullptr;
  dib_ = ::CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (!dc_ || !dib_) return;
  bits_ = static_cast<uint32_t*>(bits);
  oldBitmap_ = ::SelectObject(dc_, dib_);
  bitmap_ = std::make_unique<Gdiplus::Bitmap>(width_, height_, width_ * 4, PixelFormat32bppPARGB,
                                              reinterpret_cast<BYTE*>(bits_));
}

Canvas::~Canvas() {
  bitmap_.reset();
  if (dc_ && oldBitmap_) ::SelectObject(dc_, oldBitmap_);
  if (dib_) ::DeleteObject(dib_);
  if (dc_) ::DeleteDC(dc_);
}

uint32_t Canvas::Pixel(int x, int y) const {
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
  return opaque.Save(path.c_str(), &pngEncoder, nullptr) == Gdiplus::Ok;
}

}  // namespace ui

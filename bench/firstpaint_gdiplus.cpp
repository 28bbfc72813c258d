// The second baseline of bench/firstpaint.sh: the least a program that paints with GDI+ does to
// show the installer's start view. Starts GDI+, decodes the start view's background picture from
// the PNG file given on the command line, and paints it with the install button's text in the
// button's font (bold Arial 16, white, centred in the button's place); nothing else. Creates a
// window named "gdiplus" and runs until it is closed or ended (bench/firstpaint_watch.py times it
// from outside, as it times the installer).
//   qvx_firstpaint_gdiplus <background.png>
#include <windows.h>
#include <objidl.h>
#include <gdiplus.h>

namespace {

constexpr int kWidth = 462;
constexpr int kHeight = 312;
const Gdiplus::RectF kButton(166, 250, 130, 40);
Gdiplus::Bitmap* g_background = nullptr;
Gdiplus::Font* g_font = nullptr;

void Paint(HWND window) {
  PAINTSTRUCT paint;
  HDC dc = ::BeginPaint(window, &paint);
  {
    Gdiplus::Graphics g(dc);
    g.DrawImage(g_background, 0, 0, kWidth, kHeight);
    Gdiplus::StringFormat format;
    format.SetAlignment(Gdiplus::StringAlignmentCenter);
    format.SetLineAlignment(Gdiplus::StringAlignmentCenter);
    Gdiplus::SolidBrush white(Gdiplus::Color(255, 255, 255, 255));
    g.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
    g.DrawString(L"Install", -1, g_font, kButton, &format, &white);
  }
  ::EndPaint(window, &paint);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT:
      Paint(window);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_DESTROY:
      ::PostQuitMessage(0);
      return 0;
  }
  return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return 2;
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  if (Gdiplus::GdiplusStartup(&token, &input, nullptr) != Gdiplus::Ok) return 1;
  g_background = new Gdiplus::Bitmap(argv[1]);
  if (g_background->GetLastStatus() != Gdiplus::Ok) return 1;
  g_font = new Gdiplus::Font(L"Arial", 16, Gdiplus::FontStyleBold, Gdiplus::UnitPixel);

  HINSTANCE instance = ::GetModuleHandleW(nullptr);
  WNDCLASSW wc{};
  wc.lpfnWndProc = WindowProc;
  wc.hInstance = instance;
  wc.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
  wc.lpszClassName = L"FirstPaintGdiplus";
  ::RegisterClassW(&wc);
  HWND window = ::CreateWindowExW(0, wc.lpszClassName, L"gdiplus", WS_POPUP | WS_VISIBLE, 100, 100, kWidth, kHeight,
                                  nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  MSG msg;
  while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
  delete g_font;
  delete g_background;
  Gdiplus::GdiplusShutdown(token);
  return 0;
}

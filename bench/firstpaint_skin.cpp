// Our side of bench/firstpaint.sh: the main window's layout from the embedded skin, showing the
// "start" view, built the way the program builds it (skin loader, toolkit window). Prints the time
// from the process's creation to the end of the window's first WM_PAINT ("firstpaint_ms=<ms>"),
// then closes.
#include <windows.h>

#include <cstdio>

#include "QVXDownloader/SkinLoader.h"
#include "ui/Host.h"
#include "ui/Window.h"

namespace {

double MillisecondsSinceProcessStart() {
  FILETIME creation{}, exit{}, kernel{}, user{}, now{};
  ::GetProcessTimes(::GetCurrentProcess(), &creation, &exit, &kernel, &user);
  ::GetSystemTimePreciseAsFileTime(&now);
  ULARGE_INTEGER a{{creation.dwLowDateTime, creation.dwHighDateTime}};
  ULARGE_INTEGER b{{now.dwLowDateTime, now.dwHighDateTime}};
  return static_cast<double>(b.QuadPart - a.QuadPart) / 10000.0;
}

WNDPROC g_toolkitProc = nullptr;

// Runs the toolkit's own handling, then notes the end of the first paint.
LRESULT CALLBACK AfterPaint(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = ::CallWindowProcW(g_toolkitProc, window, message, wParam, lParam);
  static bool reported = false;
  if (message == WM_PAINT && !reported) {
    reported = true;
    std::printf("firstpaint_ms=%.1f\n", MillisecondsSinceProcessStart());
    std::fflush(stdout);
    ::PostMessageW(window, WM_CLOSE, 0, 0);
  }
  return result;
}

class StartWindow : public ui::WindowBase {
 protected:
  std::wstring GetSkinFile() const override { return L"qvxdownloader.xml"; }
  // Before the window is first shown, so that the first paint already shows the view.
  void OnLayoutBuilt() override {
    if (ui::Control* start = FindControl(L"start")) start->SetVisible(true);
  }
};

}  // namespace

int wmain() {
  ui::RequestDpiAwareness();
  if (LoadSkin(L"en") != SkinLoadResult::Loaded) return 2;
  StartWindow window;
  HWND hwnd = window.Create(nullptr, L"QVXDownloader",
                            WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                            WS_EX_WINDOWEDGE);
  if (hwnd == nullptr) return 2;
  g_toolkitProc = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(hwnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfterPaint)));
  window.CenterWindow();
  window.ShowModal();
  return 0;
}

#include "ui/Preparation.h"

#include <windows.h>
#include <objbase.h>
#include <gdiplus.h>

#include <system_error>
#include <thread>

#include "log/Log.h"
#include "ui/Controls.h"
#include "ui/Host.h"
#include "ui/Render.h"
#include "ui/Resources.h"

namespace ui {

namespace {

// Joined at the latest when the process ends, so that an unfinished preparation never ends it
// with an error.
struct PreparationHolder {
  std::thread thread;
  ~PreparationHolder() {
    if (thread.joinable()) thread.join();
  }
};

std::thread& PreparationThread() {
  static PreparationHolder holder;
  return holder.thread;
}

// The platform's font system starts the first time a font is selected (under Wine it reads the
// whole installed font list then); the same face the skin names is asked for here.
void StartFontSystem(const std::wstring& face) {
  HDC dc = ::CreateCompatibleDC(nullptr);
  if (!dc) return;
  LOGFONTW lf{};
  lf.lfHeight = -12;
  lf.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(lf.lfFaceName, face.c_str(), LF_FACESIZE);
  if (HFONT font = ::CreateFontIndirectW(&lf)) {
    HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW metrics;
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::DeleteObject(font);
  }
  ::DeleteDC(dc);
}

void Prepare(const PreparationPlan& plan) {
  // The font system starts on a thread of its own, first, while GDI+ starts and the pictures are
  // decoded here.
  std::thread fonts;
  try {
    fonts = std::thread(StartFontSystem, FontSpec().name);
  } catch (const std::system_error&) {
    StartFontSystem(FontSpec().name);  // no thread to be had: one after the other
  }
  // GDI+ decodes through the platform's imaging components, which are COM objects.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  RequestDpiAwareness();
  if (SetResourceZip(plan.zip, plan.zipSize) && EnsureGdiplus()) {
    for (const std::wstring& image : plan.images) GetImage(image);
    if (fonts.joinable()) fonts.join();
    // The first picture drawn once where nobody sees it: the XML reader, the display driver and the
    // font system start, the fonts it measures and draws with are made and the images of its
    // controls decoded, so the window's first paint finds them all ready.
    Host host;
    if (host.LoadLayout(plan.layout)) {
      for (const std::wstring& name : plan.shown) {
        if (Control* control = host.FindControl(name)) control->SetVisible(true);
      }
      host.RenderToCanvas();
    }
  }
  if (fonts.joinable()) fonts.join();
  if (SUCCEEDED(com)) ::CoUninitialize();
}

}  // namespace

void StartPreparation(PreparationPlan plan) {
  std::thread& thread = PreparationThread();
  if (thread.joinable()) return;
  thread = std::thread([plan = std::move(plan)] { Prepare(plan); });
}

void ReadyThreadForWindows() {
  // Asking for the pointer position is the least a thread can ask of the window system that makes
  // the platform connect the thread: nothing is created and nothing changes.
  POINT where;
  ::GetCursorPos(&where);
}

void FinishPreparation() {
  std::thread& thread = PreparationThread();
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

}  // namespace ui

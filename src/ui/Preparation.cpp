#include "ui/Preparation.h"

#include <windows.h>
#include <objbase.h>
#include <gdiplus.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>
#include <thread>

#include "log/RunCaught.h"
#include "ui/Controls.h"
#include "ui/Host.h"
#include "ui/Render.h"
#include "ui/Resources.h"

namespace ui {

namespace {

// A thread joined on every way out of its owner's scope: the preparation's, at the latest when
// the process ends, so that an unfinished preparation never ends it with an error; the font
// system's, when a step of the preparation fails.
struct JoinedThread {
  std::thread thread;
  ~JoinedThread() {
    if (thread.joinable()) thread.join();
  }
};

std::thread& PreparationThread() {
  static JoinedThread holder;
  return holder.thread;
}

#ifdef QVX_TEST_HOOKS
// Test builds only: QVX_TEST_PREPARATION_FAULT=bad_alloc or runtime_error makes the preparation
// raise that once the archive is handed over, as an exhausted machine or a broken step would.
void FaultWhenAsked() {
  const char* fault = std::getenv("QVX_TEST_PREPARATION_FAULT");
  if (!fault) return;
  if (std::strcmp(fault, "bad_alloc") == 0) throw std::bad_alloc();
  if (std::strcmp(fault, "runtime_error") == 0) throw std::runtime_error("a step failed");
}
#endif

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

void PrepareSteps(const PreparationPlan& plan) {
  // The font system starts on a thread of its own, first, while GDI+ starts and the pictures are
  // decoded here.
  JoinedThread fonts;
  try {
    fonts.thread = std::thread(StartFontSystem, FontSpec().name);
  } catch (const std::exception&) {
    StartFontSystem(FontSpec().name);  // no thread to be had: one after the other
  }
  RequestDpiAwareness();
  if (SetResourceZip(plan.zip, plan.zipSize) && EnsureGdiplus()) {
#ifdef QVX_TEST_HOOKS
    FaultWhenAsked();
#endif
    for (const std::wstring& image : plan.images) GetImage(image);
    if (fonts.thread.joinable()) fonts.thread.join();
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
}

// A step that fails ends the preparation there: the window does the rest itself, on demand, as it
// does without a preparation.
void Prepare(const PreparationPlan& plan) noexcept {
  // GDI+ decodes through the platform's imaging components, which are COM objects.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  RunCaught("Window", L"the window's preparation failed", [&] { PrepareSteps(plan); });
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

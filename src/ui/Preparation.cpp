#include "ui/Preparation.h"

#include <windows.h>
#include <objbase.h>

#include <thread>

#include "log/Log.h"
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

void Prepare(const PreparationPlan& plan) {
  // GDI+ decodes through the platform's imaging components, which are COM objects.
  const HRESULT com = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  RequestDpiAwareness();
  if (SetResourceZip(plan.zip, plan.zipSize)) {
    // Built and arranged as loaded (no view shown yet): the XML reader, the display driver and the
    // font system start, the fonts the arrangement measures with are made.
    Host host;
    if (host.LoadLayout(plan.layout)) {
      const SIZE size = host.GetClientSize();
      host.Arrange(size.cx, size.cy);
    }
    for (const std::wstring& image : plan.images) GetImage(image);
  }
  if (SUCCEEDED(com)) ::CoUninitialize();
}

}  // namespace

void StartPreparation(PreparationPlan plan) {
  std::thread& thread = PreparationThread();
  if (thread.joinable()) return;
  thread = std::thread([plan = std::move(plan)] { Prepare(plan); });
}

void FinishPreparation() {
  std::thread& thread = PreparationThread();
  if (thread.joinable() && thread.get_id() != std::this_thread::get_id()) thread.join();
}

}  // namespace ui

// Work the first picture of a window needs, done ahead on a thread of its own while the program is
// busy with start-up work of its own: GDI+ started, a layout built and arranged once in a host
// without a window (the XML reader loaded, the display driver and the platform's font system
// started), images decoded into the image cache (a background the program sets later), and the
// picture the window will show first painted once off-screen, with the controls it will show made
// visible: every font it draws with is made and drawn with once, every image of it decoded.
//
// Between StartPreparation and FinishPreparation the program uses nothing of the toolkit: the
// resources and caches the thread fills are the first thread's once FinishPreparation, which waits
// for the thread, has returned.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ui {

struct PreparationPlan {
  const void* zip = nullptr;  // the skin archive, kept by the caller for the life of the process
  size_t zipSize = 0;
  std::wstring layout;               // an entry of the archive
  std::vector<std::wstring> images;  // entries of the archive
  std::vector<std::wstring> shown;   // controls the first picture shows that the layout hides
};

void StartPreparation(PreparationPlan plan);
// Waits for the preparation to end; at once when none was started or it has ended.
void FinishPreparation();
// Opens the calling thread's own connection to the window system, which the platform otherwise
// opens inside the thread's first window creation (under Wine some tens of milliseconds: a display
// connection of its own per thread); for a thread about to wait for the preparation and then make
// its window, so that share is paid while it would wait anyway.
void ReadyThreadForWindows();

}  // namespace ui

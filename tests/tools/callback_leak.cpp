// Exits with callbacks in a chosen state, so the exit-time leak report can be read on stdout.
//   none     every callback released; one ran on the pool
//   leak     one callback (and so its binder) never released
//   empty    one empty callback never released (no binder)
//   queued   callbacks left queued in a stopped pool (released with the pool)
//   running  the pool still running at exit, one callback in progress (exit stops the pool)
#include <windows.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>

#include "minilib/Callback.h"
#include "minilib/WorkerPool.h"

int wmain(int argc, wchar_t** argv) {
  using minilib::Callback;
  using minilib::WorkerPool;
  std::wstring mode = argc > 1 ? argv[1] : L"none";
  if (mode == L"none") {
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> finished = done->get_future();
    Callback<void()> callback([done] { done->set_value(); });
    Callback<void()> copy = callback;
    WorkerPool::Instance().Post(copy);
    finished.wait();
    WorkerPool::Instance().Stop();
  } else if (mode == L"leak") {
    new Callback<void()>([] {});
  } else if (mode == L"empty") {
    new Callback<void()>();
  } else if (mode == L"queued") {
    WorkerPool::Instance().Stop();
    for (int i = 0; i < 3; ++i) WorkerPool::Instance().Post(Callback<void()>([] {}));
  } else if (mode == L"running") {
    WorkerPool::Instance().Post(Callback<void()>([] { ::Sleep(300); }));
    ::Sleep(50);
  } else {
    return 1;
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}

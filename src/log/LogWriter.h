#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "minilib/HeldPath.h"

// A record owned by the writer from Push on.
struct QueuedLogRecord {
  int32_t level;
  char module[64];
  char file[256];
  char function[128];
  int32_t line;
  uint32_t threadId;
  SYSTEMTIME time;
  std::wstring text;
};

// The process-wide log writer: callers queue records, one thread appends them to the run's file.
// The file's folder (the user's temporary folder, which the user's own processes can change while
// the program runs as administrator) is walked from its volume root down, made where it is missing,
// and held for the writer's whole life, so that no folder on the way can become a link; the file
// itself is used only through its handle (LogFile). Where the folder cannot be held, or the file
// cannot be created or opened as itself, the lines are written nowhere and the program goes on.
class LogWriter {
 public:
  static constexpr int64_t kRotateSize = 8 * 1024 * 1024;

  // The process's writer. It is stopped during exit processing and never destroyed, so that a
  // thread still logging then finds it stopped (and its line dropped), never gone.
  static LogWriter& Instance();

  // For a library that the process may unload: from now on the statements of the module this code
  // is linked into are dropped, and its writer is never created. A writer's thread cannot end while
  // its library unloads (its exit waits for the loader lock that the unloading holds), so such a
  // library never starts one.
  static void DropThisModulesLines();
  static bool DropsThisModulesLines();

  // While one is alive, the statements of the thread that made it are dropped before they come near
  // the writer's lock. The crash filter holds one while it writes its dump and sends its report: the
  // crash may have come from inside the writer with its lock held, and the report's request engine
  // logs. One thread at a time (the filter runs once per process); it allocates nothing.
  class ThreadSilence {
   public:
    ThreadSilence();
    ~ThreadSilence();
    ThreadSilence(const ThreadSilence&) = delete;
    ThreadSilence& operator=(const ThreadSilence&) = delete;

   private:
    DWORD previous_;
  };
  static bool SilencesThisThread();

#ifdef QVX_TEST_HOOKS
  // Test builds only: the next Push faults while it holds the writer's lock.
  static void FaultInsideNextPush();
#endif

  // A writer for `path` that moves the file aside to "<path>.bak" once it grows past `rotateSize`
  // bytes; Instance() uses the run's file under the temporary folder and kRotateSize. The folder is
  // walked and held here, on the creating thread; the file is opened by the writer's thread.
  explicit LogWriter(std::wstring path, int64_t rotateSize = kRotateSize);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues one record; false when the writer has stopped, and the record is dropped. Whether the
  // writer has stopped is decided under the queue's lock: a record it takes is written.
  bool Push(int32_t level, const char* module, const char* file, const char* function, int32_t line,
            uint32_t threadId, std::wstring&& text);
  // Writes what is queued, the closing line, and closes the file. Later pushes are dropped.
  void Stop();

  const std::wstring& path() const { return path_; }
  int64_t rotateSize() const { return rotateSize_; }

  // The run's file: %TEMP%\GameDownloadLog\<program>_YYYYMMDD_HHMMSS.log
  static std::wstring DefaultLogPath();

 private:
  void Run();

  std::wstring path_;
  const int64_t rotateSize_;
  minilib::HeldFolderPath folder_;
  // The file's path in the held folder; empty when the folder could not be held.
  std::wstring filePath_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<QueuedLogRecord>> queue_;
  bool stopRequested_ = false;
  std::thread thread_;
};

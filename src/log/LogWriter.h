#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

  // A writer for `path`; Instance() uses the run's file under the temporary folder.
  explicit LogWriter(std::wstring path);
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

  // The run's file: %TEMP%\GameDownloadLog\<program>_YYYYMMDD_HHMMSS.log
  static std::wstring DefaultLogPath();

 private:
  void Run();
  void WriteRecord(FILE* file, const QueuedLogRecord& record);
  FILE* Rotate(FILE* file);

  std::wstring path_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::unique_ptr<QueuedLogRecord>> queue_;
  bool stopRequested_ = false;
  std::thread thread_;
};

#include "log/LogWriter.h"

#include <shlobj.h>

#include <algorithm>
#include <atomic>
#include <cstring>

#include "log/LogLevel.h"
#include "minilib/TextConv.h"

namespace {

void CopyField(char* dest, size_t size, const char* src) {
  if (!src) src = "";
  size_t n = std::min(std::strlen(src), size - 1);
  std::memcpy(dest, src, n);
  dest[n] = '\0';
}

const char* BaseName(const char* path) {
  const char* base = path;
  for (const char* p = path; *p; ++p)
    if (*p == '\\' || *p == '/') base = p + 1;
  return base;
}

void WriteTimestamp(FILE* file, const SYSTEMTIME& t) {
  std::fprintf(file, "%04d-%02d-%02d %02d:%02d:%02d:%03d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
               t.wSecond, t.wMilliseconds);
}

std::atomic<bool> g_dropThisModulesLines{false};

// Stops the process's writer during exit processing; the writer itself stays.
struct StopAtExit {
  LogWriter* writer;
  ~StopAtExit() { writer->Stop(); }
};

}  // namespace

const char* LogLevelName(int32_t level) {
  static const char* const kNames[] = {"Debug", "Info", "Warn", "Error"};
  return (level >= 0 && level <= 3) ? kNames[level] : "Error";
}

void LogWriter::DropThisModulesLines() { g_dropThisModulesLines = true; }

bool LogWriter::DropsThisModulesLines() { return g_dropThisModulesLines; }

LogWriter& LogWriter::Instance() {
  // Never deleted: threads that may still log when exit processing runs (a detached request or
  // report thread, the worker of a window that gave up waiting for it) outlive any static object.
  static LogWriter* const writer = new LogWriter(DefaultLogPath());
  static StopAtExit stop{writer};
  return *writer;
}

std::wstring LogWriter::DefaultLogPath() {
  wchar_t temp[MAX_PATH + 1] = {};
  DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  std::wstring folder = (n > 0 && n <= MAX_PATH) ? std::wstring(temp, n) : std::wstring();
  folder += L"GameDownloadLog\\";
  ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);

  wchar_t module[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, module, MAX_PATH);
  std::wstring name = module;
  if (auto slash = name.find_last_of(L'\\'); slash != std::wstring::npos) name = name.substr(slash + 1);
  if (auto dot = name.find_last_of(L'.'); dot != std::wstring::npos) name.resize(dot);

  SYSTEMTIME t;
  ::GetLocalTime(&t);
  wchar_t stamp[32];
  swprintf(stamp, 32, L"_%04d%02d%02d_%02d%02d%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
  return folder + name + stamp + L".log";
}

LogWriter::LogWriter(std::wstring path) : path_(std::move(path)) {
  thread_ = std::thread([this] { Run(); });
}

LogWriter::~LogWriter() { Stop(); }

bool LogWriter::Push(int32_t level, const char* module, const char* file, const char* function, int32_t line,
                     uint32_t threadId, std::wstring&& text) {
  auto record = std::make_unique<QueuedLogRecord>();
  record->level = ClampLogLevel(level);
  CopyField(record->module, sizeof(record->module), module);
  CopyField(record->file, sizeof(record->file), file);
  CopyField(record->function, sizeof(record->function), function);
  record->line = line;
  record->threadId = threadId;
  ::GetLocalTime(&record->time);
  record->text = std::move(text);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopRequested_) return false;
    queue_.push_back(std::move(record));
  }
  wake_.notify_one();
  return true;
}

void LogWriter::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopRequested_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void LogWriter::WriteRecord(FILE* file, const QueuedLogRecord& r) {
  WriteTimestamp(file, r.time);
  char prefix[512];
  std::snprintf(prefix, sizeof(prefix), " [tid=%d][%s][%s][%s][%s@%d] ", static_cast<int>(r.threadId),
                LogLevelName(r.level), r.module, BaseName(r.file), r.function, r.line);
  std::fputs(prefix, file);
  std::string utf8 = minilib::WideToUtf8(r.text);
  std::fwrite(utf8.data(), 1, utf8.size(), file);
  std::fputc('\n', file);
  std::fflush(file);
}

FILE* LogWriter::Rotate(FILE* file) {
  if (file) std::fclose(file);
  std::wstring bak = path_ + L".bak";
  ::DeleteFileW(bak.c_str());
  ::MoveFileW(path_.c_str(), bak.c_str());
  return _wfopen(path_.c_str(), L"at");
}

void LogWriter::Run() {
  FILE* file = _wfopen(path_.c_str(), L"at");
  std::deque<std::unique_ptr<QueuedLogRecord>> batch;
  for (;;) {
    bool stop;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stopRequested_ && queue_.empty()) wake_.wait_for(lock, std::chrono::milliseconds(1000));
      batch.swap(queue_);
      stop = stopRequested_;
    }
    if (file)
      for (const auto& record : batch) WriteRecord(file, *record);
    batch.clear();
    if (stop) break;
    if (file && _ftelli64(file) > kRotateSize) file = Rotate(file);
  }
  if (file) {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    WriteTimestamp(file, now);
    std::fputs(" End...\n", file);
    std::fclose(file);
    WIN32_FILE_ATTRIBUTE_DATA info;
    if (::GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &info)) {
      int64_t size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
      if (size > kRotateSize) {
        std::wstring bak = path_ + L".bak";
        ::DeleteFileW(bak.c_str());
        ::MoveFileW(path_.c_str(), bak.c_str());
      }
    }
  }
}

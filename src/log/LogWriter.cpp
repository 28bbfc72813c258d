#include "log/LogWriter.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "log/LogFile.h"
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

void AppendTimestamp(std::string& out, const SYSTEMTIME& t) {
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04d-%02d-%02d %02d:%02d:%02d:%03d", t.wYear, t.wMonth, t.wDay, t.wHour,
                t.wMinute, t.wSecond, t.wMilliseconds);
  out += stamp;
}

// The file's lines end in CR LF, those inside a record's text too.
void AppendText(std::string& out, const std::string& text) {
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
}

void AppendLine(std::string& out, const QueuedLogRecord& r) {
  AppendTimestamp(out, r.time);
  char prefix[512];
  std::snprintf(prefix, sizeof(prefix), " [tid=%d][%s][%s][%s][%s@%d] ", static_cast<int>(r.threadId),
                LogLevelName(r.level), r.module, BaseName(r.file), r.function, r.line);
  out += prefix;
  AppendText(out, minilib::WideToUtf8(r.text));
  out += "\r\n";
}

// Lines are handed to the file in pieces of about this size: each piece is one write, so lines stay
// whole when a run of the same second appends to the same file.
constexpr size_t kWriteSize = 64 * 1024;

std::atomic<bool> g_dropThisModulesLines{false};

// The thread whose statements are dropped (LogWriter::ThreadSilence); 0 for none.
std::atomic<DWORD> g_silencedThread{0};

#ifdef QVX_TEST_HOOKS
std::atomic<bool> g_faultInsideNextPush{false};
#endif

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

LogWriter::ThreadSilence::ThreadSilence() : previous_(g_silencedThread.exchange(::GetCurrentThreadId())) {}

LogWriter::ThreadSilence::~ThreadSilence() { g_silencedThread.store(previous_); }

bool LogWriter::SilencesThisThread() { return g_silencedThread.load() == ::GetCurrentThreadId(); }

#ifdef QVX_TEST_HOOKS
void LogWriter::FaultInsideNextPush() { g_faultInsideNextPush = true; }
#endif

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
  // Without a temporary folder the path names no folder, and the writer writes nowhere.
  std::wstring folder = (n > 0 && n <= MAX_PATH) ? std::wstring(temp, n) + L"GameDownloadLog\\" : std::wstring();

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

LogWriter::LogWriter(std::wstring path, int64_t rotateSize) : path_(std::move(path)), rotateSize_(rotateSize) {
  const size_t cut = path_.find_last_of(L"\\/");
  if (cut != std::wstring::npos && cut > 0 && folder_.Hold(path_.substr(0, cut + 1), minilib::MakeFolder) == 0) {
    filePath_ = folder_.path();
    if (filePath_.back() != L'\\') filePath_ += L'\\';
    filePath_ += path_.substr(cut + 1);
  }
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
#ifdef QVX_TEST_HOOKS
    if (g_faultInsideNextPush.exchange(false)) *static_cast<volatile int*>(nullptr) = 1;
#endif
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

void LogWriter::Run() {
  LogFile file(filePath_);
  if (!filePath_.empty()) file.Open();
  std::deque<std::unique_ptr<QueuedLogRecord>> batch;
  std::string lines;
  for (;;) {
    bool stop;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!stopRequested_ && queue_.empty()) wake_.wait_for(lock, std::chrono::milliseconds(1000));
      batch.swap(queue_);
      stop = stopRequested_;
    }
    if (file.IsOpen()) {
      for (const auto& record : batch) {
        AppendLine(lines, *record);
        if (lines.size() >= kWriteSize) {
          file.Append(lines);
          lines.clear();
        }
      }
      file.Append(lines);
      lines.clear();
    }
    batch.clear();
    if (stop) break;
    // A move that fails leaves the file growing; the next batch tries again.
    if (file.Size() > rotateSize_) file.MoveAside(true);
  }
  if (file.IsOpen()) {
    SYSTEMTIME now;
    ::GetLocalTime(&now);
    AppendTimestamp(lines, now);
    lines += " End...\r\n";
    file.Append(lines);
    if (file.Size() > rotateSize_) file.MoveAside(false);
    file.Close();
  }
}

#include "log/LogRecord.h"

#include <windows.h>

#include <cwchar>

#include "log/FunctionName.h"
#include "log/LogWriter.h"
#include "minilib/TextConv.h"

LogRecord::LogRecord(int32_t level, const char* module, const char* file, const char* prettyFunction,
                     int32_t line)
    : level_(level),
      module_(module),
      file_(file),
      function_(LogFunctionName(prettyFunction ? prettyFunction : "")),
      line_(line),
      threadId_(::GetCurrentThreadId()) {
  text_.reserve(512);
}

// A statement made after the writer stopped (exit processing) is dropped by the writer; one made in a
// library that drops its lines, or on a silenced thread (the crash filter's), never reaches a writer.
LogRecord::~LogRecord() {
  if (LogWriter::DropsThisModulesLines() || LogWriter::SilencesThisThread()) return;
  LogWriter::Instance().Push(level_, module_, file_, function_.c_str(), line_, threadId_, std::move(text_));
}

LogRecord& LogRecord::operator<<(std::wstring_view text) {
  text_.append(text);
  return *this;
}

LogRecord& LogRecord::operator<<(std::string_view text) {
  text_ += minilib::AnsiToWide(text);
  return *this;
}

LogRecord& LogRecord::operator<<(int32_t value) {
  wchar_t buf[16];
  swprintf(buf, 16, L"%d", value);
  text_ += buf;
  return *this;
}

LogRecord& LogRecord::operator<<(uint32_t value) {
  wchar_t buf[16];
  swprintf(buf, 16, L"%u", value);
  text_ += buf;
  return *this;
}

LogRecord& LogRecord::operator<<(int64_t value) {
  wchar_t buf[32];
  swprintf(buf, 32, L"%lld", value);
  text_ += buf;
  return *this;
}

LogRecord& LogRecord::operator<<(uint64_t value) {
  wchar_t buf[32];
  swprintf(buf, 32, L"%llu", value);
  text_ += buf;
  return *this;
}

LogRecord& LogRecord::operator<<(const void* pointer) {
  wchar_t buf[32];
  swprintf(buf, 32, L"0x%08llX", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(pointer)));
  text_ += buf;
  return *this;
}

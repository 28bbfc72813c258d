/*
 * Holds one log statement while it is composed: the constructor takes level, module, file, the
 * function's log name and the calling thread, each << appends to the wide text, and the destructor
 * passes the record on.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "log/LogLevel.h"

// One log statement being composed on the caller's stack. Its destructor hands it to the writer.
class LogRecord {
 public:
  LogRecord(int32_t level, const char* module, const char* file, const char* prettyFunction, int32_t line);
  ~LogRecord();
  LogRecord(const LogRecord&) = delete;
  LogRecord& operator=(const LogRecord&) = delete;

  LogRecord& operator<<(std::wstring_view text);
  // A null pointer appends nothing rather than being read.
  LogRecord& operator<<(const wchar_t* text) { return *this << std::wstring_view(text ? text : L""); }
  LogRecord& operator<<(const std::wstring& text) { return *this << std::wstring_view(text); }
  // Narrow text is in the system's ANSI code page.
  LogRecord& operator<<(std::string_view text);
  LogRecord& operator<<(const char* text) { return *this << std::string_view(text ? text : ""); }
  LogRecord& operator<<(const std::string& text) { return *this << std::string_view(text); }
  LogRecord& operator<<(int32_t value);
  LogRecord& operator<<(uint32_t value);
  // long and unsigned long are 32 bits on Windows, so these casts lose nothing, and they keep such
  // calls from being ambiguous between the 32- and 64-bit overloads.
  LogRecord& operator<<(long value) { return *this << static_cast<int32_t>(value); }
  LogRecord& operator<<(unsigned long value) { return *this << static_cast<uint32_t>(value); }
  LogRecord& operator<<(int64_t value);
  LogRecord& operator<<(uint64_t value);
  LogRecord& operator<<(const void* pointer);

  const std::wstring& text() const { return text_; }

 private:
  int32_t level_;
  // Only pointers are kept, so module and file must outlive the record; the macros pass string
  // literals.
  const char* module_;
  const char* file_;
  std::string function_;
  int32_t line_;
  uint32_t threadId_;
  std::wstring text_;
};

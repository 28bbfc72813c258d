// Log statements: LOG_INFO("Module") << L"text" << 42;
// The statement's source file, function and line are filled in here; the record is handed to the
// process-wide writer at the end of the full expression.
#pragma once

#include "log/LogRecord.h"

#define QVX_LOG(level, module) ::LogRecord((level), (module), __FILE_NAME__, __PRETTY_FUNCTION__, __LINE__)
#define LOG_DEBUG(module) QVX_LOG(::LogLevel::Debug, module)
#define LOG_INFO(module) QVX_LOG(::LogLevel::Info, module)
#define LOG_WARN(module) QVX_LOG(::LogLevel::Warn, module)
#define LOG_ERROR(module) QVX_LOG(::LogLevel::Error, module)

// The same, naming the function explicitly ("Class::Method"): for code that moved to another
// function or library while its log lines must keep the name that support tools search for.
#define QVX_LOG_AS(level, module, function) ::LogRecord((level), (module), __FILE_NAME__, (function), __LINE__)
#define LOG_INFO_AS(module, function) QVX_LOG_AS(::LogLevel::Info, module, function)
#define LOG_WARN_AS(module, function) QVX_LOG_AS(::LogLevel::Warn, module, function)
#define LOG_ERROR_AS(module, function) QVX_LOG_AS(::LogLevel::Error, module, function)

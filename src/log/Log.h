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

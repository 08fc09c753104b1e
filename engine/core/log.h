// Tagged log lines on standard error: "[WARN] io: cannot open 'x'". Bad data is logged and a usable default
// returned; nothing in the frame loop throws.
#pragma once

#include <cstdarg>

namespace lx {

enum class LogLevel { Info, Warn, Error };

void log_message(LogLevel level, const char* tag, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
// Lines below this level are dropped (tests quieten the engine with Warn).
void set_log_level(LogLevel level);
LogLevel log_level();

}  // namespace lx

#define LX_LOG_INFO(tag, ...) ::lx::log_message(::lx::LogLevel::Info, tag, __VA_ARGS__)
#define LX_LOG_WARN(tag, ...) ::lx::log_message(::lx::LogLevel::Warn, tag, __VA_ARGS__)
#define LX_LOG_ERROR(tag, ...) ::lx::log_message(::lx::LogLevel::Error, tag, __VA_ARGS__)

/*
 * Filters messages by a process-wide level and writes the rest to standard error.
 */
#include "engine/core/log.h"

#include <cstdio>

namespace lx {

namespace {
LogLevel g_level = LogLevel::Info;
}

void set_log_level(LogLevel level) { g_level = level; }
LogLevel log_level() { return g_level; }

void log_message(LogLevel level, const char* tag, const char* fmt, ...) {
    if (static_cast<int>(level) < static_cast<int>(g_level)) return;
    // Indexed by the level's value, so the order must match LogLevel.
    static const char* const kNames[] = {"INFO", "WARN", "ERROR"};
    std::fprintf(stderr, "[%s] %s: ", kNames[static_cast<int>(level)], tag);
    va_list args;
    va_start(args, fmt);
    std::vfprintf(stderr, fmt, args);
    va_end(args);
    // Ends the line here, so formats need no newline.
    std::fputc('\n', stderr);
}

}  // namespace lx

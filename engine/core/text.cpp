#include "engine/core/text.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>

namespace lx {

std::string trim(const std::string& s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
    return s.substr(a, b - a);
}

std::string format(const char* pattern, ...) {
    // Most texts fit the stack buffer; a longer one (a long name from a server) is filled again into
    // a buffer of its own size, never cut.
    char buf[512];
    va_list args;
    va_start(args, pattern);
    const int n = std::vsnprintf(buf, sizeof buf, pattern, args);
    va_end(args);
    if (n < 0) return std::string();
    if (static_cast<size_t>(n) < sizeof buf) return std::string(buf, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    va_start(args, pattern);
    std::vsnprintf(out.data(), out.size(), pattern, args);
    va_end(args);
    out.resize(static_cast<size_t>(n));
    return out;
}

}  // namespace lx

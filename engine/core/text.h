// Small text helpers shared by the engine and the game: blank trimming and printf-style filling.
#pragma once

#include <string>

namespace lx {

// `s` without the blanks (space, tab, newline, ...) at either end.
std::string trim(const std::string& s);

// printf-style fill of a text of any length (UTF-8 passes through untouched); an invalid pattern
// gives "".
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));

}  // namespace lx

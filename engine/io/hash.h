// SHA-256 digests as lower-case hex, used to check downloaded packs before they are mounted.
#pragma once

#include <cstddef>
#include <string>

namespace lx {

std::string sha256_hex(const void* data, size_t size);
inline std::string sha256_hex(const std::string& s) { return sha256_hex(s.data(), s.size()); }
// Empty when the file cannot be read.
std::string sha256_file_hex(const std::string& real_path);

}  // namespace lx

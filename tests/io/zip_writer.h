// A minimal zip writer for tests: stored (uncompressed) entries with any names, including names a
// real archiver would clean up, so refusal of unsafe entries can be checked.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace lx_test {

inline uint32_t crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void put16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// One entry as written: `data` is what is stored (already deflated when method is 8), `crc` and
// `declared_size` describe the inflated content and may lie, which is what a zip bomb does.
struct ZipEntry {
    std::string name;
    std::string data;
    uint16_t method = 0;  // 0 stored, 8 deflated
    uint32_t crc = 0;
    uint32_t declared_size = 0;
};

inline bool write_zip(const std::string& path, const std::vector<ZipEntry>& entries) {
    std::string out, cd;
    for (const ZipEntry& e : entries) {
        const uint32_t offset = static_cast<uint32_t>(out.size());
        put32(out, 0x04034b50);
        put16(out, 20);  // version needed
        put16(out, 0);   // flags
        put16(out, e.method);
        put16(out, 0);     // time
        put16(out, 0x21);  // date 1980-01-01
        put32(out, e.crc);
        put32(out, static_cast<uint32_t>(e.data.size()));
        put32(out, e.declared_size);
        put16(out, static_cast<uint32_t>(e.name.size()));
        put16(out, 0);
        out += e.name;
        out += e.data;

        put32(cd, 0x02014b50);
        put16(cd, 0x031E);  // made by: unix
        put16(cd, 20);
        put16(cd, 0);
        put16(cd, e.method);
        put16(cd, 0);
        put16(cd, 0x21);
        put32(cd, e.crc);
        put32(cd, static_cast<uint32_t>(e.data.size()));
        put32(cd, e.declared_size);
        put16(cd, static_cast<uint32_t>(e.name.size()));
        put16(cd, 0);  // extra
        put16(cd, 0);  // comment
        put16(cd, 0);  // disk
        put16(cd, 0);  // internal attrs
        put32(cd, 0100644u << 16);
        put32(cd, offset);
        cd += e.name;
    }
    const uint32_t cd_offset = static_cast<uint32_t>(out.size());
    out += cd;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<uint32_t>(entries.size()));
    put16(out, static_cast<uint32_t>(entries.size()));
    put32(out, static_cast<uint32_t>(cd.size()));
    put32(out, cd_offset);
    put16(out, 0);
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << out;
    return static_cast<bool>(f);
}

inline bool write_stored_zip(const std::string& path,
                             const std::vector<std::pair<std::string, std::string>>& entries) {
    std::vector<ZipEntry> stored;
    for (const auto& [name, data] : entries)
        stored.push_back({name, data, 0, crc32(data), static_cast<uint32_t>(data.size())});
    return write_zip(path, stored);
}

}  // namespace lx_test

// Deflated zip entries for tests of what packs inflate to (zlib's raw deflate, as zip stores it).
#pragma once

#include <zlib.h>

#include <string>

#include "tests/io/zip_writer.h"

namespace lx_test {

// `content` deflated; `declared_size` defaults to the true inflated size.
inline ZipEntry deflated_entry(const std::string& name, const std::string& content,
                               int64_t declared_size = -1) {
    z_stream z{};
    deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, content.size()), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    ZipEntry e;
    e.name = name;
    e.data = out;
    e.method = 8;
    e.crc = crc32(content);
    e.declared_size = static_cast<uint32_t>(declared_size >= 0 ? declared_size : int64_t(content.size()));
    return e;
}

}  // namespace lx_test

/*
 * Computes the SHA-256 of a memory block or a file with OpenSSL's EVP interface and returns it as
 * lowercase hex. Both ways start a context, feed it bytes and format the final digest; a failure
 * yields an empty string, so callers must test for that.
 */
#include "engine/io/hash.h"

#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/core/log.h"

namespace lx {

namespace {

struct MdCtxFree {
    void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

MdCtx start_sha256() {
    MdCtx ctx(EVP_MD_CTX_new());
    // A failed init also empties the pointer, leaving callers one thing to test.
    if (ctx && EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) ctx.reset();
    return ctx;
}

std::string finish_hex(EVP_MD_CTX* ctx) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_DigestFinal_ex(ctx, digest, &len) != 1) return {};
    static const char* const HEX = "0123456789abcdef";
    std::string out;
    out.reserve(len * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // High half first: byte 0x3f becomes "3f".
        out += HEX[digest[i] >> 4];
        out += HEX[digest[i] & 15];
    }
    return out;
}

}  // namespace

std::string sha256_hex(const void* data, size_t size) {
    MdCtx ctx = start_sha256();
    if (!ctx || EVP_DigestUpdate(ctx.get(), data, size) != 1) return {};
    return finish_hex(ctx.get());
}

std::string sha256_file_hex(const std::string& real_path) {
    std::FILE* f = std::fopen(real_path.c_str(), "rb");
    if (!f) {
        LX_LOG_WARN("io", "cannot hash '%s': %s", real_path.c_str(), std::strerror(errno));
        return {};
    }
    MdCtx ctx = start_sha256();
    bool ok = static_cast<bool>(ctx);
    unsigned char buf[65536];
    size_t n;
    while (ok && (n = std::fread(buf, 1, sizeof buf, f)) > 0) ok = EVP_DigestUpdate(ctx.get(), buf, n) == 1;
    // fread returns 0 at the end and on an error alike; ferror tells them apart and must be asked
    // before fclose.
    ok = ok && !std::ferror(f);
    std::fclose(f);
    if (!ok) {
        LX_LOG_WARN("io", "cannot hash '%s': read failed", real_path.c_str());
        return {};
    }
    return finish_hex(ctx.get());
}

}  // namespace lx

// The pack checks on any file: validate_pack_file must answer without crashing, and a pack it lets
// through mounts and reads back no more than its entries declare, however its data lies.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/io/vfs.h"

namespace {

std::string temp_dir() {
    char tmpl[] = "/tmp/lingxu-fuzz-pack-XXXXXX";
    const char* dir = mkdtemp(tmpl);
    if (!dir) std::abort();
    static std::string made = dir;
    // Removed at exit, which is how libFuzzer ends a run.
    std::atexit([] { std::filesystem::remove_all(made); });
    return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string dir = [] {
        lx::set_log_level(lx::LogLevel::Error);
        return temp_dir();
    }();
    const std::string pack = dir + "/p.pck";
    if (std::FILE* f = std::fopen(pack.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    std::string reason;
    lx::PackInfo info;
    const bool ok = lx::validate_pack_file(pack, &reason, &info);
    if (!ok && reason.empty()) std::abort();
    if (ok && info.inflated_bytes > lx::PACK_MAX_INFLATED_BYTES) std::abort();
    if (!ok) return 0;

    lx::Vfs& vfs = lx::Vfs::instance();
    if (!vfs.init(dir)) std::abort();
    if (vfs.mount_pack(pack)) {
        uint64_t total = 0;
        std::function<void(const std::string&, int)> walk = [&](const std::string& folder, int depth) {
            if (depth > 8) return;
            for (const std::string& name : vfs.list(folder)) {
                const std::string path = folder.empty() ? name : folder + "/" + name;
                if (path == "p.pck") continue;  // the data folder's own copy
                std::vector<uint8_t> bytes;
                if (vfs.read_bytes(path, bytes)) total += bytes.size();
                walk(path, depth + 1);
            }
        };
        walk("", 0);
        if (total > info.inflated_bytes) std::abort();
    }
    vfs.shutdown();
    return 0;
}

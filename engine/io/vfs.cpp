#include "engine/io/vfs.h"

#include <physfs.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "engine/core/log.h"

namespace lx {

namespace {

const char* const TAG = "io";

const char* physfs_error() { return PHYSFS_getErrorByCode(PHYSFS_getLastErrorCode()); }

// A name inside the resource tree: relative, '/'-separated, no "." or ".." segments, nothing a
// platform could read as a drive or a second separator.
bool is_clean_relative_path(const std::string& p, bool allow_trailing_slash) {
    if (p.empty() || p.front() == '/') return false;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string seg = p.substr(start, end - start);
        if (seg.empty()) {
            // Only a directory entry's closing slash may leave an empty segment.
            if (!(allow_trailing_slash && end == p.size() && end > 0)) return false;
        }
        if (seg == "." || seg == "..") return false;
        for (char c : seg) {
            if (c == '\\' || c == ':' || c == '\0') return false;
        }
        start = end + 1;
    }
    return true;
}

// Virtual path as PhysFS wants it: leading slashes dropped. Empty means the root.
bool to_physfs_path(const std::string& vpath, std::string& out) {
    size_t i = 0;
    while (i < vpath.size() && vpath[i] == '/') ++i;
    out = vpath.substr(i);
    while (!out.empty() && out.back() == '/') out.pop_back();
    if (out.empty()) return true;
    if (!is_clean_relative_path(out, false)) {
        LX_LOG_WARN(TAG, "refused resource path '%s'", vpath.c_str());
        return false;
    }
    return true;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t le64(const uint8_t* p) {
    return static_cast<uint64_t>(le32(p)) | (static_cast<uint64_t>(le32(p + 4)) << 32);
}

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool read_at(std::FILE* f, uint64_t offset, size_t size, std::vector<uint8_t>& out) {
    out.resize(size);
    if (fseeko(f, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    return size == 0 || std::fread(out.data(), 1, size, f) == size;
}

bool fail(std::string* reason, const std::string& why) {
    if (reason) *reason = why;
    return false;
}

std::string canonical_real_path(const std::string& p) {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(p, ec);
    if (ec) return p;
    return abs.lexically_normal().string();
}

bool ensure_physfs() {
    if (PHYSFS_isInit()) return true;
    if (!PHYSFS_init(nullptr)) {
        LX_LOG_ERROR(TAG, "cannot start PhysFS: %s", physfs_error());
        return false;
    }
    return true;
}

// The inflated size an entry declares: the 32-bit field, or its zip64 extra field when that is full.
bool declared_inflated_size(const uint8_t* h, const uint8_t* extra, size_t extra_len, uint64_t& size) {
    size = le32(h + 24);
    if (size != 0xFFFFFFFFu) return true;
    for (size_t at = 0; at + 4 <= extra_len;) {
        const uint16_t id = le16(extra + at), len = le16(extra + at + 2);
        if (at + 4 + len > extra_len) break;
        // The zip64 record lists the inflated size first, when it is the field that overflowed.
        if (id == 0x0001 && len >= 8) {
            size = le64(extra + at + 4);
            return true;
        }
        at += 4 + len;
    }
    return false;
}

// Walks `entries` central directory records and refuses any name that could leave the resource tree,
// and any archive whose entries together declare more than `max_inflated` bytes.
bool check_directory_entries(const std::vector<uint8_t>& cd, uint64_t entries, uint64_t max_inflated,
                             std::string* reason, PackInfo* info) {
    uint64_t inflated = 0;
    size_t pos = 0;
    for (uint64_t n = 0; n < entries; ++n) {
        if (pos + 46 > cd.size() || le32(cd.data() + pos) != 0x02014b50)
            return fail(reason, "central directory is truncated or corrupt");
        const uint8_t* h = cd.data() + pos;
        const size_t name_len = le16(h + 28), extra_len = le16(h + 30), comment_len = le16(h + 32);
        if (pos + 46 + name_len + extra_len + comment_len > cd.size())
            return fail(reason, "central directory entry out of bounds");
        const std::string name(reinterpret_cast<const char*>(h + 46), name_len);
        if (!is_clean_relative_path(name, true)) {
            std::string shown = name;  // keep the log line readable whatever bytes the name holds
            for (char& c : shown) {
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
            }
            return fail(reason, "unsafe entry name '" + shown + "'");
        }
        uint64_t size = 0;
        if (!declared_inflated_size(h, h + 46 + name_len, extra_len, size))
            return fail(reason, "entry '" + name + "' has no readable size");
        inflated += std::min<uint64_t>(size, UINT64_MAX / 2);
        if (info) info->inflated_bytes = inflated;
        if (inflated > max_inflated) {
            if (info) info->too_large = true;
            return fail(reason, "entries inflate to more than " + std::to_string(max_inflated) +
                                    " bytes (at least " + std::to_string(inflated) + ")");
        }
        pos += 46 + name_len + extra_len + comment_len;
    }
    if (info) info->entries = entries;
    return true;
}

}  // namespace

// Walks the End Of Central Directory record and every central directory entry. PhysFS builds its
// tree from the same records, so checking them covers every name it could ever serve.
bool validate_pack_file(const std::string& real_path, std::string* reason, PackInfo* info) {
    if (info) *info = PackInfo{};
    std::unique_ptr<std::FILE, FileCloser> f(std::fopen(real_path.c_str(), "rb"));
    if (!f) return fail(reason, "cannot open file");
    if (fseeko(f.get(), 0, SEEK_END) != 0) return fail(reason, "cannot seek");
    const off_t end = ftello(f.get());
    if (end < 22) return fail(reason, "too small to be a zip archive");
    const uint64_t size = static_cast<uint64_t>(end);

    // The EOCD record sits in the last 22 bytes plus at most a 64 KiB comment.
    const uint64_t tail_len = std::min<uint64_t>(size, 22 + 0xFFFF);
    std::vector<uint8_t> tail;
    if (!read_at(f.get(), size - tail_len, static_cast<size_t>(tail_len), tail))
        return fail(reason, "cannot read");
    int64_t eocd = -1;
    for (int64_t i = static_cast<int64_t>(tail_len) - 22; i >= 0; --i) {
        const uint8_t* p = tail.data() + i;
        if (le32(p) == 0x06054b50 && static_cast<uint64_t>(i) + 22 + le16(p + 20) <= tail_len) {
            eocd = i;
            break;
        }
    }
    if (eocd < 0) return fail(reason, "not a zip archive (no end of central directory)");
    const uint8_t* e = tail.data() + eocd;
    const uint64_t eocd_pos = size - tail_len + static_cast<uint64_t>(eocd);
    if (le16(e + 4) != 0 || le16(e + 6) != 0) return fail(reason, "multi-volume archives are not supported");
    uint64_t entries = le16(e + 10);
    uint64_t cd_size = le32(e + 12);
    uint64_t cd_offset = le32(e + 16);
    uint64_t cd_end_limit = eocd_pos;

    if (entries == 0xFFFF || cd_size == 0xFFFFFFFFu || cd_offset == 0xFFFFFFFFu) {
        // Zip64: the real numbers live in the Zip64 EOCD record named by the locator just before.
        std::vector<uint8_t> loc;
        if (eocd_pos < 20 || !read_at(f.get(), eocd_pos - 20, 20, loc) || le32(loc.data()) != 0x07064b50)
            return fail(reason, "broken zip64 locator");
        const uint64_t rec_pos = le64(loc.data() + 8);
        std::vector<uint8_t> rec;
        if (rec_pos + 56 > eocd_pos || !read_at(f.get(), rec_pos, 56, rec) || le32(rec.data()) != 0x06064b50)
            return fail(reason, "broken zip64 end of central directory");
        entries = le64(rec.data() + 32);
        cd_size = le64(rec.data() + 40);
        cd_offset = le64(rec.data() + 48);
        cd_end_limit = rec_pos;
    }
    if (cd_size > cd_end_limit) return fail(reason, "central directory out of bounds");
    // PhysFS reads the directory that ends right at the EOCD record and takes the stored offset only
    // as the length of data prepended to the archive (self-extractors). So that directory is the one
    // checked; when the stored offset names other bytes that look like a directory, a reader that
    // trusts the offset would see those, and they are checked as well.
    const uint64_t cd_pos = cd_end_limit - cd_size;
    std::vector<uint8_t> cd;
    if (!read_at(f.get(), cd_pos, static_cast<size_t>(cd_size), cd))
        return fail(reason, "cannot read central directory");
    const uint64_t max_inflated =
        std::min(PACK_MAX_INFLATED_BYTES, std::max(PACK_RATIO_FLOOR_BYTES, size * PACK_MAX_INFLATE_RATIO));
    if (!check_directory_entries(cd, entries, max_inflated, reason, info)) return false;
    if (cd_offset != cd_pos && cd_offset <= cd_pos && cd_size >= 4 &&
        read_at(f.get(), cd_offset, static_cast<size_t>(cd_size), cd) && le32(cd.data()) == 0x02014b50)
        return check_directory_entries(cd, entries, max_inflated, reason, info);
    return true;
}

Vfs& Vfs::instance() {
    static Vfs vfs;
    return vfs;
}

bool Vfs::init(const std::string& data_dir) {
    if (!ensure_physfs()) return false;
    std::error_code ec;
    if (!std::filesystem::is_directory(data_dir, ec)) {
        LX_LOG_ERROR(TAG, "data folder '%s' does not exist", data_dir.c_str());
        return false;
    }
    const std::string dir = canonical_real_path(data_dir);
    if (ready_ && dir == data_dir_) return true;
    if (!data_dir_.empty()) PHYSFS_unmount(data_dir_.c_str());
    data_dir_.clear();
    ready_ = false;
    // Appended: the data folder is searched after every pack.
    if (!PHYSFS_mount(dir.c_str(), "/", 1)) {
        LX_LOG_ERROR(TAG, "cannot mount data folder '%s': %s", dir.c_str(), physfs_error());
        return false;
    }
    data_dir_ = dir;
    ready_ = true;
    LX_LOG_INFO(TAG, "data folder '%s'", dir.c_str());
    return true;
}

bool Vfs::mount_pack(const std::string& real_path) {
    if (!ensure_physfs()) return false;
    const std::string path = canonical_real_path(real_path);
    const auto it = std::find(packs_.begin(), packs_.end(), path);
    const bool was_mounted = it != packs_.end();
    if (was_mounted) {
        // PhysFS reopens an archive by path for every read, so once the file on disk has been
        // replaced the old mount would serve the new file's bytes at the old offsets. Drop it first.
        PHYSFS_unmount(path.c_str());
        packs_.erase(it);
        ++mount_generation_;
    }
    std::string reason;
    if (!validate_pack_file(path, &reason)) {
        LX_LOG_WARN(TAG, "refused pack '%s': %s%s", path.c_str(), reason.c_str(),
                    was_mounted ? " (its earlier mount was removed)" : "");
        return false;
    }
    // append = 0: the newest pack is searched first.
    if (!PHYSFS_mount(path.c_str(), "/", 0)) {
        LX_LOG_WARN(TAG, "cannot mount pack '%s': %s", path.c_str(), physfs_error());
        return false;
    }
    packs_.insert(packs_.begin(), path);
    ++mount_generation_;
    LX_LOG_INFO(TAG, "mounted pack '%s'", path.c_str());
    return true;
}

bool Vfs::exists(const std::string& vpath) const {
    std::string p;
    if (!PHYSFS_isInit() || !to_physfs_path(vpath, p)) return false;
    return PHYSFS_exists(p.empty() ? "/" : p.c_str()) != 0;
}

bool Vfs::read_bytes(const std::string& vpath, std::vector<uint8_t>& out) const {
    out.clear();
    std::string p;
    if (!PHYSFS_isInit()) {
        LX_LOG_WARN(TAG, "resource '%s' read before the file system started", vpath.c_str());
        return false;
    }
    if (!to_physfs_path(vpath, p) || p.empty()) return false;
    PHYSFS_File* f = PHYSFS_openRead(p.c_str());
    if (!f) {
        LX_LOG_WARN(TAG, "cannot open resource '%s': %s", vpath.c_str(), physfs_error());
        return false;
    }
    const PHYSFS_sint64 len = PHYSFS_fileLength(f);
    bool ok = true;
    if (len >= 0) {
        out.resize(static_cast<size_t>(len));
        ok = len == 0 || PHYSFS_readBytes(f, out.data(), static_cast<PHYSFS_uint64>(len)) == len;
    } else {
        uint8_t buf[16384];
        PHYSFS_sint64 got;
        // Without a known length, no resource may grow past what any pack is allowed to hold.
        while ((got = PHYSFS_readBytes(f, buf, sizeof buf)) > 0 && out.size() <= PACK_MAX_INFLATED_BYTES)
            out.insert(out.end(), buf, buf + got);
        ok = got == 0;
    }
    PHYSFS_close(f);
    if (!ok) {
        LX_LOG_WARN(TAG, "cannot read resource '%s': %s", vpath.c_str(), physfs_error());
        out.clear();
    }
    return ok;
}

bool Vfs::read_text(const std::string& vpath, std::string& out) const {
    std::vector<uint8_t> bytes;
    if (!read_bytes(vpath, bytes)) {
        out.clear();
        return false;
    }
    out.assign(bytes.begin(), bytes.end());
    return true;
}

std::vector<std::string> Vfs::list(const std::string& dir) const {
    std::vector<std::string> names;
    std::string p;
    if (!PHYSFS_isInit() || !to_physfs_path(dir, p)) return names;
    char** found = PHYSFS_enumerateFiles(p.empty() ? "/" : p.c_str());
    if (!found) return names;
    for (char** i = found; *i; ++i) names.emplace_back(*i);
    PHYSFS_freeList(found);
    std::sort(names.begin(), names.end());
    return names;
}

void Vfs::shutdown() {
    if (PHYSFS_isInit()) PHYSFS_deinit();
    packs_.clear();
    data_dir_.clear();
    ready_ = false;
}

}  // namespace lx

/*
 * Keeps plain-named files directly under one root folder, held in root_ and fixed by set_root. The
 * calls that take a file name pass it through check first, so they fail until a root is set. Reads
 * load a whole file into memory; writes go to a temp file that is synced, renamed over the target
 * and followed by a sync of the folder itself. The text calls are thin wrappers over the byte
 * calls.
 */
#include "engine/io/user_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/core/log.h"

namespace lx {

namespace {

const char* const TAG = "io";

// write may take fewer bytes than asked, so the rest is sent again from where it stopped: 10000
// bytes may go as 8192 and then 1808. A size of 0 succeeds without touching p. On failure errno is
// left for the caller to log.
bool write_all(int fd, const uint8_t* p, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            // A signal arrived before any byte was taken, so the same range is tried again.
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Makes a finished rename survive a power cut.
void sync_dir(const std::string& dir) {
    // A folder that cannot be opened is ignored: the rename has already happened and only its
    // durability is in question.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

}  // namespace

UserData& UserData::instance() {
    static UserData data;
    return data;
}

bool UserData::set_root(const std::string& dir) {
    if (dir.empty()) {
        LX_LOG_ERROR(TAG, "empty user data folder");
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // This test decides, not the result of create_directories, which is also false when the folder
    // already existed.
    if (!std::filesystem::is_directory(dir, ec)) {
        LX_LOG_ERROR(TAG, "cannot create user data folder '%s'", dir.c_str());
        return false;
    }
    // Made absolute here so that a later change of working directory does not move the folder.
    // Closing slashes go because callers add their own: "/data/./user/" ends as "/data/user".
    root_ = std::filesystem::absolute(dir, ec).lexically_normal().string();
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    return true;
}

bool UserData::is_valid_name(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    // Refused anywhere in the name, so "a..b" fails as well.
    if (name.find("..") != std::string::npos) return false;
    for (char c : name) {
        if (c == '/' || c == '\\' || c == '\0') return false;
    }
    return true;
}

bool UserData::check(const std::string& name, const char* op) const {
    if (!is_valid_name(name)) {
        // The name may hold a NUL; print only its visible part.
        LX_LOG_WARN(TAG, "%s: refused user file name '%s'", op, name.c_str());
        return false;
    }
    if (root_.empty()) {
        LX_LOG_WARN(TAG, "%s '%s': user data folder not set", op, name.c_str());
        return false;
    }
    return true;
}

std::string UserData::path_of(const std::string& name) const {
    if (!check(name, "path_of")) return {};
    return root_ + "/" + name;
}

bool UserData::exists(const std::string& name) const {
    if (!check(name, "exists")) return false;
    struct stat st;
    // stat follows symbolic links, so a link to a regular file counts, while a folder does not.
    return ::stat((root_ + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

int64_t UserData::file_size(const std::string& name) const {
    if (!check(name, "file_size")) return -1;
    struct stat st;
    if (::stat((root_ + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool UserData::read_bytes(const std::string& name, std::vector<uint8_t>& out) const {
    // Cleared before the checks, so a refused name also leaves out empty.
    out.clear();
    if (!check(name, "read")) return false;
    const std::string path = root_ + "/" + name;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        // A missing file is an ordinary answer and is not logged; other errors are.
        if (errno != ENOENT) LX_LOG_WARN(TAG, "cannot open '%s': %s", path.c_str(), std::strerror(errno));
        return false;
    }
    uint8_t buf[16384];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    // fread returns 0 both at the end and on an error; only ferror tells them apart, and it must
    // be asked before fclose.
    const bool ok = !std::ferror(f);
    std::fclose(f);
    if (!ok) {
        LX_LOG_WARN(TAG, "cannot read '%s'", path.c_str());
        out.clear();
    }
    return ok;
}

bool UserData::read_text(const std::string& name, std::string& out) const {
    std::vector<uint8_t> bytes;
    const bool ok = read_bytes(name, bytes);
    // Also runs after a failure, when bytes is empty, so out never keeps its old text.
    out.assign(bytes.begin(), bytes.end());
    return ok;
}

bool UserData::write_text(const std::string& name, const std::string& text) {
    return write_bytes(name, text.data(), text.size());
}

bool UserData::write_bytes(const std::string& name, const void* data, size_t size) {
    if (!check(name, "write")) return false;
    static std::atomic<unsigned> counter{0};
    const std::string target = root_ + "/" + name;
    // Dot-prefixed and unique per process and call, so two writers never share a temp file.
    const std::string temp = root_ + "/." + name + ".tmp" + std::to_string(::getpid()) + "-" +
                             std::to_string(counter.fetch_add(1));
    // O_EXCL makes a leftover temp file of the same name an error instead of something to write
    // into.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        LX_LOG_WARN(TAG, "cannot write '%s': %s", target.c_str(), std::strerror(errno));
        return false;
    }
    // The data must be on disk before the rename, or a power cut could leave the target name on
    // incomplete content.
    bool ok = write_all(fd, static_cast<const uint8_t*>(data), size) && ::fsync(fd) == 0;
    // Saved at once because close and unlink may overwrite errno.
    int err = errno;
    // close can report a delayed write error; an earlier error takes precedence over it.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (ok && ::rename(temp.c_str(), target.c_str()) != 0) {
        ok = false;
        err = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        LX_LOG_WARN(TAG, "cannot write '%s': %s (old content kept)", target.c_str(), std::strerror(err));
        return false;
    }
    sync_dir(root_);
    return true;
}

bool UserData::remove(const std::string& name) {
    if (!check(name, "remove")) return false;
    const std::string path = root_ + "/" + name;
    if (::unlink(path.c_str()) != 0) {
        if (errno != ENOENT) LX_LOG_WARN(TAG, "cannot delete '%s': %s", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

bool UserData::rename(const std::string& from, const std::string& to) {
    if (!check(from, "rename") || !check(to, "rename")) return false;
    const std::string a = root_ + "/" + from, b = root_ + "/" + to;
    if (::rename(a.c_str(), b.c_str()) != 0) {
        LX_LOG_WARN(TAG, "cannot rename '%s' to '%s': %s", a.c_str(), b.c_str(), std::strerror(errno));
        return false;
    }
    sync_dir(root_);
    return true;
}

}  // namespace lx

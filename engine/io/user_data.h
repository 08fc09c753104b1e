// The per-user data folder: the one place the game writes files (settings, saved state, downloaded
// packs). Callers pass plain file names, never paths; writes are atomic, so a crash or a full disk
// leaves either the old file or the new one, never a torn mix.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lx {

class UserData {
  public:
    static UserData& instance();

    // Creates the folder if needed. The app passes SDL's pref path or --user-data.
    bool set_root(const std::string& dir);
    const std::string& root() const { return root_; }

    // A valid name is non-empty and holds no '/', '\\', "..", or NUL; anything else is logged and
    // refused (false / empty / -1).
    static bool is_valid_name(const std::string& name);

    bool exists(const std::string& name) const;
    bool read_text(const std::string& name, std::string& out) const;
    bool read_bytes(const std::string& name, std::vector<uint8_t>& out) const;
    // Temp file in the same folder, fsync, rename over the target. On failure the old file is kept.
    bool write_text(const std::string& name, const std::string& text);
    bool write_bytes(const std::string& name, const void* data, size_t size);
    bool write_bytes(const std::string& name, const std::vector<uint8_t>& data) {
        return write_bytes(name, data.data(), data.size());
    }
    // True when a file was deleted; false when there was none or it could not be deleted.
    bool remove(const std::string& name);
    // Atomically replaces `to` when it exists.
    bool rename(const std::string& from, const std::string& to);
    // Absolute path of a file in the folder; empty for an invalid name or before set_root.
    std::string path_of(const std::string& name) const;
    // Size in bytes, -1 when missing.
    int64_t file_size(const std::string& name) const;

  private:
    UserData() = default;
    bool check(const std::string& name, const char* op) const;
    std::string root_;
};

}  // namespace lx

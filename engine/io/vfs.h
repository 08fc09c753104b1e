// The game's read-only resource tree: the data folder at the root, with packs (zip archives, usually
// named *.pck) mounted over it. Lookups search the newest pack first, then older packs, then the data
// folder, so a pack's files replace the game's files of the same paths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lx {

class Vfs {
  public:
    static Vfs& instance();

    // Starts PhysFS if needed and puts `data_dir` (a real folder) at the root, below every pack.
    // Calling it again swaps the data folder and keeps the packs.
    bool init(const std::string& data_dir);
    // Mounts a zip archive over everything mounted so far. The archive is checked first: a file that
    // is not a readable zip, or any entry whose name is absolute, has a drive letter, a backslash or a
    // ".." segment, or whose entries inflate past the bounds below, is refused (false, warning with
    // the path) and nothing is mounted. Mounting a path
    // that is already mounted re-reads the file and moves it to the front.
    bool mount_pack(const std::string& real_path);

    // Virtual paths use '/', may start with '/', and never hold ".." (such requests are refused).
    bool exists(const std::string& vpath) const;
    bool read_bytes(const std::string& vpath, std::vector<uint8_t>& out) const;
    bool read_text(const std::string& vpath, std::string& out) const;
    // Names (not paths) of the entries in a virtual folder, merged over every mount, sorted.
    std::vector<std::string> list(const std::string& dir) const;

    // Real paths of the mounted packs, newest first.
    std::vector<std::string> mounted_packs() const { return packs_; }
    // True when the mounts changed what a path reads (a pack mounted, or a remounted one dropped)
    // since the generation in `seen`, which is brought up to date: a cache of loaded resources asks
    // this before it answers and starts over when it is true.
    bool mounts_changed_since(uint64_t& seen) const {
        if (seen == mount_generation_) return false;
        seen = mount_generation_;
        return true;
    }
    const std::string& data_dir() const { return data_dir_; }
    bool is_ready() const { return ready_; }

    // Unmounts everything and stops PhysFS (tests, program exit).
    void shutdown();

  private:
    Vfs() = default;
    bool ready_ = false;
    std::string data_dir_;
    std::vector<std::string> packs_;
    uint64_t mount_generation_ = 0;
};

// What the check of a pack found: its entry count and the bytes its entries declare once inflated.
struct PackInfo {
    uint64_t entries = 0;
    uint64_t inflated_bytes = 0;
    bool too_large = false;  // refused for what it would inflate to (a zip bomb, or just too big)
};

// No pack may inflate past this in all, nor past PACK_MAX_INFLATE_RATIO times its own size (packs
// smaller than PACK_RATIO_FLOOR_BYTES / ratio may still inflate to that floor): a small download must
// never be able to take gigabytes of memory at every start.
constexpr uint64_t PACK_MAX_INFLATED_BYTES = uint64_t(512) << 20;
constexpr uint64_t PACK_MAX_INFLATE_RATIO = 64;
constexpr uint64_t PACK_RATIO_FLOOR_BYTES = uint64_t(1) << 20;

// Checks a zip archive's central directory without mounting it: entry names (see mount_pack) and
// declared inflated sizes. On refusal `reason` says why. Exposed for tools that build packs.
bool validate_pack_file(const std::string& real_path, std::string* reason = nullptr,
                        PackInfo* info = nullptr);

}  // namespace lx

// Typed handles for the engine's servers (renderer, physics) and the slot pool behind them.
// A handle is an index plus a generation, so one kept past a free (for example across a scene
// reload) is detected instead of reaching a newer object in the same slot. Zero is the null
// handle. The tag type keeps handles of different kinds from being mixed up. A pool may also stamp
// its owner (a few bits of a server's serial) into the generation's top bits, so a handle kept
// from a replaced server is refused by its successor instead of naming one of its objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace lx {

template <class Tag>
struct Handle {
    static constexpr int OWNER_SHIFT = 24;  // generation: owner in the top 8 bits, count below
    static constexpr uint32_t COUNT_MASK = (1u << OWNER_SHIFT) - 1;

    uint32_t index = 0;       // slot + 1; 0 means null
    uint32_t generation = 0;  // the slot's generation when the handle was made, and its pool's owner

    uint32_t owner() const { return generation >> OWNER_SHIFT; }

    bool is_null() const { return index == 0; }
    explicit operator bool() const { return index != 0; }
    bool operator==(const Handle& o) const { return index == o.index && generation == o.generation; }
    bool operator!=(const Handle& o) const { return !(*this == o); }
    bool operator<(const Handle& o) const {
        return index != o.index ? index < o.index : generation < o.generation;
    }
    uint64_t key() const { return (uint64_t(generation) << 32) | index; }
};

// "#3 (generation 2)", "#3 (generation 2, owner 7)" or "null", for messages.
template <class Tag>
std::string to_string(const Handle<Tag>& h) {
    if (h.is_null()) return "null";
    const std::string count = std::to_string(h.generation & Handle<Tag>::COUNT_MASK);
    if (h.owner() == 0) return "#" + std::to_string(h.index) + " (generation " + count + ")";
    return "#" + std::to_string(h.index) + " (generation " + count + ", owner " + std::to_string(h.owner()) +
           ")";
}

// Slots addressed by handles. Freeing a slot resets its value and bumps its generation, so every
// handle made for it before misses from then on; the slot itself is reused by a later create().
template <class Tag, class T>
class HandlePool {
  public:
    using Id = Handle<Tag>;

    HandlePool() = default;
    // Handles of this pool carry `owner` (its low 8 bits) beside their generation.
    explicit HandlePool(uint32_t owner) : owner_((owner & 0xffu) << Id::OWNER_SHIFT) {}
    uint32_t owner() const { return owner_ >> Id::OWNER_SHIFT; }
    // Whether `id` was made by a pool with another owner (a null handle was made by none).
    bool foreign(Id id) const { return !id.is_null() && (id.generation & ~Id::COUNT_MASK) != owner_; }

    Id create(T value = T()) {
        uint32_t slot;
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else {
            slot = static_cast<uint32_t>(slots_.size());
            slots_.push_back({});
        }
        Slot& s = slots_[slot];
        s.alive = true;
        s.value = std::move(value);
        ++live_;
        return Id{slot + 1, owner_ | s.generation};
    }
    // Null when the handle is null, stale or out of range.
    T* get(Id id) {
        if (id.index == 0 || id.index > slots_.size()) return nullptr;
        Slot& s = slots_[id.index - 1];
        return s.alive && (owner_ | s.generation) == id.generation ? &s.value : nullptr;
    }
    const T* get(Id id) const { return const_cast<HandlePool*>(this)->get(id); }
    // False (and nothing changes) for a handle that is already stale.
    bool free(Id id) {
        if (!get(id)) return false;
        Slot& s = slots_[id.index - 1];
        s.alive = false;
        s.value = T();
        s.generation = (s.generation + 1) & Id::COUNT_MASK;
        if (s.generation == 0) s.generation = 1;  // 0 is no handle's generation
        free_.push_back(id.index - 1);
        --live_;
        return true;
    }
    // The live handle of a zero-based slot (as stored beside a backend object), or null.
    Id handle_of(uint32_t slot) const {
        if (slot < slots_.size() && slots_[slot].alive) return Id{slot + 1, owner_ | slots_[slot].generation};
        return Id{};
    }
    size_t live() const { return live_; }
    // Visits live slots in slot order; `fn` may free the slot it is given.
    template <class F>
    void for_each(F&& fn) {
        for (uint32_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].alive) fn(Id{i + 1, owner_ | slots_[i].generation}, slots_[i].value);
    }
    template <class F>
    void for_each(F&& fn) const {
        for (uint32_t i = 0; i < slots_.size(); ++i)
            if (slots_[i].alive) fn(Id{i + 1, owner_ | slots_[i].generation}, slots_[i].value);
    }

  private:
    struct Slot {
        T value{};
        uint32_t generation = 1;  // the count only; handles add the owner
        bool alive = false;
    };
    uint32_t owner_ = 0;  // already shifted into place
    std::vector<Slot> slots_;
    std::vector<uint32_t> free_;
    size_t live_ = 0;
};

}  // namespace lx

template <class Tag>
struct std::hash<lx::Handle<Tag>> {
    size_t operator()(const lx::Handle<Tag>& h) const noexcept { return std::hash<uint64_t>()(h.key()); }
};

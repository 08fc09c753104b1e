// Typed signals: a raise calls every listener synchronously, in connection order, inside the raising
// call. A listener bound to an owner object is dropped automatically once the owner is destroyed.
// Listeners connected during a raise are called from the next raise on. A listener may destroy the
// object that holds the signal (a timer freed by its own timeout): the raise then stops at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "engine/core/object.h"

namespace lx {

using ConnectionId = uint64_t;

template <class... Args>
class Signal {
  public:
    using Callback = std::function<void(Args...)>;

    Signal() = default;
    // A copy takes the listeners, never the state of a raise in progress.
    Signal(const Signal& o) : slots_(o.slots_), next_id_(o.next_id_) {}
    Signal& operator=(const Signal& o) {
        if (this != &o) {
            slots_ = o.slots_;
            next_id_ = o.next_id_;
            dirty_ = true;
            if (depth_ == 0) compact();
        }
        return *this;
    }
    ~Signal() {
        if (dying_) *dying_ = true;
    }

    // Connects a free listener; it stays until disconnect().
    ConnectionId connect(Callback fn) { return add(std::move(fn), std::weak_ptr<void>(), false); }
    // Connects a listener owned by `owner`; it goes with the owner.
    ConnectionId connect(const Object* owner, Callback fn) {
        return add(std::move(fn), owner ? owner->life_token() : std::weak_ptr<void>(), owner != nullptr);
    }

    void disconnect(ConnectionId id) {
        for (auto& s : slots_)
            if (s.id == id) s.fn = nullptr;
        dirty_ = true;
        if (depth_ == 0) compact();
    }
    void disconnect_all(const Object* owner) {
        if (!owner) return;
        auto token = owner->life_token().lock();
        for (auto& s : slots_)
            if (s.owned && s.owner.lock() == token) s.fn = nullptr;
        dirty_ = true;
        if (depth_ == 0) compact();
    }
    bool is_connected(ConnectionId id) const {
        for (auto& s : slots_)
            if (s.id == id && s.fn) return !s.owned || !s.owner.expired();
        return false;
    }
    size_t listener_count() const {
        size_t n = 0;
        for (auto& s : slots_)
            if (s.fn && (!s.owned || !s.owner.expired())) ++n;
        return n;
    }

    void emit(Args... args) {
        const size_t n = slots_.size();  // listeners added during this raise wait for the next one
        // Set by the destructor when a listener destroys this signal; an outer raise hears it too.
        bool dead = false;
        bool* outer = dying_;
        dying_ = &dead;
        ++depth_;
        for (size_t i = 0; i < n && i < slots_.size(); ++i) {
            if (!slots_[i].fn) continue;
            if (slots_[i].owned && slots_[i].owner.expired()) {
                slots_[i].fn = nullptr;
                dirty_ = true;
                continue;
            }
            Callback fn = slots_[i].fn;  // a listener may disconnect itself while running
            fn(args...);
            if (dead) {
                if (outer) *outer = true;
                return;
            }
        }
        dying_ = outer;
        --depth_;
        if (depth_ == 0 && dirty_) compact();
    }
    void operator()(Args... args) { emit(args...); }

  private:
    struct Slot {
        ConnectionId id;
        Callback fn;
        std::weak_ptr<void> owner;
        bool owned;
    };

    ConnectionId add(Callback fn, std::weak_ptr<void> owner, bool owned) {
        ConnectionId id = ++next_id_;
        slots_.push_back(Slot{id, std::move(fn), std::move(owner), owned});
        return id;
    }
    void compact() {
        std::vector<Slot> kept;
        kept.reserve(slots_.size());
        for (auto& s : slots_)
            if (s.fn && (!s.owned || !s.owner.expired())) kept.push_back(std::move(s));
        slots_.swap(kept);
        dirty_ = false;
    }

    std::vector<Slot> slots_;
    ConnectionId next_id_ = 0;
    int depth_ = 0;
    bool dirty_ = false;
    bool* dying_ = nullptr;  // the innermost raise in progress, told if this signal is destroyed
};

}  // namespace lx

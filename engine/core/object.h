// Base of everything the game keeps references to. An Object carries a life token; a WeakRef taken
// from it answers is_valid() == false once the object is destroyed, so game code can hold references
// to nodes that may be freed at any frame end without dangling.
#pragma once

#include <memory>

namespace lx {

class Object {
  public:
    Object() : life_(std::make_shared<char>(0)) {}
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    virtual ~Object() = default;

    // Shared token that expires with this object; signals and weak references watch it.
    std::weak_ptr<void> life_token() const { return life_; }

  protected:
    // Ends the object's life as seen by weak references and owned listeners, ahead of the base
    // destructor: a derived destructor calls it before it starts tearing down what others reach.
    void expire_life_token() { life_.reset(); }

  private:
    std::shared_ptr<char> life_;
};

// A reference that knows when its object has gone.
template <class T>
class WeakRef {
  public:
    WeakRef() = default;
    WeakRef(T* obj) : ptr_(obj), token_(obj ? obj->life_token() : std::weak_ptr<void>()) {}  // NOLINT

    bool is_valid() const { return ptr_ != nullptr && !token_.expired(); }
    T* get() const { return is_valid() ? ptr_ : nullptr; }
    T* operator->() const { return get(); }
    explicit operator bool() const { return is_valid(); }
    void reset() { *this = WeakRef(); }
    bool operator==(const WeakRef& o) const { return get() == o.get(); }

  private:
    T* ptr_ = nullptr;
    std::weak_ptr<void> token_;
};

template <class T>
inline bool is_instance_valid(const WeakRef<T>& ref) {
    return ref.is_valid();
}

}  // namespace lx

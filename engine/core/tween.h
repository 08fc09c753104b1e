// Tweens animate values over time: steps run one after another, the tweeners of one step run in
// parallel. A tweener eases a property from its value when the step starts to a final value, calls
// a method with an eased value, waits, or calls back. A tween bound to an object stops when the
// object goes; kill() stops it at once.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"

namespace lx {

enum class Trans { Linear, Sine, Quad, Cubic, Expo, Back };
enum class Ease { In, Out, InOut };

// Eased progress 0..1 for a linear progress t in 0..1.
double ease_value(double t, Trans trans, Ease ease);

// Interpolation for every value kind a tween can drive.
inline double tween_mix(double a, double b, double t) { return a + (b - a) * t; }
inline float tween_mix(float a, float b, double t) { return a + (b - a) * static_cast<float>(t); }
inline Vec2 tween_mix(const Vec2& a, const Vec2& b, double t) { return a + (b - a) * static_cast<float>(t); }
inline Vec3 tween_mix(const Vec3& a, const Vec3& b, double t) { return a + (b - a) * static_cast<float>(t); }
inline Vec4 tween_mix(const Vec4& a, const Vec4& b, double t) { return a + (b - a) * static_cast<float>(t); }
inline Color tween_mix(const Color& a, const Color& b, double t) {
    return a + (b - a) * static_cast<float>(t);
}

class Tweener {
  public:
    virtual ~Tweener() = default;
    Tweener& set_trans(Trans t) {
        trans_ = t;
        return *this;
    }
    Tweener& set_ease(Ease e) {
        ease_ = e;
        return *this;
    }
    Tweener& set_delay(double d) {
        delay_ = d;
        return *this;
    }

    // Internal: called by the owning tween.
    void begin() {
        elapsed_ = 0.0;
        started_ = false;
        done_ = false;
    }
    bool done() const { return done_; }
    // Advances by dt; returns true when done. `spare` receives the unused part of dt.
    bool advance(double dt, double& spare);

  protected:
    virtual void on_start() {}
    virtual void apply(double eased) = 0;
    virtual bool is_instant() const { return false; }

    double duration_ = 0.0;
    double delay_ = 0.0;
    double elapsed_ = 0.0;
    bool started_ = false;
    bool done_ = false;
    Trans trans_ = Trans::Linear;
    Ease ease_ = Ease::InOut;
    std::weak_ptr<void> bound_;  // the object whose value moves; gone = nothing to do
    bool has_bound_ = false;
    friend class Tween;
};

class Tween : public std::enable_shared_from_this<Tween> {
  public:
    Tween() = default;

    // --- building --------------------------------------------------------------------------------
    // Eases a value read by `get` and written by `set` to `final_value` over `duration` seconds.
    template <class T, class Get, class Set>
    Tweener& tween_value(const Object* owner, Get get, Set set, T final_value, double duration);

    // Member-accessor form: tween_property(node, &Node3D::position, &Node3D::set_position, v, 0.4).
    template <class O, class G, class S, class T>
    Tweener& tween_property(O* obj, G getter, S setter, T final_value, double duration) {
        return tween_value<T>(
            obj, [obj, getter]() { return static_cast<T>((obj->*getter)()); },
            [obj, setter](const T& v) { (obj->*setter)(v); }, final_value, duration);
    }
    // Calls `method` with values eased from `from` to `to`.
    template <class T>
    Tweener& tween_method(const Object* owner, std::function<void(const T&)> method, T from, T to,
                          double duration);
    Tweener& tween_interval(double seconds);
    Tweener& tween_callback(std::function<void()> fn, const Object* owner = nullptr);

    // The next tweener joins the previous one's step instead of starting a new step.
    Tween& parallel() {
        join_next_ = true;
        return *this;
    }
    // While on, every tweener added joins the current step.
    Tween& set_parallel(bool on = true) {
        all_parallel_ = on;
        return *this;
    }
    Tween& chain() {
        join_next_ = false;
        all_parallel_ = false;
        force_new_step_ = true;
        return *this;
    }
    // Default easing for tweeners added after this call.
    Tween& set_trans(Trans t) {
        default_trans_ = t;
        return *this;
    }
    Tween& set_ease(Ease e) {
        default_ease_ = e;
        return *this;
    }
    // 0 loops forever.
    Tween& set_loops(int loops = 0) {
        loops_ = loops;
        return *this;
    }
    Tween& bind_node(const Object* obj);

    // --- control ---------------------------------------------------------------------------------
    void kill() { killed_ = true; }
    bool is_valid() const { return !killed_ && !finished_; }
    bool is_running() const { return is_valid(); }
    Signal<> finished;

    // Advances by dt; returns false once the tween is over (finished, killed or its object gone).
    bool step(double dt);

  private:
    Tweener& add(std::unique_ptr<Tweener> t);

    std::vector<std::vector<std::unique_ptr<Tweener>>> steps_;
    size_t current_ = 0;
    bool step_started_ = false;
    bool join_next_ = false;
    bool all_parallel_ = false;
    bool force_new_step_ = false;
    int loops_ = 1;
    int loops_done_ = 0;
    bool killed_ = false;
    bool finished_ = false;
    std::weak_ptr<void> bound_;
    bool has_bound_ = false;
    Trans default_trans_ = Trans::Linear;
    Ease default_ease_ = Ease::InOut;
};

// ---- template members ------------------------------------------------------------------------

namespace detail {
template <class T, class Get, class Set>
class ValueTweener : public Tweener {
  public:
    ValueTweener(Get get, Set set, T final_value, double duration)
        : get_(std::move(get)), set_(std::move(set)), final_(final_value) {
        duration_ = duration;
    }

  protected:
    void on_start() override { initial_ = get_(); }
    void apply(double eased) override { set_(tween_mix(initial_, final_, eased)); }

  private:
    Get get_;
    Set set_;
    T initial_{};
    T final_;
};

template <class T>
class MethodTweener : public Tweener {
  public:
    MethodTweener(std::function<void(const T&)> m, T from, T to, double duration)
        : method_(std::move(m)), from_(from), to_(to) {
        duration_ = duration;
    }

  protected:
    void apply(double eased) override { method_(tween_mix(from_, to_, eased)); }

  private:
    std::function<void(const T&)> method_;
    T from_, to_;
};
}  // namespace detail

template <class T, class Get, class Set>
Tweener& Tween::tween_value(const Object* owner, Get get, Set set, T final_value, double duration) {
    auto t = std::make_unique<detail::ValueTweener<T, Get, Set>>(std::move(get), std::move(set), final_value,
                                                                 duration);
    if (owner) {
        t->bound_ = owner->life_token();
        t->has_bound_ = true;
    }
    return add(std::move(t));
}

template <class T>
Tweener& Tween::tween_method(const Object* owner, std::function<void(const T&)> method, T from, T to,
                             double duration) {
    auto t = std::make_unique<detail::MethodTweener<T>>(std::move(method), from, to, duration);
    if (owner) {
        t->bound_ = owner->life_token();
        t->has_bound_ = true;
    }
    return add(std::move(t));
}

}  // namespace lx

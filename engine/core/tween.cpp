#include "engine/core/tween.h"

namespace lx {

double ease_value(double t, Trans trans, Ease ease) {
    t = clampv(t, 0.0, 1.0);
    auto in = [trans](double x) -> double {
        switch (trans) {
            case Trans::Linear:
                return x;
            case Trans::Sine:
                return 1.0 - std::cos(x * PI * 0.5);
            case Trans::Quad:
                return x * x;
            case Trans::Cubic:
                return x * x * x;
            case Trans::Expo:
                return x <= 0.0 ? 0.0 : std::pow(2.0, 10.0 * (x - 1.0));
            case Trans::Back:
                return x * x * (2.70158 * x - 1.70158);
        }
        return x;
    };
    if (trans == Trans::Linear) return t;
    switch (ease) {
        case Ease::In:
            return in(t);
        case Ease::Out:
            return 1.0 - in(1.0 - t);
        case Ease::InOut:
            return t < 0.5 ? 0.5 * in(2.0 * t) : 1.0 - 0.5 * in(2.0 * (1.0 - t));
    }
    return t;
}

bool Tweener::advance(double dt, double& spare) {
    spare = 0.0;
    if (done_) return true;
    if (has_bound_ && bound_.expired()) return done_ = true;
    elapsed_ += dt;
    if (elapsed_ < delay_) return false;
    if (!started_) {
        started_ = true;
        on_start();
    }
    const double run = elapsed_ - delay_;
    // The allowance absorbs the rounding of summed frame times (18 x 0.1 s is a hair under 1.8 s).
    if (duration_ <= 0.0 || run >= duration_ - 1e-9) {
        apply(1.0);
        spare = duration_ <= 0.0 ? run : std::max(0.0, run - duration_);
        return done_ = true;
    }
    apply(ease_value(run / duration_, trans_, ease_));
    return false;
}

namespace {
class IntervalTweener : public Tweener {
  public:
    explicit IntervalTweener(double d) { duration_ = d; }

  protected:
    void apply(double) override {}
};

class CallbackTweener : public Tweener {
  public:
    explicit CallbackTweener(std::function<void()> fn) : fn_(std::move(fn)) {}

  protected:
    void apply(double) override {
        if (fn_) fn_();
    }

  private:
    std::function<void()> fn_;
};
}  // namespace

Tweener& Tween::add(std::unique_ptr<Tweener> t) {
    t->trans_ = default_trans_;
    t->ease_ = default_ease_;
    const bool join = !steps_.empty() && !force_new_step_ && (join_next_ || all_parallel_);
    if (!join) steps_.emplace_back();
    join_next_ = false;
    force_new_step_ = false;
    steps_.back().push_back(std::move(t));
    return *steps_.back().back();
}

Tweener& Tween::tween_interval(double seconds) { return add(std::make_unique<IntervalTweener>(seconds)); }

Tweener& Tween::tween_callback(std::function<void()> fn, const Object* owner) {
    auto t = std::make_unique<CallbackTweener>(std::move(fn));
    if (owner) {
        t->bound_ = owner->life_token();
        t->has_bound_ = true;
    }
    return add(std::move(t));
}

Tween& Tween::bind_node(const Object* obj) {
    if (obj) {
        bound_ = obj->life_token();
        has_bound_ = true;
    }
    return *this;
}

bool Tween::step(double dt) {
    if (killed_ || finished_) return false;
    if (has_bound_ && bound_.expired()) {
        killed_ = true;
        return false;
    }
    if (steps_.empty()) {
        finished_ = true;
        finished.emit();
        return false;
    }
    // A step may finish part-way through dt; the rest carries into the next step, so a chain of
    // short steps keeps exact timing under a fixed frame time.
    double budget = dt;
    double lap_budget = budget;  // what was left when the current lap began
    int guard = 0;
    while (!killed_ && guard++ < 10000) {
        // A callback may have freed the bound object outright: nothing after it runs.
        if (has_bound_ && bound_.expired()) {
            killed_ = true;
            return false;
        }
        if (!step_started_) {
            for (auto& t : steps_[current_]) t->begin();
            step_started_ = true;
        }
        bool all_done = true;
        double min_spare = budget;
        // A callback may add tweeners to this tween, to this step or as new ones, so the lists can
        // grow under the walk: go by index, and what joins this step runs in it.
        for (size_t i = 0; i < steps_[current_].size(); ++i) {
            Tweener* t = steps_[current_][i].get();
            if (t->done()) continue;
            double spare = 0.0;
            if (!t->advance(budget, spare)) {
                all_done = false;
            } else {
                min_spare = std::min(min_spare, spare);
            }
        }
        if (killed_) return false;  // killed by one of its own callbacks: it did not finish
        if (!all_done) return true;
        step_started_ = false;
        ++current_;
        budget = std::max(0.0, min_spare);
        if (current_ >= steps_.size()) {
            current_ = 0;
            ++loops_done_;
            if (loops_ != 0 && loops_done_ >= loops_) {
                finished_ = true;
                finished.emit();
                return false;
            }
            // A lap that took no time (callbacks only) runs once a frame, not until the guard.
            if (budget <= 0.0 || budget >= lap_budget) return true;
            lap_budget = budget;
        }
    }
    return !killed_;
}

}  // namespace lx

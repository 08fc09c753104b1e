#include "engine/core/main_loop.h"

#include <algorithm>
#include <chrono>

#include "engine/core/engine.h"

namespace lx {

namespace {
// Script and record times are printed decimals: a time a hair past a tick's end still belongs to it.
constexpr double TIME_SLACK = 1e-9;
}  // namespace

void MainLoop::queue_input(double at, std::function<void()> deliver) {
    auto pos = std::upper_bound(queued_.begin(), queued_.end(), at,
                                [](double t, const Queued& q) { return t < q.at; });
    queued_.insert(pos, Queued{at, std::move(deliver)});
}

void MainLoop::deliver_input(double until) {
    size_t n = 0;
    while (n < queued_.size() && queued_[n].at <= until + TIME_SLACK) ++n;
    if (n == 0) return;
    // Taken off the queue first: a handler may queue more input (or end the frame's loop).
    std::vector<Queued> due(std::make_move_iterator(queued_.begin()),
                            std::make_move_iterator(queued_.begin() + static_cast<std::ptrdiff_t>(n)));
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(n));
    for (Queued& q : due) q.deliver();
}

void MainLoop::step(double delta) {
    Engine& engine = Engine::get();
    const double frame_start = engine.game_time();
    engine._begin_frame(delta);
    const double frame_end = engine.game_time();
    const double tick = 1.0 / engine.physics_ticks_per_second();
    // The last tick ended `accumulator_` before this frame began; the next ones follow it.
    double tick_end = frame_start - accumulator_ + tick;
    last_ticks_ = 0;
    // A paused world takes no physics ticks and keeps its part-tick for when it resumes.
    if (!tree_.is_paused()) accumulator_ += delta;
    // The small allowance keeps 1/60 s frames at 120 Hz from losing a tick to rounding.
    while (!tree_.is_paused() && accumulator_ + 1e-9 >= tick) {
        if (last_ticks_ >= max_ticks_) {
            accumulator_ = 0.0;
            break;
        }
        deliver_input(std::min(tick_end, frame_end));
        auto t0 = std::chrono::steady_clock::now();
        engine._begin_physics(std::min(tick_end, frame_end));
        tree_.physics_tick(tick);
        engine._end_physics();
        if (measure_) {
            tick_us_.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        accumulator_ -= tick;
        tick_end += tick;
        ++last_ticks_;
    }
    if (accumulator_ < 0.0) accumulator_ = 0.0;
    deliver_input(frame_end);
    tree_.process_frame(delta);
    for (auto& hook : hooks_) hook(delta);
    tree_.end_frame();
    engine._end_frame();
}

}  // namespace lx

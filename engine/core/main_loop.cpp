#include "engine/core/main_loop.h"

#include <chrono>

#include "engine/core/engine.h"

namespace lx {

void MainLoop::step(double delta) {
    Engine& engine = Engine::get();
    engine._begin_frame(delta);
    const double tick = 1.0 / engine.physics_ticks_per_second();
    last_ticks_ = 0;
    // A paused world takes no physics ticks and keeps its part-tick for when it resumes.
    if (!tree_.is_paused()) accumulator_ += delta;
    // The small allowance keeps 1/60 s frames at 120 Hz from losing a tick to rounding.
    while (!tree_.is_paused() && accumulator_ + 1e-9 >= tick) {
        if (last_ticks_ >= max_ticks_) {
            accumulator_ = 0.0;
            break;
        }
        auto t0 = std::chrono::steady_clock::now();
        engine._begin_physics();
        tree_.physics_tick(tick);
        engine._end_physics();
        if (measure_) {
            tick_us_.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        }
        accumulator_ -= tick;
        ++last_ticks_;
    }
    if (accumulator_ < 0.0) accumulator_ = 0.0;
    tree_.process_frame(delta);
    for (auto& hook : hooks_) hook(delta);
    tree_.end_frame();
}

}  // namespace lx

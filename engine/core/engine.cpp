/*
 * Holds the clocks, counters and random generator that the whole process shares. _begin_frame adds
 * delta to game time; deterministic runs read their ticks from it, others from the steady clock.
 * The random helpers draw from one generator, so the order of calls shapes the results.
 */
#include "engine/core/engine.h"

#include <chrono>

namespace lx {

namespace {
const auto kStart = std::chrono::steady_clock::now();
}

const char* vsync_mode_name(VsyncMode mode) {
    switch (mode) {
        case VsyncMode::Disabled:
            return "disabled";
        case VsyncMode::Enabled:
            return "enabled";
        case VsyncMode::Adaptive:
            return "adaptive";
        case VsyncMode::Mailbox:
            return "mailbox";
    }
    return "enabled";
}

Engine& Engine::get() {
    static Engine engine;
    return engine;
}

// A fixed seed: runs that never call seed() draw the same sequence.
Engine::Engine() : rng_(0x4c696e6758755eedULL) {}

void Engine::set_physics_ticks_per_second(int hz) { physics_hz_ = hz < 1 ? 1 : (hz > 1000 ? 1000 : hz); }

uint64_t Engine::ticks_usec() const {
    // Adding 0.5 rounds to the nearest microsecond: 1/60 s gives 16667, not 16666.
    if (deterministic_) return static_cast<uint64_t>(clock_time_ * 1e6 + 0.5);
    return wall_usec();
}

uint64_t Engine::wall_usec() const {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - kStart)
            .count());
}

uint64_t Engine::ticks_msec() const { return ticks_usec() / 1000; }

double Engine::unix_time() const {
    using namespace std::chrono;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count();
}

double Engine::randf() { return std::uniform_real_distribution<double>(0.0, 1.0)(rng_); }

double Engine::randf_range(double a, double b) { return a + (b - a) * randf(); }

int64_t Engine::randi_range(int64_t a, int64_t b) {
    // The distribution requires a <= b, so reversed bounds are swapped first.
    if (b < a) std::swap(a, b);
    return std::uniform_int_distribution<int64_t>(a, b)(rng_);
}

void Engine::_begin_frame(double delta) {
    ++frames_;
    game_time_ += delta;
    clock_time_ = game_time_;
    in_frame_ = true;
}

// Settings, the deterministic flag and the generator's state survive a reset.
void Engine::_reset_counters() {
    frames_ = 0;
    physics_frames_ = 0;
    game_time_ = 0.0;
    clock_time_ = 0.0;
    in_frame_ = false;
    fps_ = 0.0;
    frame_cost_ = 0.0;
}

}  // namespace lx

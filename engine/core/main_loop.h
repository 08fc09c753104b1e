// One frame of the game: the fixed-rate physics ticks the accumulated time asks for, then the frame
// tick (nodes, timers, tweens), the per-frame hooks (HTTP polling, drawing), and the end of the frame
// (queued deletions, scene changes). Time in; no clock reads of its own, so a fixed Δt replays exactly.
// Input queued with the game time it happened at goes in between the ticks, so a long frame still
// sees two quick presses on two different ticks.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/core/scene_tree.h"

namespace lx {

class MainLoop {
  public:
    explicit MainLoop(SceneTree& tree) : tree_(tree) {}

    // Hooks run every frame after the frame tick, in the order added.
    void add_frame_hook(std::function<void(double)> hook) { hooks_.push_back(std::move(hook)); }

    // Runs one frame of `delta` seconds of game time.
    void step(double delta);

    // Hands `deliver` the input that happened at game time `at`: it runs just before the first
    // physics tick that ends at or after `at`, or before the frame tick when no tick reaches it, in
    // the frame whose time span holds `at` (input already due runs in the next frame to step).
    // Queued in any order; equal times keep the order they were queued in.
    void queue_input(double at, std::function<void()> deliver);
    size_t queued_input() const { return queued_.size(); }

    // Physics ticks run in the last frame, and the cost of each tick (for --bench).
    int last_physics_ticks() const { return last_ticks_; }
    const std::vector<double>& physics_tick_us() const { return tick_us_; }
    void set_measure(bool on) { measure_ = on; }

    // Most physics ticks one frame may run before the rest of the time is dropped: a slow frame on a
    // real clock must not snowball. Runs on a fixed frame time lift it, since their time is exact.
    static constexpr int MAX_TICKS_PER_FRAME = 8;
    void set_max_ticks_per_frame(int n) { max_ticks_ = n < 1 ? 1 : n; }

  private:
    struct Queued {
        double at;
        std::function<void()> deliver;
    };
    // Runs the queued input due by game time `until`, earliest first.
    void deliver_input(double until);

    SceneTree& tree_;
    std::vector<std::function<void(double)>> hooks_;
    std::vector<Queued> queued_;
    double accumulator_ = 0.0;
    int last_ticks_ = 0;
    int max_ticks_ = MAX_TICKS_PER_FRAME;
    bool measure_ = false;
    std::vector<double> tick_us_;
};

}  // namespace lx

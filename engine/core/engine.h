// Process-wide run settings and clocks: the physics rate, frame cap and vsync mode the main loop
// obeys, the measured frame rate, frame and physics-tick counters, the millisecond clock, the Unix
// clock and seeded random numbers. In a deterministic (headless) run the millisecond clock follows
// game time, so the same script gives the same result.
#pragma once

#include <cstdint>
#include <random>

namespace lx {

enum class VsyncMode { Disabled = 0, Enabled = 1, Adaptive = 2, Mailbox = 3 };
const char* vsync_mode_name(VsyncMode mode);

class Engine {
  public:
    static Engine& get();

    // --- pacing (read by the main loop each frame) ------------------------------------------------
    void set_physics_ticks_per_second(int hz);  // clamped to 1..1000
    int physics_ticks_per_second() const { return physics_hz_; }
    void set_max_fps(int fps) { max_fps_ = fps < 0 ? 0 : fps; }  // 0 = uncapped
    int max_fps() const { return max_fps_; }
    void set_vsync_mode(VsyncMode mode) { vsync_ = mode; }
    VsyncMode vsync_mode() const { return vsync_; }  // as asked for
    // What the window's swaps really wait for (a driver may offer less than was asked); Disabled
    // while no window presents (headless runs).
    VsyncMode vsync_in_force() const { return vsync_in_force_; }
    // Low-processor mode: a windowed main loop rests a few milliseconds after every frame, so an
    // idle game leaves most of a core free. Off by default: frames follow each other at once.
    void set_low_processor_mode(bool on) { low_processor_ = on; }
    bool low_processor_mode() const { return low_processor_; }
    static constexpr int LOW_PROCESSOR_REST_USEC = 6900;

    // --- counters and measurements ---------------------------------------------------------------
    double frames_per_second() const { return fps_; }
    uint64_t frames_drawn() const { return frames_; }
    uint64_t physics_frames() const { return physics_frames_; }
    bool is_in_physics_frame() const { return in_physics_; }
    // True from the start of a frame's step to its end: input delivered then belongs to this frame.
    bool is_in_frame() const { return in_frame_; }
    double game_time() const { return game_time_; }
    // Seconds of work the last frame took on the wall clock (simulation, drawing, presenting; the
    // pacing sleep left out); 0 when frames are not measured (headless, or a fixed frame time).
    double frame_cost() const { return frame_cost_; }

    // --- clocks ----------------------------------------------------------------------------------
    uint64_t ticks_msec() const;
    uint64_t ticks_usec() const;
    // The wall clock since start, whatever the run: what device events are stamped with.
    uint64_t wall_usec() const;
    double unix_time() const;

    // --- random numbers --------------------------------------------------------------------------
    void seed(uint64_t s) { rng_.seed(s); }
    double randf();                             // uniform in [0, 1)
    double randf_range(double a, double b);     // uniform in [a, b)
    int64_t randi_range(int64_t a, int64_t b);  // uniform in [a, b]
    std::mt19937_64& rng() { return rng_; }

    // --- written by the main loop ----------------------------------------------------------------
    void _set_deterministic(bool on) { deterministic_ = on; }
    bool is_deterministic() const { return deterministic_; }
    void _begin_frame(double delta);
    void _end_frame() {
        in_frame_ = false;
        clock_time_ = game_time_;
    }
    // `clock_time` is the game time at the end of the tick: a deterministic clock read inside the
    // tick reads it, so ticks that share one long frame still see time pass between them.
    void _begin_physics(double clock_time = -1.0) {
        in_physics_ = true;
        clock_time_ = clock_time < 0.0 ? game_time_ : clock_time;
    }
    void _end_physics() {
        in_physics_ = false;
        clock_time_ = game_time_;
        ++physics_frames_;
    }
    void _set_fps(double fps) { fps_ = fps; }
    void _set_frame_cost(double seconds) { frame_cost_ = seconds; }
    void _set_vsync_in_force(VsyncMode mode) { vsync_in_force_ = mode; }
    void _reset_counters();

  private:
    Engine();
    int physics_hz_ = 60;
    int max_fps_ = 0;
    VsyncMode vsync_ = VsyncMode::Enabled;
    VsyncMode vsync_in_force_ = VsyncMode::Disabled;
    bool low_processor_ = false;
    double fps_ = 0.0;
    double frame_cost_ = 0.0;
    uint64_t frames_ = 0;
    uint64_t physics_frames_ = 0;
    bool in_physics_ = false;
    bool in_frame_ = false;
    bool deterministic_ = false;
    double game_time_ = 0.0;
    double clock_time_ = 0.0;  // what the deterministic clock reads
    std::mt19937_64 rng_;
};

}  // namespace lx

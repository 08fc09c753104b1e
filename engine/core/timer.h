// A timer node: counts down on the frame tick (or the physics tick) and raises `timeout`; one-shot
// or repeating. For a fire-and-forget delay use SceneTree::create_timer instead.
#pragma once

#include "engine/core/node.h"
#include "engine/core/signal.h"

namespace lx {

class Timer : public Node {
  public:
    explicit Timer(std::string name = "Timer") : Node(std::move(name)) {}
    const char* type_name() const override { return "Timer"; }

    double wait_time = 1.0;
    bool one_shot = false;
    bool autostart = false;
    bool use_physics_tick = false;
    Signal<> timeout;

    void start(double seconds = -1.0) {
        if (seconds > 0.0) wait_time = seconds;
        time_left_ = wait_time;
        running_ = true;
    }
    void stop() { running_ = false; }
    bool is_stopped() const { return !running_; }
    double time_left() const { return running_ ? time_left_ : 0.0; }

    void _ready() override {
        if (autostart) start();
    }
    void _process(double delta) override {
        if (!use_physics_tick) advance(delta);
    }
    void _physics_process(double delta) override {
        if (use_physics_tick) advance(delta);
    }

  private:
    void advance(double delta) {
        if (!running_) return;
        time_left_ -= delta;
        if (time_left_ > 1e-9) return;
        if (one_shot) {
            running_ = false;
        } else {
            time_left_ += wait_time;  // keeps the period exact under any frame time
            if (time_left_ <= 0.0) time_left_ = wait_time;
        }
        timeout.emit();
    }

    double time_left_ = 0.0;
    bool running_ = false;
};

}  // namespace lx

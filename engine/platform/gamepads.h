// Gamepads: the game controllers plugged in, through SDL's game-controller API (so every pad SDL
// knows reads as the standard layout). It opens pads as they come, closes them as they go, keeps
// Input's count of them, and turns their buttons and axes into input events.
#pragma once

#include <functional>
#include <vector>

#include "engine/input/input_event.h"

namespace lx::platform {

class Gamepads {
  public:
    Gamepads() = default;
    ~Gamepads();
    Gamepads(const Gamepads&) = delete;
    Gamepads& operator=(const Gamepads&) = delete;

    // Starts SDL's game-controller part; the pads already there announce themselves as events.
    // False (and a warning) when SDL cannot; the game then plays without pads.
    bool start();
    // Handles one SDL event (an SDL_Event*) when it is a pad's, delivering what it means; false
    // for any other event.
    bool handle(const void* sdl_event, const std::function<void(const InputEvent&)>& deliver);
    // Takes SDL's queued events and handles the pads' (for runs without a window).
    void poll(const std::function<void(const InputEvent&)>& deliver);
    int count() const { return static_cast<int>(open_.size()); }

  private:
    struct Pad {
        void* controller = nullptr;  // SDL_GameController*
        int instance = -1;           // SDL_JoystickID
    };
    std::vector<Pad> open_;
    bool started_ = false;
};

}  // namespace lx::platform

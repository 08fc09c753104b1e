/*
 * Opens SDL game controllers as they are plugged in and turns their buttons and axes into engine
 * events. start brings up SDL's controller part; after that handle has to see the SDL events,
 * because connections arrive there as well. Open pads sit in open_ under their instance id, which
 * catches a second announcement and finds the pad again on removal. Delivered events carry no pad
 * id, so a receiver cannot tell two pads apart.
 */
#include "engine/platform/gamepads.h"

#include <SDL2/SDL.h>

#include <algorithm>

#include "engine/core/log.h"
#include "engine/input/input.h"

namespace lx::platform {

namespace {

// SDL's button order is ours up to the d-pad (the triggers are axes there).
bool pad_button_from_sdl(int b, PadButton& out) {
    if (b < 0 || b > static_cast<int>(PadButton::DpadRight)) return false;
    out = static_cast<PadButton>(b);
    return true;
}

bool pad_axis_from_sdl(int a, PadAxis& out) {
    if (a < 0 || a >= PAD_AXIS_COUNT) return false;
    out = static_cast<PadAxis>(a);
    return true;
}

// SDL's range is -32768..32767: 16384 gives about 0.5, and -32768 would land just below -1 without
// the clamp.
float axis_value(int raw) { return std::clamp(static_cast<float>(raw) / 32767.0f, -1.0f, 1.0f); }

}  // namespace

Gamepads::~Gamepads() {
    // The handles belong to the subsystem, so they are closed before it is shut down.
    for (Pad& p : open_) SDL_GameControllerClose(static_cast<SDL_GameController*>(p.controller));
    open_.clear();
    if (started_) {
        SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
        Input::get().set_pads_connected(0);
    }
}

bool Gamepads::start() {
    // SDL counts subsystem starts and the destructor undoes just one, so a repeated call must not
    // add another.
    if (started_) return true;
    // A pad keeps working while the window is in the background only if asked; a game should not.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "0");
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        LX_LOG_WARN("platform", "game controllers unavailable: %s", SDL_GetError());
        return false;
    }
    started_ = true;
    return true;
}

bool Gamepads::handle(const void* sdl_event, const std::function<void(const InputEvent&)>& deliver) {
    const SDL_Event& ev = *static_cast<const SDL_Event*>(sdl_event);
    switch (ev.type) {
        case SDL_CONTROLLERDEVICEADDED: {
            // Here `which` is a device index, but on removal it is an instance id, so the id to
            // remember is read from the opened pad.
            SDL_GameController* c = SDL_GameControllerOpen(ev.cdevice.which);
            if (!c) {
                LX_LOG_WARN("platform", "a game controller could not be opened: %s", SDL_GetError());
                return true;
            }
            const int id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
            // Opening a pad again returns the same handle with a higher reference count; the close
            // below gives back that extra reference.
            if (std::any_of(open_.begin(), open_.end(), [id](const Pad& p) { return p.instance == id; })) {
                SDL_GameControllerClose(c);  // announced twice (at start and by the device)
                return true;
            }
            open_.push_back(Pad{c, id});
            const char* name = SDL_GameControllerName(c);
            LX_LOG_INFO("platform", "game controller connected: %s", name ? name : "(unnamed)");
            Input::get().set_pads_connected(count());
            return true;
        }
        case SDL_CONTROLLERDEVICEREMOVED: {
            const int id = ev.cdevice.which;
            auto it =
                std::find_if(open_.begin(), open_.end(), [id](const Pad& p) { return p.instance == id; });
            if (it != open_.end()) {
                SDL_GameControllerClose(static_cast<SDL_GameController*>(it->controller));
                open_.erase(it);
                LX_LOG_INFO("platform", "game controller disconnected");
                Input::get().set_pads_connected(count());
            }
            return true;
        }
        case SDL_CONTROLLERBUTTONDOWN:
        case SDL_CONTROLLERBUTTONUP: {
            PadButton b;
            // b is set only on success; buttons past the d-pad are consumed without an event.
            if (pad_button_from_sdl(ev.cbutton.button, b))
                deliver(InputEvent::make_pad_button(b, ev.type == SDL_CONTROLLERBUTTONDOWN));
            return true;
        }
        case SDL_CONTROLLERAXISMOTION: {
            PadAxis a;
            if (pad_axis_from_sdl(ev.caxis.axis, a))
                deliver(InputEvent::make_pad_axis(a, axis_value(ev.caxis.value)));
            return true;
        }
        case SDL_CONTROLLERDEVICEREMAPPED:
            return true;
        default:
            return false;
    }
}

void Gamepads::poll(const std::function<void(const InputEvent&)>& deliver) {
    // Other events are taken off the queue and dropped, so this must not run beside
    // Window::poll_events.
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) handle(&ev, deliver);
}

}  // namespace lx::platform

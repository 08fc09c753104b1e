// The window's event stream, on a real (offscreen) SDL window: what the harness is handed, in order.
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include "engine/input/input.h"
#include "engine/platform/platform.h"

using namespace lx;

namespace {

void push_finger(Uint32 type, SDL_FingerID finger, float x, float y) {
    SDL_Event ev{};
    ev.type = type;
    ev.tfinger.touchId = 1;
    ev.tfinger.fingerId = finger;
    ev.tfinger.x = x;
    ev.tfinger.y = y;
    SDL_PushEvent(&ev);
}

void push_key(Uint32 type, SDL_Scancode sc) {
    SDL_Event ev{};
    ev.type = type;
    ev.key.keysym.scancode = sc;
    SDL_PushEvent(&ev);
}

void push_focus_lost(platform::Window& w) {
    SDL_Event ev{};
    ev.type = SDL_WINDOWEVENT;
    ev.window.windowID = SDL_GetWindowID(static_cast<SDL_Window*>(w.sdl_window()));
    ev.window.event = SDL_WINDOWEVENT_FOCUS_LOST;
    SDL_PushEvent(&ev);
}

}  // namespace

TEST(WindowEvents, FocusLossLetsGoOfWhatWasPressedJustBeforeIt) {
    auto window = platform::Window::create(platform::WindowSettings{});
    if (!window) GTEST_SKIP() << "no window: " << SDL_GetError();
    std::vector<InputEvent> events;
    // The harness feeds each event as it is handed over.
    auto poll = [&]() {
        events.clear();
        return window->poll_events([&](const InputEvent& e) {
            events.push_back(e);
            Input::get().feed(e);
        });
    };
    poll();  // whatever the window said on opening
    Input::get().release_all();

    // A finger lands and a key goes down in the same frame as the focus goes (a notification shade
    // pulled down from the top edge); the finger is still down and moving when the focus is back.
    push_finger(SDL_FINGERDOWN, 7, 0.5f, 0.1f);
    push_key(SDL_KEYDOWN, SDL_SCANCODE_W);
    push_focus_lost(*window);
    push_finger(SDL_FINGERMOTION, 7, 0.5f, 0.3f);
    EXPECT_TRUE(poll());
    EXPECT_EQ(events.size(), 2u);  // the press and the key; the lost finger's motion is not news
    EXPECT_TRUE(Input::get().touches().empty());
    EXPECT_FALSE(Input::get().is_key_pressed(Key::W));

    // A new finger is finger 0 again, and the lost one's lift is not handed over.
    push_finger(SDL_FINGERDOWN, 8, 0.2f, 0.2f);
    push_finger(SDL_FINGERUP, 7, 0.5f, 0.3f);
    poll();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, InputEvent::Type::Touch);
    EXPECT_EQ(events[0].finger, 0);
    EXPECT_EQ(Input::get().touches().size(), 1u);

    Input::get().release_all();
    window.reset();
    SDL_Quit();
}

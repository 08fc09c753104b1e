// What the game asks of the device: the window and its display (size, pixel density, refresh rate,
// vsync, pointer capture, keep the screen on), SDL events translated into the engine's input events,
// and OS queries (name, mobile) and opening a web address in the system browser.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/input/input.h"
#include "engine/input/input_event.h"
#include "engine/platform/gamepads.h"

namespace lx::platform {

struct WindowSettings {
    int width = 1280;
    int height = 720;
    bool fullscreen = false;
    int msaa_samples = 0;  // multisampling is done by the renderer's own buffers
    std::string title = "翎墟 LingXu";
};

class Window {
  public:
    // Opens a window with an OpenGL 3.3 core context attribute set; null (and a logged error) on failure.
    static std::unique_ptr<Window> create(const WindowSettings& settings);
    ~Window();

    void* sdl_window() const { return window_; }  // SDL_Window*, for the renderer
    // Size in window points (what the OS calls the window's size).
    int width() const;
    int height() const;
    // Size in drawable pixels: what the renderer and the UI lay out in. Event positions are given in
    // these pixels too, so a high-density screen gets sharp text at the same layout.
    int pixel_width() const;
    int pixel_height() const;
    // Drawable pixels per window point (2 on a high-density phone screen).
    float pixel_ratio() const;
    // Refresh rate of the window's display in Hz; negative when unknown.
    double refresh_rate() const;
    // Needs the renderer's GL context to be current; adaptive falls back to on where refused.
    VsyncMode apply_vsync(VsyncMode mode);
    void apply_mouse_mode(MouseMode mode);
    // Text input (IME and, on a phone, the on-screen keyboard) runs only between these two calls;
    // a new window starts with it off.
    void start_text_input();
    void stop_text_input();
    // Where the field being typed into is, in drawable pixels, so the IME's candidates sit by it.
    void set_text_input_area(float x, float y, float w, float h);

    // Hands pending SDL events to `deliver` one by one, in the order they came; false once the player
    // asked to quit. A focus loss lets go of everything (Input::release_all) at its place in that
    // order, so a press that came just before it is let go too, and forgets the fingers then down.
    // Each event carries its SDL timestamp on Engine's wall clock (wall_usec). `focus_lost`, when
    // given, is called in release_all's place with the loss's time, for callers that queue events.
    bool poll_events(const std::function<void(const InputEvent&)>& deliver,
                     const std::function<void(uint64_t)>& focus_lost = {});

  private:
    Window() = default;
    int finger_index(long long sdl_finger, bool allocate);
    void* window_ = nullptr;
    MouseMode applied_mode_ = MouseMode::Visible;
    std::vector<long long> fingers_;  // slot = finger index; -1 free
    void* gyro_ = nullptr;            // SDL_Sensor*
    Gamepads pads_;                   // game controllers, hot-plugged
};

// Refresh rate of the primary display without a window (negative when unknown or no display).
double display_refresh_rate();
void set_keep_screen_on(bool on);
bool keep_screen_on();
std::string os_name();  // "Linux", "Android", "Windows", "macOS", "iOS"
bool is_mobile();       // a phone or tablet (--mobile pretends one)
void set_mobile_override(bool mobile);
// The per-user folder the system gives `app` of `org` for saves and downloads, with a trailing '/'
// (~/.local/share/<org>/<app>/ on Linux); $HOME/.<app>/ when the system gives none.
std::string user_data_dir(const std::string& org, const std::string& app);
// Opens an http(s) address in the system browser; any other scheme is refused (false, logged).
bool open_url(const std::string& url);
// Tests and headless runs replace the browser; the handler receives only checked addresses.
void set_open_url_handler(std::function<bool(const std::string&)> handler);
std::string clipboard_text();
void set_clipboard_text(const std::string& text);

}  // namespace lx::platform

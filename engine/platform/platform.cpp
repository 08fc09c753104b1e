/*
 * Wraps SDL's window, event queue and OS services for the engine. Window::create starts video,
 * sets the GL attributes, opens the window and then the optional gyro and pads; the caller makes
 * the GL context later. Window::poll_events drains SDL's queue, offers each event to the pads
 * first, translates the rest, converts positions to drawable pixels and stamps each delivered
 * event with engine time. The free functions work without a window: they check whether video is
 * running where it matters and keep their state in file-level variables, which create also reads.
 */
#include "engine/platform/platform.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "engine/core/engine.h"
#include "engine/core/log.h"

namespace lx::platform {

namespace {

// Remembers the wish even before video runs; Window::create applies it then.
bool g_keep_screen_on = false;
// -1 means no override, so the OS name decides; 0 forces desktop and 1 forces mobile.
int g_mobile_override = -1;
// While empty, open_url goes to the system browser.
std::function<bool(const std::string&)> g_open_url_handler;
std::string g_clipboard;  // used when there is no video subsystem (headless)

// Scancodes name physical key positions, not the letters of the player's layout. The range cases
// need both enums to run in the same unbroken order: SDL_SCANCODE_C is two past SDL_SCANCODE_A, so
// it becomes Key::A + 2.
Key key_from_scancode(SDL_Scancode sc) {
    if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z)
        return static_cast<Key>(static_cast<int>(Key::A) + (sc - SDL_SCANCODE_A));
    // SDL puts 0 after 9, so 0 is left to the switch below.
    if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9)
        return static_cast<Key>(static_cast<int>(Key::Num1) + (sc - SDL_SCANCODE_1));
    if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12)
        return static_cast<Key>(static_cast<int>(Key::F1) + (sc - SDL_SCANCODE_F1));
    switch (sc) {
        case SDL_SCANCODE_0:
            return Key::Num0;
        case SDL_SCANCODE_SPACE:
            return Key::Space;
        case SDL_SCANCODE_LSHIFT:
        case SDL_SCANCODE_RSHIFT:
            return Key::Shift;
        case SDL_SCANCODE_LCTRL:
        case SDL_SCANCODE_RCTRL:
            return Key::Ctrl;
        case SDL_SCANCODE_LALT:
        case SDL_SCANCODE_RALT:
            return Key::Alt;
        case SDL_SCANCODE_TAB:
            return Key::Tab;
        case SDL_SCANCODE_ESCAPE:
            return Key::Escape;
        case SDL_SCANCODE_RETURN:
        case SDL_SCANCODE_KP_ENTER:
            return Key::Enter;
        case SDL_SCANCODE_BACKSPACE:
            return Key::Backspace;
        case SDL_SCANCODE_DELETE:
            return Key::Delete;
        case SDL_SCANCODE_HOME:
            return Key::Home;
        case SDL_SCANCODE_END:
            return Key::End;
        case SDL_SCANCODE_UP:
            return Key::Up;
        case SDL_SCANCODE_DOWN:
            return Key::Down;
        case SDL_SCANCODE_LEFT:
            return Key::Left;
        case SDL_SCANCODE_RIGHT:
            return Key::Right;
        // poll_events drops unknown keys, so a new key needs an entry here before the game can see
        // it.
        default:
            return Key::Unknown;
    }
}

MouseButton button_from_sdl(Uint8 b) {
    switch (b) {
        case SDL_BUTTON_LEFT:
            return MouseButton::Left;
        case SDL_BUTTON_RIGHT:
            return MouseButton::Right;
        case SDL_BUTTON_MIDDLE:
            return MouseButton::Middle;
        // Side buttons end up here, and poll_events ignores them.
        default:
            return MouseButton::None;
    }
}

SDL_Window* sdl(void* w) { return static_cast<SDL_Window*>(w); }

}  // namespace

// ---- window ------------------------------------------------------------------------------------

std::unique_ptr<Window> Window::create(const WindowSettings& s) {
    // Touch and mouse stay separate streams: the UI routes fingers itself.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_IME_SHOW_UI, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
        LX_LOG_ERROR("platform", "cannot start video: %s", SDL_GetError());
        return nullptr;
    }
    // The result is ignored because the gyro is optional: without sensors the loop below finds
    // nothing and gyro_ stays null.
    SDL_InitSubSystem(SDL_INIT_SENSOR);
    // SDL reads these attributes when it creates the window and the context, so they have to be
    // set before SDL_CreateWindow.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_FRAMEBUFFER_SRGB_CAPABLE, 0);
    // High-DPI lets the drawable be larger than the window's size in points, which is why
    // positions are scaled by pixel_ratio.
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    // This mode keeps the desktop's resolution, so the requested width and height do not decide
    // the fullscreen size.
    if (s.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    SDL_Window* w = SDL_CreateWindow(s.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, s.width,
                                     s.height, flags);
    if (!w) {
        LX_LOG_ERROR("platform", "cannot open a %dx%d window: %s", s.width, s.height, SDL_GetError());
        return nullptr;
    }
    // The constructor is private, which rules out std::make_unique.
    std::unique_ptr<Window> win(new Window());
    win->window_ = w;
    // Only the first gyro is opened; its updates are picked out by instance id in poll_events.
    for (int i = 0; i < SDL_NumSensors(); ++i) {
        if (SDL_SensorGetDeviceType(i) == SDL_SENSOR_GYRO) {
            win->gyro_ = SDL_SensorOpen(i);
            break;
        }
    }
    // A failure is not fatal: the window simply has no pads. Pads already plugged in are announced
    // through the queue and opened by poll_events.
    win->pads_.start();
    if (g_keep_screen_on) SDL_DisableScreenSaver();
    // SDL starts text input by itself on desktops; it runs only while a text field has the keyboard,
    // so a phone shows its on-screen keyboard then and only then.
    SDL_StopTextInput();
    return win;
}

Window::~Window() {
    // The gyro is missing on many devices, hence the check. pads_ is a member, so its destructor
    // runs after this body and closes the controllers last.
    if (gyro_) SDL_SensorClose(static_cast<SDL_Sensor*>(gyro_));
    if (window_) SDL_DestroyWindow(sdl(window_));
}

int Window::width() const {
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl(window_), &w, &h);
    return w;
}

int Window::height() const {
    int w = 0, h = 0;
    SDL_GetWindowSize(sdl(window_), &w, &h);
    return h;
}

int Window::pixel_width() const {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(sdl(window_), &w, &h);
    return w;
}

int Window::pixel_height() const {
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(sdl(window_), &w, &h);
    return h;
}

float Window::pixel_ratio() const {
    int w = 0, h = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(sdl(window_), &w, &h);
    SDL_GL_GetDrawableSize(sdl(window_), &dw, &dh);
    // A 1280-point window with a 2560-pixel drawable gives 2. Only widths are compared, and a zero
    // width gives 1 instead of dividing by zero.
    return w > 0 ? static_cast<float>(dw) / static_cast<float>(w) : 1.0f;
}

double Window::refresh_rate() const {
    SDL_DisplayMode mode;
    // The display is looked up on each call because the window can be moved to another one.
    int display = SDL_GetWindowDisplayIndex(sdl(window_));
    // SDL reports 0 for an unspecified rate, which counts as unknown here.
    if (display < 0 || SDL_GetCurrentDisplayMode(display, &mode) != 0 || mode.refresh_rate <= 0) return -1.0;
    return mode.refresh_rate;
}

VsyncMode Window::apply_vsync(VsyncMode mode) {
    // Any mode other than Disabled and Enabled asks for -1. The returned mode tells the caller
    // what was obtained, which may differ from the request.
    int interval = mode == VsyncMode::Disabled ? 0 : (mode == VsyncMode::Enabled ? 1 : -1);
    // A GL swap interval has no mailbox: -1 is adaptive (late frames tear rather than wait), and
    // that is what is in force then.
    if (SDL_GL_SetSwapInterval(interval) == 0) return interval == -1 ? VsyncMode::Adaptive : mode;
    // "Newest frame wins" is approximated by adaptive swap; drivers that refuse it get plain vsync.
    if (interval == -1 && SDL_GL_SetSwapInterval(1) == 0) return VsyncMode::Enabled;
    // Reached when the driver refuses the interval, and for -1 also refuses 1; the result is then
    // Disabled.
    SDL_GL_SetSwapInterval(0);
    return VsyncMode::Disabled;
}

void Window::apply_mouse_mode(MouseMode mode) {
    // Repeated calls with the same mode cost nothing. applied_mode_ starts as Visible, matching
    // SDL's initial cursor state.
    if (mode == applied_mode_) return;
    applied_mode_ = mode;
    SDL_SetRelativeMouseMode(mode == MouseMode::Captured ? SDL_TRUE : SDL_FALSE);
    // A mode that is neither Captured nor Visible hides the cursor but leaves it free to move.
    SDL_ShowCursor(mode == MouseMode::Visible ? SDL_ENABLE : SDL_DISABLE);
}

void Window::start_text_input() { SDL_StartTextInput(); }

void Window::set_text_input_area(float x, float y, float w, float h) {
    // SDL places the IME's candidate box in window points.
    const float k = pixel_ratio() > 0.0f ? pixel_ratio() : 1.0f;
    // At a ratio of 2, a field at pixel x 600 goes to SDL as point 300; fractions are cut off.
    SDL_Rect r{static_cast<int>(x / k), static_cast<int>(y / k), static_cast<int>(w / k),
               static_cast<int>(h / k)};
    SDL_SetTextInputRect(&r);
}
void Window::stop_text_input() { SDL_StopTextInput(); }

// Maps SDL's arbitrary finger ids to small slots. With fingers in slots 0 and 1, lifting the first
// frees slot 0 while the second keeps 1, and the next finger down gets 0.
int Window::finger_index(long long id, bool allocate) {
    for (size_t i = 0; i < fingers_.size(); ++i)
        if (fingers_[i] == id) return static_cast<int>(i);
    // Motion and lifts come with allocate false, so a finger that was never seen down, or was
    // forgotten, yields -1.
    if (!allocate) return -1;
    // Finger indices are small and reused lowest-first, as touch UIs expect.
    for (size_t i = 0; i < fingers_.size(); ++i)
        if (fingers_[i] == -1) {
            fingers_[i] = id;
            return static_cast<int>(i);
        }
    fingers_.push_back(id);
    return static_cast<int>(fingers_.size() - 1);
}

bool Window::poll_events(const std::function<void(const InputEvent&)>& deliver_now,
                         const std::function<void(uint64_t)>& focus_lost) {
    bool keep_running = true;
    SDL_Event ev;
    // SDL stamps events in milliseconds since its start; the game's clock began a little earlier.
    const uint64_t wall_now = Engine::get().wall_usec();
    // Both clocks are read once, next to each other, so the whole batch is converted against the
    // same pair. SDL's event stamps are 32-bit, so the tick count is cut to match.
    const auto sdl_now = static_cast<uint32_t>(SDL_GetTicks64());
    // With sdl_now 4990, an event stamped 4980 is 10 ms old, so a wall_now of 5000000 gives
    // 4990000. An age of wall_now or more gives 0, as the unsigned subtraction would otherwise
    // wrap.
    auto stamp = [&](uint32_t sdl_ms) {
        // Unsigned arithmetic keeps the age right across the 32-bit stamp's wrap.
        const uint64_t age = uint64_t(static_cast<uint32_t>(sdl_now - sdl_ms)) * 1000;
        return age < wall_now ? wall_now - age : uint64_t(0);
    };
    // Takes the event by value so it can add the time. It reads the stamp from ev, so it must be
    // called while ev still holds the event being translated.
    auto deliver = [&](InputEvent e) {
        e.timestamp_usec = stamp(ev.common.timestamp);
        deliver_now(e);
    };
    // Touches come normalised; mouse positions come in points: both leave here in drawable pixels.
    const float w = static_cast<float>(pixel_width()), h = static_cast<float>(pixel_height());
    const float k = pixel_ratio();
    while (SDL_PollEvent(&ev)) {
        // Pad events pass through the same deliver to get their timestamp; a true result means the
        // switch has nothing left to do.
        if (pads_.handle(&ev, [&](const InputEvent& e) { deliver(e); })) continue;
        switch (ev.type) {
            case SDL_QUIT:
                // The loop carries on, so events queued behind the quit are still delivered before
                // false is returned.
                keep_running = false;
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                // This k hides the pixel ratio k inside this case.
                Key k = key_from_scancode(ev.key.keysym.scancode);
                if (k == Key::Unknown) break;
                InputEvent e = InputEvent::make_key(k, ev.type == SDL_KEYDOWN, ev.key.repeat != 0);
                // The modifiers come from the event, not the live keyboard, so they are those of
                // the moment the key was hit. Left and right keys both count.
                e.ctrl = (ev.key.keysym.mod & KMOD_CTRL) != 0;
                e.shift = (ev.key.keysym.mod & KMOD_SHIFT) != 0;
                deliver(e);
                break;
            }
            case SDL_TEXTINPUT:
                // Typed text arrives separately from key presses and already reflects layout and
                // IME; a letter key can therefore yield both a key event and a text event.
                deliver(InputEvent::make_text(ev.text.text));
                break;
            case SDL_MOUSEMOTION:
                // Mouse events that SDL makes from touches are skipped, or one tap would count as
                // both finger and mouse.
                if (ev.motion.which == SDL_TOUCH_MOUSEID) break;
                deliver(InputEvent::make_mouse_motion(
                    Vec2(static_cast<float>(ev.motion.x), static_cast<float>(ev.motion.y)) * k,
                    Vec2(static_cast<float>(ev.motion.xrel), static_cast<float>(ev.motion.yrel)) * k));
                break;
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                if (ev.button.which == SDL_TOUCH_MOUSEID) break;
                MouseButton b = button_from_sdl(ev.button.button);
                if (b == MouseButton::None) break;
                deliver(InputEvent::make_mouse_button(
                    b, ev.type == SDL_MOUSEBUTTONDOWN,
                    Vec2(static_cast<float>(ev.button.x), static_cast<float>(ev.button.y)) * k));
                break;
            }
            case SDL_MOUSEWHEEL: {
                MouseButton b = ev.wheel.y > 0 ? MouseButton::WheelUp : MouseButton::WheelDown;
                // A purely horizontal scroll has y 0 and would otherwise pass as WheelDown.
                if (ev.wheel.y == 0) break;
                int mx = 0, my = 0;
                SDL_GetMouseState(&mx, &my);
                Vec2 p = Vec2(static_cast<float>(mx), static_cast<float>(my)) * k;
                // The wheel has no held state, so each event becomes a press followed at once by a
                // release, whatever the size of y.
                deliver(InputEvent::make_mouse_button(b, true, p));
                deliver(InputEvent::make_mouse_button(b, false, p));
                break;
            }
            case SDL_FINGERDOWN:
            case SDL_FINGERUP:
            case SDL_FINGERMOTION: {
                // Touch coordinates run from 0 to 1 across the window: 0.5 on a 2560-pixel
                // drawable is 1280.
                Vec2 pos(ev.tfinger.x * w, ev.tfinger.y * h);
                if (ev.type == SDL_FINGERMOTION) {
                    int idx = finger_index(static_cast<long long>(ev.tfinger.fingerId), false);
                    if (idx < 0) break;
                    deliver(InputEvent::make_drag(idx, pos, Vec2(ev.tfinger.dx * w, ev.tfinger.dy * h)));
                } else {
                    bool down = ev.type == SDL_FINGERDOWN;
                    // Only a press may claim a slot; a lift just looks its finger up.
                    int idx = finger_index(static_cast<long long>(ev.tfinger.fingerId), down);
                    if (idx < 0) break;
                    deliver(InputEvent::make_touch(idx, down, pos));
                    // The slot is marked free instead of erased, since erasing would shift the
                    // indices of fingers still down.
                    if (!down) fingers_[static_cast<size_t>(idx)] = -1;
                }
                break;
            }
            case SDL_SENSORUPDATE:
                // Sensor events can come from other devices, so the id must match the gyro opened
                // in create.
                if (gyro_ && ev.sensor.which == SDL_SensorGetInstanceID(static_cast<SDL_Sensor*>(gyro_)))
                    deliver(
                        InputEvent::make_gyro(Vec3(ev.sensor.data[0], ev.sensor.data[1], ev.sensor.data[2])));
                break;
            case SDL_WINDOWEVENT:
                if (ev.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
                    // A caller that queues events has to place the release in its own queue;
                    // releasing here at once would overtake presses still waiting there.
                    if (focus_lost)
                        focus_lost(stamp(ev.common.timestamp));
                    else
                        Input::get().release_all();
                    // Those fingers' presses are over: their later motion and lift are not news.
                    fingers_.clear();
                }
                break;
            default:
                break;
        }
    }
    return keep_running;
}

// ---- display and OS ----------------------------------------------------------------------------

double display_refresh_rate() {
    // Displays can only be queried while video runs; index 0 below is the primary one.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return -1.0;
    SDL_DisplayMode mode;
    if (SDL_GetCurrentDisplayMode(0, &mode) != 0 || mode.refresh_rate <= 0) return -1.0;
    return mode.refresh_rate;
}

void set_keep_screen_on(bool on) {
    // Stored before the video check, so a call made too early still takes effect when a window is
    // created.
    g_keep_screen_on = on;
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return;
    if (on)
        SDL_DisableScreenSaver();
    else
        SDL_EnableScreenSaver();
}

bool keep_screen_on() { return g_keep_screen_on; }

std::string os_name() {
    std::string p = SDL_GetPlatform();
    // SDL's name for this system differs from the one the engine uses.
    if (p == "Mac OS X") return "macOS";
    return p;
}

bool is_mobile() {
    if (g_mobile_override >= 0) return g_mobile_override == 1;
    const std::string os = os_name();
    return os == "Android" || os == "iOS";
}

// Once called, the override stays at 0 or 1; nothing here sets it back to -1.
void set_mobile_override(bool mobile) { g_mobile_override = mobile ? 1 : 0; }

std::string user_data_dir(const std::string& org, const std::string& app) {
    // SDL allocates this string, so it is copied and then released with SDL_free, which accepts
    // null.
    char* p = SDL_GetPrefPath(org.c_str(), app.c_str());
    std::string dir = p ? p : "";
    SDL_free(p);
    if (dir.empty()) {
        const char* home = std::getenv("HOME");
        // With HOME at /home/player and app "demo" this gives /home/player/.demo/; org plays no
        // part. Without HOME the path is relative to the working directory.
        dir = std::string(home ? home : ".") + "/." + app + "/";
    }
    return dir;
}

bool open_url(const std::string& url) {
    std::string lower;
    for (char c : url.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool web = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0;
    // Control characters, line breaks included, are refused. The cast lets UTF-8 bytes from 0x80
    // up pass, as a signed char would make them negative and so below 0x20.
    const bool clean = std::none_of(url.begin(), url.end(),
                                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
    if (!web || !clean) {
        LX_LOG_WARN("platform", "refusing to open a non-web address");
        return false;
    }
    // The handler comes after the checks, and its result becomes the caller's.
    if (g_open_url_handler) return g_open_url_handler(url);
    if (SDL_OpenURL(url.c_str()) != 0) {
        LX_LOG_WARN("platform", "cannot open the browser: %s", SDL_GetError());
        return false;
    }
    return true;
}

void set_open_url_handler(std::function<bool(const std::string&)> handler) {
    // Passing an empty function brings the system browser back.
    g_open_url_handler = std::move(handler);
}

std::string clipboard_text() {
    // Without video the text last given to set_clipboard_text is returned. With video only the
    // system clipboard counts, and a null from SDL reads as empty.
    if (!SDL_WasInit(SDL_INIT_VIDEO)) return g_clipboard;
    char* t = SDL_GetClipboardText();
    std::string out = t ? t : "";
    SDL_free(t);
    return out;
}

void set_clipboard_text(const std::string& text) {
    // The copy is kept even when video runs, so the text can still be read back once video has
    // stopped.
    g_clipboard = text;
    if (SDL_WasInit(SDL_INIT_VIDEO)) SDL_SetClipboardText(text.c_str());
}

}  // namespace lx::platform

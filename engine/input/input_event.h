// Input events as the game sees them: keys by physical position, mouse motion and buttons, touch
// press/release/drag with a finger index, gyroscope rotation rate and committed text. Produced by
// the platform layer from SDL, or by an input script, and routed to the UI first, then the game.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>

#include "engine/core/math.h"

namespace lx {

// Physical key positions (US layout names), independent of the keyboard's language.
enum class Key : uint16_t {
    Unknown = 0,
    A,
    B,
    C,
    D,
    E,
    F,
    G,
    H,
    I,
    J,
    K,
    L,
    M,
    N,
    O,
    P,
    Q,
    R,
    S,
    T,
    U,
    V,
    W,
    X,
    Y,
    Z,
    Num0,
    Num1,
    Num2,
    Num3,
    Num4,
    Num5,
    Num6,
    Num7,
    Num8,
    Num9,
    Space,
    Shift,
    Ctrl,
    Alt,
    Tab,
    Escape,
    Enter,
    Backspace,
    Delete,
    Home,
    End,
    Up,
    Down,
    Left,
    Right,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
    Count
};

enum class MouseButton : uint8_t { None = 0, Left = 1, Right = 2, Middle = 3, WheelUp = 4, WheelDown = 5 };

// Game-controller buttons in the standard controller layout (an Xbox pad's names: A at the bottom),
// SDL's game-controller order, then the two triggers read as buttons (held past half way).
enum class PadButton : uint8_t {
    A,
    B,
    X,
    Y,
    Back,
    Guide,
    Start,
    LeftStick,
    RightStick,
    LeftShoulder,
    RightShoulder,
    DpadUp,
    DpadDown,
    DpadLeft,
    DpadRight,
    LeftTrigger,
    RightTrigger,
    Count
};
// Game-controller axes: sticks -1..1 (y down), triggers 0..1.
enum class PadAxis : uint8_t { LeftX, LeftY, RightX, RightY, LeftTrigger, RightTrigger, Count };
constexpr int PAD_BUTTON_COUNT = static_cast<int>(PadButton::Count);
constexpr int PAD_AXIS_COUNT = static_cast<int>(PadAxis::Count);
// Names as input scripts write them (SDL's: "a", "leftshoulder", "dpup", "start"; axes "leftx",
// "lefttrigger"); the "from" functions answer false for an unknown name.
const char* pad_button_name(PadButton b);
bool pad_button_from_name(const std::string& name, PadButton& out);
const char* pad_axis_name(PadAxis a);
bool pad_axis_from_name(const std::string& name, PadAxis& out);

// Key name used by input scripts and key listings ("A", "7", "Space", "Up"); "" for Unknown.
const char* key_name(Key key);
// Inverse of key_name, case-insensitive; Unknown when the name is not a key.
Key key_from_name(const std::string& name);

struct InputEvent {
    enum class Type : uint8_t { Key, MouseMotion, MouseButton, Touch, Drag, Gyro, Text, PadButton, PadAxis };
    Type type = Type::Key;

    // Key
    Key key = Key::Unknown;
    bool pressed = false;  // also mouse button and touch press
    bool echo = false;     // auto-repeat of a held key
    bool ctrl = false;     // modifier held with the key (text editing)
    bool shift = false;

    // MouseMotion / MouseButton / Touch / Drag
    Vec2 position{0.0f};  // drawable pixels (window points times the pixel ratio), y down
    Vec2 relative{0.0f};  // motion since the previous event of this pointer
    MouseButton button = MouseButton::None;
    int finger = 0;         // touch finger index
    bool canceled = false;  // a release the system made up (focus lost): the press completes nothing

    // Gyro: rotation rate in rad/s about x, y, z
    Vec3 rotation_rate{0.0f};

    // Text: committed UTF-8 text (IME output included)
    std::string text;

    // PadButton (with `pressed`) / PadAxis
    lx::PadButton pad_button = lx::PadButton::A;
    lx::PadAxis pad_axis = lx::PadAxis::LeftX;
    float axis_value = 0.0f;

    // When it happened, in microseconds of Engine's clock (ticks_usec); 0 = when it is fed. Timings
    // between presses use it, so they hold however many events one frame brings.
    uint64_t timestamp_usec = 0;
    // False when a position, motion or rate is NaN or infinite: one such value would poison the
    // camera or a drag for the rest of the run, so such events are dropped whole.
    bool has_finite_values() const {
        const float v[] = {position.x,      position.y,      relative.x,      relative.y,
                           rotation_rate.x, rotation_rate.y, rotation_rate.z, axis_value};
        for (float f : v)
            if (!std::isfinite(f)) return false;
        return true;
    }

    static InputEvent make_key(Key k, bool down, bool echo = false) {
        InputEvent e;
        e.type = Type::Key;
        e.key = k;
        e.pressed = down;
        e.echo = echo;
        return e;
    }
    static InputEvent make_mouse_motion(Vec2 pos, Vec2 rel) {
        InputEvent e;
        e.type = Type::MouseMotion;
        e.position = pos;
        e.relative = rel;
        return e;
    }
    static InputEvent make_mouse_button(MouseButton b, bool down, Vec2 pos) {
        InputEvent e;
        e.type = Type::MouseButton;
        e.button = b;
        e.pressed = down;
        e.position = pos;
        return e;
    }
    static InputEvent make_touch(int finger, bool down, Vec2 pos) {
        InputEvent e;
        e.type = Type::Touch;
        e.finger = finger;
        e.pressed = down;
        e.position = pos;
        return e;
    }
    static InputEvent make_drag(int finger, Vec2 pos, Vec2 rel) {
        InputEvent e;
        e.type = Type::Drag;
        e.finger = finger;
        e.position = pos;
        e.relative = rel;
        return e;
    }
    static InputEvent make_gyro(Vec3 rate) {
        InputEvent e;
        e.type = Type::Gyro;
        e.rotation_rate = rate;
        return e;
    }
    static InputEvent make_pad_button(lx::PadButton b, bool down) {
        InputEvent e;
        e.type = Type::PadButton;
        e.pad_button = b;
        e.pressed = down;
        return e;
    }
    static InputEvent make_pad_axis(lx::PadAxis a, float value) {
        InputEvent e;
        e.type = Type::PadAxis;
        e.pad_axis = a;
        e.axis_value = value;
        return e;
    }
    static InputEvent make_text(std::string t) {
        InputEvent e;
        e.type = Type::Text;
        e.text = std::move(t);
        return e;
    }
};

}  // namespace lx

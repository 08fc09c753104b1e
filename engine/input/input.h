// The input state the game queries: an action map bound to physical keys and mouse buttons, with
// pressed, just-pressed and just-released answers, raw key and button state, the pointer capture
// mode, active touches and the latest gyroscope rate. "Just pressed" asked from a physics tick means
// "since the previous physics tick", so a press that lands between two ticks is never lost; asked
// from a frame tick it means "this frame".
#pragma once

#include <map>
#include <string>
#include <vector>

#include "engine/core/signal.h"
#include "engine/input/input_event.h"

namespace lx {

enum class MouseMode { Visible, Hidden, Captured };

class Input {
  public:
    static Input& get();

    // --- the action map ---------------------------------------------------------------------------
    void add_action(const std::string& action);
    bool has_action(const std::string& action) const;
    void erase_action(const std::string& action);
    // Adds a binding; existing bindings stay, a repeated one is ignored.
    void action_add_key(const std::string& action, Key key);
    void action_add_mouse_button(const std::string& action, MouseButton button);
    std::vector<Key> action_keys(const std::string& action) const;
    std::vector<MouseButton> action_mouse_buttons(const std::string& action) const;
    void action_add_pad_button(const std::string& action, PadButton button);
    std::vector<PadButton> action_pad_buttons(const std::string& action) const;
    std::vector<std::string> actions() const;

    bool is_action_pressed(const std::string& action) const;
    bool is_action_just_pressed(const std::string& action) const;
    bool is_action_just_released(const std::string& action) const;
    // When the action was last pressed, in microseconds of Engine's clock (the event's own
    // timestamp); 0 when it never was.
    uint64_t action_press_usec(const std::string& action) const;
    // Synthesises a press or release, as a touch button does for an action.
    void action_press(const std::string& action);
    void action_release(const std::string& action);

    // --- raw state ---------------------------------------------------------------------------------
    bool is_key_pressed(Key key) const;
    bool is_mouse_button_pressed(MouseButton button) const;
    Vec2 mouse_position() const { return mouse_pos_; }
    Vec3 gyroscope() const { return gyro_; }
    std::map<int, Vec2> touches() const { return touches_; }
    bool is_pad_button_pressed(PadButton button) const { return pad_buttons_[static_cast<int>(button)]; }
    // The latest value of a pad axis (sticks -1..1, triggers 0..1), unshaped.
    float pad_axis(PadAxis axis) const { return pad_axes_[static_cast<int>(axis)]; }
    // Pads plugged in now (the platform layer counts them as they come and go).
    int pads_connected() const { return pads_connected_; }
    void set_pads_connected(int n);
    Signal<int> pads_changed;  // the new count

    // What the player plays with: the device of the last deliberate input (a key, a click, a
    // touch, a pad's button or a stick pushed well off centre). The HUD follows it.
    enum class Device { None, KeyboardMouse, Touch, Pad };
    Device last_device() const { return last_device_; }
    Signal<Device> device_changed;
    static const char* device_name(Device d);

    // Pointer capture (relative mouse look); the platform layer applies it to the window.
    void set_mouse_mode(MouseMode mode) { mouse_mode_ = mode; }
    MouseMode mouse_mode() const { return mouse_mode_; }

    // Updates the state from one event (called by the harness before routing the event on).
    // An event with non-finite values is ignored: false, and it must not be routed on either.
    bool feed(const InputEvent& event);
    // While a text field has the keyboard, key presses are its text and edits, not the game's: feed()
    // passes them over (a W typed into an address must not walk the player). Releases still count, so
    // a key held before the field took the keyboard does not stay down. Set by the UI with the focus.
    void set_keys_captured(bool on) { keys_captured_ = on; }
    bool keys_captured() const { return keys_captured_; }
    // Forgets everything held (window focus lost, scene reload keeps the map), then raises
    // all_released so whatever holds a finger or button (the UI) lets go too.
    void release_all();
    Signal<> all_released;
    void clear_actions() { actions_.clear(); }

  private:
    struct Stamp {
        uint64_t physics = UINT64_MAX;  // index of the physics tick that sees the change
        uint64_t frame = UINT64_MAX;    // index of the frame that sees the change
        uint64_t usec = 0;              // when it happened (Engine's clock)
    };
    struct Action {
        std::vector<Key> keys;
        std::vector<MouseButton> buttons;
        std::vector<PadButton> pad_buttons;
        int held = 0;  // bindings held plus synthetic presses
        bool synthetic = false;
        Stamp pressed_at, released_at;
    };
    Input() = default;
    void feed_state(const InputEvent& event);
    void refresh_action(Action& a, bool was_pressed);
    // Sets one key's or button's state and refreshes the actions bound to it.
    template <class Code>
    void set_physical(bool& slot, bool pressed, Code code, std::vector<Code> Action::*bindings);
    Stamp now_stamp() const;
    static bool is_now(const Stamp& s);

    std::map<std::string, Action> actions_;
    bool keys_[static_cast<int>(Key::Count)] = {};
    bool buttons_[8] = {};
    Vec2 mouse_pos_{0.0f};
    Vec3 gyro_{0.0f};
    std::map<int, Vec2> touches_;
    bool pad_buttons_[PAD_BUTTON_COUNT] = {};
    float pad_axes_[PAD_AXIS_COUNT] = {};
    int pads_connected_ = 0;
    Device last_device_ = Device::None;
    void note_device(Device d);
    MouseMode mouse_mode_ = MouseMode::Visible;
    bool keys_captured_ = false;
    uint64_t event_usec_ = 0;  // timestamp of the event being fed; 0 outside feed
};

}  // namespace lx

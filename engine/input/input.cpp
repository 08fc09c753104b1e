/*
 * Turns device events into held state for keys, mouse buttons and pads, and from that into named
 * actions that can be asked whether they are held or have just changed. An event enters through
 * feed(), which lends its timestamp to feed_state(); that writes the raw tables, and a changed
 * button goes through set_physical() to refresh_action(), which recounts the holds of each action
 * bound to it. Changes are stored as stamps of tick, frame and time, and the "just pressed"
 * queries compare a stamp with the engine's counters, so nothing has to be cleared at the end of a
 * frame. The name tables at the top translate keys, pad buttons and axes to and from text.
 */
#include "engine/input/input.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "engine/core/engine.h"

namespace lx {

namespace {
// Indexed by the numeric value of Key, so a new key needs its name at the same position as in the
// enum. Slot 0 is blank, and key_from_name starts its search after it.
const char* const kKeyNames[] = {
    "",          "A",      "B",    "C",   "D",     "E",     "F",    "G",     "H",   "I",      "J",
    "K",         "L",      "M",    "N",   "O",     "P",     "Q",    "R",     "S",   "T",      "U",
    "V",         "W",      "X",    "Y",   "Z",     "0",     "1",    "2",     "3",   "4",      "5",
    "6",         "7",      "8",    "9",   "Space", "Shift", "Ctrl", "Alt",   "Tab", "Escape", "Enter",
    "Backspace", "Delete", "Home", "End", "Up",    "Down",  "Left", "Right", "F1",  "F2",     "F3",
    "F4",        "F5",     "F6",   "F7",  "F8",    "F9",    "F10",  "F11",   "F12"};
// Catches a missing or surplus name, but not two names in swapped places.
static_assert(sizeof(kKeyNames) / sizeof(kKeyNames[0]) == static_cast<size_t>(Key::Count), "key names");

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char can hold for bytes above 127.
std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
// Indexed by PadButton. Entries must stay lower case: pad_button_from_name lowers the name it is
// given but compares it with these as they stand.
const char* const kPadButtonNames[] = {"a",
                                       "b",
                                       "x",
                                       "y",
                                       "back",
                                       "guide",
                                       "start",
                                       "leftstick",
                                       "rightstick",
                                       "leftshoulder",
                                       "rightshoulder",
                                       "dpup",
                                       "dpdown",
                                       "dpleft",
                                       "dpright",
                                       "lefttrigger",
                                       "righttrigger"};
static_assert(sizeof(kPadButtonNames) / sizeof(kPadButtonNames[0]) == PAD_BUTTON_COUNT, "pad button names");
// Indexed by PadAxis and lower case, like the button names. The two trigger names occur in both
// tables, so the lookup function called decides whether "lefttrigger" means the axis or the
// button.
const char* const kPadAxisNames[] = {"leftx", "lefty", "rightx", "righty", "lefttrigger", "righttrigger"};
static_assert(sizeof(kPadAxisNames) / sizeof(kPadAxisNames[0]) == PAD_AXIS_COUNT, "pad axis names");

// A trigger counts as a held button past PRESS and lets go under RELEASE, so a resting finger does
// not flicker it.
constexpr float TRIGGER_PRESS = 0.5f;
constexpr float TRIGGER_RELEASE = 0.3f;
// A stick pushed this far is the player's doing, not drift.
constexpr float STICK_IN_USE = 0.35f;
}  // namespace

const char* pad_button_name(PadButton b) {
    const int i = static_cast<int>(b);
    return i >= 0 && i < PAD_BUTTON_COUNT ? kPadButtonNames[i] : "";
}

// Ignores case. On a miss `out` is left untouched, so a caller may preset a default.
bool pad_button_from_name(const std::string& name, PadButton& out) {
    const std::string want = lower(name);
    for (int i = 0; i < PAD_BUTTON_COUNT; ++i)
        if (want == kPadButtonNames[i]) {
            out = static_cast<PadButton>(i);
            return true;
        }
    return false;
}

const char* pad_axis_name(PadAxis a) {
    const int i = static_cast<int>(a);
    return i >= 0 && i < PAD_AXIS_COUNT ? kPadAxisNames[i] : "";
}

bool pad_axis_from_name(const std::string& name, PadAxis& out) {
    const std::string want = lower(name);
    for (int i = 0; i < PAD_AXIS_COUNT; ++i)
        if (want == kPadAxisNames[i]) {
            out = static_cast<PadAxis>(i);
            return true;
        }
    return false;
}

const char* Input::device_name(Device d) {
    switch (d) {
        case Device::KeyboardMouse:
            return "keyboard_mouse";
        case Device::Touch:
            return "touch";
        case Device::Pad:
            return "pad";
        case Device::None:
            break;
    }
    return "none";
}

// One upper bound is enough: a negative value would become a huge size_t and fail the same test,
// giving "".
const char* key_name(Key key) {
    auto i = static_cast<size_t>(key);
    return i < static_cast<size_t>(Key::Count) ? kKeyNames[i] : "";
}

// Both sides are lowered, so "SPACE" and "space" find the same key. The table is tried before the
// short aliases, and whatever matches neither gives Key::Unknown.
Key key_from_name(const std::string& name) {
    const std::string want = lower(name);
    if (want.empty()) return Key::Unknown;
    for (size_t i = 1; i < static_cast<size_t>(Key::Count); ++i)
        if (lower(kKeyNames[i]) == want) return static_cast<Key>(i);
    if (want == "esc") return Key::Escape;
    if (want == "return") return Key::Enter;
    if (want == "control") return Key::Ctrl;
    return Key::Unknown;
}

Input& Input::get() {
    static Input input;
    return input;
}

// ---- action map ------------------------------------------------------------------------------------

void Input::add_action(const std::string& action) { actions_.try_emplace(action); }
bool Input::has_action(const std::string& action) const { return actions_.count(action) != 0; }
// Takes the held state along with the bindings. No release is reported for an action erased while
// held, since later queries find no entry and answer false.
void Input::erase_action(const std::string& action) { actions_.erase(action); }

// Creates the action if it does not exist, even when the key is Unknown and nothing is bound.
// Duplicates are refused because refresh_action counts each binding, so a key listed twice would
// count as two holds. Binding does not recount: a key already down adds to the action only at its
// next refresh.
void Input::action_add_key(const std::string& action, Key key) {
    Action& a = actions_[action];
    if (key != Key::Unknown && std::find(a.keys.begin(), a.keys.end(), key) == a.keys.end())
        a.keys.push_back(key);
}

void Input::action_add_mouse_button(const std::string& action, MouseButton button) {
    Action& a = actions_[action];
    if (std::find(a.buttons.begin(), a.buttons.end(), button) == a.buttons.end()) a.buttons.push_back(button);
}

void Input::action_add_pad_button(const std::string& action, PadButton button) {
    Action& a = actions_[action];
    if (std::find(a.pad_buttons.begin(), a.pad_buttons.end(), button) == a.pad_buttons.end())
        a.pad_buttons.push_back(button);
}

std::vector<PadButton> Input::action_pad_buttons(const std::string& action) const {
    auto it = actions_.find(action);
    return it == actions_.end() ? std::vector<PadButton>{} : it->second.pad_buttons;
}

std::vector<Key> Input::action_keys(const std::string& action) const {
    auto it = actions_.find(action);
    return it == actions_.end() ? std::vector<Key>{} : it->second.keys;
}

std::vector<MouseButton> Input::action_mouse_buttons(const std::string& action) const {
    auto it = actions_.find(action);
    return it == actions_.end() ? std::vector<MouseButton>{} : it->second.buttons;
}

std::vector<std::string> Input::actions() const {
    std::vector<std::string> names;
    for (auto& [n, a] : actions_) names.push_back(n);
    return names;
}

Input::Stamp Input::now_stamp() const {
    // Events arrive between physics ticks: the next one has index physics_frames(). Between frames
    // the next frame has index frames_drawn() + 1 (the loop counts a frame as it begins); inside a
    // frame's step, before its frame tick, it is this frame.
    const Engine& e = Engine::get();
    // With 41 frames drawn, an event between frames is stamped 42 and matches once the loop has
    // counted that frame. The time is the event's own while feed() is running; otherwise, or if
    // the event carries 0, it is the engine clock.
    return Stamp{e.physics_frames(), e.frames_drawn() + (e.is_in_frame() ? 0 : 1),
                 event_usec_ ? event_usec_ : e.ticks_usec()};
}

// Physics code and frame code each compare their own counter, so both see a change once at their
// own pace. A frame with no physics tick does not lose a press for physics code: the stamp waits
// for the next tick.
bool Input::is_now(const Stamp& s) {
    const Engine& e = Engine::get();
    if (e.is_in_physics_frame()) return s.physics == e.physics_frames();
    return s.frame == e.frames_drawn();
}

bool Input::is_action_pressed(const std::string& action) const {
    auto it = actions_.find(action);
    return it != actions_.end() && it->second.held > 0;
}

// Reads the stamp and not the hold count, so a tap pressed and released before the frame still
// shows as just pressed.
bool Input::is_action_just_pressed(const std::string& action) const {
    auto it = actions_.find(action);
    return it != actions_.end() && is_now(it->second.pressed_at);
}

// Time of the latest press, kept after the release; 0 for an unknown action.
uint64_t Input::action_press_usec(const std::string& action) const {
    auto it = actions_.find(action);
    return it == actions_.end() ? 0 : it->second.pressed_at.usec;
}

bool Input::is_action_just_released(const std::string& action) const {
    auto it = actions_.find(action);
    return it != actions_.end() && is_now(it->second.released_at);
}

// Recounts from the raw tables instead of adding and subtracting, so the count cannot drift. Only
// the edges between none and some are stamped: with two bound keys, the second press takes held
// from 1 to 2 and is no new press, and letting one go takes it back to 1 and is no release. The
// caller passes the state from before the change.
void Input::refresh_action(Action& a, bool was_pressed) {
    int held = a.synthetic ? 1 : 0;
    for (Key k : a.keys) held += keys_[static_cast<int>(k)] ? 1 : 0;
    for (MouseButton b : a.buttons) held += buttons_[static_cast<int>(b)] ? 1 : 0;
    for (PadButton b : a.pad_buttons) held += pad_buttons_[static_cast<int>(b)] ? 1 : 0;
    a.held = held;
    if (!was_pressed && held > 0) a.pressed_at = now_stamp();
    if (was_pressed && held == 0) a.released_at = now_stamp();
}

// A press from code counts as one extra hold however often it is repeated, and lasts until
// action_release() or release_all(). An unknown action is created.
void Input::action_press(const std::string& action) {
    Action& a = actions_[action];
    bool was = a.held > 0;
    a.synthetic = true;
    refresh_action(a, was);
}

// Drops only the hold made by code. If a bound key is still down the action stays held and no
// release is stamped.
void Input::action_release(const std::string& action) {
    auto it = actions_.find(action);
    if (it == actions_.end()) return;
    bool was = it->second.held > 0;
    it->second.synthetic = false;
    refresh_action(it->second, was);
}

// Shared by keys, mouse buttons and pad buttons; `bindings` selects which list of each action is
// searched for `code`.
template <class Code>
void Input::set_physical(bool& slot, bool pressed, Code code, std::vector<Code> Action::*bindings) {
    // A repeated report of the same state ends here, so it cannot stamp a second press.
    if (slot == pressed) return;
    // Each bound action's state before the change decides whether it was just pressed or released.
    std::vector<std::pair<Action*, bool>> touched;
    for (auto& [n, a] : actions_) {
        const std::vector<Code>& bound = a.*bindings;
        if (std::find(bound.begin(), bound.end(), code) != bound.end()) touched.emplace_back(&a, a.held > 0);
    }
    // Has to come before the refresh, which reads this slot back through the raw tables. The
    // pointers gathered above stay valid because nothing adds or erases actions in between.
    slot = pressed;
    for (auto& [a, was] : touched) refresh_action(*a, was);
}

// ---- raw state ---------------------------------------------------------------------------------------

bool Input::is_key_pressed(Key key) const { return keys_[static_cast<int>(key)]; }

// The mask folds the index into 0..7 (9 becomes 1), the same way feed_state does when writing, so
// both reach the same slot.
bool Input::is_mouse_button_pressed(MouseButton button) const {
    return buttons_[static_cast<int>(button) & 7];
}

// An event with a non-finite value is refused whole, before any state changes. True means the
// event was accepted, not that it had an effect: a key echo also returns true.
bool Input::feed(const InputEvent& event) {
    if (!event.has_finite_values()) return false;
    event_usec_ = event.timestamp_usec;
    feed_state(event);
    // Back to 0 so that a later action_press() from code is stamped with the engine clock and not
    // with this event's time.
    event_usec_ = 0;
    return true;
}

void Input::note_device(Device d) {
    if (d == last_device_) return;
    // Stored before the signal, so a handler that leads back here with the same device returns at
    // once instead of emitting again.
    last_device_ = d;
    device_changed.emit(d);
}

// Negative counts are taken as 0. Only reaching 0 clears pad state; going from 2 pads to 1 leaves
// buttons and axes as they were.
void Input::set_pads_connected(int n) {
    n = std::max(0, n);
    if (n == pads_connected_) return;
    pads_connected_ = n;
    // The last pad gone: nothing of it stays held (a stick left pushed would walk on for ever).
    if (n == 0) {
        // Goes through set_physical instead of a plain fill, so actions held by the pad are
        // recounted and get their release stamp.
        for (int i = 0; i < PAD_BUTTON_COUNT; ++i)
            set_physical(pad_buttons_[i], false, static_cast<PadButton>(i), &Action::pad_buttons);
        std::fill(std::begin(pad_axes_), std::end(pad_axes_), 0.0f);
        if (last_device_ == Device::Pad) note_device(Device::None);
    }
    pads_changed.emit(n);
}

void Input::feed_state(const InputEvent& event) {
    switch (event.type) {
        case InputEvent::Type::Key: {
            if (event.echo || event.key == Key::Unknown) return;
            if (event.pressed) note_device(Device::KeyboardMouse);
            // Capture holds back presses only. Releases still pass, so a key that was down when
            // capture began does not stay held. The device was already noted above, so captured
            // typing still counts as keyboard use.
            if (keys_captured_ && event.pressed) return;
            set_physical(keys_[static_cast<int>(event.key)], event.pressed, event.key, &Action::keys);
            break;
        }
        case InputEvent::Type::MouseButton: {
            mouse_pos_ = event.position;
            note_device(Device::KeyboardMouse);
            set_physical(buttons_[static_cast<int>(event.button) & 7], event.pressed, event.button,
                         &Action::buttons);
            break;
        }
        case InputEvent::Type::MouseMotion:
            mouse_pos_ = event.position;
            note_device(Device::KeyboardMouse);
            break;
        case InputEvent::Type::PadButton: {
            const int i = static_cast<int>(event.pad_button);
            // The value indexes a raw table, so one outside the known buttons is dropped.
            if (i < 0 || i >= PAD_BUTTON_COUNT) return;
            if (event.pressed) note_device(Device::Pad);
            set_physical(pad_buttons_[i], event.pressed, event.pad_button, &Action::pad_buttons);
            break;
        }
        case InputEvent::Type::PadAxis: {
            const int i = static_cast<int>(event.pad_axis);
            if (i < 0 || i >= PAD_AXIS_COUNT) return;
            const float v = std::clamp(event.axis_value, -1.0f, 1.0f);
            pad_axes_[i] = v;
            // Small movements are stored above but do not change the current device, so a drifting
            // stick cannot take over from the keyboard.
            if (std::fabs(v) > STICK_IN_USE) note_device(Device::Pad);
            PadButton as_button;
            if (event.pad_axis == PadAxis::LeftTrigger)
                as_button = PadButton::LeftTrigger;
            else if (event.pad_axis == PadAxis::RightTrigger)
                as_button = PadButton::RightTrigger;
            else
                break;
            // A trigger is also a button, and its present state picks the threshold. Rising to 0.4
            // does not press it and 0.6 does; falling back to 0.4 keeps it held, and at 0.3 it
            // lets go. Both routes write the same slot, so bindings to the trigger button work for
            // analogue reports too.
            bool& held = pad_buttons_[static_cast<int>(as_button)];
            const bool now = held ? v > TRIGGER_RELEASE : v > TRIGGER_PRESS;
            set_physical(held, now, as_button, &Action::pad_buttons);
            break;
        }
        case InputEvent::Type::Touch:
            note_device(Device::Touch);
            if (event.pressed)
                touches_[event.finger] = event.position;
            else
                touches_.erase(event.finger);
            break;
        case InputEvent::Type::Drag:
            // Also adds the finger if it has no entry yet, so a drag without a preceding touch is
            // tracked until that finger lifts.
            touches_[event.finger] = event.position;
            break;
        case InputEvent::Type::Gyro:
            gyro_ = event.rotation_rate;
            break;
        case InputEvent::Type::Text:
            break;
    }
}

// Lets go of everything held, on devices and from code. The mouse position and the last gyro rate
// are kept.
void Input::release_all() {
    std::fill(std::begin(keys_), std::end(keys_), false);
    std::fill(std::begin(buttons_), std::end(buttons_), false);
    std::fill(std::begin(pad_buttons_), std::end(pad_buttons_), false);
    std::fill(std::begin(pad_axes_), std::end(pad_axes_), 0.0f);
    for (auto& [n, a] : actions_) {
        // Still the count from before the tables were cleared, as held changes only in
        // refresh_action. That is how an action that was down gets its release stamp here.
        bool was = a.held > 0;
        a.synthetic = false;
        refresh_action(a, was);
    }
    touches_.clear();
    // Emitted last, so handlers find all state already released.
    all_released.emit();
}

}  // namespace lx

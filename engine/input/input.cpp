#include "engine/input/input.h"

#include <algorithm>
#include <cctype>

#include "engine/core/engine.h"

namespace lx {

namespace {
const char* const kKeyNames[] = {
    "",          "A",      "B",    "C",   "D",     "E",     "F",    "G",     "H",   "I",      "J",
    "K",         "L",      "M",    "N",   "O",     "P",     "Q",    "R",     "S",   "T",      "U",
    "V",         "W",      "X",    "Y",   "Z",     "0",     "1",    "2",     "3",   "4",      "5",
    "6",         "7",      "8",    "9",   "Space", "Shift", "Ctrl", "Alt",   "Tab", "Escape", "Enter",
    "Backspace", "Delete", "Home", "End", "Up",    "Down",  "Left", "Right", "F1",  "F2",     "F3",
    "F4",        "F5",     "F6",   "F7",  "F8",    "F9",    "F10",  "F11",   "F12"};
static_assert(sizeof(kKeyNames) / sizeof(kKeyNames[0]) == static_cast<size_t>(Key::Count), "key names");

std::string lower(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
}  // namespace

const char* key_name(Key key) {
    auto i = static_cast<size_t>(key);
    return i < static_cast<size_t>(Key::Count) ? kKeyNames[i] : "";
}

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
void Input::erase_action(const std::string& action) { actions_.erase(action); }

void Input::action_add_key(const std::string& action, Key key) {
    Action& a = actions_[action];
    if (key != Key::Unknown && std::find(a.keys.begin(), a.keys.end(), key) == a.keys.end())
        a.keys.push_back(key);
}

void Input::action_add_mouse_button(const std::string& action, MouseButton button) {
    Action& a = actions_[action];
    if (std::find(a.buttons.begin(), a.buttons.end(), button) == a.buttons.end()) a.buttons.push_back(button);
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
    return Stamp{e.physics_frames(), e.frames_drawn() + (e.is_in_frame() ? 0 : 1),
                 event_usec_ ? event_usec_ : e.ticks_usec()};
}

bool Input::is_now(const Stamp& s) {
    const Engine& e = Engine::get();
    if (e.is_in_physics_frame()) return s.physics == e.physics_frames();
    return s.frame == e.frames_drawn();
}

bool Input::is_action_pressed(const std::string& action) const {
    auto it = actions_.find(action);
    return it != actions_.end() && it->second.held > 0;
}

bool Input::is_action_just_pressed(const std::string& action) const {
    auto it = actions_.find(action);
    return it != actions_.end() && is_now(it->second.pressed_at);
}

uint64_t Input::action_press_usec(const std::string& action) const {
    auto it = actions_.find(action);
    return it == actions_.end() ? 0 : it->second.pressed_at.usec;
}

bool Input::is_action_just_released(const std::string& action) const {
    auto it = actions_.find(action);
    return it != actions_.end() && is_now(it->second.released_at);
}

void Input::refresh_action(Action& a, bool was_pressed) {
    int held = a.synthetic ? 1 : 0;
    for (Key k : a.keys) held += keys_[static_cast<int>(k)] ? 1 : 0;
    for (MouseButton b : a.buttons) held += buttons_[static_cast<int>(b)] ? 1 : 0;
    a.held = held;
    if (!was_pressed && held > 0) a.pressed_at = now_stamp();
    if (was_pressed && held == 0) a.released_at = now_stamp();
}

void Input::action_press(const std::string& action) {
    Action& a = actions_[action];
    bool was = a.held > 0;
    a.synthetic = true;
    refresh_action(a, was);
}

void Input::action_release(const std::string& action) {
    auto it = actions_.find(action);
    if (it == actions_.end()) return;
    bool was = it->second.held > 0;
    it->second.synthetic = false;
    refresh_action(it->second, was);
}

template <class Code>
void Input::set_physical(bool& slot, bool pressed, Code code, std::vector<Code> Action::*bindings) {
    if (slot == pressed) return;
    // Each bound action's state before the change decides whether it was just pressed or released.
    std::vector<std::pair<Action*, bool>> touched;
    for (auto& [n, a] : actions_) {
        const std::vector<Code>& bound = a.*bindings;
        if (std::find(bound.begin(), bound.end(), code) != bound.end()) touched.emplace_back(&a, a.held > 0);
    }
    slot = pressed;
    for (auto& [a, was] : touched) refresh_action(*a, was);
}

// ---- raw state ---------------------------------------------------------------------------------------

bool Input::is_key_pressed(Key key) const { return keys_[static_cast<int>(key)]; }

bool Input::is_mouse_button_pressed(MouseButton button) const {
    return buttons_[static_cast<int>(button) & 7];
}

bool Input::feed(const InputEvent& event) {
    if (!event.has_finite_values()) return false;
    event_usec_ = event.timestamp_usec;
    feed_state(event);
    event_usec_ = 0;
    return true;
}

void Input::feed_state(const InputEvent& event) {
    switch (event.type) {
        case InputEvent::Type::Key: {
            if (event.echo || event.key == Key::Unknown) return;
            if (keys_captured_ && event.pressed) return;
            set_physical(keys_[static_cast<int>(event.key)], event.pressed, event.key, &Action::keys);
            break;
        }
        case InputEvent::Type::MouseButton: {
            mouse_pos_ = event.position;
            set_physical(buttons_[static_cast<int>(event.button) & 7], event.pressed, event.button,
                         &Action::buttons);
            break;
        }
        case InputEvent::Type::MouseMotion:
            mouse_pos_ = event.position;
            break;
        case InputEvent::Type::Touch:
            if (event.pressed)
                touches_[event.finger] = event.position;
            else
                touches_.erase(event.finger);
            break;
        case InputEvent::Type::Drag:
            touches_[event.finger] = event.position;
            break;
        case InputEvent::Type::Gyro:
            gyro_ = event.rotation_rate;
            break;
        case InputEvent::Type::Text:
            break;
    }
}

void Input::release_all() {
    std::fill(std::begin(keys_), std::end(keys_), false);
    std::fill(std::begin(buttons_), std::end(buttons_), false);
    for (auto& [n, a] : actions_) {
        bool was = a.held > 0;
        a.synthetic = false;
        refresh_action(a, was);
    }
    touches_.clear();
    all_released.emit();
}

}  // namespace lx

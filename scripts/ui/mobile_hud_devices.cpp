// MobileHud: following what the player plays with. On a desktop the touch controls (joystick,
// treasure column, action buttons, flight buttons) step aside while the keyboard, the mouse or a pad
// is in use and come back at the first touch; the status displays, the radar, the toasts and the
// prompts stay. While a pad is in use the buttons' captions name the pad's buttons, not the keys.
#include <string>
#include <utility>

#include "engine/input/input.h"
#include "engine/platform/platform.h"
#include "scripts/core/game_settings.h"
#include "scripts/ui/mobile_hud.h"

namespace lingxu {

namespace {

// A key's caption and the pad's for the same action.
const std::pair<const char*, const char*> CAPTIONS[] = {
    {"[Space]", "[A]"}, {"[R]", "[Y]"},     {"[T]", "[B]"},     {"[Tab]", "[十字↑]"},
    {"[G]", "[十字→]"}, {"[V]", "[十字←]"}, {"[E]", "[RT]"},    {"[Q]", "[LT]"},
    {"[1]", "[LB/RB]"}, {"[2]", "[LB/RB]"}, {"[3]", "[LB/RB]"}, {"[F]", "[十字↓]"},
};

bool on_phone() {
    return game_settings().mobile || lx::platform::is_mobile() || lx::platform::os_name() == "Android";
}

}  // namespace

void MobileHud::_connect_input_devices() {
    lx::Input& in = lx::Input::get();
    in.device_changed.connect(this, [this](lx::Input::Device d) { _on_input_device(d); });
    _on_input_device(in.last_device());
}

void MobileHud::_on_input_device(lx::Input::Device d) {
    using D = lx::Input::Device;
    touch_controls_shown_ = on_phone() || d == D::None || d == D::Touch;
    for (lx::Control* c : {joy_base_ctrl, static_cast<lx::Control*>(treasure_column), action_cluster})
        if (c) c->set_visible(touch_controls_shown_);
    if (flight_vert_box) flight_vert_box->set_visible(flying_shown_ && touch_controls_shown_);
    if (!touch_controls_shown_ && joy_touch_index >= 0) {
        joy_touch_index = -1;
        _update_joystick_vector(lx::Vec2(0.0f));
    }
    pad_captions_ = d == D::Pad;
    _apply_input_captions();
    _show_pause_focus();
}

void MobileHud::_apply_input_captions() {
    const std::vector<lx::Button*> buttons = {view_btn,
                                              spirit_eye_btn,
                                              talisman_btn,
                                              interact_btn,
                                              treasure_buttons[0],
                                              treasure_buttons[1],
                                              treasure_buttons[2],
                                              skill_btn,
                                              ultimate_btn,
                                              jump_btn,
                                              ascend_btn,
                                              descend_btn};
    for (lx::Button* b : buttons) {
        if (!b) continue;
        std::string text = b->text();
        const int slot = b == treasure_buttons[0]   ? 1
                         : b == treasure_buttons[1] ? 2
                         : b == treasure_buttons[2] ? 3
                                                    : 0;
        for (const auto& [key, pad] : CAPTIONS) {
            const std::string from = pad_captions_ ? key : pad;
            std::string to = pad_captions_ ? pad : key;
            // The three treasures share the shoulders' caption; each gets its own key back.
            if (!pad_captions_ && std::string(pad) == "[LB/RB]") {
                if (slot == 0) continue;
                to = "[" + std::to_string(slot) + "]";
            }
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
                text.replace(at, from.size(), to);
        }
        if (text != b->text()) b->set_text(text);
    }
}

}  // namespace lingxu

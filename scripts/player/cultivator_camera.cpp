// The camera rig (yaw and pitch pivots, the collision-aware boom, the camera, first-person hands),
// look input from pointer, touch and gyroscope, the frame tick, the three view toggles, and the
// keyboard and mouse dispatch of the player's actions.
#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/input/input.h"
#include "engine/input/input_event.h"
#include "engine/platform/platform.h"
#include "engine/scene/camera_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "scripts/core/game_events.h"
#include "scripts/core/game_settings.h"
#include "scripts/core/progress_store.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/player/player_materials.h"
#include "scripts/world/ancient_architecture.h"
#include "scripts/world/tribulation_director.h"

namespace lingxu {

namespace pp = player_parts;
using lx::Color;
using lx::Vec3;

namespace {

const Color FIRST_PERSON_COLOR(0.52f, 0.96f, 0.95f);
const Color THIRD_PERSON_COLOR(0.88f, 0.92f, 0.98f);
const Color SPIRIT_EYE_COLOR(1.0f, 0.88f, 0.38f);

// Pitch is in radians and positive when looking up, so _apply_look_delta negates the two downward
// limits before it clamps. The 68 degrees upward come to about 1.187 radians.
constexpr double PITCH_UP_LIMIT = lx::PI * 68.0 / 180.0;
constexpr double PITCH_DOWN_FIRST = lx::PI * 82.0 / 180.0;
constexpr double PITCH_DOWN_THIRD = lx::PI * 75.0 / 180.0;
constexpr float BOOM_CAST_RADIUS = 0.26f;
// Compared with the eased boom length, not its target, so the hands wait until the camera has
// nearly reached the head.
constexpr double HANDS_SHOW_BELOW_SPRING = 0.35;

// Any one of the three signs is enough. The answer decides whether the gyroscope steers the view
// and whether a click may capture the pointer.
bool is_phone() {
    return game_settings().mobile || lx::platform::is_mobile() || lx::platform::os_name() == "Android";
}

// Actions the player answers on a key press, in the order they are tried.
const char* const KEY_ACTIONS[] = {"toggle_view", "spirit_eye",   "talisman_mode", "weapon_1",
                                   "weapon_2",    "weapon_3",     "skill",         "ultimate",
                                   "interact",    "breakthrough", "toggle_cursor"};

// An action can have several pad buttons bound to it, so the whole list is searched. _input uses
// this to match one event against one action name.
bool action_has_pad_button(const std::string& action, lx::PadButton b) {
    for (lx::PadButton p : lx::Input::get().action_pad_buttons(action))
        if (p == b) return true;
    return false;
}

// The keyboard counterpart of action_has_pad_button; an action with no key bound simply never
// matches.
bool action_has_key(const std::string& action, lx::Key key) {
    for (lx::Key k : lx::Input::get().action_keys(action))
        if (k == key) return true;
    return false;
}

}  // namespace

// Nests yaw pivot, pitch pivot, boom, camera and hands in that order, so each inherits the turn of
// the one before it. Yaw and pitch sit on separate nodes, which keeps the horizon level. The yaw
// pivot hangs from the player and not from body_pivot, so the body can face its walking direction
// while the camera looks elsewhere.
void CultivatorPlayer::_build_dual_perspective_camera() {
    // An existing yaw pivot means the rig is already built; going on would add a second camera and
    // a second pair of hands.
    if (yaw_pivot) return;
    yaw_pivot = add<lx::Node3D>("CameraYawPivot");
    // Only a starting height: _process eases it to 1.66 in first person or 1.56 in third person.
    yaw_pivot->set_position(Vec3(0, 1.58f, 0));
    yaw_pivot->set_rotation(Vec3(0, float(cam_yaw), 0));
    pitch_pivot = yaw_pivot->add<lx::Node3D>("CameraPitchPivot");
    pitch_pivot->set_rotation(Vec3(float(cam_pitch), 0, 0));

    spring_arm = pitch_pivot->add<lx::SpringArm3D>("CameraBoom");
    // The player's own capsule is on LAYER_PLAYER, so with this mask it cannot shorten the boom.
    spring_arm->set_collision_mask(lx::LAYER_WORLD);
    spring_arm->set_shape_radius(BOOM_CAST_RADIUS);
    spring_arm->set_spring_length(float(current_spring_len));

    camera_3d = spring_arm->add<lx::Camera3D>("Camera");
    camera_3d->set_fov(float(BASE_FOV));
    camera_3d->set_near(0.08f);
    camera_3d->set_far(900.0f);
    camera_3d->make_current();
    spring_arm->update_boom();

    fp_hands_root = camera_3d->add<lx::Node3D>("FirstPersonHands");
    // Hidden from the start; _process decides on each frame whether they show.
    fp_hands_root->hide();
    auto sleeve = pp::make_lit_material(Color(0.86f, 0.95f, 0.96f), 0.35f);
    auto hand = pp::make_lit_material(Color(0.98f, 0.86f, 0.78f), 0.5f);
    auto sigil = AncientArchitecture::make_emissive_material(Color(0.45f, 0.96f, 1.0f),
                                                             Color(0.32f, 0.9f, 1.0f), 2.8f, 0.2f);

    lx::Node3D* left = fp_hands_root->add<lx::Node3D>("LeftHand");
    left->set_position(Vec3(-0.34f, -0.3f, -0.52f));
    left->set_rotation_degrees(Vec3(-68, -14, -8));
    AncientArchitecture::_add_solid_cylinder(left, 0.042f, 0.072f, 0.3f, Vec3(0, -0.12f, 0), sleeve, 10,
                                             false)
        ->set_name("Sleeve");
    AncientArchitecture::_add_solid_box(left, Vec3(0.055f, 0.095f, 0.032f), Vec3(0, 0.06f, 0), hand,
                                        Vec3(0.0f), false)
        ->set_name("Hand");

    fp_right_hand = fp_hands_root->add<lx::Node3D>("RightHand");
    fp_right_hand->set_position(Vec3(0.34f, -0.28f, -0.54f));
    fp_right_hand->set_rotation_degrees(Vec3(-68, 14, 8));
    AncientArchitecture::_add_solid_cylinder(fp_right_hand, 0.042f, 0.072f, 0.3f, Vec3(0, -0.12f, 0), sleeve,
                                             10, false)
        ->set_name("Sleeve");
    AncientArchitecture::_add_solid_box(fp_right_hand, Vec3(0.055f, 0.105f, 0.032f), Vec3(0, 0.06f, 0), hand,
                                        Vec3(0.0f), false)
        ->set_name("Hand");
    pp::add_sphere(fp_right_hand, 0.038f, 0.076f, Vec3(0, 0.15f, 0), sigil, 12, 6)->set_name("FingerOrb");
    // The hands sit at the camera's near plane: their shadows would only smear the ground.
    for (lx::Node3D* h : {left, fp_right_hand})
        for (const auto& c : h->children())
            if (auto* mi = dynamic_cast<lx::MeshInstance3D*>(c.get()))
                mi->set_cast_shadows_setting(lx::ShadowCasting::Off);
}

// Takes a turn in radians and changes only cam_yaw and cam_pitch; the pivots follow in _process. A
// positive x lowers the yaw, which turns the view right, and a positive y tips it down. Yaw is
// never wrapped here, so code that compares headings has to take the shortest angle, as the body
// easing does with angle_difference.
void CultivatorPlayer::_apply_look_delta(const lx::Vec2& delta) {
    const GameEvents* ge = GameEvents::instance();
    const bool first_person = ge && ge->is_first_person;
    // Every look input (mouse, touch, gyroscope, pad) answers the player's sensitivity and invert-Y.
    double k = 1.0, ky = 1.0;
    if (const ProgressStore* store = ProgressStore::instance()) {
        k = store->settings().look_sensitivity;
        // Invert-Y flips the vertical part alone. With sensitivity 2 and inversion on, a delta of
        // (0.1, 0.1) moves yaw by -0.2 and pitch by +0.2.
        ky = store->settings().invert_y ? -1.0 : 1.0;
    }
    cam_yaw -= delta.x * k;
    cam_pitch -= delta.y * k * ky;
    // The lower limit depends on the view at the time of the call: 82 degrees down in first
    // person, 75 in third.
    cam_pitch = lx::clampv(cam_pitch, first_person ? -PITCH_DOWN_FIRST : -PITCH_DOWN_THIRD, PITCH_UP_LIMIT);
}

// Look input is gathered first and the pivots, boom, eye height, hands and field of view follow,
// so a turn read in this frame is visible in this frame.
void CultivatorPlayer::_process(double delta) {
    if (!setup_done_) return;
    const double dt = delta;
    GameEvents* ge = GameEvents::instance();
    const bool first_person = ge && ge->is_first_person;

    // 1. touch look, applied once it is big enough; smaller drags keep accumulating
    if (ge) {
        const lx::Vec2 d = ge->touch_look_delta;
        // Compares squared lengths: 0.000004 is 0.002 squared, so a drag counts once it exceeds
        // 0.002 radians, before sensitivity is applied.
        if (double(d.x) * d.x + double(d.y) * d.y > 0.000004) {
            _apply_look_delta(d);
            // Cleared only after it was applied; otherwise the same drag would turn the camera
            // again on the next frame.
            ge->touch_look_delta = lx::Vec2(0.0f);
        }
    }

    // 1b. a pad's right stick turns at a steady rate, shaped like the left one
    const lx::Vec2 look = pad_stick(lx::PadAxis::RightX, lx::PadAxis::RightY);
    // A stick gives a deflection, not a distance, so it is multiplied by the frame time to turn
    // equally fast at any frame rate.
    if (look.x != 0.0f || look.y != 0.0f) _apply_look_delta(look * float(PAD_LOOK_RAD_PER_S * dt));

    // 2. gyroscope fine aim in first person on a phone
    if (first_person && is_phone()) {
        const Vec3 w = lx::Input::get().gyroscope();
        // The gyroscope reports a turning rate, hence the factor dt. The squared threshold of
        // 0.0002 ignores rates below about 0.014, so a phone at rest does not drift. The minus
        // signs cancel those in _apply_look_delta: a positive w.y raises the yaw.
        if (glm::dot(w, w) > 0.0002f) _apply_look_delta(lx::Vec2(-w.y * dt * 0.85, -w.x * dt * 0.85));
    }

    // 3. pivots
    if (yaw_pivot) {
        const Vec3 r = yaw_pivot->rotation();
        // The comparison is made in float because the node stores floats; a double yaw would
        // seldom equal its rounded copy, and the pivot would be rewritten on nearly every frame.
        if (r.y != float(cam_yaw)) yaw_pivot->set_rotation(Vec3(0, float(cam_yaw), 0));
    }
    if (pitch_pivot) {
        const Vec3 r = pitch_pivot->rotation();
        if (r.x != float(cam_pitch)) pitch_pivot->set_rotation(Vec3(float(cam_pitch), 0, 0));
    }

    // 4. boom length
    current_spring_len += (target_spring_len - current_spring_len) * std::min(10.5 * dt, 1.0);
    // The eased length goes to the boom, so a view toggle only has to set target_spring_len and
    // the camera glides there.
    if (spring_arm) spring_arm->set_spring_length(float(current_spring_len));

    // 5. eye height
    if (yaw_pivot) {
        Vec3 p = yaw_pivot->position();
        const double eye = first_person ? 1.66 : 1.56;
        // The step is capped at the whole remaining gap. At dt = 0.2 the factor would be 2 and
        // overshoot the eye height; capped at 1 it lands exactly on it.
        const float y = float(p.y + (eye - p.y) * std::min(10.0 * dt, 1.0));
        if (y != p.y) {
            p.y = y;
            yaw_pivot->set_position(p);
        }
    }

    // 6. hands once the camera has come in
    if (fp_hands_root)
        fp_hands_root->set_visible(first_person && current_spring_len < HANDS_SHOW_BELOW_SPRING);

    // 7. field of view widens with speed
    if (camera_3d) {
        // Speed 10 adds 8.5 degrees, and the cap of 20 is reached at about 23.5. Climbing and
        // falling do not count, since only horizontal speed is used.
        const double target_fov = BASE_FOV + std::min(0.85 * horizontal_speed(), 20.0);
        const double fov = camera_3d->fov();
        const float next = float(fov + (target_fov - fov) * std::min(6.5 * dt, 1.0));
        if (next != camera_3d->fov()) camera_3d->set_fov(next);
    }
}

// ---- view toggles ------------------------------------------------------------------------------

void CultivatorPlayer::toggle_perspective_mode() {
    GameEvents* ge = GameEvents::instance();
    if (!ge) return;
    // The flag flips before anything else, because the code below and toggle_talisman_drawing both
    // read it as the new view.
    ge->is_first_person = !ge->is_first_person;
    if (ge->is_first_person) {
        target_spring_len = 0.0;
        _set_head_shadow_only(true);
        ge->toast("已切换至【第一人称沉浸视角】（支持陀螺仪微调、灵眼探查与画符）", FIRST_PERSON_COLOR);
    } else {
        // The boom length depends on the movement mode as well, so leaving first person in
        // mid-flight returns to the flying distance.
        target_spring_len = ge->is_sword_flying ? SPRING_BACK_TO_THIRD_FLYING : SPRING_THIRD_PERSON;
        _set_head_shadow_only(false);
        if (fp_hands_root) fp_hands_root->hide();
        // Drawing belongs to first person, so leaving that view closes it. The call finds the mode
        // open and closes it, and closing never switches the view, so the two toggles cannot
        // bounce back and forth.
        if (ge->talisman_mode_open) toggle_talisman_drawing();
        ge->toast("已切换至【第三人称环绕视角】", THIRD_PERSON_COLOR);
    }
    ge->perspective_changed.emit(ge->is_first_person, ge->spirit_eye_active);
}

// Opening the eye forces first person, but closing it leaves the view as it is. The head, boom
// target and flag are set by hand here instead of through toggle_perspective_mode, which would
// show its own toast.
void CultivatorPlayer::toggle_spirit_eye() {
    GameEvents* ge = GameEvents::instance();
    if (!ge) return;
    ge->spirit_eye_active = !ge->spirit_eye_active;
    if (ge->spirit_eye_active && !ge->is_first_person) {
        // Into first person silently: only the spirit-eye toast shows.
        ge->is_first_person = true;
        target_spring_len = 0.0;
        _set_head_shadow_only(true);
    }
    // Sent once both flags have their final values, and on closing too, since listeners receive
    // the state of the eye along with the view.
    ge->perspective_changed.emit(ge->is_first_person, ge->spirit_eye_active);
    if (ge->spirit_eye_active)
        ge->toast("【神识灵眼·开】已洞悉周天灵脉、机关阵眼与妖兽破绽！", SPIRIT_EYE_COLOR);
    else
        ge->toast("【神识灵眼·闭】神识敛归识海", SPIRIT_EYE_COLOR);
}

// Opening forces first person; closing keeps both the view and the free pointer. On a desktop the
// next left click captures the pointer again, in _input.
void CultivatorPlayer::toggle_talisman_drawing() {
    GameEvents* ge = GameEvents::instance();
    if (!ge) return;
    ge->talisman_mode_open = !ge->talisman_mode_open;
    if (ge->talisman_mode_open && !ge->is_first_person) {
        ge->is_first_person = true;
        target_spring_len = 0.0;
        _set_head_shadow_only(true);
        // Sent only when the view really changed; the panel has its own signal at the end.
        ge->perspective_changed.emit(true, ge->spirit_eye_active);
    }
    // Drawing needs a free pointer on desktop.
    if (ge->talisman_mode_open && lx::Input::get().mouse_mode() == lx::MouseMode::Captured)
        lx::Input::get().set_mouse_mode(lx::MouseMode::Visible);
    ge->talisman_panel_toggled.emit(ge->talisman_mode_open);
}

// ---- key and mouse dispatch ------------------------------------------------------------------------

void CultivatorPlayer::_dispatch_key_action(const std::string& action) {
    // Shared by keyboard and pad. A name must appear both in KEY_ACTIONS and in this chain: an
    // unknown one falls through without effect.
    if (action == "toggle_view") {
        toggle_perspective_mode();
    } else if (action == "spirit_eye") {
        toggle_spirit_eye();
    } else if (action == "talisman_mode") {
        toggle_talisman_drawing();
    } else if (action == "weapon_1") {
        _select_treasure(0);
    } else if (action == "weapon_2") {
        _select_treasure(1);
    } else if (action == "weapon_3") {
        _select_treasure(2);
    } else if (action == "skill") {
        trigger_treasure_skill();
    } else if (action == "ultimate") {
        trigger_treasure_ultimate();
    } else if (action == "interact") {
        trigger_context_interact();
    } else if (action == "breakthrough") {
        // Without a live director the key does nothing.
        if (TribulationDirector* director = tribulation_ref.get()) director->start_tribulation();
    } else if (action == "toggle_cursor") {
        // Only frees the pointer, despite the name; capturing it again is left to a left click.
        lx::Input::get().set_mouse_mode(lx::MouseMode::Visible);
    }
}

// Handles one-off presses and mouse look. Movement, sprint and jump are not dispatched here,
// because the physics tick polls them itself.
void CultivatorPlayer::_input(const lx::InputEvent& event) {
    if (!setup_done_) return;
    GameEvents* ge = GameEvents::instance();
    const bool talisman_open = ge && ge->talisman_mode_open;
    lx::Input& in = lx::Input::get();

    switch (event.type) {
        case lx::InputEvent::Type::MouseMotion:
            // With a free pointer the view can still be turned by dragging with the right button.
            // While a talisman is being drawn, mouse motion must not turn the camera.
            if (!talisman_open && (in.mouse_mode() == lx::MouseMode::Captured ||
                                   in.is_mouse_button_pressed(lx::MouseButton::Right)))
                _apply_look_delta(event.relative * float(LOOK_RAD_PER_PIXEL));
            break;
        case lx::InputEvent::Type::Key:
            // Key repeats are dropped; holding a toggle key would otherwise flip the view back and
            // forth.
            if (!event.pressed || event.echo) break;
            for (const char* action : KEY_ACTIONS) {
                if (action_has_key(action, event.key)) {
                    _dispatch_key_action(action);
                    // Leaves the loop at the first match, so a key bound to two listed actions
                    // triggers only the earlier one.
                    break;
                }
            }
            break;
        case lx::InputEvent::Type::PadButton: {
            if (!event.pressed) break;
            for (const char* action : KEY_ACTIONS) {
                if (action_has_pad_button(action, event.pad_button)) {
                    _dispatch_key_action(action);
                    // Returns instead of breaking, since a break would leave only the loop and let
                    // the same button also attack or change treasure.
                    return;
                }
            }
            GameEvents* hub = GameEvents::instance();
            // The choice wraps around at both ends. Adding TREASURE_COUNT before stepping back
            // keeps the remainder from going negative: from index 0 it gives the last treasure,
            // not -1.
            const int active = hub ? hub->active_treasure_index : 0;
            if (action_has_pad_button("attack", event.pad_button) && !talisman_open)
                trigger_primary_attack();
            else if (action_has_pad_button("treasure_next", event.pad_button))
                _select_treasure((active + 1) % TREASURE_COUNT);
            else if (action_has_pad_button("treasure_prev", event.pad_button))
                _select_treasure((active + TREASURE_COUNT - 1) % TREASURE_COUNT);
            break;
        }
        case lx::InputEvent::Type::MouseButton:
            // While a talisman is open, a left click neither attacks nor captures the pointer that
            // drawing needs.
            if (!event.pressed || event.button != lx::MouseButton::Left || talisman_open) break;
            // On a desktop the first click on the view takes the pointer for mouse look, and it
            // attacks too: a click aimed at a foe is not swallowed by the capture. Phones never capture.
            if (in.mouse_mode() != lx::MouseMode::Captured && !is_phone())
                in.set_mouse_mode(lx::MouseMode::Captured);
            trigger_primary_attack();
            break;
        default:
            break;
    }
}

}  // namespace lingxu

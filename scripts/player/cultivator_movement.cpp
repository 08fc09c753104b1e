// Ground and lightness mode, sword flight and the switch between them.
#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/input/input.h"
#include "engine/scene/camera_3d.h"
#include "scripts/core/game_events.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/world/terrain_math.h"

namespace lingxu {

namespace {

const lx::Color FLIGHT_ON_COLOR(0.45f, 0.96f, 1.0f);
const lx::Color NO_QI_FOR_FLIGHT_COLOR(1.0f, 0.55f, 0.45f);
const lx::Color CEILING_COLOR(1.0f, 0.8f, 0.35f);
const lx::Color EXHAUSTED_COLOR(1.0f, 0.62f, 0.42f);

constexpr double SKIM_MAX_DIST = 4.5;
constexpr double SKIM_MIN_Y = 1.6;
constexpr double SKIM_MAX_Y = 3.15;
constexpr double SKIM_MAX_UP_SPEED = 0.5;
constexpr double SKIM_MIN_QI = 2.0;
constexpr double SKIM_QI_PER_S = 1.8;

// Easing at rate k: the fraction k * dt of what is left, not clamped.
inline double ease(double v, double target, double k, double dt) { return v + (target - v) * k * dt; }
inline double ease_angle(double a, double target, double k, double dt) {
    return a + lx::angle_difference(a, target) * k * dt;
}

}  // namespace

void CultivatorPlayer::_process_ground_and_lightness_physics(double dt, const lx::Vec2& move,
                                                             bool sprinting) {
    GameEvents* ge = GameEvents::instance();
    lx::Input& in = lx::Input::get();

    // 1. floor from the last move
    bool on_floor = is_on_floor();

    // 2. skimming the stream
    bool skimming = false;
    {
        const lx::Vec3 p = global_position();
        const StreamInfo stream = TerrainMath::sample_stream_info(p.x, p.z);
        if (stream.dist < SKIM_MAX_DIST && p.y >= SKIM_MIN_Y && p.y <= SKIM_MAX_Y &&
            velocity.y <= SKIM_MAX_UP_SPEED && qi > SKIM_MIN_QI) {
            skimming = true;
            set_global_position(lx::Vec3(p.x, float(STREAM_SKIM_HEIGHT), p.z));
            velocity.y = 0.0f;
            on_floor = true;
            if (glm::dot(move, move) > 0.02f) qi = std::max(0.0, qi - SKIM_QI_PER_S * dt);
        }
    }

    // 3. floor, regeneration, gravity
    if (on_floor) {
        jump_count = 0;
        if (!skimming) qi = std::min(max_qi, qi + GameEvents::tunable(ge, "qi_regen_rate") * dt);
    } else {
        velocity.y -= float(GRAVITY * dt);
    }

    // 4. jump press (the touch button's flag is consumed here in either case)
    const bool key_press = in.is_action_just_pressed("jump");
    bool press = key_press;
    if (ge && ge->action_jump_queued) {
        ge->action_jump_queued = false;
        press = true;
    }
    if (press) {
        // A key press is timed by its own event, so two presses that one slow frame brings still
        // count as quick; the touch button's flag by this tick, which the loop runs at its own time.
        const int64_t now = key_press ? int64_t(in.action_press_usec("jump") / 1000)
                                      : int64_t(lx::Engine::get().ticks_msec());
        // A stored time of 0 means no earlier press: early in the run `now` itself is below the window.
        const bool quick_second = last_jump_press_ms > 0 && now - last_jump_press_ms < TAKE_OFF_WINDOW_MS;
        if (!on_floor && quick_second && qi >= TAKE_OFF_QI) {
            last_jump_press_ms = 0;
            _set_sword_flight(true);
            return;
        }
        last_jump_press_ms = now;
        if (jump_count < MAX_JUMPS) {
            ++jump_count;
            if (jump_count == 1) {
                velocity.y = float(FIRST_JUMP_SPEED);
            } else {
                velocity.y = float(AIR_JUMP_SPEED);
                qi = std::max(0.0, qi - AIR_JUMP_QI);
            }
        }
    }

    // 5. wish direction: the stick turned by the camera's heading
    const double c = std::cos(cam_yaw), s = std::sin(cam_yaw);
    lx::Vec3 wish(float(move.x * c + move.y * s), 0.0f, float(-move.x * s + move.y * c));
    const float wish_len2 = glm::dot(wish, wish);
    if (wish_len2 > 0.001f) wish /= std::sqrt(wish_len2);
    const float wish_norm2 = glm::dot(wish, wish);

    // 6. speed and the sprint drain
    const double target_speed = (sprinting && qi > 3.0) ? GameEvents::tunable(ge, "sprint_speed")
                                                        : GameEvents::tunable(ge, "move_speed");
    if (sprinting && wish_norm2 > 0.02f) qi = std::max(0.0, qi - SPRINT_QI_PER_S * dt);

    // 7. horizontal velocity, the same control on the floor and in the air
    velocity.x = float(ease(velocity.x, wish.x * target_speed, GROUND_EASE_RATE, dt));
    velocity.z = float(ease(velocity.z, wish.z * target_speed, GROUND_EASE_RATE, dt));

    // 8. body facing
    if (body_pivot) {
        lx::Vec3 r = body_pivot->rotation();
        const bool first_person = ge && ge->is_first_person;
        if (first_person) {
            r.y = float(cam_yaw);
        } else if (wish_norm2 > 0.01f) {
            const double heading = std::atan2(-wish.x, -wish.z);  // the body's forward is -z
            r.y = float(ease_angle(r.y, heading, 12.0, dt));
        }
        r.x = float(ease(r.x, 0.0, 8.0, dt));
        r.z = float(ease(r.z, 0.0, 8.0, dt));
        body_pivot->set_rotation(r);
    }
}

void CultivatorPlayer::_process_sword_flight_physics(double dt, const lx::Vec2& move, bool sprinting) {
    GameEvents* ge = GameEvents::instance();
    lx::Input& in = lx::Input::get();

    // 1. vertical input
    double vertical = ge ? ge->touch_vertical_fly : 0.0;
    if (in.is_action_pressed("ascend") || in.is_action_pressed("jump")) vertical += 1.0;
    if (in.is_action_pressed("descend")) vertical -= 1.0;
    vertical = lx::clampv(vertical, -1.0, 1.0);

    // 2. direction steered by the camera, pitch included
    lx::Vec3 forward(0.0f, 0.0f, -1.0f), right(1.0f, 0.0f, 0.0f);
    if (camera_3d) {
        const lx::Basis b = camera_3d->global_transform().basis.orthonormalized();
        forward = -b.z();
        right = b.x();
    }
    lx::Vec3 dir = forward * (-move.y) + right * move.x + lx::Vec3(0.0f, 1.0f, 0.0f) * float(0.82 * vertical);
    const float dir_len2 = glm::dot(dir, dir);
    if (dir_len2 > 1.0f) dir /= std::sqrt(dir_len2);
    const float dir_norm2 = glm::dot(dir, dir);

    // 3. speed
    const double fly_speed = GameEvents::tunable(ge, "fly_speed");
    double speed = fly_speed;
    if (boost_timer > 0.0)
        speed = fly_speed * 1.85;
    else if (sprinting)
        speed = fly_speed * 1.42;

    // 4. the whole velocity eases; no gravity in flight
    const lx::Vec3 target = dir * float(speed);
    velocity.x = float(ease(velocity.x, target.x, FLIGHT_EASE_RATE, dt));
    velocity.y = float(ease(velocity.y, target.y, FLIGHT_EASE_RATE, dt));
    velocity.z = float(ease(velocity.z, target.z, FLIGHT_EASE_RATE, dt));

    // 5. altitude ceiling, toasted on every tick that meets it
    const double ceiling = ge ? ge->get_max_flight_altitude() : 150.0;
    if (global_position().y > ceiling && velocity.y > 0.0f) {
        velocity.y = -2.5f;
        if (ge) {
            char buf[512];
            std::snprintf(buf, sizeof buf, "已触及【%s】禁空灵障（%.0fm）！突破更高境界可解锁更高九霄空域！",
                          ge->get_current_realm_name().c_str(), ceiling);
            ge->toast(buf, CEILING_COLOR);
        }
    }

    // 6. qi, free during a boost
    if (boost_timer <= 0.0) {
        const double rate = dir_norm2 > 0.05f ? (sprinting ? 3.6 : 1.8) : 0.45;
        qi = std::max(0.0, qi - rate * dt);
    }

    // 7. exhaustion
    if (qi <= 0.1) {
        if (ge) ge->toast("真元耗尽，收剑落回凡尘！", EXHAUSTED_COLOR);
        _set_sword_flight(false);
        return;
    }

    // 8. landing needs a push downward; touching the ground alone keeps flying
    if (is_on_floor() && vertical < -0.2) {
        _set_sword_flight(false);
        return;
    }

    // 9. body pose
    if (body_pivot) {
        lx::Vec3 r = body_pivot->rotation();
        r.y = float(ease_angle(r.y, cam_yaw, 9.0, dt));
        r.x = float(ease(r.x, lx::clampv(0.45 * cam_pitch, -0.5, 0.5), 6.0, dt));
        r.z = float(ease(r.z, lx::clampv(-0.42 * double(move.x), -0.45, 0.45), 7.0, dt));
        body_pivot->set_rotation(r);
    }

    // 10. the HUD follows the altitude
    if (ge) ge->flight_state_changed.emit(true, global_position().y, ceiling);
}

void CultivatorPlayer::_set_sword_flight(bool enable) {
    GameEvents* ge = GameEvents::instance();
    const bool first_person = ge && ge->is_first_person;
    if (enable) {
        if (ge) ge->is_sword_flying = true;
        velocity.y = std::max(velocity.y, 6.5f);
        if (!first_person) target_spring_len = SPRING_FLIGHT;
        if (ge) ge->toast("【御剑乘风】拖动镜头俯仰可360°全空域直冲云霄！", FLIGHT_ON_COLOR);
    } else {
        if (ge) ge->is_sword_flying = false;
        if (!first_person) target_spring_len = SPRING_THIRD_PERSON;
        if (body_pivot) {
            lx::Vec3 r = body_pivot->rotation();
            body_pivot->set_rotation(lx::Vec3(0.0f, r.y, 0.0f));
        }
    }
    if (ge) ge->flight_state_changed.emit(enable, global_position().y, ge->get_max_flight_altitude());
}

void CultivatorPlayer::toggle_sword_flight() {
    GameEvents* ge = GameEvents::instance();
    if (ge && ge->is_sword_flying) {
        _set_sword_flight(false);
        return;
    }
    if (qi < FLY_BUTTON_QI) {
        if (ge) ge->toast("真元不足，无法唤出太虚飞剑御空！", NO_QI_FOR_FLIGHT_COLOR);
        return;
    }
    _set_sword_flight(true);
}

}  // namespace lingxu

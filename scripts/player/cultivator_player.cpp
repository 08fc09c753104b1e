/*
 * Brings the player into the world and runs its physics tick, with health, qi, shield and input
 * reading alongside. Nothing moves until setup_player has placed the body, built the rig and
 * camera, connected the event hooks and filled the vitals. Each tick then runs down the timers,
 * consumes the touch actions queued in GameEvents, and lets the flight flag stored there choose
 * between ground and flight physics. The resulting velocity is applied, the position is kept
 * inside the world, and the rig, the interaction scan and the vitals signal follow from the final
 * place.
 */
#include "scripts/player/cultivator_player.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/state_dump.h"
#include "engine/input/input.h"
#include "engine/render/render_server.h"
#include "engine/scene/camera_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "scripts/core/game_events.h"
#include "scripts/core/progress_store.h"
#include "scripts/world/tribulation_director.h"

namespace lingxu {

namespace {

const lx::Color FALL_RETURN_COLOR(0.55f, 0.96f, 0.92f);
const lx::Color DEATH_RETURN_COLOR(0.58f, 0.95f, 0.88f);
// Smallest change in hp or qi, since the last signal, that is worth reporting.
constexpr double VITALS_EPSILON = 0.12;
constexpr double SHIELD_SPIN_RAD_PER_S = 1.5;
// In seconds; at 60 ticks per second the scan runs on every fifth tick, as 5/60 is the first
// multiple to reach 0.08.
constexpr double INTERACT_SCAN_INTERVAL = 0.08;

// Keeps dumps short and steady: 1.23456 becomes 1.2346.
double round4(double v) { return std::round(v * 10000.0) / 10000.0; }
nlohmann::json vec_json(const lx::Vec3& v) { return {round4(v.x), round4(v.y), round4(v.z)}; }

}  // namespace

// Registered at construction, so a dump can be taken before setup_player has run; dump_state
// therefore copes with a missing camera and a missing GameEvents.
CultivatorPlayer::CultivatorPlayer() : lx::CharacterBody3D(NODE_NAME) {
    lx::StateDump::instance().set_section(
        "player", [this]() { return dump_state(); }, this);
}

CultivatorPlayer::~CultivatorPlayer() = default;

// ---- set-up ------------------------------------------------------------------------------------

CultivatorPlayer* CultivatorPlayer::spawn_into(lx::Node3D* root, TribulationDirector* director) {
    // A null root yields a null player, so callers must check the result. Otherwise the new node
    // belongs to the root's tree and the returned pointer is only for access.
    if (!root) return nullptr;
    CultivatorPlayer* player = root->add<CultivatorPlayer>();
    player->setup_player(root, SPAWN_POS, director);
    return player;
}

// The order matters: the default spawn comes first so that a saved place can replace it, and the
// camera must exist before the saved view is restored at the end.
void CultivatorPlayer::setup_player(lx::Node3D* root, const lx::Vec3& spawn, TribulationDirector* director) {
    // A second run would connect the signals again, so that each spell was cast twice, and would
    // reset position and vitals.
    if (setup_done_) {
        LX_LOG_WARN("player", "setup_player called twice; ignored");
        return;
    }
    setup_done_ = true;
    world_root = root;
    tribulation_ref = director;
    set_global_position(spawn);
    velocity = lx::Vec3(0.0f);
    // The run's first player picks up where the last run left off.
    ProgressStore::SavedPlace saved;
    ProgressStore* store = ProgressStore::instance();
    const bool resumed = store && store->take_saved_place(saved);
    // Checked apart from resumed, because a saved record can restore the view without holding a
    // position.
    if (resumed && saved.has_position) set_global_position(saved.position);

    // Layer 2 only, colliding with the world (layer 1) only; origin at the feet.
    set_collision_layer(lx::LAYER_PLAYER);
    set_collision_mask(lx::LAYER_WORLD);
    // The centre height of 0.89 is half of 1.78, which puts the capsule's lowest point at the
    // node's origin.
    set_capsule(0.42f, 1.78f, lx::Vec3(0.0f, 0.89f, 0.0f));

    _build_cultivator_3d_rig();
    _build_dual_perspective_camera();

    if (GameEvents* ge = GameEvents::instance()) {
        ge->talisman_cast_requested.connect(this,
                                            [this](const std::string& spell) { _on_talisman_cast(spell); });
        ge->cloud_config_applied.connect(
            this, [this](const nlohmann::json& cfg) { _on_cloud_config_updated(cfg); });
    } else {
        LX_LOG_WARN("player", "no GameEvents service; the player runs on code defaults");
    }

    _select_treasure(0);
    restore_full_vitals();
    // The call flips the view, so it must run only while third person is active; otherwise it
    // would undo the very view being restored.
    if (GameEvents* ge = GameEvents::instance(); resumed && saved.first_person && ge && !ge->is_first_person)
        toggle_perspective_mode();
}

// ---- vitals ------------------------------------------------------------------------------------

void CultivatorPlayer::_recompute_max_vitals() {
    GameEvents* ge = GameEvents::instance();
    const int realm = ge ? ge->realm_index : 0;
    const double base_hp = GameEvents::tunable(ge, "base_max_hp");
    const double base_qi = GameEvents::tunable(ge, "base_max_qi");
    // Each realm adds a fixed amount: realm 2 gives 90 more hp and 80 more qi than the base.
    // Current hp and qi are left alone, so the callers refill or rescale them.
    max_hp = base_hp + 45.0 * realm;
    max_qi = base_qi + 40.0 * realm;
}

void CultivatorPlayer::restore_full_vitals() {
    _recompute_max_vitals();
    hp = max_hp;
    qi = max_qi;
    _emit_vitals();
}

// The argument is unused because the maxima are read through GameEvents::tunable. The player keeps
// the same share of each bar: 50 of 100 hp becomes 100 when the maximum rises to 200.
void CultivatorPlayer::_on_cloud_config_updated(const nlohmann::json& /*cfg*/) {
    // The floor of 1 keeps the division valid when the maximum is zero. Both ratios must be taken
    // before the maxima change.
    const double hp_ratio = hp / std::max(max_hp, 1.0);
    const double qi_ratio = qi / std::max(max_qi, 1.0);
    _recompute_max_vitals();
    // A remote maximum below 1 would make the clamp range empty; the floor of 1 wins then.
    hp = std::max(1.0, std::min(hp_ratio * max_hp, max_hp));
    qi = std::max(1.0, std::min(qi_ratio * max_qi, max_qi));
    _emit_vitals();
}

// Called on every tick, but signals only when hp or qi has moved far enough. The difference is
// taken from the last reported value, so slow regeneration adds up: at 0.05 per tick the third
// tick reports 0.15.
void CultivatorPlayer::_emit_vitals() {
    if (std::fabs(hp - _last_emitted_hp) < VITALS_EPSILON &&
        std::fabs(qi - _last_emitted_qi) < VITALS_EPSILON)
        return;
    _last_emitted_hp = hp;
    _last_emitted_qi = qi;
    if (GameEvents* ge = GameEvents::instance()) ge->vitals_changed.emit(hp, max_hp, qi, max_qi);
}

// The shield absorbs first and only the rest reaches hp: with 30 shield, a hit of 50 costs 20 hp.
// At zero hp the player is not removed but revived at the training ground within the same call.
void CultivatorPlayer::receive_damage(double amount) {
    if (!(amount > 0.0)) return;  // no healing through damage, and NaN is ignored
    double rest = amount;
    if (shield_hp > 0.0) {
        const double absorbed = std::min(shield_hp, rest);
        shield_hp -= absorbed;
        rest -= absorbed;
        if (shield_hp <= 0.0) {
            shield_hp = 0.0;
            // The sphere goes as soon as the shield is used up, even if its timer is still
            // running.
            if (shield_sphere_mesh) shield_sphere_mesh->hide();
        }
    }
    hp = std::max(0.0, hp - rest);
    // Reports the loss before the revival below overwrites hp, so listeners can see the drop to
    // zero.
    _emit_vitals();
    if (hp > 0.0) return;

    // A running tribulation ends first, so its defeat toast comes before the return toast.
    GameEvents* ge = GameEvents::instance();
    if (TribulationDirector* director = tribulation_ref.get())
        if (ge && ge->tribulation_active) director->cancel_tribulation_on_defeat();
    // Revival gives 80 percent of hp and full qi: a maximum of 145 leaves 116.
    hp = 0.8 * max_hp;
    qi = max_qi;
    set_global_position(TRAINING_GROUND_POS);
    if (ge) ge->toast("护身玉佩碎裂化劫，已传送回【翎墟宗演武场】调息恢复！", DEATH_RETURN_COLOR);
    _emit_vitals();
}

void CultivatorPlayer::_return_to_training_ground() {
    set_global_position(TRAINING_GROUND_POS);
    // Clears the speed gathered in the fall, which would otherwise carry on at the new place.
    velocity = lx::Vec3(0.0f);
    if (GameEvents* ge = GameEvents::instance())
        ge->toast("翎墟护宗云罡托举，已护送道友返回【演武场】", FALL_RETURN_COLOR);
}

// ---- input read-outs -----------------------------------------------------------------------------

lx::Vec2 CultivatorPlayer::_read_move_vector() const {
    lx::Input& in = lx::Input::get();
    auto axis = [&in](const char* action) { return in.is_action_pressed(action) ? 1.0f : 0.0f; };
    // Opposite keys cancel out. Backward is positive y, which both movement modes expect.
    lx::Vec2 kb(axis("move_right") - axis("move_left"), axis("move_back") - axis("move_forward"));
    // Scales a diagonal (1, 1) down to about (0.707, 0.707), so the keys weigh no more than a full
    // stick before the other sources are added.
    if (glm::dot(kb, kb) > 1.0f) kb = glm::normalize(kb);
    lx::Vec2 move = kb;
    if (GameEvents* ge = GameEvents::instance()) move += ge->touch_move_vec;
    move += pad_stick(lx::PadAxis::LeftX, lx::PadAxis::LeftY);
    // Only sums longer than 1 are shortened. A gentle tilt keeps its length, which flight turns
    // into a lower speed; ground movement uses only its direction.
    if (glm::dot(move, move) > 1.0f) move = glm::normalize(move);
    return move;
}

lx::Vec2 CultivatorPlayer::shape_stick(lx::Vec2 raw) {
    // A radial dead zone, then the touch joystick's curve: straight in the knob's offset, capped at
    // full length. The rest of the range is rescaled so the edge of the dead zone starts from 0.
    const float len = std::sqrt(raw.x * raw.x + raw.y * raw.y);
    // Written as a negated comparison so that NaN is also treated as no input; it also keeps a
    // zero length away from the division below.
    if (!(len > PAD_DEAD_ZONE)) return lx::Vec2(0.0f);
    // With a dead zone of 0.2, for example, a length of 0.6 becomes 0.4 / 0.8 = 0.5. The cap is
    // needed because a stick pushed diagonally can report a length above 1.
    const float shaped = std::min(1.0f, (len - PAD_DEAD_ZONE) / (1.0f - PAD_DEAD_ZONE));
    return raw * (shaped / len);
}

lx::Vec2 CultivatorPlayer::pad_stick(lx::PadAxis x, lx::PadAxis y) {
    const lx::Input& in = lx::Input::get();
    return shape_stick(lx::Vec2(in.pad_axis(x), in.pad_axis(y)));
}

bool CultivatorPlayer::_read_sprinting() const {
    GameEvents* ge = GameEvents::instance();
    return lx::Input::get().is_action_pressed("sprint") || (ge && ge->touch_sprint_held);
}

double CultivatorPlayer::horizontal_speed() const {
    return std::sqrt(double(velocity.x) * velocity.x + double(velocity.z) * velocity.z);
}

// ---- the physics tick ----------------------------------------------------------------------------

void CultivatorPlayer::_run_queued_actions(GameEvents* ge) {
    // The touch buttons reach the player only through GameEvents, so without it there is nothing
    // to run. The queued jump is missing here because the ground physics consumes it.
    if (!ge) return;
    // Each flag is cleared before its action runs, so an action that queues again is kept.
    if (ge->action_fly_toggle_queued) {
        ge->action_fly_toggle_queued = false;
        // Comes before the movement step of the same tick, so a change of mode takes effect at
        // once.
        toggle_sword_flight();
    }
    if (ge->action_attack_queued) {
        ge->action_attack_queued = false;
        trigger_primary_attack();
    }
    if (ge->action_skill_queued) {
        ge->action_skill_queued = false;
        trigger_treasure_skill();
    }
    if (ge->action_ultimate_queued) {
        ge->action_ultimate_queued = false;
        trigger_treasure_ultimate();
    }
    if (ge->action_interact_queued) {
        ge->action_interact_queued = false;
        trigger_context_interact();
    }
}

// The steps depend on their order: actions and input set the velocity, move_and_slide applies it,
// and the position checks come after that, so the shaders, rig and scan see the corrected place.
void CultivatorPlayer::_physics_process(double delta) {
    if (!setup_done_) return;
    const double dt = delta;
    GameEvents* ge = GameEvents::instance();

    // 1. cooldowns and the boost run down
    attack_cd = std::max(0.0, attack_cd - dt);
    skill_cd = std::max(0.0, skill_cd - dt);
    ultimate_cd = std::max(0.0, ultimate_cd - dt);
    boost_timer = std::max(0.0, boost_timer - dt);

    // 2. shield
    if (shield_timer > 0.0) {
        // Time and absorbed damage end the shield independently; receive_damage handles the other
        // case. When time runs out, any strength left is dropped.
        shield_timer -= dt;
        if (shield_sphere_mesh)
            shield_sphere_mesh->rotate_y_deg(float(lx::rad_to_deg(SHIELD_SPIN_RAD_PER_S * dt)));
        if (shield_timer <= 0.0) {
            shield_timer = 0.0;
            shield_hp = 0.0;
            if (shield_sphere_mesh) shield_sphere_mesh->hide();
        }
    }

    // 3. queued touch actions
    _run_queued_actions(ge);

    // 4. move vector and sprint flag
    const lx::Vec2 move = _read_move_vector();
    const bool sprinting = _read_sprinting();
    last_move_ = move;

    // 5. the movement mode
    if (ge && ge->is_sword_flying)
        _process_sword_flight_physics(dt, move, sprinting);
    else
        _process_ground_and_lightness_physics(dt, move, sprinting);

    // 6. move and slide
    move_and_slide();

    // 7. the playable square
    lx::Vec3 p = global_position();
    const float lim = float(WORLD_HALF_EXTENT);
    if (p.x < -lim || p.x > lim || p.z < -lim || p.z > lim) {
        // Each axis is clamped on its own, so a player pressed against one edge can still move
        // along it. Height is not limited here.
        p.x = lx::clampv(p.x, -lim, lim);
        p.z = lx::clampv(p.z, -lim, lim);
        set_global_position(p);
    }

    // 8. fall recovery
    if (p.y < FALL_LIMIT_Y) _return_to_training_ground();

    // 9. every shader may follow the player
    lx::RenderServer::get().global_shader_parameter_set("player_world_pos", global_position());

    // 10. rig animation
    _animate_cultivator_rig(dt, move);

    // 11. interaction scan
    _interact_scan_accum += dt;
    if (_interact_scan_accum >= INTERACT_SCAN_INTERVAL) {
        // Restarts from zero instead of subtracting the interval, so one long tick leads to a
        // single scan and no backlog.
        _interact_scan_accum = 0.0;
        _scan_nearby_interactables();
    }

    // 12. vitals, throttled
    _emit_vitals();
}

// ---- the dump ------------------------------------------------------------------------------------

nlohmann::json CultivatorPlayer::dump_state() const {
    // Read-only. Without GameEvents both mode flags are reported as false, and without a camera
    // the base field of view stands in.
    const GameEvents* ge = GameEvents::instance();
    return nlohmann::json{
        {"position", vec_json(global_position())},
        {"velocity", vec_json(velocity)},
        {"on_floor", is_on_floor()},
        {"hp", round4(hp)},
        {"max_hp", round4(max_hp)},
        {"qi", round4(qi)},
        {"max_qi", round4(max_qi)},
        {"shield_hp", round4(shield_hp)},
        {"shield_timer", round4(shield_timer)},
        {"jump_count", jump_count},
        {"cam_yaw", round4(cam_yaw)},
        {"cam_pitch", round4(cam_pitch)},
        {"current_spring_len", round4(current_spring_len)},
        {"target_spring_len", round4(target_spring_len)},
        {"fov", round4(camera_3d ? camera_3d->fov() : BASE_FOV)},
        {"is_first_person", ge ? ge->is_first_person : false},
        {"is_sword_flying", ge ? ge->is_sword_flying : false},
    };
}

}  // namespace lingxu

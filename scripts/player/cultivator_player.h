// CultivatorPlayer: the one player character. A kinematic capsule that walks, sprints, triple-jumps,
// skims the stream and flies on its sword; it keeps the vitals (hp, qi, the timed shield), carries a
// procedural body with the three natal treasures, and owns the orbit / first-person camera rig.
//
// The class is split by concern across files:
//   cultivator_player.cpp    set-up, the physics tick, vitals, damage, death, fall recovery, dump
//   cultivator_movement.cpp  ground and lightness mode, sword flight, switching flight
//   cultivator_rig.cpp       body rig, natal treasures, shield bubble, rig animation, treasure choice
//   cultivator_camera.cpp    camera rig, look input, the frame tick, view toggles, key and mouse dispatch
//   cultivator_actions.cpp   attacks, skills, talisman casts and the interaction scan (combat)
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/input/input_event.h"
#include "engine/scene/physics_nodes.h"

namespace lx {
class Camera3D;
class Tween;
class MeshInstance3D;
class SpringArm3D;
struct InputEvent;
}  // namespace lx

namespace lingxu {

class ElementalProjectile;
class GameEvents;
class TribulationDirector;

class CultivatorPlayer : public lx::CharacterBody3D {
  public:
    static constexpr const char* NODE_NAME = "CultivatorPlayer";
    static constexpr int MAX_JUMPS = 3;

    // Movement tuning that is not remote-tunable.
    static constexpr double GRAVITY = 21.0;          // m/s^2 in the air, on foot
    static constexpr double FIRST_JUMP_SPEED = 9.2;  // m/s
    static constexpr double AIR_JUMP_SPEED = 10.6;   // second and third jump
    static constexpr double AIR_JUMP_QI = 3.0;
    static constexpr int64_t TAKE_OFF_WINDOW_MS = 380;  // double press in the air
    static constexpr double TAKE_OFF_QI = 12.0;
    static constexpr double FLY_BUTTON_QI = 10.0;
    static constexpr double SPRINT_QI_PER_S = 4.2;
    static constexpr double GROUND_EASE_RATE = 10.0;
    static constexpr double FLIGHT_EASE_RATE = 7.5;
    static constexpr double STREAM_SKIM_HEIGHT = 2.85;
    static constexpr double WORLD_HALF_EXTENT = 205.0;
    static constexpr double FALL_LIMIT_Y = -16.0;
    static inline const lx::Vec3 TRAINING_GROUND_POS{0.0f, 6.4f, 20.0f};
    static inline const lx::Vec3 SPAWN_POS{0.0f, 6.25f, 53.5f};

    // Camera.
    static constexpr double BASE_FOV = 72.0;
    static constexpr double LOOK_RAD_PER_PIXEL = 0.0032;
    static constexpr float PAD_DEAD_ZONE = 0.18f;      // of a stick's full throw
    static constexpr double PAD_LOOK_RAD_PER_S = 2.6;  // the right stick pushed all the way
    // A stick's raw position through the dead zone and the touch joystick's curve (length <= 1).
    static lx::Vec2 shape_stick(lx::Vec2 raw);
    static lx::Vec2 pad_stick(lx::PadAxis x, lx::PadAxis y);
    static constexpr double SPRING_THIRD_PERSON = 4.4;
    static constexpr double SPRING_FLIGHT = 5.3;
    static constexpr double SPRING_BACK_TO_THIRD_FLYING = 5.2;

    CultivatorPlayer();
    ~CultivatorPlayer() override;
    const char* type_name() const override { return "CultivatorPlayer"; }

    // ---- vitals and movement ------------------------------------------------------------------
    double max_hp = 100.0;
    double hp = 100.0;
    double max_qi = 100.0;
    double qi = 100.0;
    double shield_hp = 0.0;
    double shield_timer = 0.0;  // seconds of shield left; 0 = none
    int jump_count = 0;
    int64_t last_jump_press_ms = 0;  // previous press that did not take off; 0 = none
    double attack_cd = 0.0;
    double skill_cd = 0.0;
    double ultimate_cd = 0.0;
    double boost_timer = 0.0;  // wind-ring boost left
    lx::WeakRef<lx::Node3D> world_root;
    lx::WeakRef<TribulationDirector> tribulation_ref;  // may stay empty
    double _last_emitted_hp = -999.0;
    double _last_emitted_qi = -999.0;

    // ---- rig and camera -------------------------------------------------------------------------
    double cam_yaw = 0.0;      // radians, unbounded
    double cam_pitch = -0.14;  // radians, negative looks down
    double current_spring_len = SPRING_THIRD_PERSON;
    double target_spring_len = SPRING_THIRD_PERSON;
    double walk_anim_phase = 0.0;
    // The rig's nodes are children of this player, so they live exactly as long as it does.
    lx::Node3D* body_pivot = nullptr;
    lx::Node3D* head_group = nullptr;
    lx::Node3D* left_arm_pivot = nullptr;
    lx::Node3D* right_arm_pivot = nullptr;
    lx::Node3D* left_leg_pivot = nullptr;
    lx::Node3D* right_leg_pivot = nullptr;
    lx::Node3D* sword_treasure_node = nullptr;
    lx::Node3D* disc_treasure_node = nullptr;
    lx::Node3D* gourd_treasure_node = nullptr;
    lx::MeshInstance3D* shield_sphere_mesh = nullptr;
    lx::Node3D* yaw_pivot = nullptr;
    lx::Node3D* pitch_pivot = nullptr;
    lx::SpringArm3D* spring_arm = nullptr;
    lx::Camera3D* camera_3d = nullptr;
    lx::Node3D* fp_hands_root = nullptr;
    lx::Node3D* fp_right_hand = nullptr;

    // ---- actions --------------------------------------------------------------------------------
    // Firing: cost, cooldown, speed and base damage of each act (the realm factor comes at the hit).
    static constexpr double ATTACK_CD = 0.26;
    static constexpr double ATTACK_SPEED = 36.0;
    static constexpr double ATTACK_DAMAGE = 26.0;
    static constexpr double SKILL_QI = 14.0;
    static constexpr double SKILL_CD = 1.6;
    static constexpr double ULTIMATE_QI = 28.0;
    static constexpr double ULTIMATE_CD = 4.0;
    static constexpr double ULTIMATE_SPEED = 34.0;
    static constexpr double ULTIMATE_DAMAGE = 38.0;
    static constexpr double TALISMAN_SPEED = 38.0;
    static constexpr double TALISMAN_DAMAGE = 42.0;
    static constexpr double AIM_ASSIST_MIN_DOT = 0.86;  // a cone of about 30.7 degrees
    static constexpr double AIM_ASSIST_RANGE = 34.0;
    static constexpr double CHEST_HEIGHT = 1.45;     // third-person muzzle above the feet
    static constexpr double AIM_POINT_HEIGHT = 1.2;  // above an enemy's origin
    static constexpr double WIND_RING_BOOST_S = 2.4;
    static constexpr double WIND_RING_QI = 45.0;

    lx::WeakRef<lx::Node3D> nearest_interactable;
    std::string _last_prompt_txt;
    bool _prompt_ever_sent = false;  // the start value matches no prompt, not even ""
    double _interact_scan_accum = 0.2;

    // ---- set-up and what others call -------------------------------------------------------------
    // The population stage's one call: makes the player, adds it under `root` and sets it up at the
    // spawn point with the director (may be null).
    static CultivatorPlayer* spawn_into(lx::Node3D* root, TribulationDirector* director);
    // Places the body at `spawn`, builds rig and camera, listens to the hub, selects treasure 0 and
    // fills the vitals. `director` may be null.
    void setup_player(lx::Node3D* root, const lx::Vec3& spawn, TribulationDirector* director);
    void receive_damage(double amount);
    void restore_full_vitals();
    void toggle_sword_flight();
    void _set_sword_flight(bool enable);

    // ---- movement modes ---------------------------------------------------------------------------
    void _process_ground_and_lightness_physics(double dt, const lx::Vec2& move, bool sprinting);
    void _process_sword_flight_physics(double dt, const lx::Vec2& move, bool sprinting);

    // ---- vitals -----------------------------------------------------------------------------------
    void _on_cloud_config_updated(const nlohmann::json& cfg);
    void _emit_vitals();
    void _recompute_max_vitals();

    // ---- rig, camera, view ------------------------------------------------------------------------
    void _build_cultivator_3d_rig();
    void _build_three_natal_treasures();
    void _build_dual_perspective_camera();
    void _apply_look_delta(const lx::Vec2& delta);
    void toggle_perspective_mode();
    void toggle_spirit_eye();
    void toggle_talisman_drawing();
    void _set_head_shadow_only(bool on);
    void _animate_cultivator_rig(double dt, const lx::Vec2& move);

    // ---- actions ---------------------------------------------------------------------------------
    void _select_treasure(int slot);
    void trigger_primary_attack();
    void trigger_treasure_skill();
    void trigger_treasure_ultimate();
    void trigger_context_interact();
    void _on_talisman_cast(const std::string& spell_type);
    void _scan_nearby_interactables();
    // The camera's forward, assisted in third person toward the best enemy in the cone.
    lx::Vec3 _get_aim_direction() const;
    // Where shots start: ahead of the camera in first person, the chest in third person.
    lx::Vec3 _get_muzzle_position() const;
    void _play_cast_hand_kick();
    // A new bolt under the world root, set up there; null without a world root.
    ElementalProjectile* _fire_projectile(const lx::Vec3& start, const lx::Vec3& direction,
                                          const std::string& element, double speed, double damage);

    // ---- engine hooks -----------------------------------------------------------------------------
    void _physics_process(double delta) override;
    void _process(double delta) override;
    void _input(const lx::InputEvent& event) override;

    // The "player" section of --dump-state.
    nlohmann::json dump_state() const;

    // Read-outs for the HUD, tests and the dump.
    bool is_setup() const { return setup_done_; }
    lx::Vec2 last_move_vector() const { return last_move_; }
    double horizontal_speed() const;

  private:
    // Builds the keyboard-plus-touch move vector, limited to length 1.
    lx::Vec2 _read_move_vector() const;
    bool _read_sprinting() const;
    void _return_to_training_ground();
    void _run_queued_actions(GameEvents* ge);
    void _dispatch_key_action(const std::string& action);

    lx::Vec3 _camera_forward() const;
    lx::Vec3 _camera_position() const;

    bool setup_done_ = false;
    lx::Vec2 last_move_{0.0f};
    std::shared_ptr<lx::Tween> hand_kick_tween_;
};

}  // namespace lingxu

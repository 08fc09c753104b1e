// EnemyEntity: every foe, the ordinary stone constructs and the sect's guardian boss (one class with
// a boss flag). A plain 3D object without a physics body: it hovers and bobs, turns toward the
// player, chases inside a leash around its home, strikes with an expanding shock wave, takes element
// hits from bolts and combines the element left on it with the next different one into a reaction,
// can be frozen, chains lightning to its neighbours, pays out on defeat and comes back 18 s later.
// Every live enemy is in the group "enemies"; a defeated one is not.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/resources/material.h"
#include "engine/scene/node_3d.h"

namespace lx {
class MeshInstance3D;
class Timer;
}  // namespace lx

namespace lingxu {

// What sets an ordinary enemy and the boss apart.
struct EnemyKind {
    double base_hp;
    const char* hp_mult_key;  // remote multiplier of the hit points
    double hit_radius;
    float body_scale;
    lx::Color armour_primary;
    lx::Color armour_secondary;
    lx::Color core_color;  // weak point and aura core
    double aggro_range;
    double stop_distance;
    double chase_speed;
    double strike_range;
    double strike_cooldown;
    lx::Color wave_color;  // alpha 0.8
    double wave_radius;
    double strike_damage;  // dealt within wave_radius + STRIKE_REACH_BONUS
};

class EnemyEntity : public lx::Node3D {
  public:
    static constexpr const char* NODE_NAME = "EnemyEntity";
    static const EnemyKind ORDINARY;
    static const EnemyKind BOSS;

    // Shared by both kinds.
    static constexpr double LEASH = 28.0;
    static constexpr double RETURN_SPEED = 2.5;
    static constexpr double HOME_REACHED = 1.5;
    static constexpr double BOB_AMPLITUDE = 0.22;
    static constexpr double BOB_RATE = 2.2;
    static constexpr double AURA_SPIN = 1.6;
    static constexpr double TURN_RATE = 4.5;
    static constexpr double RESPAWN_S = 18.0;
    static constexpr double LOWEST_Y = 0.2;
    static constexpr double STRIKE_REACH_BONUS = 1.2;
    static constexpr double WAVE_S = 0.42;
    static constexpr double BOSS_BAR_RANGE = 40.0;
    static constexpr double FREEZE_S = 1.35;
    static constexpr double SPIRIT_EYE_FACTOR = 1.55;
    static constexpr double CHAIN_RANGE = 12.0;
    static constexpr double CHAIN_FACTOR = 0.85;

    EnemyEntity();
    ~EnemyEntity() override;
    const char* type_name() const override { return "EnemyEntity"; }

    bool is_boss = false;
    std::string display_name = "噬灵石妖";
    double max_hp = 120.0;
    double hp = 120.0;  // may go below 0 at defeat
    double hit_radius = 1.9;
    lx::Vec3 home_pos{0.0f};
    std::string attached_element;  // "" = none
    double freeze_timer = 0.0;
    double attack_cooldown = 2.0;
    double float_phase = 0.0;
    lx::Node3D* visual_root = nullptr;
    lx::MeshInstance3D* weakpoint_mesh = nullptr;
    lx::MeshInstance3D* aura_ring = nullptr;
    // The one player, or any 3D node standing in for it; strikes reach only a CultivatorPlayer.
    lx::WeakRef<lx::Node3D> target_player;

    // Called once, after the enemy was added under the world root.
    void setup_enemy(const lx::Vec3& spawn, bool boss, const std::string& name, lx::Node3D* player);
    // `damage` is already multiplied by the player's realm factor.
    void apply_elemental_hit(double damage, const std::string& element, const lx::Vec3& hit_pos);

    void _on_perspective_changed(bool first_person, bool spirit_eye_on);
    void _on_cloud_config_applied(const nlohmann::json& cfg);
    void _perform_enemy_strike(double distance);
    void _chain_electro_to_nearby(double damage);
    void _on_defeated();
    void _respawn_entity();

    void _physics_process(double delta) override;

    const EnemyKind& kind() const { return is_boss ? BOSS : ORDINARY; }
    bool is_defeated() const { return defeated_; }
    // Seconds until the respawn; 0 while alive.
    double respawn_time_left() const;
    // The weak-point material (pooled: all ordinary enemies share one, the boss has its own).
    lx::StandardMaterial3D* weakpoint_material() const { return core_mat_.get(); }
    // Heading in radians about the vertical axis (the front is the node's -z).
    double heading() const { return rotation().y; }

    // One entry of the "enemies" section of --dump-state.
    nlohmann::json dump_state() const;
    // The "enemies" section: every enemy under `root`, in the order they were spawned (the order
    // they joined the group), defeated ones included.
    static nlohmann::json dump_enemies(const lx::Node* root);

  private:
    void _build_body();
    double _max_hp_from_config() const;
    void _emit_boss_status(bool visible_bar) const;
    void _place_on_ground(double x, double z);

    bool setup_done_ = false;
    bool defeated_ = false;
    lx::Ref<lx::StandardMaterial3D> core_mat_;
    lx::Timer* respawn_timer_ = nullptr;
};

}  // namespace lingxu

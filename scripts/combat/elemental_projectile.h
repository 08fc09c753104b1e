// ElementalProjectile: every shot in the game, one per bolt. A plain 3D object that flies in a
// straight line at constant speed and, each physics tick, tests by distance what it meets next:
// open water (a water-ice bolt freezes it into a platform the player can stand on), the enemies,
// the elemental props and the terrain height field. Nothing else stops it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/resources/material.h"
#include "engine/scene/node_3d.h"

namespace lx {
class MeshInstance3D;
class OmniLight3D;
}  // namespace lx

namespace lingxu {

class ElementalProjectile : public lx::Node3D {
  public:
    static constexpr const char* NODE_NAME = "ElementalProjectile";
    static constexpr double DEFAULT_LIFETIME = 3.2;  // s; range = speed x this
    static constexpr double EMISSION_BOOST = 3.8;
    static constexpr double ENEMY_FALLBACK_RADIUS = 1.8;  // a group member without a hit radius
    // Open water: the plane y = 0 over ground deeper than this.
    static constexpr double WATER_START_ABOVE = 0.05;
    static constexpr double WATER_CROSS_AT = 0.18;
    static constexpr double WATER_MIN_DEPTH = -0.25;
    static constexpr double ICE_PLATFORM_Y = 0.06;
    static constexpr double ICE_PLATFORM_HOLD_S = 16.0;
    static constexpr double ICE_PLATFORM_SHRINK_S = 2.0;
    static constexpr double BURST_S = 0.28;
    static constexpr float BURST_GROW = 4.2f;

    ElementalProjectile();
    ~ElementalProjectile() override;
    const char* type_name() const override { return "ElementalProjectile"; }

    lx::Vec3 velocity{0.0f};
    std::string element_type = "LIGHTNING";
    double base_damage = 28.0;
    double lifetime = DEFAULT_LIFETIME;
    bool spawn_ice_on_water = true;
    lx::WeakRef<lx::Node3D> world_root;

    // Called once right after the projectile was added under the world root: it places and
    // orients itself in world space. A zero direction gives a bolt that stays put.
    void setup(lx::Node3D* root, const lx::Vec3& start, const lx::Vec3& direction, const std::string& element,
               double speed, double damage);

    void _physics_process(double delta) override;

    // Effects left under the world root; each removes itself at the end of its tween.
    void _spawn_ice_bridge_platform(const lx::Vec3& pos);
    void _spawn_impact_burst(const lx::Vec3& pos);

    // What the body looks like for an element (unknown tags look like lightning, as a sphere).
    struct Look {
        lx::Color core;
        lx::Color edge;
        bool prism;
    };
    static Look look_for(const std::string& element);

    // Read-outs for tests, benches and the dump.
    bool is_finished() const { return finished_; }
    lx::MeshInstance3D* body_mesh() const { return body_; }
    lx::OmniLight3D* glow_light() const { return light_; }
    const lx::Ref<lx::ShaderMaterial>& aura_material() const { return aura_; }

    // The "projectiles" section of --dump-state: live bolts under `root`, counted by element.
    static nlohmann::json dump_projectiles(const lx::Node* root);

  private:
    void _build_look();
    void _finish();

    lx::MeshInstance3D* body_ = nullptr;
    lx::OmniLight3D* light_ = nullptr;
    lx::Ref<lx::ShaderMaterial> aura_;
    bool finished_ = false;
};

}  // namespace lingxu

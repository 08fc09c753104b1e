#include "scripts/combat/elemental_projectile.h"

#include <cmath>
#include <map>
#include <vector>

#include "engine/core/scene_tree.h"
#include "engine/core/tween.h"
#include "engine/resources/mesh.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/node_3d.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/combat/enemy_entity.h"
#include "scripts/core/game_events.h"
#include "scripts/core/interactable_prop.h"
#include "scripts/world/terrain_math.h"

namespace lingxu {

using lx::Color;
using lx::Vec3;

namespace {

const Color ICE_ALBEDO(0.66f, 0.95f, 1.0f, 0.86f);
const Color ICE_EMISSION(0.28f, 0.86f, 0.98f);
const Color FREEZE_POPUP_COLOR(0.52f, 0.98f, 1.0f);
const Color FIRE_BURST(1.0f, 0.56f, 0.18f, 0.82f);
const Color OTHER_BURST(0.65f, 0.96f, 1.0f, 0.78f);
constexpr double STEEP_DOT = 0.96;  // beyond this, world up cannot serve as the up reference

// Bolt bodies never change, so every bolt of a shape draws the same mesh; only the aura material is
// each bolt's own (its colours may be tuned per bolt).
// What the members of a group are, remembered across ticks and bolts: every bolt tests every enemy
// and prop each tick, and the dynamic_casts there (a cross-cast for props) cost more than the
// flight. An entry holds while the member at its place is the node it was taken from.
template <class T>
class GroupCasts {
  public:
    struct Entry {
        lx::WeakRef<lx::Node> node;
        lx::Node3D* as_3d = nullptr;
        T* as_t = nullptr;
    };
    const Entry& at(size_t i, lx::Node* member) {
        if (i >= entries_.size()) entries_.resize(i + 1);
        Entry& e = entries_[i];
        if (e.node.get() != member)
            e = Entry{lx::WeakRef<lx::Node>(member), lx::as_node_3d(member), dynamic_cast<T*>(member)};
        return e;
    }

  private:
    std::vector<Entry> entries_;
};

const lx::Ref<lx::Mesh>& prism_mesh() {
    static const lx::Ref<lx::Mesh> mesh = lx::make_prism_mesh(Vec3(0.42f, 1.85f, 0.14f));
    return mesh;
}
const lx::Ref<lx::Mesh>& orb_mesh() {
    static const lx::Ref<lx::Mesh> mesh = lx::make_sphere_mesh(0.36f, 0.72f, 16, 8);
    return mesh;
}
const lx::Ref<lx::Mesh>& burst_mesh() {
    static const lx::Ref<lx::Mesh> mesh = lx::make_sphere_mesh(0.45f, 0.9f, 16, 8);
    return mesh;
}

}  // namespace

ElementalProjectile::ElementalProjectile() : lx::Node3D(NODE_NAME) {}

ElementalProjectile::~ElementalProjectile() = default;

ElementalProjectile::Look ElementalProjectile::look_for(const std::string& element) {
    if (element == ELEMENT_FIRE) return {Color(1.0f, 0.88f, 0.42f), Color(1.0f, 0.3f, 0.08f), false};
    if (element == ELEMENT_WATER_ICE) return {Color(0.72f, 1.0f, 0.94f), Color(0.12f, 0.78f, 0.68f), false};
    const Look lightning{Color(0.55f, 0.96f, 1.0f), Color(0.18f, 0.58f, 1.0f), true};
    if (element == ELEMENT_LIGHTNING) return lightning;
    return {lightning.core, lightning.edge, false};
}

void ElementalProjectile::setup(lx::Node3D* root, const Vec3& start, const Vec3& direction,
                                const std::string& element, double speed, double damage) {
    world_root = root;
    element_type = element;
    base_damage = damage;
    set_global_position(start);

    const float len2 = glm::dot(direction, direction);
    const Vec3 dir = len2 > 0.0f ? direction / std::sqrt(len2) : Vec3(0.0f);
    velocity = dir * float(speed);
    if (len2 > 0.001f) {
        const Vec3 up = std::fabs(glm::dot(dir, Vec3(0, 1, 0))) >= STEEP_DOT ? Vec3(0, 0, -1) : Vec3(0, 1, 0);
        lx::Transform3D t = global_transform();
        t.basis = lx::Basis::looking_at(dir, up);
        set_global_transform(t);
    }
    _build_look();
}

void ElementalProjectile::_build_look() {
    if (body_) return;
    const Look look = look_for(element_type);
    aura_ = std::make_shared<lx::ShaderMaterial>();
    aura_->shader = lx::Shader::load("shaders/sword_aura_vfx");
    aura_->set_shader_parameter("core_color", look.core);
    aura_->set_shader_parameter("edge_color", look.edge);
    aura_->set_shader_parameter("emission_boost", float(EMISSION_BOOST));

    body_ = add<lx::MeshInstance3D>("Body");
    body_->set_mesh(look.prism ? prism_mesh() : orb_mesh());
    // The prism's apex is its +y; turned -90 degrees about x it leads along the flight (-z).
    if (look.prism) body_->set_rotation_degrees(Vec3(-90.0f, 0.0f, 0.0f));
    body_->set_material_override(aura_);
    body_->set_cast_shadows_setting(lx::ShadowCasting::Off);

    light_ = add<lx::OmniLight3D>("Glow");
    lx::LightSettings ls = light_->settings();
    ls.color = (look.core + look.edge) * 0.5f;
    ls.color.a = 1.0f;
    ls.energy = 2.0f;
    ls.range = 6.5f;
    light_->set_settings(ls);
}

void ElementalProjectile::_finish() {
    finished_ = true;
    set_physics_process(false);
    queue_free();
}

void ElementalProjectile::_physics_process(double delta) {
    if (finished_) return;
    const double dt = delta;

    // 1. lifetime
    lifetime -= dt;
    if (lifetime <= 0.0) {
        _finish();
        return;
    }

    // 2. where this tick ends
    const Vec3 p = global_position();
    const Vec3 n = p + velocity * float(dt);
    GameEvents* ge = GameEvents::instance();
    lx::SceneTree* tr = tree();

    // 3. open water freezes under a water-ice bolt crossing down through the surface
    if (spawn_ice_on_water && element_type == ELEMENT_WATER_ICE && p.y > WATER_START_ABOVE &&
        n.y <= WATER_CROSS_AT && TerrainMath::sample_height(n.x, n.z) < WATER_MIN_DEPTH) {
        _spawn_ice_bridge_platform(Vec3(n.x, float(ICE_PLATFORM_Y), n.z));
        if (ge) ge->reaction_triggered.emit(n, "【凝渊成冰】", FREEZE_POPUP_COLOR);
        _finish();
        return;
    }

    // 4. the first enemy in group order that the end point lies inside
    if (tr) {
        static GroupCasts<EnemyEntity> enemy_casts;
        const std::vector<lx::Node*> enemies = tr->get_nodes_in_group(GROUP_ENEMIES);
        for (size_t i = 0; i < enemies.size(); ++i) {
            const auto& cast = enemy_casts.at(i, enemies[i]);
            lx::Node3D* target = cast.as_3d;
            if (!target || !target->is_inside_tree()) continue;
            EnemyEntity* enemy = cast.as_t;
            const double radius = enemy ? enemy->hit_radius : ENEMY_FALLBACK_RADIUS;
            if (glm::distance(target->global_position(), n) > radius) continue;
            // The realm factor is read at the hit, so a breakthrough mid-flight already counts.
            const double mult = ge ? ge->get_damage_multiplier() : 1.0;
            if (enemy) enemy->apply_elemental_hit(base_damage * mult, element_type, n);
            _spawn_impact_burst(n);
            _finish();
            return;
        }

        // 5. props that answer element hits; the prop decides whether the bolt ends there
        static GroupCasts<InteractableProp> prop_casts;
        const std::vector<lx::Node*> props = tr->get_nodes_in_group(GROUP_ELEMENTAL_TARGETS);
        for (size_t i = 0; i < props.size(); ++i) {
            const auto& cast = prop_casts.at(i, props[i]);
            lx::Node3D* node = cast.as_3d;
            InteractableProp* prop = cast.as_t;
            if (!node || !prop || !node->is_inside_tree()) continue;
            if (glm::distance(node->global_position(), n) > prop->trigger_radius) continue;
            if (prop->on_element_hit(element_type)) {
                _spawn_impact_burst(n);
                _finish();
                return;
            }
        }
    }

    // 6. the ground
    if (n.y <= TerrainMath::sample_height(n.x, n.z)) {
        _spawn_impact_burst(n);
        _finish();
        return;
    }

    // 7. fly on
    set_global_position(n);
}

void ElementalProjectile::_spawn_ice_bridge_platform(const Vec3& pos) {
    lx::Node3D* root = world_root.get();
    if (!root) return;
    auto* platform = root->add<lx::Node3D>("IceBridgePlatform");
    platform->set_global_position(pos);

    auto* body = platform->add<lx::StaticBody3D>("IceBody");
    body->set_collision_layer(lx::LAYER_WORLD);
    body->add<lx::CollisionShape3D>()->set_shape(lx::Shape3D::cylinder(2.85f, 0.36f));

    auto mat = std::make_shared<lx::StandardMaterial3D>();
    mat->albedo_color = ICE_ALBEDO;
    mat->transparency = lx::Transparency::Alpha;
    mat->emission_enabled = true;
    mat->emission = ICE_EMISSION;
    mat->emission_energy_multiplier = 1.15f;
    mat->roughness = 0.12f;
    mat->metallic = 0.25f;
    auto* mesh = platform->add<lx::MeshInstance3D>("IceMesh");
    mesh->set_mesh(lx::make_cylinder_mesh(2.85f, 2.55f, 0.34f, 6, 1));
    mesh->set_material_override(mat);

    // The collision cannot shrink with the ice (static bodies keep a rigid transform), so it goes as
    // the shrinking starts: whoever stands on the platform drops off while it fades.
    lx::WeakRef<lx::StaticBody3D> body_ref(body);
    auto tween = platform->create_tween();
    tween->tween_interval(ICE_PLATFORM_HOLD_S);
    tween->tween_callback([body_ref]() {
        if (lx::StaticBody3D* b = body_ref.get()) b->queue_free();
    });
    tween->tween_property(platform, &lx::Node3D::scale, &lx::Node3D::set_scale, Vec3(0.05f),
                          ICE_PLATFORM_SHRINK_S);
    tween->tween_callback([platform]() { platform->queue_free(); }, platform);
}

void ElementalProjectile::_spawn_impact_burst(const Vec3& pos) {
    lx::Node3D* root = world_root.get();
    if (!root) return;
    auto mat = std::make_shared<lx::StandardMaterial3D>();
    mat->shading_mode = lx::ShadingMode::Unshaded;
    mat->transparency = lx::Transparency::Alpha;
    mat->albedo_color = element_type == ELEMENT_FIRE ? FIRE_BURST : OTHER_BURST;

    auto* burst = root->add<lx::MeshInstance3D>("ImpactBurst");
    burst->set_mesh(burst_mesh());
    burst->set_material_override(mat);
    burst->set_cast_shadows_setting(lx::ShadowCasting::Off);
    burst->set_global_position(pos);

    auto tween = burst->create_tween();
    tween->set_parallel(true);
    tween->tween_property(burst, &lx::Node3D::scale, &lx::Node3D::set_scale, Vec3(BURST_GROW), BURST_S);
    const float alpha0 = mat->albedo_color.a;
    tween->tween_method<float>(
        burst,
        [mat](const float& a) {
            mat->albedo_color.a = a;
            mat->changed();
        },
        alpha0, 0.0f, BURST_S);
    tween->chain().tween_callback([burst]() { burst->queue_free(); }, burst);
}

nlohmann::json ElementalProjectile::dump_projectiles(const lx::Node* root) {
    std::map<std::string, int> by_element;
    int count = 0;
    if (root) {
        for (const auto& child : root->children()) {
            const auto* bolt = dynamic_cast<const ElementalProjectile*>(child.get());
            if (!bolt || bolt->finished_ || bolt->is_queued_for_deletion()) continue;
            ++count;
            ++by_element[bolt->element_type];
        }
    }
    nlohmann::json elements = nlohmann::json::object();
    for (const auto& [tag, n] : by_element) elements[tag] = n;
    return nlohmann::json{{"count", count}, {"by_element", elements}};
}

}  // namespace lingxu

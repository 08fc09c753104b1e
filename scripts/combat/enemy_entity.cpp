/*
 * Carries a foe from its spawn through the fight to defeat and back again. setup_enemy has to run
 * first, since the tick does nothing before it; it fixes the home position, hit points and body,
 * and connects the respawn timer and the hub signals. From then on the physics tick moves, turns
 * and strikes, while apply_elemental_hit is called from outside and changes the hit points, the
 * element mark and the freeze time that the tick reads. Direct and chained damage both end in
 * _on_defeated, which stops the tick and starts the timer that leads to _respawn_entity. The
 * numbers that differ between the two kinds of foe sit in two tables, and kind() picks one by
 * is_boss.
 */
#include "scripts/combat/enemy_entity.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/timer.h"
#include "engine/core/tween.h"
#include "engine/resources/mesh.h"
#include "engine/scene/mesh_instance_3d.h"
#include "scripts/core/game_events.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/world/ancient_architecture.h"
#include "scripts/world/terrain_math.h"

namespace lingxu {

using lx::Color;
using lx::Vec3;

// The values are positional, in the order of the EnemyKind members, so a member added in the
// middle of the struct shifts all that follow. Here strikes start within 12.0 but hurt only within
// 5.2 + 1.2 = 6.4.
const EnemyKind EnemyEntity::ORDINARY{110.0,
                                      "mob_hp_mult",
                                      1.75,
                                      1.0f,
                                      Color(0.22f, 0.26f, 0.28f),
                                      Color(0.32f, 0.48f, 0.42f),
                                      Color(0.95f, 0.42f, 0.25f),
                                      20.0,
                                      4.2,
                                      3.4,
                                      12.0,
                                      2.8,
                                      Color(1.0f, 0.42f, 0.24f, 0.8f),
                                      5.2,
                                      10.0};
// The boss strikes from up to 18.0 and hurts within 8.5 + 1.2 = 9.7. Its aggro range of 32 lies
// inside BOSS_BAR_RANGE (40), so the bar shows before the chase begins.
const EnemyKind EnemyEntity::BOSS{520.0,
                                  "boss_hp_mult",
                                  3.4,
                                  2.35f,
                                  Color(0.14f, 0.18f, 0.24f),
                                  Color(0.18f, 0.52f, 0.62f),
                                  Color(0.25f, 0.88f, 1.0f),
                                  32.0,
                                  6.0,
                                  4.2,
                                  18.0,
                                  2.4,
                                  Color(0.32f, 0.85f, 1.0f, 0.8f),
                                  8.5,
                                  18.0};

namespace {

const Color ARMOUR_ACCENT(0.35f, 0.92f, 1.0f);
const Color AURA_EDGE(0.15f, 0.42f, 0.95f);
const Color WEAK_POINT_COLOR(1.0f, 0.9f, 0.35f);
const Color FROST_COLOR(0.55f, 0.98f, 1.0f);
// The glow the material is created with; the first perspective change replaces it with one of the
// two values below.
constexpr float CORE_ENERGY = 3.4f;
constexpr float SPIRIT_EYE_ENERGY = 6.5f;
constexpr float PLAIN_ENERGY = 3.2f;

struct Reaction {
    // With R = 1.5 an entry of 0.12 multiplies the hit by 1.62.
    double factor_over_r;  // added to the reaction multiplier R
    const char* text;
    Color color;
    bool chains;
};

// The pairs that react, either way round; any other pair of different elements only clears the mark.
const Reaction* find_reaction(const std::string& a, const std::string& b) {
    // Static, because callers get a pointer to the entry and it has to outlive the call.
    static const Reaction ELECTRO{0.0, "⚡ 惊蛰感电!", Color(0.55f, 0.88f, 1.0f), true};
    static const Reaction OVERLOAD{0.12, "🔥 雷火超载!", Color(1.0f, 0.52f, 0.18f), false};
    static const Reaction STEAM{0.05, "💨 水火蒸腾!", Color(1.0f, 0.78f, 0.38f), false};
    auto pair = [&](const char* x, const char* y) { return (a == x && b == y) || (a == y && b == x); };
    if (pair(ELEMENT_WATER_ICE, ELEMENT_LIGHTNING)) return &ELECTRO;
    if (pair(ELEMENT_FIRE, ELEMENT_LIGHTNING)) return &OVERLOAD;
    if (pair(ELEMENT_WATER_ICE, ELEMENT_FIRE)) return &STEAM;
    return nullptr;
}

// Four decimals for the dump: 1.23456 becomes 1.2346.
double round4(double v) { return std::round(v * 10000.0) / 10000.0; }
nlohmann::json vec_json(const Vec3& v) { return {round4(v.x), round4(v.y), round4(v.z)}; }

}  // namespace

EnemyEntity::EnemyEntity() : lx::Node3D(NODE_NAME) {}

EnemyEntity::~EnemyEntity() = default;

// ---- set-up ----------------------------------------------------------------------------------------

void EnemyEntity::setup_enemy(const Vec3& spawn, bool boss, const std::string& name, lx::Node3D* player) {
    // A second run would add another timer and connect the hub signals twice.
    if (setup_done_) {
        LX_LOG_WARN("enemy", "setup_enemy called twice on '%s'; ignored", display_name.c_str());
        return;
    }
    setup_done_ = true;
    set_global_position(spawn);
    // The spawn point is taken as given; the ground height comes in only when _place_on_ground
    // moves the enemy.
    home_pos = spawn;
    // Has to be set before the hit points, the hit radius and the body, which all read their
    // values through kind().
    is_boss = boss;
    display_name = name;
    target_player = player;

    max_hp = _max_hp_from_config();
    hp = max_hp;
    hit_radius = kind().hit_radius;
    // A random start phase keeps enemies spawned together from bobbing in step.
    float_phase = lx::Engine::get().randf_range(0.0, lx::TAU);

    add_to_group(GROUP_ENEMIES);
    _build_body();

    auto* timer = add<lx::Timer>("RespawnTimer");
    timer->one_shot = true;
    timer->use_physics_tick = true;
    timer->timeout.connect(this, [this]() { _respawn_entity(); });
    respawn_timer_ = timer;

    // Without a hub the enemy still fights, but follows neither the spirit eye nor new remote
    // settings.
    if (GameEvents* ge = GameEvents::instance()) {
        ge->perspective_changed.connect(this,
                                        [this](bool fp, bool eye) { _on_perspective_changed(fp, eye); });
        ge->cloud_config_applied.connect(
            this, [this](const nlohmann::json& cfg) { _on_cloud_config_applied(cfg); });
    }
}

double EnemyEntity::_max_hp_from_config() const {
    const EnemyKind& k = kind();
    const GameEvents* ge = GameEvents::instance();
    // An ordinary enemy with a multiplier of 1.5 gets 110 x 1.5 = 165 hit points.
    return k.base_hp * GameEvents::tunable(ge, k.hp_mult_key);
}

void EnemyEntity::_build_body() {
    if (visual_root) return;
    const EnemyKind& k = kind();
    // The whole look hangs under this child. Bobbing and body_scale act on it alone, so the
    // distances measured from the enemy's own position do not change with them.
    visual_root = add<lx::Node3D>("Visual");
    visual_root->set_scale(Vec3(k.body_scale));

    const lx::Ref<lx::Material> armour =
        AncientArchitecture::make_stylized_material(AncientArchitecture::STYLE_TERRAIN, k.armour_primary,
                                                    k.armour_secondary, ARMOUR_ACCENT, 0.42f, 0.35f);
    // Pooled: every ordinary enemy shares this one, so the spirit eye lights them all at once.
    core_mat_ = AncientArchitecture::make_emissive_material(k.core_color, k.core_color, CORE_ENERGY, 0.15f);

    AncientArchitecture::_add_solid_cylinder(visual_root, 0.72f, 0.45f, 1.65f, Vec3(0, 1.5f, 0), armour, 6,
                                             false)
        ->set_name("Torso");
    AncientArchitecture::_add_solid_box(visual_root, Vec3(0.48f, 1.25f, 0.48f), Vec3(-1.15f, 1.45f, 0.15f),
                                        armour, Vec3(12, 0, 14), false)
        ->set_name("LeftArm");
    AncientArchitecture::_add_solid_box(visual_root, Vec3(0.48f, 1.25f, 0.48f), Vec3(1.15f, 1.45f, 0.15f),
                                        armour, Vec3(12, 0, -14), false)
        ->set_name("RightArm");

    weakpoint_mesh = visual_root->add<lx::MeshInstance3D>("WeakPoint");
    weakpoint_mesh->set_mesh(lx::make_sphere_mesh(0.34f, 0.68f, 20, 10));
    weakpoint_mesh->set_material_override(core_mat_);
    weakpoint_mesh->set_position(Vec3(0, 1.6f, 0.55f));  // on the back: the front (-z) faces the player

    // Made anew for each enemy, unlike the pooled core material above.
    auto aura = std::make_shared<lx::ShaderMaterial>();
    aura->shader = lx::Shader::load("shaders/sword_aura_vfx");
    aura->set_shader_parameter("core_color", k.core_color);
    aura->set_shader_parameter("edge_color", AURA_EDGE);
    aura_ring = visual_root->add<lx::MeshInstance3D>("AuraRing");
    aura_ring->set_mesh(lx::make_torus_mesh(1.15f, 1.32f, 40, 10));
    aura_ring->set_material_override(aura);
    aura_ring->set_cast_shadows_setting(lx::ShadowCasting::Off);
    aura_ring->set_position(Vec3(0, 1.45f, 0));
    aura_ring->set_rotation_degrees(Vec3(24, 0, 18));
}

// ---- reactions to the hub ------------------------------------------------------------------------------

void EnemyEntity::_on_perspective_changed(bool /*first_person*/, bool spirit_eye_on) {
    if (!core_mat_) return;
    // With the depth test off, the weak point is drawn through the body and through walls.
    core_mat_->no_depth_test = spirit_eye_on;
    core_mat_->emission_energy_multiplier = spirit_eye_on ? SPIRIT_EYE_ENERGY : PLAIN_ENERGY;
    core_mat_->changed();
}

void EnemyEntity::_on_cloud_config_applied(const nlohmann::json& /*cfg*/) {
    // Not clamped: a defeated enemy stays at or below 0 until it respawns at the new maximum.
    const double ratio = hp / std::max(max_hp, 1.0);
    // The ratio has to be taken before this line overwrites the old maximum. With 55 of 110 left
    // and a new maximum of 165, the enemy goes on with 82.5.
    max_hp = _max_hp_from_config();
    hp = max_hp * ratio;
}

void EnemyEntity::_emit_boss_status(bool visible_bar) const {
    GameEvents* ge = GameEvents::instance();
    if (!ge || !is_boss) return;
    // Clamped because hp can be below 0 after the last hit.
    ge->boss_status_updated.emit(visible_bar, display_name, lx::clampv(hp / max_hp, 0.0, 1.0));
}

// ---- the physics tick ------------------------------------------------------------------------------------

void EnemyEntity::_place_on_ground(double x, double z) {
    // Ground lower than LOWEST_Y counts as LOWEST_Y, so an enemy crossing deep water stays above
    // its surface at y = 0.
    const double y = std::max(TerrainMath::sample_height(x, z), LOWEST_Y);
    set_global_position(Vec3(float(x), float(y), float(z)));
}

void EnemyEntity::_physics_process(double delta) {
    if (!setup_done_ || defeated_) return;
    const double dt = delta;
    const EnemyKind& k = kind();

    // 1. phase and the aura ring
    float_phase += BOB_RATE * dt;
    // Runs before the freeze check, as does the phase above: the ring of a frozen enemy keeps
    // turning, and after the thaw the bob continues from the advanced phase. One turn takes about
    // 3.9 s.
    if (aura_ring) aura_ring->rotate_y_deg(float(lx::rad_to_deg(AURA_SPIN * dt)));

    // 2. frozen: nothing else happens
    if (freeze_timer > 0.0) {
        // The strike cooldown stands still during the freeze too. The tick that brings the timer
        // to 0 still returns here, so movement resumes one tick later.
        freeze_timer = std::max(0.0, freeze_timer - dt);
        return;
    }

    // 3. bob
    if (visual_root)
        visual_root->set_position(Vec3(0.0f, float(BOB_AMPLITUDE * std::sin(float_phase)), 0.0f));

    // 4.-5. the player
    lx::Node3D* player = target_player.get();
    // With no player in the tree the enemy only bobs; it does not walk home either.
    if (!player || !player->is_inside_tree()) return;
    const Vec3 me = global_position();
    const Vec3 them = player->global_position();
    // Measured in 3D, so height counts toward every range below.
    const double d = glm::distance(me, them);

    // 6. the boss bar follows every tick
    if (is_boss) _emit_boss_status(d <= BOSS_BAR_RANGE);

    if (d <= k.aggro_range) {
        // 7.1 turn the front (-z) toward the player along the shorter arc
        const double dx = double(them.x) - me.x, dz = double(them.z) - me.z;
        const double flat2 = dx * dx + dz * dz;
        // Closer than about 0.22 on the ground the bearing means little and would make the enemy
        // spin.
        if (flat2 > 0.05) {
            // Both signs are flipped because the front is -z: a player at dx = 0, dz = -5 gives
            // yaw 0, one at dx = 5, dz = 0 gives -90 degrees.
            const double target_yaw = std::atan2(-dx, -dz);
            // Each tick closes TURN_RATE * dt of the angle still left, 7.5 % at 60 ticks a second,
            // so the turn slows as it nears the target.
            const double yaw = heading();
            set_rotation(
                Vec3(0.0f, float(yaw + lx::angle_difference(yaw, target_yaw) * TURN_RATE * dt), 0.0f));
        }
        // 7.2 chase inside the leash
        if (d > k.stop_distance && glm::distance(me, home_pos) < LEASH && flat2 > 1e-12) {
            // A player straight overhead can be beyond stop_distance with no ground distance at
            // all; the flat2 test above keeps this from dividing by zero.
            const double flat = std::sqrt(flat2);
            // The leash only stops the steps. An enemy at its end still turns and strikes, and
            // starts home once the player is out of aggro range.
            const double step = k.chase_speed * dt;
            _place_on_ground(me.x + dx / flat * step, me.z + dz / flat * step);
        }
        // 7.3 strike timing: the cooldown runs only while the player is within aggro range
        attack_cooldown -= dt;
        // The cooldown may run far below 0 while the player is in aggro range but out of strike
        // range, so the first strike comes as soon as the player steps in.
        if (attack_cooldown <= 0.0 && d <= k.strike_range) {
            attack_cooldown = k.strike_cooldown;
            _perform_enemy_strike(d);
        }
    } else {
        // 8. walk home; the heading stays
        const Vec3 to_home = home_pos - me;
        const float len = glm::length(to_home);
        // Stopping a little short keeps the enemy from stepping back and forth over the exact
        // spot, and keeps the division by len away from 0.
        if (len > HOME_REACHED) {
            const Vec3 dir = to_home / len;
            const double step = RETURN_SPEED * dt;
            _place_on_ground(me.x + dir.x * step, me.z + dir.z * step);
        }
    }
}

// ---- strike -------------------------------------------------------------------------------------------

void EnemyEntity::_perform_enemy_strike(double distance) {
    auto* player = dynamic_cast<CultivatorPlayer*>(target_player.get());
    if (!player) return;
    const EnemyKind& k = kind();

    if (auto* parent = dynamic_cast<lx::Node3D*>(this->parent())) {
        // One material per wave, because the fade writes its alpha and would otherwise fade other
        // waves as well.
        auto mat = std::make_shared<lx::StandardMaterial3D>();
        mat->shading_mode = lx::ShadingMode::Unshaded;
        mat->transparency = lx::Transparency::Alpha;
        mat->albedo_color = k.wave_color;
        // Added beside the enemy, not under it, so the wave stays where the strike began and
        // remains visible if the enemy is hidden meanwhile.
        auto* wave = parent->add<lx::MeshInstance3D>("ShockWave");
        wave->set_mesh(lx::make_torus_mesh(0.6f, 1.0f, 40, 8));
        wave->set_material_override(mat);
        wave->set_cast_shadows_setting(lx::ShadowCasting::Off);
        wave->set_global_position(global_position() + Vec3(0, 0.6f, 0));
        auto tween = wave->create_tween();
        tween->set_parallel(true);
        // The ring's outer radius is 1.0, so scaling by wave_radius brings its rim out to that
        // distance.
        const float r = float(k.wave_radius);
        tween->tween_property(wave, &lx::Node3D::scale, &lx::Node3D::set_scale, Vec3(r, 1.0f, r), WAVE_S);
        tween->tween_method<float>(
            wave,
            [mat](const float& a) {
                mat->albedo_color.a = a;
                mat->changed();
            },
            k.wave_color.a, 0.0f, WAVE_S);
        // chain() holds this step back until the growth and the fade, which run in parallel, are
        // both over.
        tween->chain().tween_callback([wave]() { wave->queue_free(); }, wave);
    }

    // A strike started from farther than the wave reaches is only seen.
    if (distance <= k.wave_radius + STRIKE_REACH_BONUS) player->receive_damage(k.strike_damage);
}

// ---- element hits -------------------------------------------------------------------------------------

void EnemyEntity::apply_elemental_hit(double damage, const std::string& element, const Vec3& hit_pos) {
    if (defeated_) return;
    GameEvents* ge = GameEvents::instance();
    double final_damage = damage;

    // 1. the spirit eye finds the weak point, wherever the bolt lands
    if (ge && ge->spirit_eye_active) {
        // A hit of 28 becomes 43.4, and a reaction below multiplies that raised value.
        final_damage *= SPIRIT_EYE_FACTOR;
        ge->reaction_triggered.emit(hit_pos, "神识破绽 x1.55", WEAK_POINT_COLOR);
    }
    const double r = GameEvents::tunable(ge, "reaction_mult");

    if (!attached_element.empty() && attached_element != element) {
        // 2. two different elements: react (or, for a pair with no reaction, just clear the mark)
        if (const Reaction* re = find_reaction(attached_element, element)) {
            final_damage *= r + re->factor_over_r;
            if (ge) ge->reaction_triggered.emit(hit_pos + Vec3(0, 0.8f, 0), re->text, re->color);
            // The chain starts from the incoming damage, without the spirit eye or reaction
            // factors: 28 sends 23.8 to each neighbour in range.
            if (re->chains) _chain_electro_to_nearby(damage * CHAIN_FACTOR);
        }
        // The new element is not left behind either, so the next hit starts with a clean mark. A
        // water-ice hit that ends up here does not freeze.
        attached_element.clear();
    } else {
        // 3. nothing to react with: the element stays, and water-ice freezes afresh
        attached_element = element;
        if (element == ELEMENT_WATER_ICE) {
            // Set, not added: repeated ice hits restart the 1.35 s and never stack.
            freeze_timer = FREEZE_S;
            if (ge) ge->reaction_triggered.emit(hit_pos + Vec3(0, 0.6f, 0), "❄ 寒霜迟滞", FROST_COLOR);
        }
    }

    hp -= final_damage;
    // Sent before the defeat check, so that the signal hiding the bar comes last.
    _emit_boss_status(true);
    if (hp <= 0.0) _on_defeated();
}

void EnemyEntity::_chain_electro_to_nearby(double damage) {
    lx::SceneTree* tr = tree();
    if (!tr) return;
    const Vec3 me = global_position();
    // Neighbours take the damage straight, through walls, before this enemy's own hit points drop.
    for (lx::Node* member : tr->get_nodes_in_group(GROUP_ENEMIES)) {
        auto* other = dynamic_cast<EnemyEntity*>(member);
        if (!other || other == this || other->defeated_ || !other->is_inside_tree()) continue;
        if (glm::distance(other->global_position(), me) >= CHAIN_RANGE) continue;
        // Only hit points change. The neighbour's mark and freeze stay as they are and it passes
        // nothing on, so one hit cannot run through a whole crowd.
        other->hp -= damage;
        if (other->hp <= 0.0) other->_on_defeated();
    }
}

// ---- defeat and respawn -----------------------------------------------------------------------------

void EnemyEntity::_on_defeated() {
    if (defeated_) return;
    // Set before the signals and rewards, so a handler that reaches this enemy again finds it
    // defeated and nothing is paid twice.
    defeated_ = true;
    if (GameEvents* ge = GameEvents::instance()) {
        if (is_boss) {
            ge->boss_status_updated.emit(false, display_name, 0.0);
            ge->add_beast_core(3);
            ge->pill_count += 2;
            ge->add_cultivation_exp(65.0, "斩灭【" + display_name + "】！");
        } else {
            ge->add_beast_core(1);
        }
    }
    set_physics_process(false);
    hide();
    // Takes it out of the chain's targets. The node itself stays in the tree, since the same
    // object comes back.
    remove_from_group(GROUP_ENEMIES);
    if (respawn_timer_) respawn_timer_->start(RESPAWN_S);
}

void EnemyEntity::_respawn_entity() {
    if (!defeated_) return;
    defeated_ = false;
    // Freeze time, strike cooldown and heading carry over from before the defeat.
    hp = max_hp;
    // The hit points above use the maximum now in force, which new settings may have changed
    // during the wait.
    set_global_position(home_pos);
    attached_element.clear();
    show();
    add_to_group(GROUP_ENEMIES);
    set_physics_process(true);
}

double EnemyEntity::respawn_time_left() const { return respawn_timer_ ? respawn_timer_->time_left() : 0.0; }

// ---- the dump --------------------------------------------------------------------------------------------

nlohmann::json EnemyEntity::dump_state() const {
    return nlohmann::json{{"name", display_name},
                          {"boss", is_boss},
                          {"position", vec_json(global_position())},
                          {"hp", round4(hp)},
                          {"max_hp", round4(max_hp)},
                          {"attached_element", attached_element},
                          {"freeze_timer", round4(freeze_timer)},
                          {"respawn_timer", round4(respawn_time_left())},
                          {"visible", visible()},
                          {"in_group", is_in_group(GROUP_ENEMIES)}};
}

nlohmann::json EnemyEntity::dump_enemies(const lx::Node* root) {
    nlohmann::json out = nlohmann::json::array();
    if (!root) return out;
    // Looks at direct children only. Defeated enemies are found too, as they remain children of
    // the root.
    for (const auto& child : root->children())
        if (const auto* enemy = dynamic_cast<const EnemyEntity*>(child.get()))
            out.push_back(enemy->dump_state());
    return out;
}

}  // namespace lingxu

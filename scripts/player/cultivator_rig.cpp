// The procedural body, the three natal treasures floating behind the shoulders, the shield bubble,
// the walk and flight animation, and the choice of the active treasure.
#include <algorithm>
#include <cmath>

#include "engine/resources/mesh.h"
#include "engine/scene/mesh_instance_3d.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/player/player_materials.h"
#include "scripts/world/ancient_architecture.h"

namespace lingxu {

namespace pp = player_parts;
using lx::Color;
using lx::Vec3;

namespace {

// Applies to the disc and the gourd only; the sword takes its size from the easing in
// _animate_cultivator_rig.
constexpr float ACTIVE_TREASURE_SCALE = 1.28f;
constexpr float IDLE_TREASURE_SCALE = 0.78f;
constexpr double DISC_SPIN_RAD_PER_S = 1.8;

// Closes the fraction k * dt of the remaining gap: with k = 12 and a tick of 1/60 s that is a
// fifth of it. k * dt has to stay below 1; at 1 the value lands on the target, and above that it
// overshoots.
inline float ease(float v, float target, double k, double dt) { return v + (target - v) * float(k * dt); }
inline Vec3 ease(const Vec3& v, const Vec3& target, double k, double dt) {
    return v + (target - v) * float(k * dt);
}

// Sets a pivot's rotation about x only when it moved: every set re-places the pieces below it.
void set_pivot_x(lx::Node3D* pivot, float x) {
    // A pivot is null until the rig is built, and the call then does nothing.
    if (!pivot) return;
    const Vec3 r = pivot->rotation();
    // The exact comparison is enough because a resting limb is handed exactly 0 again and again. y
    // and z keep their values.
    if (r.x != x) pivot->set_rotation(Vec3(x, r.y, r.z));
}

}  // namespace

// Builds the body as a tree of pivots with the meshes hanging below them, so the animation only
// turns pivots and never touches a mesh. The pivots are stored in the members that
// _animate_cultivator_rig and _set_head_shadow_only use later.
void CultivatorPlayer::_build_cultivator_3d_rig() {
    // body_pivot doubles as the "already built" mark, so a second call adds no second body,
    // treasures or bubble.
    if (body_pivot) return;
    const GraphicsManager* gfx = GraphicsManager::instance();
    // Without a graphics manager this is false and the skin simply goes without subsurface
    // scattering.
    const bool high_end = gfx && gfx->is_clustered_renderer();

    auto white_robe = pp::make_lit_material(Color(0.88f, 0.95f, 0.96f), 0.36f, 0.0f, 0.45f);
    auto cyan_robe = pp::make_lit_material(Color(0.14f, 0.56f, 0.62f), 0.32f, 0.12f, 0.5f);
    auto skin = pp::make_lit_material(Color(0.98f, 0.86f, 0.78f), 0.52f);
    if (high_end) {
        skin->subsurf_scatter_enabled = true;
        skin->subsurf_scatter_strength = 0.35f;
    }
    auto hair = pp::make_lit_material(Color(0.08f, 0.1f, 0.14f), 0.38f);
    auto gold = AncientArchitecture::make_emissive_material(Color(0.95f, 0.8f, 0.36f),
                                                            Color(0.95f, 0.76f, 0.28f), 0.9f, 0.22f);

    body_pivot = add<lx::Node3D>("BodyPivot");

    AncientArchitecture::_add_solid_cylinder(body_pivot, 0.22f, 0.26f, 0.68f, Vec3(0, 1.12f, 0), white_robe,
                                             14, false)
        ->set_name("UpperRobe");
    AncientArchitecture::_add_solid_cylinder(body_pivot, 0.25f, 0.27f, 0.14f, Vec3(0, 0.88f, 0), gold, 14,
                                             false)
        ->set_name("Belt");
    AncientArchitecture::_add_solid_cylinder(body_pivot, 0.26f, 0.44f, 0.62f, Vec3(0, 0.54f, 0), cyan_robe,
                                             16, false)
        ->set_name("Skirt");

    for (int side = 0; side < 2; ++side) {
        const float sign = side == 0 ? -1.0f : 1.0f;  // left takes the minus sign
        lx::Node3D* leg = body_pivot->add<lx::Node3D>(side == 0 ? "LeftLegPivot" : "RightLegPivot");
        // The pivot sits at the hip and the leg mesh is shifted down from it, so a turn about x
        // swings the leg from its upper end instead of its middle.
        leg->set_position(Vec3(sign * 0.13f, 0.52f, 0));
        AncientArchitecture::_add_solid_cylinder(leg, 0.09f, 0.08f, 0.5f, Vec3(0, -0.25f, 0), hair, 10, false)
            ->set_name("Leg");
        (side == 0 ? left_leg_pivot : right_leg_pivot) = leg;
    }
    for (int side = 0; side < 2; ++side) {
        const float sign = side == 0 ? -1.0f : 1.0f;
        lx::Node3D* arm = body_pivot->add<lx::Node3D>(side == 0 ? "LeftArmPivot" : "RightArmPivot");
        // The shoulder works like the hip. Sleeve and hand are both direct children of this pivot,
        // which _set_head_shadow_only relies on to find them.
        arm->set_position(Vec3(sign * 0.3f, 1.38f, 0));
        AncientArchitecture::_add_solid_cylinder(arm, 0.08f, 0.16f, 0.54f, Vec3(sign * 0.04f, -0.26f, 0),
                                                 white_robe, 10, false)
            ->set_name("Sleeve");
        AncientArchitecture::_add_solid_cylinder(arm, 0.055f, 0.05f, 0.14f, Vec3(sign * 0.05f, -0.56f, 0),
                                                 skin, 8, false)
            ->set_name("Hand");
        (side == 0 ? left_arm_pivot : right_arm_pivot) = arm;
    }

    head_group = body_pivot->add<lx::Node3D>("HeadGroup");
    head_group->set_position(Vec3(0, 1.62f, 0));
    pp::add_sphere(head_group, 0.16f, 0.34f, Vec3(0.0f), skin)->set_name("Head");
    AncientArchitecture::_add_solid_box(head_group, Vec3(0.26f, 0.55f, 0.12f), Vec3(0, -0.18f, 0.11f), hair,
                                        Vec3(8, 0, 0), false)
        ->set_name("LongHair");
    AncientArchitecture::_add_solid_cylinder(head_group, 0.07f, 0.09f, 0.14f, Vec3(0, 0.21f, 0), hair, 10,
                                             false)
        ->set_name("Topknot");
    AncientArchitecture::_add_solid_cylinder(head_group, 0.09f, 0.09f, 0.07f, Vec3(0, 0.24f, 0), gold, 10,
                                             false)
        ->set_name("HairBand");

    // Has to follow the creation of body_pivot: the treasures hang from it, and the call returns
    // at once without it.
    _build_three_natal_treasures();

    // The bubble belongs to the player, not the body, so it does not turn with the body.
    shield_sphere_mesh = pp::add_sphere(
        this, 1.18f, 2.36f, Vec3(0, 1.05f, 0),
        pp::make_aura_material(Color(0.58f, 1.0f, 0.86f), Color(0.15f, 0.78f, 0.65f), 1.8f, 0.36f), 32, 16);
    shield_sphere_mesh->set_name("ShieldBubble");
    // Otherwise the bubble would throw its own round shadow around the player.
    shield_sphere_mesh->set_cast_shadows_setting(lx::ShadowCasting::Off);
    shield_sphere_mesh->hide();
}

void CultivatorPlayer::_build_three_natal_treasures() {
    // The sword node stands for all three treasures here, since they are created together.
    if (!body_pivot || sword_treasure_node) return;
    auto blade = AncientArchitecture::make_emissive_material(Color(0.75f, 0.98f, 1.0f),
                                                             Color(0.28f, 0.88f, 1.0f), 2.6f, 0.12f);
    auto guard = AncientArchitecture::make_emissive_material(Color(0.96f, 0.82f, 0.36f),
                                                             Color(0.95f, 0.74f, 0.22f), 1.2f, 0.22f);
    auto fire_ring = AncientArchitecture::make_emissive_material(Color(1.0f, 0.62f, 0.22f),
                                                                 Color(1.0f, 0.42f, 0.12f), 3.0f, 0.2f);
    auto jade = AncientArchitecture::make_emissive_material(Color(0.28f, 0.92f, 0.68f),
                                                            Color(0.18f, 0.82f, 0.58f), 2.0f, 0.16f);

    sword_treasure_node = body_pivot->add<lx::Node3D>("SwordTreasure");
    // Position and tilt nearly match the on-foot targets in _animate_cultivator_rig, so the sword
    // does not visibly glide into place at the start. Change both together.
    sword_treasure_node->set_position(Vec3(0.45f, 1.38f, 0.32f));
    sword_treasure_node->set_rotation_degrees(Vec3(0, 0, -28));
    AncientArchitecture::_add_solid_box(sword_treasure_node, Vec3(0.14f, 1.48f, 0.035f), Vec3(0, 0.25f, 0),
                                        blade, Vec3(0.0f), false)
        ->set_name("Blade");
    AncientArchitecture::_add_solid_box(sword_treasure_node, Vec3(0.42f, 0.08f, 0.09f), Vec3(0, -0.48f, 0),
                                        guard, Vec3(0.0f), false)
        ->set_name("Guard");
    AncientArchitecture::_add_solid_cylinder(sword_treasure_node, 0.035f, 0.035f, 0.32f, Vec3(0, -0.66f, 0),
                                             guard, 8, false)
        ->set_name("Grip");

    // The disc node spins about its local z; the ring inside is turned upright, so z is its axis.
    disc_treasure_node = body_pivot->add<lx::Node3D>("DiscTreasure");
    disc_treasure_node->set_position(Vec3(-0.58f, 1.48f, 0.22f));
    auto* ring = disc_treasure_node->add<lx::MeshInstance3D>("FireRing");
    ring->set_mesh(lx::make_torus_mesh(0.26f, 0.34f, 32, 12));
    ring->set_material_override(fire_ring);
    // The upright turn belongs to the ring, not its parent, because the parent's z angle is
    // rewritten on each animation step.
    ring->set_rotation_degrees(Vec3(90, 0, 0));

    gourd_treasure_node = body_pivot->add<lx::Node3D>("GourdTreasure");
    // Only x and z last; the bobbing replaces y.
    gourd_treasure_node->set_position(Vec3(-0.52f, 1.25f, 0.28f));
    gourd_treasure_node->set_rotation_degrees(Vec3(0, 0, 16));
    pp::add_sphere(gourd_treasure_node, 0.18f, 0.36f, Vec3(0.0f), jade, 20, 10)->set_name("GourdLower");
    pp::add_sphere(gourd_treasure_node, 0.12f, 0.24f, Vec3(0, 0.24f, 0), jade, 16, 8)->set_name("GourdUpper");
}

// Hides from the camera what would block a view from inside the head, while head and arms still
// cast their shadow. Torso and legs stay as they are. The sword's visibility depends on the flight
// state at the moment of the call, so a change of flight while this is on needs another call.
void CultivatorPlayer::_set_head_shadow_only(bool on) {
    const lx::ShadowCasting mode = on ? lx::ShadowCasting::ShadowsOnly : lx::ShadowCasting::On;
    for (lx::Node3D* group : {head_group, left_arm_pivot, right_arm_pivot}) {
        if (!group) continue;
        // Looks at direct children only; a mesh nested deeper in a group would keep its old
        // setting.
        for (const auto& c : group->children())
            if (auto* mi = dynamic_cast<lx::MeshInstance3D*>(c.get())) mi->set_cast_shadows_setting(mode);
    }
    const GameEvents* ge = GameEvents::instance();
    const bool flying = ge && ge->is_sword_flying;
    if (disc_treasure_node) disc_treasure_node->set_visible(!on);
    if (gourd_treasure_node) gourd_treasure_node->set_visible(!on);
    // In flight the sword lies under the feet, so it stays in view even with the head hidden.
    if (sword_treasure_node) sword_treasure_node->set_visible(!on || flying);
}

void CultivatorPlayer::_animate_cultivator_rig(double dt, const lx::Vec2& move) {
    const GameEvents* ge = GameEvents::instance();
    const bool flying = ge && ge->is_sword_flying;

    // 1. phase
    walk_anim_phase += dt * (4.0 + 0.9 * horizontal_speed());
    // One phase drives sword bob, gourd, gait and hand sway. It advances 4 rad/s at rest and 9.4
    // rad/s at 6 m/s, so the treasures keep bobbing while the player stands still and the steps
    // quicken with speed.
    const double phase = walk_anim_phase;

    // 2. the sword: under the feet in flight, behind the right shoulder on foot
    if (lx::Node3D* sword = sword_treasure_node) {
        // The node's own transform is the easing state, so switching flight midway continues from
        // the current pose without a jump.
        Vec3 pos = sword->position(), rot = sword->rotation_degrees();
        // The scale is uniform, so x speaks for all three axes.
        float sc = sword->scale().x;
        if (flying) {
            pos = ease(pos, Vec3(0, -0.05f, 0), 12.0, dt);
            // The blade runs along local y; a quarter turn about x lays it flat along z.
            rot = ease(rot, Vec3(90, 0, 0), 12.0, dt);
            sc = ease(sc, 1.55f, 10.0, dt);
        } else {
            pos = ease(pos, Vec3(0.46f, float(1.38 + 0.06 * std::sin(0.6 * phase)), 0.3f), 9.0, dt);
            rot = ease(rot, Vec3(0, 0, -28), 9.0, dt);
            sc = ease(sc, 1.0f, 9.0, dt);
        }
        // Euler angles kept as set (not read back from a basis): in flight they sit near 90° pitch.
        sword->set_rotation_degrees(rot);
        sword->set_scale(Vec3(sc));
        sword->set_position(pos);
    }

    // 3. the disc turns in its own plane
    if (disc_treasure_node) {
        Vec3 r = disc_treasure_node->rotation_degrees();
        // Wrapping keeps the angle small, so the float does not lose precision over a long
        // session: 359 plus a step of 1.7 degrees becomes 0.7.
        r.z = float(std::fmod(r.z + lx::rad_to_deg(DISC_SPIN_RAD_PER_S * dt), 360.0));
        disc_treasure_node->set_rotation_degrees(r);
    }

    // 4. the gourd bobs
    if (gourd_treasure_node) {
        Vec3 p = gourd_treasure_node->position();
        p.y = float(1.24 + 0.05 * std::cos(0.5 * phase));
        gourd_treasure_node->set_position(p);
    }

    // 5. limbs
    auto rx = [](lx::Node3D* n) { return n ? n->rotation().x : 0.0f; };
    if (flying) {
        // Flight holds a fixed, slightly uneven stance whatever the move vector is.
        set_pivot_x(left_leg_pivot, ease(rx(left_leg_pivot), -0.15f, 8.0, dt));
        set_pivot_x(right_leg_pivot, ease(rx(right_leg_pivot), 0.12f, 8.0, dt));
        set_pivot_x(left_arm_pivot, ease(rx(left_arm_pivot), 0.25f, 8.0, dt));
        set_pivot_x(right_arm_pivot, ease(rx(right_arm_pivot), -0.35f, 8.0, dt));
    } else if (glm::dot(move, move) > 0.02f && is_on_floor()) {
        // Needs a move vector longer than about 0.14 and ground contact. The swing peaks at 0.55
        // rad, about 31 degrees, and comes straight from the phase without easing.
        const float swing = float(0.55 * std::sin(phase));
        set_pivot_x(left_leg_pivot, swing);
        set_pivot_x(right_leg_pivot, -swing);
        // Each arm swings against the leg on its own side, at 70 percent of its angle.
        set_pivot_x(left_arm_pivot, -0.7f * swing);
        set_pivot_x(right_arm_pivot, 0.7f * swing);
    } else {
        // Standing still and being airborne on foot both end here.
        for (lx::Node3D* n : {left_leg_pivot, right_leg_pivot, left_arm_pivot, right_arm_pivot}) {
            const float x = rx(n);
            // Close enough to rest: stop re-placing the pieces every tick.
            set_pivot_x(n, std::fabs(x) < 1e-5f ? 0.0f : ease(x, 0.0f, 10.0, dt));
        }
    }

    // 6. first-person hands sway
    if (fp_hands_root && fp_hands_root->visible()) {
        Vec3 p = fp_hands_root->position();
        // Height runs at twice the rate of the sideways motion, so the hands trace a small figure
        // of eight. z is left alone.
        p.y = float(0.012 * std::sin(0.8 * phase));
        p.x = float(0.008 * std::cos(0.4 * phase));
        fp_hands_root->set_position(p);
    }
}

void CultivatorPlayer::_select_treasure(int slot) {
    GameEvents* ge = GameEvents::instance();
    // The clamp also keeps the TREASURE_INFO lookups below in range: -1 becomes 0.
    const int index = lx::clampv(slot, 0, TREASURE_COUNT - 1);
    // Stored before the signal goes out, so a listener that reads the hub already finds the new
    // index.
    if (ge) ge->active_treasure_index = index;
    // Both scales are set on each call, so the treasure chosen before shrinks back; index 0
    // shrinks both. The sword is left out because the animation rewrites its scale on each step.
    if (disc_treasure_node)
        disc_treasure_node->set_scale(Vec3(index == 1 ? ACTIVE_TREASURE_SCALE : IDLE_TREASURE_SCALE));
    if (gourd_treasure_node)
        gourd_treasure_node->set_scale(Vec3(index == 2 ? ACTIVE_TREASURE_SCALE : IDLE_TREASURE_SCALE));
    // An out-of-range slot is clamped for the event too, so the HUD never highlights a missing button.
    if (ge) ge->treasure_switched.emit(index, TREASURE_INFO[index].name, TREASURE_INFO[index].element);
}

}  // namespace lingxu

// ElementalProjectile in a headless world with the real height field: its looks, flight, what ends
// it (water, enemies, props, the ground, its lifetime) and the effects it leaves under the root.
#include <gtest/gtest.h>

#include <cmath>

#include "combat_fixture.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/world/terrain_math.h"

namespace lingxu::test {
namespace {

using lx::Color;
using lx::Vec3;

// The first point of the stream valley (scanned row by row) whose ground lies in [lo, hi].
Vec3 ground_between(double lo, double hi) {
    for (double z = -50.0; z <= 40.0; z += 0.25)
        for (double x = 30.0; x <= 70.0; x += 0.25) {
            const double h = TerrainMath::sample_height(x, z);
            if (h >= lo && h <= hi) return Vec3(float(x), float(h), float(z));
        }
    ADD_FAILURE() << "no ground between " << lo << " and " << hi;
    return Vec3(0.0f);
}

class ProjectileTest : public ::testing::Test {
  protected:
    CombatWorld w;
};

TEST_F(ProjectileTest, EachElementHasItsOwnLookMaterialAndLight) {
    struct Case {
        const char* element;
        Color core, edge;
        bool prism;
    };
    const Case cases[] = {
        {"LIGHTNING", {0.55f, 0.96f, 1.0f}, {0.18f, 0.58f, 1.0f}, true},
        {"FIRE", {1.0f, 0.88f, 0.42f}, {1.0f, 0.3f, 0.08f}, false},
        {"WATER_ICE", {0.72f, 1.0f, 0.94f}, {0.12f, 0.78f, 0.68f}, false},
        {"THUNDERSTORM", {0.55f, 0.96f, 1.0f}, {0.18f, 0.58f, 1.0f}, false},  // unknown: lightning, orb
    };
    lx::ShaderMaterial* previous = nullptr;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.element);
        ElementalProjectile* bolt = w.fire(Vec3(0, 40, 0), Vec3(1, 0, 0), c.element);
        const lx::Ref<lx::ShaderMaterial>& mat = bolt->aura_material();
        ASSERT_TRUE(mat);
        EXPECT_NE(mat.get(), previous);  // every bolt owns its material
        previous = mat.get();
        EXPECT_EQ(std::get<Color>(*mat->get_shader_parameter("core_color")), c.core);
        EXPECT_EQ(std::get<Color>(*mat->get_shader_parameter("edge_color")), c.edge);
        EXPECT_FLOAT_EQ(std::get<float>(*mat->get_shader_parameter("emission_boost")), 3.8f);
        EXPECT_EQ(bolt->body_mesh()->rotation_degrees().x, c.prism ? -90.0f : 0.0f);
        const lx::LightSettings& ls = bolt->glow_light()->settings();
        EXPECT_NEAR(ls.color.r, (c.core.r + c.edge.r) / 2, 1e-6);
        EXPECT_NEAR(ls.color.g, (c.core.g + c.edge.g) / 2, 1e-6);
        EXPECT_NEAR(ls.color.b, (c.core.b + c.edge.b) / 2, 1e-6);
        EXPECT_FLOAT_EQ(ls.energy, 2.0f);
        EXPECT_FLOAT_EQ(ls.range, 6.5f);
    }
}

TEST_F(ProjectileTest, FacesItsFlightWithASteepShotTakingMinusZAsUp) {
    const Vec3 ult = glm::normalize(Vec3(-0.22f, -1.0f, 0.0f));
    const Vec3 dirs[] = {Vec3(1, 0, 0), Vec3(0.3f, 0.2f, -1), ult, Vec3(0, -1, 0), Vec3(0, 1, 0)};
    for (const Vec3& d : dirs) {
        ElementalProjectile* bolt = w.fire(Vec3(0, 60, 0), d, "LIGHTNING", 36.0);
        const lx::Basis b = bolt->global_transform().basis;
        const Vec3 dir = glm::normalize(d);
        EXPECT_NEAR(glm::distance(-b.z(), dir), 0.0f, 1e-5f);
        EXPECT_NEAR(glm::length(bolt->velocity), 36.0f, 1e-4f);
        // Near vertical the up reference is -z, so the bolt's y leans toward -z instead of flipping.
        const Vec3 up_ref = std::fabs(dir.y) >= 0.96f ? Vec3(0, 0, -1) : Vec3(0, 1, 0);
        EXPECT_GT(glm::dot(b.y(), up_ref), 0.0f);
        EXPECT_NEAR(glm::dot(b.x(), b.y()), 0.0f, 1e-5f);
    }
}

TEST_F(ProjectileTest, ZeroDirectionStaysPutForItsLifetime) {
    ElementalProjectile* bolt = w.fire(Vec3(3, 30, 4), Vec3(0.0f), "FIRE");
    lx::WeakRef<ElementalProjectile> ref(bolt);
    EXPECT_EQ(bolt->velocity, Vec3(0.0f));
    w.frames(190);  // 3.17 s
    ASSERT_TRUE(ref.is_valid());
    EXPECT_EQ(bolt->global_position(), Vec3(3, 30, 4));
    w.frames(3);  // past 3.2 s
    EXPECT_FALSE(ref.is_valid());
    EXPECT_EQ(w.count_named("ImpactBurst"), 0);  // running out leaves nothing behind
}

TEST_F(ProjectileTest, WaterIceFreezesOpenWaterOnlyOnTheCrossingTick) {
    const Vec3 deep = ground_between(-3.0, -0.6);
    const Vec3 shallow = ground_between(-0.21, -0.19);
    struct Case {
        const char* what;
        Vec3 ground;
        float start_y;
        const char* element;
        bool freezes;
    };
    const Case cases[] = {
        {"falling into deep water", deep, 1.0f, "WATER_ICE", true},
        {"already below 0.05 m", deep, 0.04f, "WATER_ICE", false},
        {"over ground at -0.2 m", shallow, 1.0f, "WATER_ICE", false},
        {"fire does not freeze", deep, 1.0f, "FIRE", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        w.popups.clear();
        // 6 m/s at 60 Hz: 0.1 m a tick, so one tick starts at 0.2 m and ends at 0.1 m.
        ElementalProjectile* bolt =
            w.fire(Vec3(c.ground.x, c.start_y, c.ground.z), Vec3(0, -1, 0), c.element, 6.0, 10.0);
        lx::WeakRef<ElementalProjectile> ref(bolt);
        int ticks = 0;
        while (ref.is_valid() && !bolt->is_finished() && ticks < 200) {
            w.frames(1);
            ++ticks;
        }
        ASSERT_LT(ticks, 200);
        lx::Node3D* platform = w.first_named("IceBridgePlatform");
        if (c.freezes) {
            ASSERT_NE(platform, nullptr);
            EXPECT_EQ(ticks, 9);  // 1.0 -> 0.1 m
            EXPECT_NEAR(glm::distance(platform->global_position(), Vec3(c.ground.x, 0.06f, c.ground.z)), 0,
                        1e-5);
            ASSERT_EQ(w.popups.size(), 1u);
            EXPECT_EQ(w.popups[0].text, "【凝渊成冰】");
            EXPECT_EQ(w.popups[0].color, Color(0.52f, 0.98f, 1.0f));
            EXPECT_NEAR(w.popups[0].pos.y, 0.1f, 1e-4f);
            EXPECT_EQ(w.count_named("ImpactBurst"), 0);
            platform->free_now();
        } else {
            EXPECT_EQ(platform, nullptr);
            EXPECT_TRUE(w.popups.empty());
            lx::Node3D* burst = w.first_named("ImpactBurst");
            ASSERT_NE(burst, nullptr);  // it flew on to the ground
            EXPECT_LE(burst->global_position().y, TerrainMath::sample_height(c.ground.x, c.ground.z) + 1e-4);
            burst->free_now();
        }
    }
}

TEST_F(ProjectileTest, IcePlatformCarriesThePlayerThenShrinksAwayAfterEighteenSeconds) {
    const Vec3 deep = ground_between(-3.0, -0.6);
    w.fire(Vec3(deep.x, 1.0f, deep.z), Vec3(0, -1, 0), "WATER_ICE", 6.0, 10.0);
    w.frames(10);
    lx::Node3D* platform = w.first_named("IceBridgePlatform");
    ASSERT_NE(platform, nullptr);
    auto* body = dynamic_cast<lx::StaticBody3D*>(platform->find_child("IceBody"));
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->collision_layer(), lx::LAYER_WORLD);

    // The player dropped onto it stands on its top at 0.24 m.
    CultivatorPlayer* p = w.spawn(Vec3(deep.x, 1.2f, deep.z));
    w.seconds(1.0);
    EXPECT_TRUE(p->is_on_floor());
    EXPECT_NEAR(p->global_position().y, 0.24f, 0.05f);

    lx::WeakRef<lx::Node3D> ref(platform);
    // Slow frames (a quarter second each), so one tween step ends the hold and begins the shrink.
    lx::set_log_level(lx::LogLevel::Warn);
    testing::internal::CaptureStderr();
    for (int i = 0; i < 62; ++i)
        w.loop->step(0.25);  // 16.6 s after freezing: shrinking, no longer carrying anyone
    // its collider went as the shrinking began, without being handed the shrunken transform
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("scaled bodies"), std::string::npos) << log;
    ASSERT_TRUE(ref.is_valid());
    EXPECT_LT(platform->scale().x, 1.0f);
    EXPECT_EQ(platform->find_child("IceBody"), nullptr);
    w.seconds(0.5);
    EXPECT_LT(p->global_position().y, 0.2f);
    w.seconds(1.6);  // past 18 s
    EXPECT_FALSE(ref.is_valid());
}

TEST_F(ProjectileTest, HitsOnlyTheFirstEnemyInGroupOrderAtTheRealmFactorOfTheHit) {
    EnemyEntity* first = w.enemy(Vec3(10, 30, 0));
    EnemyEntity* second = w.enemy(Vec3(10, 30, 0));
    w.fire(Vec3(0, 31, 0), Vec3(1, 0, 0), "FIRE", 36.0, 26.0);
    w.ge->realm_index = 2;  // broken through while the bolt flies: the hit counts at x1.84
    w.frames(30);
    EXPECT_NEAR(first->hp, 110.0 - 26.0 * 1.84, 1e-9);
    EXPECT_EQ(first->attached_element, "FIRE");
    EXPECT_EQ(second->hp, 110.0);
    EXPECT_EQ(second->attached_element, "");
    lx::Node3D* burst = w.first_named("ImpactBurst");
    ASSERT_NE(burst, nullptr);
    EXPECT_LE(glm::distance(burst->global_position(), first->global_position()), 1.75f);
}

TEST_F(ProjectileTest, OnlyTickEndPointsAreTested) {
    // 2.5 m beside the line of flight and inside the 1.75 m sphere only between the end points.
    struct Case {
        double speed;
        bool hits;
    };
    for (const Case c : {Case{300.0, false}, Case{36.0, true}}) {
        SCOPED_TRACE(c.speed);
        EnemyEntity* e = w.enemy(Vec3(2.5f, 30.0f, 0.4f));
        ElementalProjectile* bolt = w.fire(Vec3(0, 30, 0), Vec3(1, 0, 0), "LIGHTNING", c.speed, 20.0);
        lx::WeakRef<ElementalProjectile> ref(bolt);
        w.frames(4);
        EXPECT_EQ(e->hp < 110.0, c.hits);
        EXPECT_EQ(ref.is_valid() && !bolt->is_finished(), !c.hits);
        e->free_now();
        if (ref.is_valid()) bolt->free_now();
    }
}

TEST_F(ProjectileTest, TheTargetDecidesWhetherTheBoltEndsThere) {
    // A relay-like prop that only lightning ends on; a prop that is not an InteractableProp is skipped.
    auto* stranger = w.world->add<lx::Node3D>("NotAProp");
    stranger->set_global_position(Vec3(8, 30, 0));
    stranger->add_to_group(GROUP_ELEMENTAL_TARGETS);
    auto* relay = w.world->add<FakeProp>("LIGHTNING");
    relay->set_global_position(Vec3(8, 30, 0));
    relay->trigger_radius = 2.8;
    relay->add_to_group(GROUP_ELEMENTAL_TARGETS);

    ElementalProjectile* fire = w.fire(Vec3(0, 30, 0), Vec3(1, 0, 0), "FIRE", 36.0);
    lx::WeakRef<ElementalProjectile> fire_ref(fire);
    w.frames(30);  // 18 m on: well past the prop
    ASSERT_TRUE(fire_ref.is_valid());
    EXPECT_GT(fire->global_position().x, 12.0f);
    EXPECT_FALSE(relay->hits.empty());  // asked on every tick in reach, and it said no each time
    EXPECT_EQ(w.count_named("ImpactBurst"), 0);

    relay->hits.clear();
    ElementalProjectile* bolt = w.fire(Vec3(0, 30, 0), Vec3(1, 0, 0), "LIGHTNING", 36.0);
    lx::WeakRef<ElementalProjectile> bolt_ref(bolt);
    w.frames(14);  // it reaches the prop's 2.8 m on the 11th tick
    EXPECT_FALSE(bolt_ref.is_valid());
    EXPECT_EQ(relay->hits, std::vector<std::string>{"LIGHTNING"});
    lx::Node3D* burst = w.first_named("ImpactBurst");
    ASSERT_NE(burst, nullptr);
    EXPECT_LE(glm::distance(burst->global_position(), relay->global_position()), 2.8f);
}

TEST_F(ProjectileTest, WhatTakesAnotherMembersPlaceInTheGroupIsTakenForWhatItIs) {
    // A plain node first, then a prop in its place while a bolt flies, then a plain node again.
    auto in_the_way = [&](lx::Node3D* n) {
        n->set_global_position(Vec3(8, 30, 0));
        n->add_to_group(GROUP_ELEMENTAL_TARGETS);
        return n;
    };
    auto fire = [&] {
        return lx::WeakRef<ElementalProjectile>(w.fire(Vec3(0, 30, 0), Vec3(1, 0, 0), "LIGHTNING", 36.0));
    };
    lx::Node3D* stranger = in_the_way(w.world->add<lx::Node3D>("NotAProp"));
    const lx::WeakRef<ElementalProjectile> bolt = fire();
    w.frames(3);
    stranger->free_now();
    auto* relay = w.world->add<FakeProp>("LIGHTNING");
    in_the_way(relay);
    relay->trigger_radius = 2.8;
    w.frames(11);
    EXPECT_FALSE(bolt.is_valid());
    EXPECT_EQ(relay->hits, std::vector<std::string>{"LIGHTNING"});

    relay->free_now();
    in_the_way(w.world->add<lx::Node3D>("NotAPropEither"));
    const lx::WeakRef<ElementalProjectile> through = fire();
    w.frames(30);
    ASSERT_TRUE(through.is_valid());
    EXPECT_GT(through.get()->global_position().x, 12.0f);
}

TEST_F(ProjectileTest, ImpactBurstOutlivesTheBoltUnderTheRoot) {
    const Vec3 ground(0.0f, 6.0f, 20.0f);  // the plaza
    ElementalProjectile* bolt = w.fire(Vec3(0, 7, 20), Vec3(0, -1, 0), "FIRE", 36.0);
    lx::WeakRef<ElementalProjectile> ref(bolt);
    w.frames(3);
    EXPECT_FALSE(ref.is_valid());
    auto* burst = dynamic_cast<lx::MeshInstance3D*>(w.first_named("ImpactBurst"));
    ASSERT_NE(burst, nullptr);
    EXPECT_EQ(burst->parent(), w.world);
    EXPECT_LE(burst->global_position().y, ground.y);
    auto* mat = dynamic_cast<lx::StandardMaterial3D*>(burst->material_override().get());
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(mat->shading_mode, lx::ShadingMode::Unshaded);
    EXPECT_EQ(mat->transparency, lx::Transparency::Alpha);
    EXPECT_GT(burst->scale().x, 1.0f);      // growing
    EXPECT_LT(mat->albedo_color.a, 0.82f);  // fading
    lx::WeakRef<lx::MeshInstance3D> bref(burst);
    w.frames(18);  // 0.3 s
    EXPECT_FALSE(bref.is_valid());
}

TEST_F(ProjectileTest, DumpCountsLiveBoltsByElement) {
    w.fire(Vec3(0, 40, 0), Vec3(1, 0, 0), "FIRE");
    w.fire(Vec3(0, 40, 0), Vec3(1, 0, 0), "FIRE");
    w.fire(Vec3(0, 40, 0), Vec3(0, 0, 1), "WATER_ICE");
    ElementalProjectile* gone = w.fire(Vec3(0, 40, 0), Vec3(0, 0, 1), "LIGHTNING");
    gone->queue_free();
    const nlohmann::json d = ElementalProjectile::dump_projectiles(w.world);
    EXPECT_EQ(d["count"], 3);
    EXPECT_EQ(d["by_element"], (nlohmann::json{{"FIRE", 2}, {"WATER_ICE", 1}}));
}

}  // namespace
}  // namespace lingxu::test

/*
 * Checks how the main scene assembles its world: the order of the build stages, the enemies the
 * population step spawns, the sky and lights passed to graphics, and what a reload keeps or
 * resets. Two subclasses override build stages, one to log their order and one to skip the
 * scenery; the remaining tests use the real scene factory. The world is built inside
 * set_main_scene, so a test can read the nodes and services right after that call. The reload test
 * ends a frame before it reads the new scene.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/tween.h"
#include "engine/render/environment.h"
#include "engine/resources/material.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/world_environment.h"
#include "scripts/combat/enemy_entity.h"
#include "scripts/world/lanhe_world_builder.h"
#include "services_fixture.h"

namespace {

using lingxu::LanheWorldBuilder;
using ::testing::ElementsAre;

// Records the order in which the start-up runs its stages and population steps.
class RecordingWorld : public LanheWorldBuilder {
  public:
    // The log is borrowed, not owned: it has to stay alive for as long as stages can still run.
    explicit RecordingWorld(std::vector<std::string>* log) : log_(log) {}

  protected:
    // Logs and then runs the real stage, unlike the other overrides, so this world does get its
    // atmosphere.
    void _setup_lingxu_sunset_atmosphere() override {
        log_->push_back("atmosphere");
        LanheWorldBuilder::_setup_lingxu_sunset_atmosphere();
    }
    // From here on the overrides replace the base step and only log it, so a step called twice
    // shows up as an extra entry.
    void _build_cliff_terrain_cloudsea_and_river() override { log_->push_back("landscape"); }
    void _build_lingxu_sect_architecture() override { log_->push_back("sect"); }
    void _build_red_maple_and_ancient_pine_groves() override { log_->push_back("groves"); }
    void _spawn_tribulation_director() override { log_->push_back("director"); }
    void _spawn_player() override { log_->push_back("player"); }
    void _spawn_sect_interactables() override { log_->push_back("interactables"); }
    void _spawn_enemies() override { log_->push_back("enemies"); }
    void _spawn_mobile_hud() override { log_->push_back("hud"); }

  private:
    std::vector<std::string>* log_;
};

// The real population stage on an empty world (stages 2-4 left out: nothing here needs them).
class PopulationOnlyWorld : public LanheWorldBuilder {
  protected:
    // The atmosphere and the spawn steps are not overridden, so the player, enemies and HUD here
    // are the real ones.
    void _build_cliff_terrain_cloudsea_and_river() override {}
    void _build_lingxu_sect_architecture() override {}
    void _build_red_maple_and_ancient_pine_groves() override {}
};

class WorldBuilderTest : public ServicesTest {
  protected:
    void SetUp() override {
        ServicesTest::SetUp();
        start();
    }
    // The tree keeps ownership of the returned scene. The result is null when the scene root is
    // not a LanheWorldBuilder, hence the null check before it is used.
    LanheWorldBuilder* build() {
        tree->set_main_scene(lingxu::create_main_scene);
        return dynamic_cast<LanheWorldBuilder*>(tree->current_scene());
    }
};

TEST_F(WorldBuilderTest, StagesAndPopulationRunOnceInOrder) {
    std::vector<std::string> log;
    // The factory captures the local log by reference, so it must not be called again once the
    // test body has ended.
    tree->set_main_scene([&log]() { return std::make_unique<RecordingWorld>(&log); });
    EXPECT_THAT(log, ElementsAre("atmosphere", "landscape", "sect", "groves", "director", "player",
                                 "interactables", "enemies", "hud"));
    // Leaving and entering again does not build a second world.
    lx::Node* root = tree->current_scene();
    // Takes over ownership of the scene, so the same object, not a fresh one, goes back in below.
    // Nine entries then still means one build.
    auto detached = tree->root()->remove_child(root);
    tree->root()->add_child_node(std::move(detached));
    EXPECT_EQ(log.size(), 9u);
}

TEST_F(WorldBuilderTest, PopulationSpawnsTheThreeConstructsAndTheBossInTheGroupInOrder) {
    tree->set_main_scene([]() { return std::make_unique<PopulationOnlyWorld>(); });
    auto* w = dynamic_cast<LanheWorldBuilder*>(tree->current_scene());
    ASSERT_NE(w, nullptr);
    struct Want {
        const char* name;
        lx::Vec3 pos;
        bool boss;
    };
    // The three constructs share a name, so only their positions tell them apart. The order
    // matters as well: entry i is compared with group member i.
    const Want want[] = {{"演武剑傀", {-43.0f, 6.0f, 14.0f}, false},
                         {"演武剑傀", {41.0f, 6.0f, 28.0f}, false},
                         {"演武剑傀", {62.0f, 8.2f, 22.0f}, false},
                         {"护山镇宗玄武傀儡", {0.0f, 14.6f, -56.0f}, true}};
    const std::vector<lx::Node*> group = tree->get_nodes_in_group(lingxu::GROUP_ENEMIES);
    // Fatal on a mismatch, because the code below indexes group[0] to group[3].
    ASSERT_EQ(group.size(), 4u);
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        auto* e = dynamic_cast<lingxu::EnemyEntity*>(group[i]);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->parent(), w);
        EXPECT_EQ(e->display_name, want[i].name);
        EXPECT_EQ(e->is_boss, want[i].boss);
        // Compared exactly: the spawn position must reach the node unchanged, and home_pos must
        // start out equal to it.
        EXPECT_EQ(e->global_position(), want[i].pos);
        EXPECT_EQ(e->home_pos, want[i].pos);
        // No frame has run yet, so the target must be set during the build. That needs the player
        // to exist before the enemies are spawned.
        EXPECT_EQ(e->target_player.get(), dynamic_cast<lx::Node3D*>(w->player));
    }
    // After the player and before the HUD, which comes last.
    auto index_of = [w](const lx::Node* n) {
        for (size_t i = 0; i < w->child_count(); ++i)
            if (w->child(i) == n) return i;
        // The largest size_t stands for "not a child". On the left of the comparisons below it can
        // never be less, so a missing player or boss fails them.
        return size_t(-1);
    };
    EXPECT_LT(index_of(w->player), index_of(group[0]));
    EXPECT_LT(index_of(group[3]), index_of(w->mobile_hud));

    // The dump lists them in the same order, next to the bolts in flight (none yet).
    const nlohmann::json dump = lx::StateDump::instance().collect();
    ASSERT_EQ(dump["enemies"].size(), 4u);
    EXPECT_EQ(dump["enemies"][3]["name"], "护山镇宗玄武傀儡");
    EXPECT_EQ(dump["enemies"][3]["boss"], true);
    // Float and double both hold these coordinates exactly, so plain equality works at either
    // width. Values such as 8.2 or 14.6 would not have that property.
    EXPECT_EQ(dump["enemies"][0]["position"], (nlohmann::json{-43.0, 6.0, 14.0}));
    // An object without keys, not null: nlohmann::json treats the two as different.
    EXPECT_EQ(dump["projectiles"], (nlohmann::json{{"count", 0}, {"by_element", nlohmann::json::object()}}));
}

TEST_F(WorldBuilderTest, SunsetAtmosphereIsBuiltAndHandedToGraphics) {
    LanheWorldBuilder* w = build();
    ASSERT_NE(w, nullptr);
    ASSERT_TRUE(w->is_built());
    ASSERT_NE(w->world_env, nullptr);
    ASSERT_NE(w->sun_light, nullptr);
    ASSERT_NE(w->reflection_probe, nullptr);
    EXPECT_EQ(w->world_env->parent(), w);
    EXPECT_EQ(w->sun_light->parent(), w);
    EXPECT_EQ(w->reflection_probe->parent(), w);
    // Identity is what counts: graphics must hold the very objects the scene shows, or tier and
    // weather changes would go to a copy and never be seen.
    EXPECT_EQ(gfx->world_env(), w->world_env);
    EXPECT_EQ(gfx->sun_light(), w->sun_light);
    EXPECT_EQ(gfx->sky_mat(), w->sky_material);

    // What neither the tier nor the weather governs stays as the atmosphere set it.
    const lx::ProceduralSkyMaterial& sky = *w->sky_material;
    EXPECT_EQ(sky.ground_bottom_color, lx::Color(0.28f, 0.24f, 0.26f));
    EXPECT_EQ(sky.sun_angle_max, 32.0f);
    const lx::Environment& env = *w->world_env->environment();
    EXPECT_EQ(env.background_mode, lx::BackgroundMode::Sky);
    EXPECT_EQ(env.sky_material, w->sky_material);
    EXPECT_EQ(env.ambient_light_source, lx::AmbientSource::Sky);
    EXPECT_FLOAT_EQ(env.ambient_light_sky_contribution, 0.8f);
    EXPECT_EQ(env.reflected_light_source, lx::ReflectionSource::Sky);
    EXPECT_FLOAT_EQ(env.tonemap_exposure, 1.04f);
    EXPECT_EQ(env.glow_blend_mode, lx::GlowBlendMode::SoftLight);
    EXPECT_FLOAT_EQ(env.fog_aerial_perspective, 0.55f);
    EXPECT_FLOAT_EQ(env.fog_sky_affect, 0.25f);
    const lx::LightSettings& sun = w->sun_light->settings();
    EXPECT_FLOAT_EQ(sun.shadow_bias, 0.04f);
    EXPECT_FLOAT_EQ(sun.shadow_normal_bias, 1.4f);
    const lx::ReflectionProbeSettings& probe = w->reflection_probe->settings();
    EXPECT_EQ(w->reflection_probe->position(), lx::Vec3(0, 16, 0));
    EXPECT_EQ(probe.size, lx::Vec3(220, 95, 200));
    EXPECT_FALSE(probe.update_always);
    EXPECT_EQ(probe.ambient_mode, lx::ProbeAmbientMode::Environment);

    // The hand-off applied the tier and the sunset preset at once.
    EXPECT_FLOAT_EQ(env.glow_intensity, 0.5f);
    // This distance follows the quality tier: 240 here, 135 in the reload test after tier 2 is
    // applied.
    EXPECT_FLOAT_EQ(sun.shadow_max_distance, 240.0f);
    EXPECT_EQ(w->sun_light->rotation_degrees(), lx::Vec3(-25.0f, -56.0f, 0.0f));
    EXPECT_FLOAT_EQ(sun.energy, 1.36f);
    EXPECT_FLOAT_EQ(env.fog_density, 0.0019f);
    // The tween may not exist at all, so the pointer is tested first. With none running, the
    // values above are final and not a point midway through a blend.
    EXPECT_FALSE(gfx->weather_tween && gfx->weather_tween->is_running());
    // The tier toast is raised during the build, before any HUD exists.
    EXPECT_THAT(toast_texts(), ElementsAre("性能档位：【极高 · 满血高刷】（原生锐度满血输出）"));
}

TEST_F(WorldBuilderTest, RebuiltSceneKeepsProgressAndStartsActorFlagsOver) {
    build();
    // Taken after the first build, so the check below asks for exactly one further scene whatever
    // the count was.
    const uint64_t generation = tree->scene_generation();
    ge->herb_count = 9;
    ge->monuments_lit = 2;
    ge->cloud_config["move_speed"] = 11.0;
    // Each flag is raised because the check after the reload joins them with OR: a single one left
    // set makes it fail.
    ge->is_first_person = ge->spirit_eye_active = ge->is_sword_flying = true;
    ge->tribulation_active = ge->talisman_mode_open = ge->touch_sprint_held = ge->action_jump_queued = true;
    ge->touch_move_vec = lx::Vec2(0.5f, 0.5f);
    gfx->apply_quality_tier(2);
    // Only the field is written, so this line by itself changes nothing on the old scene.
    gfx->current_weather_idx = 3;
    gfx->enter_tribulation_storm();

    tree->reload_current_scene();
    tree->end_frame();
    // Fetched afresh, since the reload replaces the first scene; pointers into that one must not
    // be used from here on.
    LanheWorldBuilder* second = dynamic_cast<LanheWorldBuilder*>(tree->current_scene());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(tree->scene_generation(), generation + 1);
    EXPECT_EQ(ge->herb_count, 9);
    EXPECT_EQ(ge->monuments_lit, 2);
    // The fallback is 0, so 11.0 can only come from the entry that survived the reload.
    EXPECT_EQ(ge->cfg_float("move_speed", 0), 11.0);
    EXPECT_FALSE(ge->is_first_person || ge->spirit_eye_active || ge->is_sword_flying ||
                 ge->tribulation_active || ge->talisman_mode_open || ge->touch_sprint_held ||
                 ge->action_jump_queued);
    EXPECT_EQ(ge->touch_move_vec, lx::Vec2(0.0f));
    // The tier and the weather carry over and are shown on the new scene at once.
    EXPECT_EQ(gfx->current_tier, 2);
    // Graphics must have let go of the replaced scene's light and taken the new one, or later
    // changes would go to the wrong node.
    EXPECT_EQ(gfx->sun_light(), second->sun_light);
    EXPECT_FLOAT_EQ(second->sun_light->settings().shadow_max_distance, 135.0f);
    // The sunset test expects -25 and -56 here, so these angles show that the new light did not
    // fall back to the sunset preset.
    EXPECT_EQ(second->sun_light->rotation_degrees(), lx::Vec3(-52.0f, 125.0f, 0.0f));
    EXPECT_EQ(gfx->global_wind_strength, 0.75);
}

}  // namespace

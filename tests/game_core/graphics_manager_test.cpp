/*
 * Exercises the graphics manager `gfx`: the frame rate it derives from the display, the settings
 * of three quality tiers, weather transitions, the tribulation storm and the lightning flash. Most
 * tests start the services, build the main scene so that sun, sky and environment are bound,
 * advance time with `frames`, and then read the scene's objects or the manager's current look.
 * Order counts: display settings and a substitute renderer have to be in place before start().
 * Tests that start once per case tear down at the end of each, so that the next begins afresh.
 * Expected values in mid-transition are computed with the engine's own sine easing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "engine/core/tween.h"
#include "engine/render/render_server.h"
#include "engine/render/render_state.h"
#include "engine/resources/material.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/world_environment.h"
#include "scripts/world/lanhe_world_builder.h"
#include "services_fixture.h"

namespace {

using lingxu::GraphicsManager;
using lingxu::QUALITY_NAMES;
using lingxu::WEATHER_PRESETS;

TEST(RefreshRate, NativeRateRule) {
    struct Case {
        double reported;
        int native;
    };
    // The tested rates up to 61, and the values that are no rate at all (-1 and NaN), give 120.
    // Above that the result is a whole number held between 90 and 144: 61.5 is raised to 90, 165
    // lowered to 144, 143.6 rounded to 144, and 100 kept.
    for (const Case& c : {Case{61.0, 120}, Case{61.5, 90}, Case{165.0, 144}, Case{-1.0, 120},
                          Case{59.94, 120}, Case{60.0, 120}, Case{90.4, 90}, Case{100.0, 100},
                          Case{143.6, 144}, Case{144.4, 144}, Case{NAN, 120}}) {
        EXPECT_EQ(GraphicsManager::native_rate_from_reported(c.reported), c.native) << c.reported;
    }
}

// Does not start the services itself, because several tests must change the display settings or
// the renderer first. Each test calls start() on its own and then, if it needs a scene,
// build_world().
class GraphicsTest : public ServicesTest {
  protected:
    // Builds the main scene so the sun, sky and environment are bound.
    lingxu::LanheWorldBuilder* build_world() {
        tree->set_main_scene(lingxu::create_main_scene);
        // Gives null if the current scene is of another type, so a caller looping over cases
        // asserts on the pointer before using it.
        return dynamic_cast<lingxu::LanheWorldBuilder*>(tree->current_scene());
    }
    // Runs whole steps of `dt` until `seconds` is covered; a length that is no multiple is rounded
    // up to the next step. The 1e-9 keeps rounding in the repeated sum from adding a frame too
    // many: 0.35 s at 0.05 must be 7 frames, not 8.
    void frames(double seconds, double dt = 0.05) {
        for (double t = 0.0; t < seconds - 1e-9; t += dt) tree->process_frame(dt);
    }
    // The weather's own values, without the extra light of a running flash. It can also be read
    // with no scene bound.
    lingxu::WeatherLook look() const { return gfx->current_look(); }
};

TEST_F(GraphicsTest, RefreshHzSettingFeedsFramePacing) {
    struct Case {
        double hz;
        bool mobile;
        int native, physics;
        lx::VsyncMode vsync;
    };
    // 165 Hz is drawn at 144, but physics stops at 120 ticks. At 61.5 both run at 90. The desktop
    // case expects mailbox vsync, the mobile ones plain vsync.
    for (const Case& c : {Case{165.0, false, 144, 120, lx::VsyncMode::Mailbox},
                          Case{61.5, true, 90, 90, lx::VsyncMode::Enabled},
                          Case{60.0, true, 120, 120, lx::VsyncMode::Enabled}}) {
        SCOPED_TRACE(c.hz);
        settings.refresh_hz = c.hz;
        settings.mobile = c.mobile;
        start();
        EXPECT_EQ(gfx->native_refresh_hz, c.native);
        EXPECT_EQ(gfx->current_tier, 0);
        EXPECT_EQ(lx::Engine::get().max_fps(), c.native);
        EXPECT_EQ(lx::Engine::get().physics_ticks_per_second(), c.physics);
        EXPECT_EQ(lx::Engine::get().vsync_mode(), c.vsync);
        EXPECT_FALSE(lx::Engine::get().low_processor_mode());
        EXPECT_TRUE(lx::platform::keep_screen_on());
        // Called by hand so that the next case can start again with new settings. The framework
        // calls it once more after the test, so it must bear being run twice in a row.
        TearDown();
    }
}

TEST_F(GraphicsTest, TierTablePerTierAndPlatform) {
    struct Case {
        int tier;
        bool mobile;
        int fps, msaa;
        double scale;
        int atlas;
        lx::ShadowMode mode;
        double shadow_distance, glow, bloom;
    };
    using SM = lx::ShadowMode;
    // Desktop and mobile differ in the top tier alone: 4 samples against 2, a 4096 atlas against
    // 2048, four shadow splits against two, and a shadow distance of 240 against 175. Tiers 0 and
    // 1 follow the display's 144 Hz, while tier 2 is fixed at 60 fps and draws at 0.9 scale.
    const Case cases[] = {
        {0, false, 144, 4, 1.0, 4096, SM::Parallel4Splits, 240.0, 0.5, 0.11},
        {0, true, 144, 2, 1.0, 2048, SM::Parallel2Splits, 175.0, 0.5, 0.11},
        {1, false, 144, 2, 1.0, 2048, SM::Orthogonal, 155.0, 0.45, 0.09},
        {1, true, 144, 2, 1.0, 2048, SM::Orthogonal, 155.0, 0.45, 0.09},
        {2, false, 60, 2, 0.9, 1024, SM::Orthogonal, 135.0, 0.35, 0.06},
        {2, true, 60, 2, 0.9, 1024, SM::Orthogonal, 135.0, 0.35, 0.06},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "tier " << c.tier << (c.mobile ? " mobile" : " desktop"));
        settings.refresh_hz = 144.0;
        settings.mobile = c.mobile;
        start();
        lingxu::LanheWorldBuilder* world = build_world();
        ASSERT_NE(world, nullptr);
        gfx->apply_quality_tier(c.tier);
        EXPECT_EQ(lx::Engine::get().max_fps(), c.fps);
        // Physics follows the frame rate up to 120: 144 fps gives 120 ticks, 60 fps gives 60.
        EXPECT_EQ(lx::Engine::get().physics_ticks_per_second(), std::min(c.fps, 120));
        EXPECT_EQ(lx::RenderServer::get().msaa(), c.msaa);
        EXPECT_FLOAT_EQ(lx::RenderServer::get().render_scale(), static_cast<float>(c.scale));
        EXPECT_EQ(gfx->applied.shadow_atlas_size, c.atlas);
        EXPECT_FALSE(gfx->applied.screen_space_aa);
        const lx::LightSettings& sun = world->sun_light->settings();
        EXPECT_TRUE(sun.shadow_enabled);
        EXPECT_EQ(sun.shadow_mode, c.mode);
        EXPECT_FLOAT_EQ(sun.shadow_max_distance, static_cast<float>(c.shadow_distance));
        const lx::Environment& env = *world->world_env->environment();
        EXPECT_EQ(env.tonemap_mode, lx::ToneMapper::ACES);
        EXPECT_TRUE(env.glow_enabled);
        EXPECT_FLOAT_EQ(env.glow_intensity, static_cast<float>(c.glow));
        EXPECT_FLOAT_EQ(env.glow_bloom, static_cast<float>(c.bloom));
        EXPECT_TRUE(env.fog_enabled);
        // The null renderer is of the plain forward class, not the desktop one: no screen-space
        // effects in any tier.
        EXPECT_FALSE(env.ssao_enabled);
        EXPECT_FALSE(env.ssr_enabled);
        EXPECT_FALSE(env.volumetric_fog_enabled);
        TearDown();
    }
    // With a clustered renderer the top tier switches the screen-space effects on.
    const lingxu::TierSettings ultra = GraphicsManager::tier_settings(0, 120, false, true);
    // The settings are asked for directly here, so neither a scene nor a renderer of that class is
    // needed.
    EXPECT_TRUE(ultra.ssao && ultra.ssr && ultra.volumetric_fog);
    EXPECT_FALSE(GraphicsManager::tier_settings(1, 120, false, true).ssao);
}

// A renderer of a given class that claims to draw the given screen-space effects (and draws
// nothing, like the null one).
class EffectsRenderer : public lx::NullRenderServer {
  public:
    // The class and the drawable effects are given separately so that they can disagree: the class
    // bears on what a tier asks for, the support on what the dump may report as drawn.
    EffectsRenderer(lx::RendererClass cls, lx::ScreenEffectSupport can) : cls_(cls), can_(can) {}
    const char* renderer_class() const override { return lx::renderer_class_name(cls_); }
    lx::ScreenEffectSupport screen_effects() const override { return can_; }

  private:
    lx::RendererClass cls_;
    lx::ScreenEffectSupport can_;
};

TEST_F(GraphicsTest, TheDumpReportsOnlyTheScreenEffectsThatAreDrawn) {
    const lx::ScreenEffectSupport all{true, true, true}, no_fog{true, true, false}, none{};
    // `env_on` is what the scene's environment is told; the last three flags are what the dump may
    // claim. An effect is reported when it is both asked for and drawable, so in the case without
    // fog the environment has fog on while the dump says off.
    struct Case {
        const char* what;
        lx::RendererClass cls;
        lx::ScreenEffectSupport can;
        bool mobile;
        int tier;
        bool env_on, ssao, ssr, fog;
    };
    using RC = lx::RendererClass;
    for (const Case& c : {
             Case{"desktop class, top tier", RC::ForwardClustered, all, false, 0, true, true, true, true},
             Case{"desktop class, HIGH", RC::ForwardClustered, all, false, 1, false, false, false, false},
             Case{"desktop class, SMOOTH", RC::ForwardClustered, all, false, 2, false, false, false, false},
             // the tier asks, the environment says so, but a program that did not build draws nothing
             Case{"desktop class without fog", RC::ForwardClustered, no_fog, false, 0, true, true, true,
                  false},
             Case{"mobile class", RC::Mobile, none, true, 0, false, false, false, false},
             Case{"plain forward class (headless)", RC::Forward, none, false, 0, false, false, false, false},
         }) {
        SCOPED_TRACE(c.what);
        // Put in place before start(), so the services see this renderer's class from the
        // beginning. It is removed after TearDown(), so they never run down against a missing one.
        lx::RenderServer::set(std::make_unique<EffectsRenderer>(c.cls, c.can));
        settings.mobile = c.mobile;
        start();
        lingxu::LanheWorldBuilder* world = build_world();
        ASSERT_NE(world, nullptr);
        gfx->apply_quality_tier(c.tier);
        const lx::Environment& env = *world->world_env->environment();
        EXPECT_EQ(env.ssao_enabled, c.env_on);
        EXPECT_EQ(env.volumetric_fog_enabled, c.env_on);
        const nlohmann::json d = gfx->dump_state();
        EXPECT_EQ(d["ssao"], c.ssao);
        EXPECT_EQ(d["ssr"], c.ssr);
        EXPECT_EQ(d["volumetric_fog"]["enabled"], c.fog);
        // The density is reported in each case, also where the fog itself is off.
        EXPECT_DOUBLE_EQ(d["volumetric_fog"]["density"].get<double>(), 0.0065);
        // Nothing presents here: no swap interval is in force, and frames follow each other at once.
        EXPECT_EQ(d["vsync_mode"], "disabled");
        EXPECT_EQ(d["low_processor_mode"], false);
        TearDown();
        lx::RenderServer::set(nullptr);
    }
}

TEST_F(GraphicsTest, CyclingClampingEventsAndToasts) {
    settings.refresh_hz = 90.0;
    start();
    std::vector<std::pair<int, std::string>> changes;
    gfx->quality_changed.connect([&](int t, const std::string& n) { changes.push_back({t, n}); });
    // Goes 0, 1, 2 and back to 0, raising one event each time; the second event is therefore the
    // one for tier 2.
    for (int i = 0; i < 3; ++i) gfx->cycle_quality_tier();
    EXPECT_EQ(gfx->current_tier, 0);
    EXPECT_EQ(lx::Engine::get().max_fps(), 90);  // back from SMOOTH's 60
    EXPECT_EQ(lx::Engine::get().physics_ticks_per_second(), 90);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[1], std::make_pair(2, std::string("均衡 · 60帧续航")));
    EXPECT_EQ(toasts[0].text, "性能档位：【高清 · 极速高刷】（原生锐度满血输出）");
    EXPECT_EQ(toasts[0].color, lx::Color(0.55f, 0.95f, 0.92f));
    // A tier outside the range is clamped, not wrapped or refused: 5 becomes 2 and -1 becomes 0.
    gfx->apply_quality_tier(5);
    EXPECT_EQ(gfx->current_tier, 2);
    gfx->apply_quality_tier(-1);
    EXPECT_EQ(gfx->current_tier, 0);
}

TEST_F(GraphicsTest, OnlyTheTopTierWritesVolumetricFogDensity) {
    start();
    lingxu::LanheWorldBuilder* world = build_world();
    lx::Environment& env = *world->world_env->environment();
    // A value no tier writes, set after the scene is bound: if it is still there after tier 1,
    // that tier left the field alone.
    env.volumetric_fog_density = 0.3f;
    gfx->apply_quality_tier(1);
    EXPECT_FLOAT_EQ(env.volumetric_fog_density, 0.3f);
    gfx->apply_quality_tier(0);
    EXPECT_FLOAT_EQ(env.volumetric_fog_density, 0.0065f);
}

TEST_F(GraphicsTest, BindingShowsTheCurrentPresetAtOnce) {
    start();
    // Chosen before there is a scene. No frame runs between building it and the checks, so binding
    // must set the values directly and not start a transition.
    gfx->current_weather_idx = 2;
    lingxu::LanheWorldBuilder* world = build_world();
    EXPECT_EQ(gfx->sun_light(), world->sun_light);
    EXPECT_EQ(world->sun_light->rotation_degrees(), lx::Vec3(-20.0f, 68.0f, 0.0f));
    EXPECT_FLOAT_EQ(world->sun_light->energy(), 1.24f);
    EXPECT_EQ(world->sky_material->sky_top_color, lx::Color(0.18f, 0.44f, 0.6f));
    EXPECT_FLOAT_EQ(world->world_env->environment()->fog_density, 0.0024f);
    EXPECT_FLOAT_EQ(world->world_env->environment()->ambient_light_energy, 0.6f);
    EXPECT_EQ(gfx->global_wind_strength, 0.85);
    // The wind also goes to the renderer as a global shader value. It must be held as a float,
    // since std::get throws on another type.
    const lx::ShaderValue* wind = lx::RenderServer::get().global_shader_parameter_get("global_wind_strength");
    ASSERT_NE(wind, nullptr);
    EXPECT_FLOAT_EQ(std::get<float>(*wind), 0.85f);
}

TEST_F(GraphicsTest, TransitionEasesOnASineAndWindJumpsAtOnce) {
    start();
    build_world();
    std::vector<std::string> names;
    gfx->weather_changed.connect([&](const std::string& n) { names.push_back(n); });
    gfx->cycle_time_of_day();  // 0 -> 1 over 1.4 s
    // Checked before any frame has run: the wind already has the new preset's strength while the
    // light has yet to move.
    EXPECT_EQ(gfx->global_wind_strength, 1.0);
    EXPECT_THAT(names, ::testing::ElementsAre("太虚晴昼"));
    EXPECT_EQ(toasts.back().text, "天地时辰流转：【太虚晴昼】");
    frames(0.35);  // a quarter of the way
    // 0.35 s of 1.4 s is a quarter of the time, but the sine curve has covered just about 0.146 of
    // the way by then. A linear transition would fail these checks.
    const double eased = lx::ease_value(0.25, lx::Trans::Sine, lx::Ease::InOut);
    const auto& p0 = WEATHER_PRESETS[0];
    const auto& p1 = WEATHER_PRESETS[1];
    EXPECT_NEAR(look().sun_energy, p0.sun_energy + (p1.sun_energy - p0.sun_energy) * eased, 1e-5);
    EXPECT_NEAR(look().sun_rotation.y, p0.sun_yaw + (p1.sun_yaw - p0.sun_yaw) * eased, 1e-3);
    EXPECT_NEAR(look().fog_color.g, p0.fog_color.g + (p1.fog_color.g - p0.fog_color.g) * eased, 1e-5);
    // 0.35 + 1.1 = 1.45 s, just past the end, so the sun must sit exactly on the preset and not
    // merely near it.
    frames(1.1);
    EXPECT_EQ(look().sun_rotation, lx::Vec3(-42.0f, 36.0f, 0.0f));
    EXPECT_FLOAT_EQ(static_cast<float>(look().ambient_energy), 0.64f);
}

TEST_F(GraphicsTest, NewPresetMidTransitionStartsFromWhereValuesAre) {
    start();
    build_world();
    gfx->apply_weather_preset(WEATHER_PRESETS[1], 1.0);
    frames(0.5);
    // Halfway from yaw -56 to 36. The loose bounds below make sure the interruption really happens
    // between the two presets.
    const lingxu::WeatherLook mid = look();
    EXPECT_GT(mid.sun_rotation.y, -56.0f);
    EXPECT_LT(mid.sun_rotation.y, 36.0f);
    gfx->apply_weather_preset(WEATHER_PRESETS[2], 1.0);
    EXPECT_EQ(look().sun_rotation, mid.sun_rotation);  // the stopped transition left them there
    frames(0.05);
    // One frame of 0.05 s into a transition of 1 s. The expected yaw starts from the one captured
    // in mid-flight; starting from preset 1's 36 would make the sun jump.
    const double eased = lx::ease_value(0.05, lx::Trans::Sine, lx::Ease::InOut);
    EXPECT_NEAR(look().sun_rotation.y, mid.sun_rotation.y + (68.0 - mid.sun_rotation.y) * eased, 1e-3);
    frames(1.0);
    EXPECT_EQ(look().sun_rotation, lx::Vec3(-20.0f, 68.0f, 0.0f));
}

TEST_F(GraphicsTest, SunYawSweepsBackThroughZeroWithoutWrapping) {
    start();
    build_world();
    // A duration of 0 sets the preset at once, so the sweep starts at a yaw of exactly 125.
    gfx->apply_weather_preset(WEATHER_PRESETS[3], 0.0);
    gfx->apply_weather_preset(WEATHER_PRESETS[0], 1.2);
    float last = 125.0f;
    bool crossed_zero = false;
    // 24 frames of 0.05 s are the full 1.2 s. From 125 to -56 is 181 degrees downwards, so turning
    // the shorter way round would go up by 179 instead; the yaw must therefore not rise in any
    // frame.
    for (int i = 0; i < 24; ++i) {
        tree->process_frame(0.05);
        const float yaw = look().sun_rotation.y;
        EXPECT_LE(yaw, last);
        crossed_zero |= (last > 0.0f && yaw <= 0.0f);
        // Index 11 is the twelfth frame, 0.6 s in. Sine easing is symmetric, so half the time is
        // half the way: (125 - 56) / 2 = 34.5.
        if (i == 11) {
            EXPECT_NEAR(yaw, 34.5f, 1e-3f);  // the halfway point of 125 -> -56
        }
        // Has to stay last in the loop: both the falling check and the zero crossing compare
        // against the frame before.
        last = yaw;
    }
    EXPECT_TRUE(crossed_zero);
    EXPECT_FLOAT_EQ(last, -56.0f);
}

TEST_F(GraphicsTest, TribulationStormRefusesTimeOfDayAndReturns) {
    start();
    build_world();
    // Moves off preset 0 first, so the saved index shows that the current weather was remembered
    // and not a default.
    gfx->cycle_time_of_day();  // to 1
    frames(2.0);
    // The flag on the hub and the storm's look are set in two separate steps here, and the end
    // below undoes both in the same order.
    ge->tribulation_active = true;
    gfx->enter_tribulation_storm();
    EXPECT_EQ(gfx->saved_weather_before_tribulation, 1);
    EXPECT_EQ(gfx->global_wind_strength, 2.45);
    // Longer than the storm's 1.8 s fade-in, so the fog has reached its final density.
    frames(2.0);
    EXPECT_FLOAT_EQ(static_cast<float>(look().fog_density), 0.0048f);
    toasts.clear();
    gfx->cycle_time_of_day();
    EXPECT_EQ(gfx->current_weather_idx, 1);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].text, "九霄雷劫笼罩天地，暂无法更易时辰！");
    EXPECT_EQ(toasts[0].color, lx::Color(0.85f, 0.58f, 1.0f));
    ge->tribulation_active = false;
    gfx->exit_tribulation_storm();
    frames(2.3);
    EXPECT_EQ(look().sun_rotation, lx::Vec3(-42.0f, 36.0f, 0.0f));
    for (int i = 0; i < 3; ++i) gfx->cycle_time_of_day();
    EXPECT_EQ(gfx->current_weather_idx, 0);  // resumed from 1: 2, 3, 0
}

// Each caller's transition length: still moving just before it, settled just after.
TEST_F(GraphicsTest, EachOperationTransitionsOverItsOwnDuration) {
    struct Case {
        const char* name;
        std::function<void()> act;
        double duration;
    };
    start();
    build_world();
    // The cases share one scene and run in this order, so the storm is entered before it is left.
    // Each one begins once the transition before it has settled.
    const std::vector<Case> cases = {
        {"remote default weather", [this]() { gfx->apply_weather_by_name("星河清夜"); }, 1.2},
        {"time of day", [this]() { gfx->cycle_time_of_day(); }, 1.4},
        {"into the storm", [this]() { gfx->enter_tribulation_storm(); }, 1.8},
        {"out of the storm", [this]() { gfx->exit_tribulation_storm(); }, 2.2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.act();
        // Stops 0.1 s short of the end; the 0.15 s that follow pass it by 0.05 s. For 1.2 s that
        // means checks at 1.1 s and 1.25 s.
        frames(c.duration - 0.1);
        EXPECT_TRUE(gfx->weather_tween && gfx->weather_tween->is_running());
        frames(0.15);
        // A cleared pointer and a tween that has finished both count as settled.
        EXPECT_FALSE(gfx->weather_tween && gfx->weather_tween->is_running());
    }
}

TEST_F(GraphicsTest, LightningFlashDecaysToTheEnergyBeforeIt) {
    start();
    gfx->flash_lightning_sky();  // nothing bound: nothing happens
    lingxu::LanheWorldBuilder* world = build_world();
    gfx->flash_lightning_sky();
    EXPECT_FLOAT_EQ(world->sun_light->energy(), 3.8f);
    frames(0.1);
    // The sun is still brighter than normal at this moment. If the second flash took that as its
    // resting energy, the sun would stay too bright; it must come back to 1.36, the energy before
    // the first.
    gfx->flash_lightning_sky();  // a second strike mid-flash
    frames(0.3);
    EXPECT_FLOAT_EQ(world->sun_light->energy(), 1.36f);
}

// A flash rides on top of whatever the weather does to the sun: a transition running under it
// neither swallows it nor is left at a stale value when the flash ends, and a transition started
// during a flash begins from the weather's own energy, not the flash's.
TEST_F(GraphicsTest, LightningFlashRidesOnARunningWeatherTransition) {
    const double storm = lingxu::TRIBULATION_WEATHER.sun_energy;
    const double sunset = WEATHER_PRESETS[0].sun_energy;
    const double day = WEATHER_PRESETS[1].sun_energy;
    auto eased = [](double t) { return lx::ease_value(t, lx::Trans::Sine, lx::Ease::InOut); };
    struct Case {
        const char* what;
        double flash_at;  // s into the storm's 2.2 s fade-out
        double then;      // s after the flash
        double expected;  // the sun's energy then
    };
    // The decay is linear: after 0.1 s of 0.28 s about 0.64 of the flash is left.
    const double level = 1.0 - 0.1 / 0.28;  // the flash's share 0.1 s into its 0.28 s decay
    // The weather's own energy 0.6 s into the fade, which is 0.5 s before the flash plus 0.1 s
    // after it.
    const double base_06 = storm + (sunset - storm) * eased(0.6 / 2.2);
    // In the first case the flash adds its remaining share of the gap between the moving base and
    // 3.8. In the second the fade ends at 2.2 s and the flash at 2.38 s, and the check at 2.6 s
    // must find the plain sunset value.
    for (const Case& c : {
             Case{"mid-fade, still decaying", 0.5, 0.1, base_06 + (3.8 - base_06) * level},
             Case{"the fade ends under the flash", 2.1, 0.5, sunset},
             Case{"long after", 0.5, 3.0, sunset},
         }) {
        SCOPED_TRACE(c.what);
        start();
        lingxu::LanheWorldBuilder* world = build_world();
        // Sets the storm at once, so that the 2.2 s fade on the next line starts from exactly its
        // energy.
        gfx->apply_weather_preset(lingxu::TRIBULATION_WEATHER, 0.0);
        gfx->apply_weather_preset(WEATHER_PRESETS[0], 2.2);
        frames(c.flash_at, 0.02);
        gfx->flash_lightning_sky();
        EXPECT_FLOAT_EQ(world->sun_light->energy(), 3.8f);
        frames(c.then, 0.02);
        EXPECT_NEAR(world->sun_light->energy(), c.expected, 2e-3);
        TearDown();
    }

    start();
    lingxu::LanheWorldBuilder* world = build_world();
    gfx->flash_lightning_sky();
    frames(0.1, 0.02);
    EXPECT_NEAR(look().sun_energy, sunset, 1e-5) << "the weather's own energy, the flash aside";
    // Starts 0.1 s into the flash, with part of its light still showing.
    gfx->apply_weather_preset(WEATHER_PRESETS[1], 1.0);
    frames(0.5, 0.02);
    // The flash has been over for some time by now, so only the transition counts: half of its 1 s
    // gives the midpoint between sunset and day. Starting from the flash's brighter energy would
    // land above it.
    EXPECT_NEAR(world->sun_light->energy(), sunset + (day - sunset) * eased(0.5), 2e-3);
}

TEST_F(GraphicsTest, UnboundOrUnknownNamesAreHandledQuietly) {
    start();
    std::vector<std::string> names;
    gfx->weather_changed.connect([&](const std::string& n) { names.push_back(n); });
    // An unknown name raises no event and changes nothing; the next call then shows that a known
    // one does both.
    gfx->apply_weather_by_name("不存在");
    EXPECT_TRUE(names.empty());
    gfx->apply_weather_by_name("晨曦青绿");  // no scene yet: set at once on what exists
    EXPECT_EQ(gfx->current_weather_idx, 2);
    // No frame has run since the call, so with nothing bound the look is at its target without a
    // transition.
    EXPECT_EQ(look().sun_rotation, lx::Vec3(-20.0f, 68.0f, 0.0f));
    EXPECT_THAT(names, ::testing::ElementsAre("晨曦青绿"));
    // Taken with no scene bound: the keys for sun, sky and fog have to be there even so, for
    // whoever reads the dump.
    const nlohmann::json d = lx::StateDump::instance().collect()["graphics"];
    for (const char* key :
         {"current_tier", "native_refresh_hz", "current_weather_idx", "saved_weather_before_tribulation",
          "sun_rotation_degrees", "sun_color", "sun_energy", "sky_top", "sky_horizon", "ground_horizon",
          "fog_color", "fog_density", "ambient_energy", "global_wind_strength", "msaa", "render_scale",
          "shadow_mode", "shadow_max_distance", "glow"})
        EXPECT_TRUE(d.contains(key)) << key;
    EXPECT_EQ(d["current_weather_idx"], 2);
}

}  // namespace

// The tribulation as the game wires it: B through the player's key dispatch and the HUD's button
// start it; the banner, the weather name in the frame-rate line and the time-of-day and remote
// weather locks hold while it runs; the breakthrough lifts the sword's ceiling to 230 m; and the
// world start-up creates the director first and hands it the player.
#include "engine/core/state_dump.h"
#include "scripts/world/lanhe_world_builder.h"
#include "tribulation_fixture.h"

namespace lingxu::test {
namespace {

using lx::Vec3;

TribulationGame::Options with_hud() {
    TribulationGame::Options o;
    o.with_hud = true;
    return o;
}

TEST(TribulationWiring, TheBKeyAndTheHudButtonBothStartIt) {
    for (bool by_key : {true, false}) {
        SCOPED_TRACE(by_key ? "B key" : "HUD button");
        TribulationGame g(with_hud());
        g.frames(2);
        EXPECT_EQ(g.hud->tribulation_director(), g.director);
        EXPECT_EQ(g.player->tribulation_ref.get(), g.director);
        // Short of the threshold first: the refusal shows on the toast line.
        if (by_key)
            g.tap_key(lx::Key::B);
        else
            g.tap(g.hud->breakthrough_btn);
        g.frames(1);
        EXPECT_FALSE(g.ge->tribulation_active);
        EXPECT_EQ(g.hud->toast_label->text(),
                  "修为尚未圆满（45 / 100），可采灵芝、战妖兽或服破境丹积攒修为！");

        g.fill_experience();
        EXPECT_EQ(g.hud->breakthrough_btn->text(), "⚡ 渡劫突破!");
        if (by_key)
            g.tap_key(lx::Key::B);
        else
            g.tap(g.hud->breakthrough_btn);
        g.frames(1);
        EXPECT_TRUE(g.ge->tribulation_active);
        EXPECT_EQ(g.director->total_waves, 9);
    }
}

TEST(TribulationWiring, BannerWeatherNameAndTheLocksHoldWhileItRuns) {
    TribulationGame g(with_hud());
    g.frames(2);
    g.fill_experience();
    g.gfx->current_weather_idx = 0;
    g.player->shield_hp = 1000.0;  // the run goes to the end
    g.player->shield_timer = 60.0;
    g.tap(g.hud->breakthrough_btn);

    struct Moment {
        double t;
        int wave;  // 0: banner hidden
    };
    const Moment moments[] = {{0.2, 1}, {1.5, 1}, {1.7, 1}, {3.3, 2}, {8.0, 5}, {14.2, 9}, {15.7, 0}};
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.t);
        g.seconds(m.t - g.now());
        if (m.wave > 0) {
            EXPECT_TRUE(g.hud->tribulation_banner->is_visible());
            EXPECT_EQ(g.hud->tribulation_banner->text(),
                      "⚡ 九霄雷劫降世 · 第 " + std::to_string(m.wave) + " / 9 重天雷 ⚡");
            EXPECT_NE(g.hud->fps_quality_label->text().find("| 九霄雷劫"), std::string::npos)
                << g.hud->fps_quality_label->text();
        } else {
            EXPECT_FALSE(g.hud->tribulation_banner->is_visible());
            EXPECT_NE(g.hud->fps_quality_label->text().find("| 翎墟晚照"), std::string::npos)
                << g.hud->fps_quality_label->text();
        }
        if (m.t == 3.3) {
            // The time-of-day button is refused, and a remote default weather is stored only.
            g.tap(g.hud->time_btn);
            EXPECT_EQ(g.toasts.back().text, "九霄雷劫笼罩天地，暂无法更易时辰！");
            EXPECT_EQ(g.gfx->current_weather_idx, 0);
            g.ge->apply_remote_game_config({{"default_weather", "星河清夜"}, {"announcement", ""}});
            EXPECT_EQ(g.gfx->current_weather_idx, 0);
            EXPECT_EQ(g.ge->cfg_string("default_weather"), "星河清夜");
            g.frames(1);
            EXPECT_NEAR(g.gfx->current_look().fog_density, TRIBULATION_WEATHER.fog_density, 1e-6);
        }
    }
    EXPECT_EQ(g.ge->realm_index, 1);
    // Afterwards the time of day moves on from the preset shown before.
    g.tap(g.hud->time_btn);
    EXPECT_EQ(g.gfx->current_weather_idx, 1);
}

TEST(TribulationWiring, TheBreakthroughLiftsTheSwordCeilingTo230m) {
    TribulationGame g(with_hud());
    g.settle();
    g.fill_experience();
    g.player->shield_hp = 1000.0;
    g.player->shield_timer = 60.0;
    g.tap_key(lx::Key::B);
    ASSERT_TRUE(g.run_until([&] { return !g.ge->tribulation_active; }, 20.0));
    ASSERT_EQ(g.ge->realm_index, 1);
    g.seconds(0.2);
    EXPECT_NE(g.hud->altitude_label->text().find("/ 230m"), std::string::npos)
        << g.hud->altitude_label->text();

    // Climb from just under 230 m with ascend held: the ceiling stops it at 230, not at 150.
    g.player->_set_sword_flight(true);
    g.player->set_global_position(Vec3(0.0f, 220.0f, 40.0f));
    g.player->velocity = Vec3(0.0f);
    g.key(lx::Key::E, true);
    double top = 0.0;
    for (int i = 0; i < 180; ++i) {
        g.frames(1);
        top = std::max(top, double(g.player->global_position().y));
    }
    g.key(lx::Key::E, false);
    EXPECT_GT(top, 229.0);
    EXPECT_LT(top, 232.0);
    EXPECT_TRUE(g.saw_toast("已触及【筑基期 · 真传】禁空灵障（230m）！突破更高境界可解锁更高九霄空域！"));
}

TEST(TribulationWiring, WorldStartUpCreatesTheDirectorFirstAndHandsItThePlayer) {
    lx::set_log_level(lx::LogLevel::Error);
    lx::Input::get().clear_actions();
    set_game_settings(GameSettings{});
    auto tree = std::make_unique<lx::SceneTree>();
    create_services(*tree);
    tree->set_main_scene(create_main_scene);
    auto* world = dynamic_cast<LanheWorldBuilder*>(tree->current_scene());
    ASSERT_NE(world, nullptr);
    TribulationDirector* d = world->tribulation_director;
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->name(), "TribulationDirector");
    EXPECT_EQ(d->parent(), world);
    EXPECT_EQ(d->position(), Vec3(0.0f));
    auto* player = dynamic_cast<CultivatorPlayer*>(world->player);
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(d->player_ref.get(), player);
    EXPECT_EQ(player->tribulation_ref.get(), d);
    auto* hud = dynamic_cast<MobileHud*>(world->mobile_hud);
    ASSERT_NE(hud, nullptr);
    EXPECT_EQ(hud->tribulation_director(), d);
    // The director comes before the player among the root's children.
    int director_at = -1, player_at = -1;
    for (size_t i = 0; i < world->child_count(); ++i) {
        if (world->child(i) == d) director_at = int(i);
        if (world->child(i) == player) player_at = int(i);
    }
    EXPECT_LT(director_at, player_at);
    EXPECT_EQ(lx::StateDump::instance().collect().at("world").at("tribulation_director"), true);
    EXPECT_TRUE(lx::StateDump::instance().collect().contains("tribulation"));
}

}  // namespace
}  // namespace lingxu::test

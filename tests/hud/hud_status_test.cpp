// The status displays answering the game's events, the 0.12 s refresh, reaction popups through the
// player's camera, and the "hud" section of the state dump.
#include "engine/core/state_dump.h"
#include "engine/scene/camera_3d.h"
#include "hud_fixture.h"
#include "scripts/ui/hud_texts.h"

using lingxu::MobileHud;
using lx::Color;
using lx::Vec2;

TEST_F(HudTest, CultivationTextsFollowTheHub) {
    start();
    struct Case {
        double exp, max_exp;
        const char* button;
    };
    // Full exactly; one short; a zero maximum divides by 1; a fraction of the way.
    for (const Case& c :
         {Case{100, 100, "⚡ 渡劫突破!"}, Case{99.4, 100, "修为 99%"}, Case{0, 0, "⚡ 渡劫突破!"},
          Case{0.5, 0.8, "修为 50%"}, Case{72.5, 145, "修为 50%"}}) {
        ge->cultivation_changed.emit("筑基期 · 真传", c.exp, c.max_exp, 3, 4, 5);
        EXPECT_EQ(hud->breakthrough_btn->text(), c.button) << c.exp << "/" << c.max_exp;
        EXPECT_DOUBLE_EQ(hud->exp_bar->max_value(), c.max_exp);
        EXPECT_DOUBLE_EQ(hud->exp_bar->value(), std::min(c.exp, c.max_exp));
    }
    EXPECT_EQ(hud->realm_label->text(), "翎墟宗 ·【筑基期 · 真传】");
    EXPECT_EQ(hud->resource_label->text(), "灵芝:3  妖丹:4  破境丹:5  剑碑:0/3");

    // Lighting a monument shows the new count at once.
    ge->register_monument_lit();
    EXPECT_EQ(hud->resource_label->text(), "灵芝:2  妖丹:1  破境丹:1  剑碑:1/3");
}

TEST_F(HudTest, BarsTakeTheirMaximumBeforeTheirValue) {
    start();
    // Values above the previous maxima survive because the maximum is set first.
    ge->vitals_changed.emit(150.0, 160.0, 130.0, 140.0);
    EXPECT_DOUBLE_EQ(hud->hp_bar->max_value(), 160.0);
    EXPECT_DOUBLE_EQ(hud->hp_bar->value(), 150.0);
    EXPECT_DOUBLE_EQ(hud->qi_bar->max_value(), 140.0);
    EXPECT_DOUBLE_EQ(hud->qi_bar->value(), 130.0);
    ge->cultivation_changed.emit("x", 200.0, 210.0, 0, 0, 0);
    EXPECT_DOUBLE_EQ(hud->exp_bar->value(), 200.0);
}

TEST_F(HudTest, ToastLineShowsOnlyTheLatestToastInItsColour) {
    start();
    ge->toast("第一条", Color(0.1f, 0.2f, 0.3f));
    ge->toast("第二条", Color(0.4f, 0.5f, 0.6f));
    frame();
    EXPECT_EQ(hud->toast_label->text(), "第二条");
    EXPECT_EQ(hud->toast_label->font_color(), Color(0.4f, 0.5f, 0.6f));
    frames(600);  // no timeout, no fade
    EXPECT_EQ(hud->toast_label->text(), "第二条");
    EXPECT_TRUE(hud->toast_label->is_visible_in_tree());
    EXPECT_EQ(hud->toast_label->modulate().a, 1.0f);
}

TEST_F(HudTest, TribulationBannerAndBossPanelFollowTheirEvents) {
    start();
    ge->tribulation_state_changed.emit(true, 3, 9);
    EXPECT_TRUE(hud->tribulation_banner->is_visible());
    EXPECT_EQ(hud->tribulation_banner->text(), "⚡ 九霄雷劫降世 · 第 3 / 9 重天雷 ⚡");
    EXPECT_EQ(hud->tribulation_banner->font_color(), Color(0.88f, 0.68f, 1.0f));
    EXPECT_EQ(hud->tribulation_banner->font_size(), 22);
    ge->tribulation_state_changed.emit(false, 4, 9);
    EXPECT_FALSE(hud->tribulation_banner->is_visible());
    EXPECT_EQ(hud->tribulation_banner->text(), "⚡ 九霄雷劫降世 · 第 3 / 9 重天雷 ⚡") << "text kept";

    ge->boss_status_updated.emit(true, "玄甲石傀", 0.64);
    EXPECT_TRUE(hud->boss_panel->is_visible());
    EXPECT_EQ(hud->boss_name_lbl->text(), "【护山灵兽 · 玄甲石傀】");
    EXPECT_DOUBLE_EQ(hud->boss_hp_bar->max_value(), 1.0);
    EXPECT_DOUBLE_EQ(hud->boss_hp_bar->value(), 0.64);
    ge->boss_status_updated.emit(false, "青鳞蛟", 0.9);
    EXPECT_FALSE(hud->boss_panel->is_visible()) << "the flag hides it whatever the ratio";
    EXPECT_EQ(hud->boss_name_lbl->text(), "【护山灵兽 · 青鳞蛟】") << "rewritten even while hidden";
}

TEST_F(HudTest, PeriodicRefreshRunsOnTheFirstFrameThenEveryPointTwelveSeconds) {
    start();
    EXPECT_EQ(hud->fps_quality_label->text(), "");
    hud->_process(0.0);  // the accumulator starts at 0.2: the first frame refreshes
    const std::string first = hud->fps_quality_label->text();
    EXPECT_NE(first.find(" FPS | 极高 · 满血高刷 | 翎墟晚照"), std::string::npos) << first;
    EXPECT_EQ(hud->altitude_label->text(), lingxu::hud_text::altitude(player->global_position().y, 150.0));

    gfx->current_tier = 1;
    hud->_process(0.05);
    hud->_process(0.05);
    EXPECT_EQ(hud->fps_quality_label->text(), first) << "0.10 s: not yet";
    hud->_process(0.05);
    EXPECT_NE(hud->fps_quality_label->text().find("| 高清 · 极速高刷 |"), std::string::npos);
    EXPECT_DOUBLE_EQ(hud->hud_refresh_accum, 0.0) << "the excess is dropped";

    // During a tribulation the weather part names the storm, and the stored preset after.
    ge->tribulation_active = true;
    hud->_process(0.12);
    EXPECT_NE(hud->fps_quality_label->text().find("| 九霄雷劫"), std::string::npos);
    ge->tribulation_active = false;
    hud->_process(0.12);
    EXPECT_NE(hud->fps_quality_label->text().find("| 翎墟晚照"), std::string::npos);
}

TEST_F(HudTest, AltitudeLabelKeepsItsTextWithoutAPlayer) {
    start(/*with_player=*/false);
    hud->_process(0.2);
    EXPECT_EQ(hud->altitude_label->text(), "");
    EXPECT_FALSE(hud->fps_quality_label->text().empty());
    ge->reaction_triggered.emit(lx::Vec3(0, 0, 0), "超导", Color(1, 0, 1));
    EXPECT_EQ(hud->live_popup_count(), 0);
}

TEST_F(HudTest, ReactionPopupsRiseFadeAndGoAfterPointNineFiveSeconds) {
    start();
    frame();
    lx::Camera3D* cam = player->camera_3d;
    ASSERT_NE(cam, nullptr);
    // A point in front of the camera, and one behind it.
    const lx::Vec3 eye = cam->global_position();
    const lx::Vec3 forward = cam->project_ray_normal(Vec2(640, 360));
    const lx::Vec3 ahead = eye + forward * 10.0f;
    const lx::Vec3 behind = eye - forward * 10.0f;

    ge->reaction_triggered.emit(behind, "蒸发", Color(1, 0.5f, 0.2f));
    EXPECT_EQ(hud->live_popup_count(), 0);

    ge->reaction_triggered.emit(ahead, "超导 x1.8", Color(0.6f, 0.9f, 1.0f));
    ASSERT_EQ(hud->live_popup_count(), 1);
    auto* popup = dynamic_cast<lx::Label*>(hud->child(hud->child_count() - 1));
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->text(), "超导 x1.8");
    EXPECT_EQ(popup->font_size(), 20);
    EXPECT_EQ(popup->font_color(), Color(0.6f, 0.9f, 1.0f));
    EXPECT_EQ(popup->mouse_filter(), lx::MouseFilter::Ignore);
    EXPECT_EQ(popup->theme(), nullptr) << "popups use the default font";
    const Vec2 start_pos = cam->unproject_position(ahead) - Vec2(60, 20);
    EXPECT_NEAR(popup->position().x, start_pos.x, 1e-3f);
    EXPECT_NEAR(popup->position().y, start_pos.y, 1e-3f);

    lx::WeakRef<lx::Label> weak(popup);
    frames(15, 0.95 / 30.0);  // half way: 0.475 s
    ASSERT_TRUE(weak.is_valid());
    EXPECT_NEAR(popup->position().y, start_pos.y - 24.0f, 2.0f);
    EXPECT_NEAR(popup->modulate().a, 0.5f, 0.05f);
    EXPECT_NEAR(popup->position().x, start_pos.x, 1e-3f);
    frames(16, 0.95 / 30.0);
    EXPECT_FALSE(weak.is_valid()) << "removed once both animations finished";
    EXPECT_EQ(hud->live_popup_count(), 0);
}

TEST_F(HudTest, StateDumpListsEveryDisplayAndWhereToTouchEachButton) {
    start();
    hud->_process(0.2);
    const nlohmann::json all = lx::StateDump::instance().collect();
    ASSERT_TRUE(all.contains("hud"));
    const nlohmann::json& h = all["hud"];
    EXPECT_EQ(h["layer"], 10);
    EXPECT_EQ(h["stacking_order"].size(), 13u);
    EXPECT_EQ(h["labels"]["realm"]["text"], "翎墟宗 ·【炼气期 · 九重】");
    EXPECT_EQ(h["labels"]["toast"]["color"], nlohmann::json({1.0, 0.92, 0.58, 1.0}));
    EXPECT_EQ(h["bars"]["exp"]["max"], 100.0);
    EXPECT_EQ(h["bars"]["hp"]["fill"], nlohmann::json({0.88, 0.26, 0.28, 1.0}));
    EXPECT_EQ(h["buttons"]["fly"]["text"], "🗡 御剑\n起飞");
    EXPECT_EQ(h["buttons"]["interact"]["visible"], false);
    EXPECT_EQ(h["buttons"].size(), 20u);

    // A script touches the centre of the dumped rectangle and reaches the button.
    const nlohmann::json r = h["buttons"]["jump"]["rect"];
    const Vec2 c(r[0].get<float>() + r[2].get<float>() * 0.5f, r[1].get<float>() + r[3].get<float>() * 0.5f);
    touch(0, true, c);
    touch(0, false, c);
    EXPECT_TRUE(ge->action_jump_queued);
}

TEST_F(HudTest, AFreedHudHearsNoMoreEventsAndLeavesTheDump) {
    start();
    hud->free_now();
    hud = nullptr;
    ge->toast("无人接收", Color(1, 1, 1));
    ge->flight_state_changed.emit(false, 0.0, 150.0);
    ge->reaction_triggered.emit(lx::Vec3(0, 6, 40), "冻结", Color(0.5f, 0.9f, 1.0f));
    EXPECT_FALSE(lx::StateDump::instance().collect().contains("hud"));
    frame();
}

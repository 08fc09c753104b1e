// The HUD as built by setup_hud: the thirteen top-level controls in stacking order, the start texts,
// every button's region and minimum size, the regions themselves, and the same layout at phone and
// 4K window sizes.
#include <cmath>

#include "hud_fixture.h"

using lingxu::MobileHud;
using lx::Rect2;
using lx::Vec2;

namespace {

// Strict comparisons, so rectangles that merely share an edge do not overlap: one spanning x 0 to
// 10 and one starting at x 10 fail 10 < 10. Buttons packed without a gap therefore pass the
// pairwise check below.
bool overlaps(const Rect2& a, const Rect2& b) {
    return a.position.x < b.position.x + b.size.x && b.position.x < a.position.x + a.size.x &&
           a.position.y < b.position.y + b.size.y && b.position.y < a.position.y + a.size.y;
}

// Containment with 0.01 units of slack on each side, because the edges are sums of float positions
// and sizes. An inner right edge at 380.005 still lies inside an outer one at 380.
bool inside(const Rect2& inner, const Rect2& outer) {
    const float e = 0.01f;
    return inner.position.x >= outer.position.x - e && inner.position.y >= outer.position.y - e &&
           inner.position.x + inner.size.x <= outer.position.x + outer.size.x + e &&
           inner.position.y + inner.size.y <= outer.position.y + outer.size.y + e;
}

}  // namespace

// start() lays the UI out once but steps no frame, so everything checked here is the state that
// spawning the HUD leaves behind, before any per-frame refresh has run.
TEST_F(HudTest, SetupBuildsTheThirteenTopLevelControlsInStackingOrderOnLayerTen) {
    start();
    EXPECT_EQ(hud->name(), "MobileHud");
    EXPECT_EQ(hud->layer(), 10);
    std::vector<std::string> names;
    for (const auto& c : hud->children()) names.push_back(c->name());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "SpiritEyeOverlay", "LookLayer", "StatusPanel", "TopRightColumn", "TopCenterColumn",
                         "InteractButton", "JoystickBase", "TreasureColumn", "ActionCluster", "FlightVertBox",
                         "TalismanModal", "CloudModal", "PauseLayer"}));
    // Asserted rather than expected, because the loop below indexes the list up to 12 and a
    // shorter one would be read past its end.
    ASSERT_EQ(hud->top_level_controls().size(), 13u);
    for (size_t i = 0; i < 13; ++i) EXPECT_EQ(hud->top_level_controls()[i], hud->child(i));

    // The font theme sits on every top-level control and is inherited below.
    for (lx::Control* c : hud->top_level_controls()) {
        // Fatal on null, since the first control's theme is dereferenced after the loop. The
        // comparison that follows is by identity: the controls must share one theme object, and an
        // equal copy would fail.
        ASSERT_NE(c->theme(), nullptr) << c->name();
        EXPECT_EQ(c->theme(), hud->top_level_controls()[0]->theme());
    }
    // Compares addresses: the label, nested in the status panel, must resolve to the very object
    // the panel holds, which shows that the lookup climbs to the parent.
    EXPECT_EQ(&hud->realm_label->effective_theme(), hud->status_panel->theme().get());

    // What takes no input: the overlay, the top-centre column and the action cluster's area.
    EXPECT_EQ(hud->spirit_eye_overlay->mouse_filter(), lx::MouseFilter::Ignore);
    EXPECT_EQ(hud->top_center_column->mouse_filter(), lx::MouseFilter::Ignore);
    EXPECT_EQ(hud->action_cluster->mouse_filter(), lx::MouseFilter::Ignore);
    // Unlike the three controls above, the look layer is not set to Ignore. Changing it to match
    // them would alter how touches on the open screen are routed.
    EXPECT_EQ(hud->look_layer->mouse_filter(), lx::MouseFilter::Pass);

    // Hidden at start: overlay, interact button, boss panel, banner, flight box and both panels.
    EXPECT_FALSE(hud->spirit_eye_overlay->is_visible());
    EXPECT_FALSE(hud->interact_btn->is_visible());
    EXPECT_FALSE(hud->boss_panel->is_visible());
    EXPECT_FALSE(hud->tribulation_banner->is_visible());
    EXPECT_FALSE(hud->flight_vert_box->is_visible());
    EXPECT_FALSE(hud->talisman_modal->is_visible());
    EXPECT_FALSE(hud->cloud_modal->is_visible());

    // The spirit-eye overlay draws with its shader, intensity off.
    ASSERT_NE(hud->spirit_eye_overlay->material(), nullptr);
    ASSERT_NE(hud->spirit_eye_overlay->material()->shader, nullptr);
    // The lookup gives a pointer, which is asserted before it is read. std::get<float> then also
    // checks the type: a parameter stored as an integer 0 would throw instead of comparing equal
    // to 0.0f.
    const lx::ShaderValue* intensity = hud->spirit_eye_material->get_shader_parameter("intensity");
    ASSERT_NE(intensity, nullptr);
    EXPECT_EQ(std::get<float>(*intensity), 0.0f);

    // The window's size sets the scale: the reference layout is 1280 x 720.
    EXPECT_FLOAT_EQ(ui().content_scale(), 1.0f);
}

// No frame is stepped here either, so a HUD that filled its labels and bars only in its first tick
// would fail.
TEST_F(HudTest, StartTextsShowTheHubAndThePlayerBeforeTheFirstFrame) {
    start();
    EXPECT_EQ(hud->realm_label->text(), "翎墟宗 ·【炼气期 · 九重】");
    EXPECT_EQ(hud->realm_label->font_size(), 18);
    EXPECT_EQ(hud->resource_label->text(), "灵芝:2  妖丹:1  破境丹:1  剑碑:0/3");
    // The same 45 appears as the experience bar's value out of 100 further down; the button's text
    // and the bar have to agree.
    EXPECT_EQ(hud->breakthrough_btn->text(), "修为 45%");
    EXPECT_EQ(hud->toast_label->text(),
              "欢迎入驻【翎墟宗】！穿过山门踏入演武场，可登临翎墟主殿、西峰五层藏经阁与东峰丹器殿！");
    EXPECT_EQ(hud->toast_label->font_color(), lx::Color(1.0f, 0.92f, 0.58f, 1.0f));
    EXPECT_EQ(hud->cloud_badge_label->text(), "☁ 云端：连接 cloud.lingxu.example ...");
    EXPECT_DOUBLE_EQ(hud->exp_bar->max_value(), 100.0);
    EXPECT_DOUBLE_EQ(hud->exp_bar->value(), 45.0);
    // The health and qi expectations are read from the player, not written as numbers, so
    // rebalancing the player's stats does not break this test while a bar left at its own defaults
    // does.
    EXPECT_DOUBLE_EQ(hud->hp_bar->max_value(), player->max_hp);
    EXPECT_DOUBLE_EQ(hud->hp_bar->value(), player->hp);
    EXPECT_DOUBLE_EQ(hud->qi_bar->max_value(), player->max_qi);
    EXPECT_DOUBLE_EQ(hud->qi_bar->value(), player->qi);
    for (lx::ProgressBar* bar : {hud->hp_bar, hud->qi_bar, hud->exp_bar, hud->boss_hp_bar})
        EXPECT_DOUBLE_EQ(bar->min_value(), 0.0);
    // No treasure is highlighted before the first treasure_switched reaches the HUD.
    for (lx::Button* b : hud->treasure_buttons) EXPECT_EQ(b->modulate(), lx::Color(1, 1, 1, 1));
}

// One expected row of the button table. The field string only labels failure messages; the button
// itself is paired with the row separately. Sizes are in reference units, not window pixels.
struct ButtonCase {
    const char* field;
    const char* text;
    Vec2 min_size;
    int font;
};

// The table copies the button pointers out of the HUD, so it can only be built once start() has
// made them.
TEST_F(HudTest, EveryButtonHasItsTextMinimumSizeAndFont) {
    start();
    // Both of these start hidden, and the layout inside start() ran while they were. They are
    // shown and laid out again so that the size checks cover the interact, ascend and descend
    // buttons in their visible state.
    hud->flight_vert_box->show();
    hud->interact_btn->show();
    ui().layout();
    const std::vector<std::pair<ButtonCase, lx::Button*>> cases = {
        {{"pill", "💊 服破境丹", {106, 34}, 14}, hud->pill_btn},
        {{"breakthrough", "修为 45%", {114, 34}, 14}, hud->breakthrough_btn},
        {{"cloud", "☁ 云更新", {92, 34}, 14}, hud->cloud_btn},
        {{"view", "👁 切第一人称 [V]", {182, 38}, 15}, hud->view_btn},
        {{"spirit_eye", "✨ 神识灵眼 [Tab]", {182, 38}, 15}, hud->spirit_eye_btn},
        {{"talisman", "📜 触屏画符 [G]", {182, 38}, 15}, hud->talisman_btn},
        {{"quality", "画质: 极高", {102, 34}, 13}, hud->quality_btn},
        {{"time", "时辰流转", {74, 34}, 13}, hud->time_btn},
        {{"interact", "🖐 交互", {280, 48}, 17}, hud->interact_btn},
        {{"treasure0", "🗡 太虚飞剑 [1]", {168, 42}, 15}, hud->treasure_buttons[0]},
        {{"treasure1", "🔥 离火八卦 [2]", {168, 42}, 15}, hud->treasure_buttons[1]},
        {{"treasure2", "🧪 沧溟玉葫 [3]", {168, 42}, 15}, hud->treasure_buttons[2]},
        {{"attack", "⚔ 普攻\n剑诀", {112, 112}, 19}, hud->attack_btn},
        {{"skill", "✨ 战技\n[R]", {84, 84}, 15}, hud->skill_btn},
        {{"ultimate", "🌟 神通\n[T]", {84, 84}, 15}, hud->ultimate_btn},
        {{"jump", "☁ 轻功\n[Space]", {80, 80}, 14}, hud->jump_btn},
        {{"sprint", "💨 疾行", {76, 68}, 14}, hud->sprint_btn},
        {{"fly", "🗡 御剑\n起飞", {84, 78}, 15}, hud->fly_btn},
        {{"ascend", "▲ 拉升 [E]", {98, 52}, 14}, hud->ascend_btn},
        {{"descend", "▼ 俯冲 [Q]", {98, 52}, 14}, hud->descend_btn},
    };
    for (const auto& [c, b] : cases) {
        // A null button ends the test here, as each check below dereferences it.
        ASSERT_NE(b, nullptr) << c.field;
        EXPECT_EQ(b->text(), c.text) << c.field;
        EXPECT_EQ(b->custom_minimum_size(), c.min_size) << c.field;
        EXPECT_EQ(b->font_size(), c.font) << c.field;
        EXPECT_EQ(b->font_color(), lx::Color(0.97f, 0.96f, 0.9f, 1.0f)) << c.field;
        EXPECT_FALSE(b->is_focusable()) << c.field;
        // Laid out at least at its minimum size (buttons in boxes never shrink below it).
        EXPECT_GE(b->size().x, c.min_size.x) << c.field;
        EXPECT_GE(b->size().y, c.min_size.y) << c.field;
        // The three looks: corner radius from the smaller side, pressed border 3 px.
        const float radius = std::floor(0.26f * std::min(c.min_size.x, c.min_size.y));
        // The radius is 26 % of the smaller side, rounded down: the 112 x 112 attack button gives
        // 29.12, so 29, and a 182 x 38 utility button gives 9.88, so 9.
        EXPECT_FLOAT_EQ(b->style_normal->corner_radius[0], radius) << c.field;
        EXPECT_FLOAT_EQ(b->style_pressed->border_width[0], 3.0f) << c.field;
        EXPECT_FLOAT_EQ(b->style_hover->border_width[0], 2.0f) << c.field;
    }
    // Treasure accents are the treasures' own colours.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(hud->treasure_buttons[i]->style_normal->border_color, lingxu::TREASURE_INFO[i].color);
}

// At 1280 x 720 the content scale is 1, so the numbers below are reference units and window pixels
// at once. Regions tied to the right or bottom edge are written as W or H minus a distance.
TEST_F(HudTest, RegionsSitWhereTheReferenceLayoutPutsThem) {
    start();
    hud->flight_vert_box->show();
    hud->interact_btn->show();
    ui().layout();
    const float W = 1280, H = 720;
    const Rect2 status = hud->status_panel->global_rect();
    EXPECT_EQ(status.position, Vec2(24, 18));
    // Lower bounds, not equalities: the contents may push the panel beyond its minimum size.
    EXPECT_GE(status.size.x, 356.0f);
    EXPECT_GE(status.size.y, 170.0f);
    const Rect2 top_right = hud->top_right_column->global_rect();
    EXPECT_FLOAT_EQ(top_right.position.x + top_right.size.x, W - 24);
    EXPECT_FLOAT_EQ(top_right.position.y, 18);
    EXPECT_GE(top_right.size.x, 360.0f);
    EXPECT_GE(top_right.size.y, 230.0f);
    const Rect2 top_center = hud->top_center_column->global_rect();
    EXPECT_EQ(top_center.position, Vec2(420, 18));
    // Starting at 420 with a width of 440, the column ends at 860, which leaves the same 420 on
    // the right.
    EXPECT_FLOAT_EQ(top_center.size.x, W - 840);
    const Rect2 interact = hud->interact_btn->global_rect();
    EXPECT_FLOAT_EQ(interact.position.x + interact.size.x * 0.5f, W * 0.5f);
    EXPECT_FLOAT_EQ(interact.position.y, H - 185);
    // A gap of 46 below the 250 tall base puts its top at 720 - 46 - 250 = 424.
    EXPECT_EQ(hud->joy_base_ctrl->global_rect().position, Vec2(36, H - 46 - 250));
    EXPECT_EQ(hud->joy_base_ctrl->size(), Vec2(250, 250));
    EXPECT_EQ(hud->joy_knob_ctrl->size(), Vec2(64, 64));
    // In the base's own coordinates: half of 250 each way, so the knob rests in the middle until
    // it is touched.
    EXPECT_EQ(hud->joystick_knob_center(), Vec2(125, 125));
    // 515 px above the bottom would touch the frame-rate line on a 720 px tall screen: the column
    // keeps one row gap under the top-right column instead (a taller screen below checks 515).
    const Rect2 treasures = hud->treasure_column->global_rect();
    EXPECT_FLOAT_EQ(treasures.position.x, W - 195);
    // Here H - 515 is 205, while the top-right column starts at 18 and is at least 230 tall, so
    // with the gap of 8 the second value is at least 256 and wins.
    EXPECT_FLOAT_EQ(treasures.position.y, std::max(H - 515, top_right.position.y + top_right.size.y + 8));
    EXPECT_FALSE(overlaps(hud->fps_quality_label->global_rect(), treasures));
    EXPECT_EQ(hud->action_cluster->global_rect().position, Vec2(W - 380, H - 310));
    EXPECT_EQ(hud->action_cluster->size(), Vec2(360, 290));
    const Rect2 flight = hud->flight_vert_box->global_rect();
    // A flight button 98 wide starting at 975 ends at 1073, 12 short of the treasure column at
    // 1085. Widening the buttons or moving either column eats into that gap.
    EXPECT_FLOAT_EQ(flight.position.x, W - 305);
    EXPECT_FLOAT_EQ(flight.position.y + flight.size.y * 0.5f, H * 0.5f);
    EXPECT_LT(hud->ascend_btn->global_rect().position.y, hud->descend_btn->global_rect().position.y);
    EXPECT_EQ(hud->radar_frame->size(), Vec2(156, 156));
    // Half of the frame's 156, which makes the square a circle.
    EXPECT_FLOAT_EQ(hud->radar_frame->style->corner_radius[0], 78.0f);

    // Each button lies in its region; the utility column left of the radar; the action cluster's
    // attack button at its lower right.
    for (lx::Button* b : {hud->pill_btn, hud->breakthrough_btn, hud->cloud_btn})
        EXPECT_TRUE(inside(b->global_rect(), status)) << b->name();
    for (lx::Button* b :
         {hud->view_btn, hud->spirit_eye_btn, hud->talisman_btn, hud->quality_btn, hud->time_btn}) {
        EXPECT_TRUE(inside(b->global_rect(), top_right)) << b->name();
        EXPECT_LT(b->global_rect().position.x + b->size().x, hud->radar_frame->global_rect().position.x);
    }
    const Rect2 cluster = hud->action_cluster->global_rect();
    for (lx::Button* b :
         {hud->attack_btn, hud->skill_btn, hud->ultimate_btn, hud->jump_btn, hud->sprint_btn, hud->fly_btn})
        EXPECT_TRUE(inside(b->global_rect(), cluster)) << b->name();
    // The cluster starts at (900, 410) and measures 360 x 290, so its lower right corner is (1260,
    // 700), exactly where the attack button must end.
    EXPECT_EQ(hud->attack_btn->global_rect().position + hud->attack_btn->size(), Vec2(W - 20, H - 20));

    // No two buttons overlap, nor a button and the joystick.
    std::vector<lx::Control*> all = {
        hud->joy_base_ctrl, hud->interact_btn,   hud->pill_btn,     hud->breakthrough_btn, hud->cloud_btn,
        hud->view_btn,      hud->spirit_eye_btn, hud->talisman_btn, hud->quality_btn,      hud->time_btn,
        hud->attack_btn,    hud->skill_btn,      hud->ultimate_btn, hud->jump_btn,         hud->sprint_btn,
        hud->fly_btn,       hud->ascend_btn,     hud->descend_btn,  hud->radar_frame};
    for (lx::Button* b : hud->treasure_buttons) all.push_back(b);
    // Starting j at i + 1 visits each pair once and never compares a control with itself. The
    // flight and interact buttons were shown above, so they are tested at their real places.
    for (size_t i = 0; i < all.size(); ++i)
        for (size_t j = i + 1; j < all.size(); ++j)
            EXPECT_FALSE(overlaps(all[i]->global_rect(), all[j]->global_rect()))
                << all[i]->name() << " / " << all[j]->name();
}

// One button takes the prompts in turn, so the short fourth one after the long third also checks
// that the centre holds when the text gets shorter.
TEST_F(HudTest, TheInteractButtonGrowsAroundEveryPropPromptAndStaysCentred) {
    start();
    const float W = 1280;
    for (const char* prompt :
         {"【交互 / F】采撷 九叶紫玉灵芝", "【交互 / F】开启八卦紫金丹炉炼制破境丹",
          "荆棘禁制缠绕（切换【离火八卦盘】或火符焚毁藤蔓）", "【交互 / F】开启上古仙匣",
          "沧溟导雷古柱（使用【太虚飞剑】雷属性战技激活）", "【交互 / 飞剑攻击】点亮 【翎墟天玑剑碑】"}) {
        SCOPED_TRACE(prompt);
        // The text goes in through the game's signal, as a prop's prompt would, and the layout
        // must run again before the new width can be read.
        ge->prompt_changed.emit(prompt);
        ui().layout();
        ASSERT_TRUE(hud->interact_btn->is_visible());
        const Rect2 r = hud->interact_btn->global_rect();
        EXPECT_GE(r.size.x, hud->interact_btn->get_minimum_size().x);  // the whole text fits
        EXPECT_GE(r.size.x, 280.0f);
        // Half a unit of tolerance for the centre, while the two checks after it keep the widest
        // prompt within the screen.
        EXPECT_NEAR(r.position.x + r.size.x * 0.5f, W * 0.5f, 0.5f);
        EXPECT_GE(r.position.x, 0.0f);
        EXPECT_LE(r.position.x + r.size.x, W);
    }
}

TEST_F(HudTest, OnATallerScreenTheTreasureColumnStartsFiveHundredFifteenAboveTheBottom) {
    start(true, Vec2(1280, 960));  // 4:3: the width rules, the screen is 960 units tall
    EXPECT_FLOAT_EQ(ui().content_scale(), 1.0f);
    // The scale is the smaller of 1280 / 1280 = 1 and 960 / 720 = 1.33. The column's top is then
    // 445, low enough to clear the top-right column, so the plain 515 rule applies.
    EXPECT_EQ(hud->treasure_column->global_rect().position, Vec2(1280 - 195, 960 - 515));
    EXPECT_EQ(hud->action_cluster->global_rect().position, Vec2(1280 - 380, 960 - 310));
}

// Regions on the left are compared with scaled constants and those on the right with the window's
// real edge, so a wide phone must spread the layout instead of centring a 1280 wide block.
TEST_F(HudTest, PhoneAndFourKWindowsShowTheSameLayoutScaled) {
    struct Window {
        Vec2 size;
        float scale;
    };
    // 4K: exactly three times the reference; a phone in landscape: the height rules.
    for (const Window& w :
         {Window{{1280, 720}, 1.0f}, Window{{3840, 2160}, 3.0f}, Window{{2400, 1080}, 1.5f}}) {
        SCOPED_TRACE(w.size.x);
        start(true, w.size);
        // For the phone the candidates are 2400 / 1280 = 1.875 and 1080 / 720 = 1.5; the smaller
        // is used, which makes the UI 1600 x 720 units.
        EXPECT_FLOAT_EQ(ui().content_scale(), w.scale);
        const Vec2 ui_size = w.size / w.scale;
        EXPECT_FLOAT_EQ(ui_size.y, 720.0f);
        // Every region keeps its distance from its own edges, in reference pixels.
        EXPECT_EQ(rect_px(hud->status_panel).position, Vec2(24, 18) * w.scale);
        EXPECT_EQ(rect_px(hud->joy_base_ctrl).position, Vec2(36, 720 - 296) * w.scale);
        EXPECT_EQ(rect_px(hud->joy_base_ctrl).size, Vec2(250, 250) * w.scale);
        const Rect2 attack = rect_px(hud->attack_btn);
        // On the phone the 20 unit margin is 30 pixels, so the button's right edge lies at 2370 of
        // 2400.
        EXPECT_NEAR(attack.position.x + attack.size.x, w.size.x - 20 * w.scale, 0.01f);
        EXPECT_NEAR(attack.position.y + attack.size.y, w.size.y - 20 * w.scale, 0.01f);
        EXPECT_EQ(rect_px(hud->attack_btn).size, Vec2(112, 112) * w.scale);
        // Text is rasterised at the window's pixel size, not stretched.
        const Rect2 realm = rect_px(hud->realm_label);
        // At scale 1.5 the 18 px font is 27 window pixels high, and the label's row must be taller
        // than that.
        EXPECT_GT(realm.size.y, 18.0f * w.scale);
        // start() builds a new tree, loop and services, so the old ones are torn down first and
        // SetUp restores the settings and input. The framework's own TearDown after the last pass
        // then finds a freshly set up fixture.
        TearDown();
        SetUp();
    }
}

// Touch only, no keys: scripted touches in window pixels go through the UI's per-finger routing to
// the joystick, the look layer and the buttons, and on to the real player on its next tick.
#include <cmath>
#include <functional>

#include "hud_fixture.h"
#include "scripts/core/cloud_sync_manager.h"

using lingxu::MobileHud;
using lx::Vec2;

namespace {

float length(Vec2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }

}  // namespace

class HudTouchTest : public HudTest {
  protected:
    Vec2 joy_center() const { return center_px(hud->joy_base_ctrl); }
    Vec2 open_screen() const { return Vec2(640, 330); }  // under the top-centre column's reach, no control
};

TEST_F(HudTouchTest, JoystickFingerMovesThePlayerAndASecondFingerChangesNothing) {
    start();
    frames(30);  // land on the floor
    const lx::Vec3 before = player->global_position();

    touch(0, true, joy_center() + Vec2(0, -44));  // half way up: forward
    EXPECT_EQ(hud->joy_touch_index, 0);
    EXPECT_NEAR(ge->touch_move_vec.x, 0.0f, 1e-6f);
    EXPECT_NEAR(ge->touch_move_vec.y, -0.5f, 1e-6f);
    EXPECT_EQ(hud->joystick_knob_center(), Vec2(125, 125 - 44));

    // A second finger on the base, its drag and its release: nothing changes.
    touch(1, true, joy_center() + Vec2(80, 80));
    drag(1, joy_center() + Vec2(80, 80), joy_center() + Vec2(-60, 10));
    touch(1, false, joy_center() + Vec2(-60, 10));
    EXPECT_EQ(hud->joy_touch_index, 0);
    EXPECT_NEAR(ge->touch_move_vec.y, -0.5f, 1e-6f);

    // Dragging past the ring (and out of the base): full length in the offset's direction.
    drag(0, joy_center() + Vec2(0, -44), joy_center() + Vec2(300, -400));
    EXPECT_NEAR(length(ge->touch_move_vec), 1.0f, 1e-5f);
    EXPECT_NEAR(ge->touch_move_vec.x, 0.6f, 1e-5f);
    EXPECT_NEAR(ge->touch_move_vec.y, -0.8f, 1e-5f);
    EXPECT_NEAR(length(hud->joystick_knob_center() - Vec2(125, 125)), 88.0f, 1e-3f);

    drag(0, joy_center() + Vec2(300, -400), joy_center() + Vec2(0, -80));
    frames(40);
    const lx::Vec3 after = player->global_position();
    const float moved = std::hypot(after.x - before.x, after.z - before.z);
    EXPECT_GT(moved, 2.0f) << "the player walks while the finger holds the joystick";

    // Lifting the finger centres the knob and zeroes the vector exactly.
    touch(0, false, joy_center() + Vec2(0, -80));
    EXPECT_EQ(hud->joy_touch_index, -1);
    EXPECT_EQ(ge->touch_move_vec, Vec2(0.0f));
    EXPECT_EQ(hud->joystick_knob_center(), Vec2(125, 125));
}

TEST_F(HudTouchTest, JoystickCountsTheWholeSquareAndItsCentreIsZero) {
    start();
    touch(3, true, joy_center());
    EXPECT_EQ(ge->touch_move_vec, Vec2(0.0f));
    touch(3, false, joy_center());
    // A corner of the 250 px square lies outside the ring but still steers, at full length.
    const lx::Rect2 base = rect_px(hud->joy_base_ctrl);
    touch(4, true, base.position + Vec2(2, 2));
    EXPECT_NEAR(length(ge->touch_move_vec), 1.0f, 1e-5f);
    EXPECT_NEAR(ge->touch_move_vec.x, -std::sqrt(0.5f), 1e-5f);
    touch(4, false, base.position + Vec2(2, 2));
}

TEST_F(HudTouchTest, DragOnOpenScreenTurnsTheCameraWhileAnotherFingerSteers) {
    start();
    touch(0, true, joy_center() + Vec2(30, 0));
    touch(1, true, open_screen());
    EXPECT_EQ(hud->look_touch_index, 1);
    drag(1, open_screen(), open_screen() + Vec2(20, -10));
    EXPECT_NEAR(ge->touch_look_delta.x, 20 * 0.0042f, 1e-6f);
    EXPECT_NEAR(ge->touch_look_delta.y, -10 * 0.0042f, 1e-6f);
    EXPECT_NEAR(ge->touch_move_vec.x, 30.0f / 88.0f, 1e-6f);

    // The player applies the accumulated delta on its frame tick and resets it.
    const double yaw = player->cam_yaw;
    frame();
    EXPECT_EQ(ge->touch_look_delta, Vec2(0.0f));
    EXPECT_NE(player->cam_yaw, yaw);

    touch(1, false, open_screen() + Vec2(20, -10));
    EXPECT_EQ(hud->look_touch_index, -1);
    touch(0, false, joy_center());
}

TEST_F(HudTouchTest, DragsThatStartOnAButtonOrWhileAPanelIsOpenDoNotTurnTheCamera) {
    start();
    // Starts on the attack button: the button holds the finger, the look layer never sees it.
    const Vec2 on_button = center_px(hud->attack_btn);
    touch(2, true, on_button);
    drag(2, on_button, on_button - Vec2(300, 200));
    touch(2, false, on_button - Vec2(300, 200));
    EXPECT_EQ(ge->touch_look_delta, Vec2(0.0f));
    EXPECT_FALSE(ge->action_attack_queued) << "slid off before release: no tap";

    // Talisman mode and the cloud panel both stop looking; joystick and buttons keep working.
    struct Block {
        const char* what;
        std::function<void(bool)> set;
    };
    const std::vector<Block> blocks = {
        {"talisman", [this](bool on) { ge->talisman_mode_open = on; }},
        {"cloud panel", [this](bool on) { hud->cloud_modal->set_visible(on); }},
    };
    for (const Block& b : blocks) {
        SCOPED_TRACE(b.what);
        b.set(true);
        ui().layout();
        // Only the edge of the screen is open while the cloud panel covers the centre.
        const Vec2 open(640, 700);
        touch(5, true, open);
        drag(5, open, open + Vec2(40, 0));
        touch(5, false, open + Vec2(40, 0));
        EXPECT_EQ(ge->touch_look_delta, Vec2(0.0f));
        EXPECT_EQ(hud->look_touch_index, -1);
        touch(0, true, joy_center() + Vec2(44, 0));
        EXPECT_NEAR(ge->touch_move_vec.x, 0.5f, 1e-6f);
        touch(0, false, joy_center());
        tap(hud->skill_btn, 6);
        EXPECT_TRUE(ge->action_skill_queued);
        ge->action_skill_queued = false;
        b.set(false);
        ui().layout();
    }

    // A look finger lifted while a panel is open does not keep holding the look layer.
    touch(7, true, open_screen());
    EXPECT_EQ(hud->look_touch_index, 7);
    ge->talisman_mode_open = true;
    touch(7, false, open_screen());
    ge->talisman_mode_open = false;
    EXPECT_EQ(hud->look_touch_index, -1);
    touch(8, true, open_screen());
    drag(8, open_screen(), open_screen() + Vec2(10, 0));
    EXPECT_NEAR(ge->touch_look_delta.x, 10 * 0.0042f, 1e-6f);
    touch(8, false, open_screen());
}

TEST_F(HudTouchTest, TapButtonsQueueTheirActionsOncePerCompletedTap) {
    start();
    struct Case {
        const char* name;
        lx::Button* button;
        bool lingxu::GameEvents::*flag;
    };
    const std::vector<Case> cases = {
        {"attack", hud->attack_btn, &lingxu::GameEvents::action_attack_queued},
        {"skill", hud->skill_btn, &lingxu::GameEvents::action_skill_queued},
        {"ultimate", hud->ultimate_btn, &lingxu::GameEvents::action_ultimate_queued},
        {"jump", hud->jump_btn, &lingxu::GameEvents::action_jump_queued},
        {"fly", hud->fly_btn, &lingxu::GameEvents::action_fly_toggle_queued},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Vec2 p = center_px(c.button);
        touch(0, true, p);
        EXPECT_FALSE(ge->*c.flag) << "a tap acts on release";
        touch(0, false, p);
        EXPECT_TRUE(ge->*c.flag);
        tap(c.button);  // a second tap before the player's tick: the flag is simply true
        EXPECT_TRUE(ge->*c.flag);
        ge->*c.flag = false;
    }
}

TEST_F(HudTouchTest, FlyButtonTakesOffAndItsTextFollowsTheFlight) {
    start();
    frames(30);
    tap(hud->fly_btn);
    frames(3);
    EXPECT_TRUE(ge->is_sword_flying);
    EXPECT_FALSE(ge->action_fly_toggle_queued) << "the player consumed the flag";
    EXPECT_EQ(hud->fly_btn->text(), "🗡 收剑\n落尘");
    EXPECT_TRUE(hud->flight_vert_box->is_visible());

    tap(hud->fly_btn);
    frames(3);
    EXPECT_FALSE(ge->is_sword_flying);
    EXPECT_EQ(hud->fly_btn->text(), "🗡 御剑\n起飞");
    EXPECT_FALSE(hud->flight_vert_box->is_visible());
}

TEST_F(HudTouchTest, HoldButtonsWriteWhileHeldAndLandingZeroesVerticalFlight) {
    start();
    const Vec2 sprint = center_px(hud->sprint_btn);
    touch(0, true, sprint);
    EXPECT_TRUE(ge->touch_sprint_held);
    drag(0, sprint, sprint + Vec2(200, 0));  // sliding off keeps the hold
    EXPECT_TRUE(ge->touch_sprint_held);
    touch(0, false, sprint + Vec2(200, 0));
    EXPECT_FALSE(ge->touch_sprint_held);

    ge->flight_state_changed.emit(true, 30.0, 150.0);
    ui().layout();
    const Vec2 up = center_px(hud->ascend_btn), down = center_px(hud->descend_btn);
    touch(1, true, up);
    EXPECT_EQ(ge->touch_vertical_fly, 1.0);
    touch(2, true, down);
    EXPECT_EQ(ge->touch_vertical_fly, -1.0);
    touch(1, false, up);
    EXPECT_EQ(ge->touch_vertical_fly, 0.0) << "releasing either gives 0 though the other is held";
    touch(2, false, down);

    touch(1, true, up);
    EXPECT_EQ(ge->touch_vertical_fly, 1.0);
    ge->flight_state_changed.emit(false, 0.0, 150.0);  // landing while ascend is held
    EXPECT_EQ(ge->touch_vertical_fly, 0.0);
    EXPECT_FALSE(hud->flight_vert_box->is_visible());
    touch(1, false, up);
}

TEST_F(HudTouchTest, PillButtonTakesAPillAndRestoresTheVitals) {
    start();
    player->receive_damage(40.0);
    ASSERT_LT(player->hp, player->max_hp);
    tap(hud->pill_btn);
    EXPECT_EQ(ge->pill_count, 0);
    EXPECT_DOUBLE_EQ(ge->cultivation_exp, 90.0);
    EXPECT_DOUBLE_EQ(player->hp, player->max_hp);
    EXPECT_EQ(hud->breakthrough_btn->text(), "修为 90%");
    EXPECT_EQ(hud->resource_label->text(), "灵芝:2  妖丹:1  破境丹:0  剑碑:0/3");

    // With no pill left the hub says so and nothing is restored.
    player->receive_damage(40.0);
    const double hp = player->hp;
    tap(hud->pill_btn);
    EXPECT_DOUBLE_EQ(player->hp, hp);
    EXPECT_EQ(hud->toast_label->text(), "丹囊已空，可前往东峰【丹器殿】炼制");
}

TEST_F(HudTouchTest, PillButtonWorksWithoutAPlayer) {
    start(/*with_player=*/false);
    tap(hud->pill_btn);
    EXPECT_EQ(ge->pill_count, 0);
    EXPECT_DOUBLE_EQ(ge->cultivation_exp, 90.0);
}

TEST_F(HudTouchTest, QualityAndTimeOfDayButtonsCycleGraphics) {
    start();
    const std::vector<std::pair<int, std::string>> tiers = {
        {1, "画质: 高清"}, {2, "画质: 均衡"}, {0, "画质: 极高"}};
    for (const auto& [tier, text] : tiers) {
        tap(hud->quality_btn);
        EXPECT_EQ(gfx->current_tier, tier);
        EXPECT_EQ(hud->quality_btn->text(), text);
    }
    const int weather = gfx->current_weather_idx;
    tap(hud->time_btn);
    EXPECT_EQ(gfx->current_weather_idx, (weather + 1) % lingxu::WEATHER_PRESET_COUNT);
}

TEST_F(HudTouchTest, InteractButtonFollowsThePromptAndQueuesInteraction) {
    start();
    ge->prompt_changed.emit("采撷灵芝 [F]");
    EXPECT_TRUE(hud->interact_btn->is_visible());
    EXPECT_EQ(hud->interact_btn->text(), "🖐 采撷灵芝 [F]");
    ui().layout();
    tap(hud->interact_btn);
    EXPECT_TRUE(ge->action_interact_queued);
    ge->prompt_changed.emit("");
    EXPECT_FALSE(hud->interact_btn->is_visible());
    EXPECT_EQ(hud->interact_btn->text(), "🖐 采撷灵芝 [F]") << "an empty prompt keeps the last text";
}

TEST_F(HudTouchTest, TreasureViewAndSpiritEyeButtonsCallThePlayer) {
    start();
    tap(hud->treasure_buttons[1]);
    EXPECT_EQ(ge->active_treasure_index, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(hud->treasure_buttons[i]->modulate(),
                  i == 1 ? MobileHud::TREASURE_ACTIVE_TINT : MobileHud::TREASURE_IDLE_TINT);

    tap(hud->view_btn);
    EXPECT_TRUE(ge->is_first_person);
    EXPECT_EQ(hud->view_btn->text(), "👁 切第三人称 [V]");
    tap(hud->spirit_eye_btn);
    EXPECT_TRUE(ge->spirit_eye_active);
    EXPECT_EQ(hud->spirit_eye_btn->text(), "✨ 灵眼·开启中");
    EXPECT_TRUE(hud->spirit_eye_overlay->is_visible());
    EXPECT_EQ(std::get<float>(*hud->spirit_eye_material->get_shader_parameter("intensity")), 1.0f);
    tap(hud->spirit_eye_btn);
    EXPECT_EQ(hud->spirit_eye_btn->text(), "✨ 神识灵眼 [Tab]");
    EXPECT_FALSE(hud->spirit_eye_overlay->is_visible());
    EXPECT_EQ(std::get<float>(*hud->spirit_eye_material->get_shader_parameter("intensity")), 0.0f);

    // The talisman button opens talisman mode (and with it first person) through the player, and a
    // finger drawn down the paper casts a lightning talisman.
    tap(hud->talisman_btn);
    EXPECT_TRUE(ge->talisman_mode_open);
    ASSERT_TRUE(hud->talisman_modal->is_visible());
    std::vector<std::string> cast;
    ge->talisman_cast_requested.connect([&](const std::string& e) { cast.push_back(e); });
    ui().layout();
    const Vec2 top = center_px(hud->talisman_canvas) - Vec2(0, 100);
    touch(3, true, top);
    for (int i = 1; i <= 4; ++i) drag(3, top + Vec2(0, 50.0f * (i - 1)), top + Vec2(0, 50.0f * i));
    touch(3, false, top + Vec2(0, 200));
    EXPECT_EQ(cast, std::vector<std::string>{"LIGHTNING"});
    EXPECT_EQ(toasts.back().text, "符成敕令！激发 ⚡【五雷天心正法符】！");
    EXPECT_EQ(ge->touch_look_delta, Vec2(0.0f));  // drawing does not turn the view
    tap(hud->talisman_close_btn);
    EXPECT_FALSE(ge->talisman_mode_open);
    EXPECT_FALSE(hud->talisman_modal->is_visible());
}

TEST_F(HudTouchTest, CloudButtonOpensAndClosesTheCloudPanel) {
    lingxu::GameSettings settings;
    settings.server_url = "http://127.0.0.1:9";  // opening asks for the manifest: keep it on this machine
    lingxu::set_game_settings(settings);
    start();
    tap(hud->cloud_btn);
    EXPECT_TRUE(hud->is_cloud_modal_open());
    // It opens on the server in use and the values in force.
    EXPECT_EQ(hud->cloud_url_edit->text(), lingxu::CloudSyncManager::instance()->server_base_url);
    EXPECT_EQ(hud->cloud_info_lbl->text().rfind("安装包版本: v1.3.0   |   当前热更资源版本: v1.3.0\n", 0),
              0u);
    tap(hud->cloud_btn);
    EXPECT_FALSE(hud->is_cloud_modal_open());
}

TEST_F(HudTouchTest, BreakthroughButtonWithoutADirectorStartsNothing) {
    start();
    EXPECT_EQ(hud->player_ref.get(), player);
    EXPECT_FALSE(hud->tribulation_ref.is_valid());
    EXPECT_EQ(hud->tribulation_director(), nullptr);
    tap(hud->breakthrough_btn);
    frame();
    EXPECT_FALSE(ge->tribulation_active);
    EXPECT_EQ(hud->breakthrough_btn->text(), "修为 45%");
}

// When the window loses the focus the device forgets every key and button held, and the finger
// releases may never come: the HUD must let go too, or the player runs on with no finger down and
// the joystick stays taken by a finger index that no longer exists.
TEST_F(HudTouchTest, LosingTheWindowFocusLetsGoOfEveryHeldControl) {
    start();
    touch(0, true, joy_center() + Vec2(0, -60));
    touch(1, true, center_px(hud->sprint_btn));
    touch(2, true, open_screen());
    touch(3, true, center_px(hud->attack_btn));
    ASSERT_TRUE(ge->touch_sprint_held);
    ASSERT_EQ(hud->look_touch_index, 2);

    lx::Input::get().release_all();  // what the window does when it loses the focus

    EXPECT_EQ(ge->touch_move_vec, Vec2(0.0f));
    EXPECT_EQ(hud->joy_touch_index, -1);
    EXPECT_EQ(hud->joystick_knob_center(), Vec2(125, 125));
    EXPECT_FALSE(ge->touch_sprint_held);
    EXPECT_EQ(hud->look_touch_index, -1);
    EXPECT_FALSE(hud->attack_btn->is_held());
    EXPECT_FALSE(ge->action_attack_queued) << "a press the system called off is no tap";

    // Back in the game, the next finger steers at once, whatever its index.
    touch(1, true, joy_center() + Vec2(44, 0));
    EXPECT_EQ(hud->joy_touch_index, 1);
    EXPECT_NEAR(ge->touch_move_vec.x, 0.5f, 1e-6f);
    // A late release of a finger already let go changes nothing.
    touch(0, false, joy_center());
    EXPECT_EQ(hud->joy_touch_index, 1);
    EXPECT_NEAR(ge->touch_move_vec.x, 0.5f, 1e-6f);
    touch(1, false, joy_center());
}

// A tap completes only on a button still on screen: one that hid under the finger (the prompt went
// away, the flight box closed on landing) is not tapped by the finger lifting where it used to be,
// though its hold still ends.
TEST_F(HudTouchTest, AButtonThatHidUnderTheFingerIsNotTapped) {
    start();
    ge->prompt_changed.emit("采撷灵芝 [F]");
    ui().layout();
    const Vec2 at = center_px(hud->interact_btn);
    touch(0, true, at);
    ge->prompt_changed.emit("");  // walked out of reach with the finger still down
    touch(0, false, at);
    EXPECT_FALSE(ge->action_interact_queued);
    EXPECT_FALSE(hud->interact_btn->is_held());

    // Shown again before the finger lifts: the press was called off for good.
    ge->prompt_changed.emit("采撷灵芝 [F]");
    touch(1, true, at);
    ge->prompt_changed.emit("");
    ge->prompt_changed.emit("采撷灵芝 [F]");
    touch(1, false, at);
    EXPECT_FALSE(ge->action_interact_queued);
    tap(hud->interact_btn, 2);
    EXPECT_TRUE(ge->action_interact_queued);
}

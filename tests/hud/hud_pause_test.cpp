// The pause panel: how Escape and the phone's button reach it, that the world stands while it is
// open, and that its settings steps change what they name.
#include <gtest/gtest.h>

#include "engine/audio/audio_server.h"
#include "hud_fixture.h"
#include "scripts/core/progress_store.h"

namespace {

class PauseTest : public HudTest {
  protected:
    void key(lx::Key k) {
        for (bool down : {true, false}) {
            const lx::InputEvent e = lx::InputEvent::make_key(k, down);
            if (lx::Input::get().feed(e)) tree->dispatch_input(e);
        }
    }
    lx::Button* pause_button(const std::string& key) {
        auto* b = dynamic_cast<lx::Button*>(hud->pause_layer->find_child("Pause_" + key, true));
        EXPECT_NE(b, nullptr) << key;
        return b;
    }
    // A click at a button's centre, as a mouse would.
    void click(const std::string& key) {
        ui().layout();
        const lx::Vec2 p = center_px(pause_button(key));
        tree->dispatch_input(lx::InputEvent::make_mouse_button(lx::MouseButton::Left, true, p));
        tree->dispatch_input(lx::InputEvent::make_mouse_button(lx::MouseButton::Left, false, p));
    }
};

}  // namespace

TEST_F(PauseTest, EscapeFreesTheCapturedPointerFirstThenPausesAndStepsBack) {
    start();
    frame();
    lx::Input& in = lx::Input::get();
    in.set_mouse_mode(lx::MouseMode::Captured);
    frame();
    key(lx::Key::Escape);
    EXPECT_EQ(in.mouse_mode(), lx::MouseMode::Visible);
    EXPECT_FALSE(hud->is_pause_open());
    frame();
    key(lx::Key::Escape);
    ASSERT_TRUE(hud->is_pause_open());
    EXPECT_TRUE(tree->is_paused());
    EXPECT_EQ(hud->pause_page(), "main");
    // A page steps back to the main one, the main one resumes.
    click("settings");
    EXPECT_EQ(hud->pause_page(), "settings");
    key(lx::Key::Escape);
    EXPECT_EQ(hud->pause_page(), "main");
    key(lx::Key::Escape);
    EXPECT_FALSE(hud->is_pause_open());
    EXPECT_FALSE(tree->is_paused());
}

TEST_F(PauseTest, AnOpenPanelClosesBeforeThePausePanelOpensAndQuitEndsTheRun) {
    start();
    frame();
    hud->_toggle_cloud_modal();
    ASSERT_TRUE(hud->is_cloud_modal_open());
    key(lx::Key::Escape);
    EXPECT_FALSE(hud->is_cloud_modal_open());
    EXPECT_FALSE(hud->is_pause_open());
    player->toggle_talisman_drawing();
    ASSERT_TRUE(ge->talisman_mode_open);
    frame();
    key(lx::Key::Escape);
    EXPECT_FALSE(ge->talisman_mode_open);
    EXPECT_FALSE(hud->is_pause_open());
    frame();
    key(lx::Key::Escape);
    EXPECT_TRUE(hud->is_pause_open());
    EXPECT_FALSE(tree->quit_requested());
    click("quit");
    EXPECT_TRUE(tree->quit_requested());
}

TEST_F(PauseTest, TheWorldStandsWhileOpenAndTheHeldKeysLetGo) {
    start();
    frames(30);
    lx::Input::get().feed(lx::InputEvent::make_key(lx::Key::W, true));
    frames(10);
    key(lx::Key::Escape);
    ASSERT_TRUE(hud->is_pause_open());
    const lx::Vec3 at = player->global_position();
    const double world = tree->world_time();
    frames(120);
    EXPECT_EQ(player->global_position(), at);
    EXPECT_DOUBLE_EQ(tree->world_time(), world);
    EXPECT_FALSE(lx::Input::get().is_key_pressed(lx::Key::W));
    // The HUD itself runs on: its periodic refresh still happens.
    click("resume");
    EXPECT_FALSE(tree->is_paused());
    frames(2);
    EXPECT_GT(tree->world_time(), world);
}

TEST_F(PauseTest, SettingsStepsChangeWhatTheyName) {
    start();
    frame();
    hud->open_pause_menu();
    click("settings");
    lingxu::ProgressStore* store = lingxu::ProgressStore::instance();
    ASSERT_NE(store, nullptr);
    struct Case {
        const char* button;
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"tier+", "tier", lingxu::QUALITY_NAMES[1]},
        {"tier-", "tier", lingxu::QUALITY_NAMES[0]},
        {"tier-", "tier", lingxu::QUALITY_NAMES[0]},  // the end of the table holds
        {"master-", "master", "90%"},
        {"effects-", "effects", "90%"},
        {"effects+", "effects", "100%"},
        {"effects+", "effects", "100%"},
        {"sensitivity+", "sensitivity", "1.25×"},
        {"invert_y+", "invert_y", "开"},
        {"show_fps-", "show_fps", "关"},
        {"view+", "view", "第一人称"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        click(c.button);
        EXPECT_EQ(hud->_setting_text(c.key), c.text);
    }
    EXPECT_EQ(gfx->current_tier, 0);
    EXPECT_FLOAT_EQ(lx::AudioServer::get().mix().master, 0.9f);
    EXPECT_DOUBLE_EQ(store->settings().look_sensitivity, 1.25);
    EXPECT_TRUE(store->settings().invert_y);
    EXPECT_FALSE(hud->fps_quality_label->is_visible());
    EXPECT_TRUE(ge->is_first_person);
    // The dump carries the same texts.
    const nlohmann::json d = hud->dump_state()["pause"];
    EXPECT_EQ(d["settings"]["invert_y"], "开");
    EXPECT_EQ(d["page"], "settings");
    EXPECT_TRUE(d["buttons"].contains("tier+"));
}

TEST_F(PauseTest, APhoneHasAPauseButtonAndADesktopDoesNot) {
    start();
    EXPECT_FALSE(hud->pause_btn->is_visible());
    TearDown();
    SetUp();
    lingxu::GameSettings s;
    s.mobile = true;
    lingxu::set_game_settings(s);
    start();
    ASSERT_TRUE(hud->pause_btn->is_visible());
    tap(hud->pause_btn);
    EXPECT_TRUE(hud->is_pause_open());
    // The new game asks first.
    click("new_game");
    EXPECT_EQ(hud->pause_page(), "confirm_new_game");
    click("cancel_new_game");
    EXPECT_EQ(hud->pause_page(), "main");
    EXPECT_TRUE(hud->is_pause_open());
}

TEST_F(PauseTest, OnADesktopTheTouchControlsStepAsideForKeysAndPadsAndComeBackAtATouch) {
    start();
    lx::Input& in = lx::Input::get();
    in.feed(lx::InputEvent::make_touch(5, true, lx::Vec2(640, 300)));
    in.feed(lx::InputEvent::make_touch(5, false, lx::Vec2(640, 300)));
    ASSERT_TRUE(hud->touch_controls_shown());
    struct Case {
        lx::InputEvent event;
        bool shown;
        bool pad_captions;
    };
    const Case cases[] = {
        {lx::InputEvent::make_key(lx::Key::W, true), false, false},
        {lx::InputEvent::make_touch(0, true, lx::Vec2(900, 300)), true, false},
        {lx::InputEvent::make_pad_button(lx::PadButton::A, true), false, true},
        {lx::InputEvent::make_mouse_motion(lx::Vec2(5, 5), lx::Vec2(5, 5)), false, false},
        {lx::InputEvent::make_pad_axis(lx::PadAxis::RightX, 0.9f), false, true},
        {lx::InputEvent::make_touch(1, true, lx::Vec2(900, 300)), true, false},
    };
    for (const Case& c : cases) {
        in.feed(c.event);
        EXPECT_EQ(hud->touch_controls_shown(), c.shown);
        EXPECT_EQ(hud->joy_base_ctrl->is_visible(), c.shown);
        EXPECT_EQ(hud->action_cluster->is_visible(), c.shown);
        EXPECT_EQ(hud->treasure_column->is_visible(), c.shown);
        // The status displays and the radar stay whatever is in use.
        EXPECT_TRUE(hud->status_panel->is_visible());
        EXPECT_TRUE(hud->radar_frame->is_visible_in_tree());
        EXPECT_EQ(hud->pad_captions(), c.pad_captions);
        EXPECT_EQ(hud->jump_btn->text().find("[A]") != std::string::npos, c.pad_captions)
            << hud->jump_btn->text();
        EXPECT_EQ(hud->spirit_eye_btn->text().find("[Tab]") != std::string::npos, !c.pad_captions);
    }
    // Back from the pad, each treasure gets its own key again.
    EXPECT_NE(hud->treasure_buttons[2]->text().find("[3]"), std::string::npos);
    in.release_all();
}

TEST_F(PauseTest, OnAPhoneTheTouchControlsStayAndStartPauses) {
    lingxu::GameSettings s;
    s.mobile = true;
    lingxu::set_game_settings(s);
    start();
    lx::Input& in = lx::Input::get();
    in.feed(lx::InputEvent::make_key(lx::Key::W, true));
    EXPECT_TRUE(hud->touch_controls_shown());
    EXPECT_TRUE(hud->joy_base_ctrl->is_visible());
    lingxu::GameEvents::register_default_input_actions();
    for (bool down : {true, false}) {
        const lx::InputEvent e = lx::InputEvent::make_pad_button(lx::PadButton::Start, down);
        if (in.feed(e)) tree->dispatch_input(e);
    }
    EXPECT_TRUE(hud->is_pause_open());
    for (bool down : {true, false}) {
        const lx::InputEvent e = lx::InputEvent::make_pad_button(lx::PadButton::Start, down);
        if (in.feed(e)) tree->dispatch_input(e);
    }
    EXPECT_FALSE(hud->is_pause_open());
    in.release_all();
}

TEST_F(PauseTest, APadAloneFindsItsWayThroughThePanel) {
    start();
    lx::Input& in = lx::Input::get();
    auto press = [&](lx::PadButton b) {
        for (bool down : {true, false}) {
            const lx::InputEvent e = lx::InputEvent::make_pad_button(b, down);
            if (in.feed(e)) tree->dispatch_input(e);
        }
    };
    using P = lx::PadButton;
    press(P::Start);
    ASSERT_TRUE(hud->is_pause_open());
    EXPECT_EQ(hud->dump_state()["pause"]["pad_focus"], "resume");
    press(P::DpadDown);
    EXPECT_EQ(hud->dump_state()["pause"]["pad_focus"], "settings");
    press(P::A);
    ASSERT_EQ(hud->pause_page(), "settings");
    EXPECT_EQ(hud->dump_state()["pause"]["pad_focus"], "tier");
    press(P::DpadRight);  // the next tier
    EXPECT_EQ(gfx->current_tier, 1);
    press(P::DpadDown);
    press(P::DpadDown);
    press(P::DpadDown);  // the music
    EXPECT_EQ(hud->dump_state()["pause"]["pad_focus"], "music");
    press(P::DpadLeft);
    EXPECT_EQ(hud->_setting_text("music"), "60%");
    press(P::B);  // back to the main page
    EXPECT_EQ(hud->pause_page(), "main");
    press(P::DpadUp);  // round to the bottom: quit
    EXPECT_EQ(hud->dump_state()["pause"]["pad_focus"], "quit");
    press(P::DpadUp);
    press(P::A);  // a new game asks first, the safe answer focused
    ASSERT_EQ(hud->pause_page(), "confirm_new_game");
    EXPECT_EQ(hud->dump_state()["pause"]["pad_focus"], "cancel_new_game");
    press(P::A);
    EXPECT_EQ(hud->pause_page(), "main");
    press(P::B);  // resumes
    EXPECT_FALSE(hud->is_pause_open());
    EXPECT_FALSE(tree->is_paused());
    in.release_all();
}

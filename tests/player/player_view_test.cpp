// The cultivator's view: look input from pointer and touch with the pitch limits, the camera boom
// against walls, the three toggles with their toasts and events, the head kept as a shadow in first
// person, treasure selection, the sword's flight pose, and the "player" section of the state dump.
#include <cmath>

#include "engine/core/state_dump.h"
#include "engine/input/input_event.h"
#include "engine/scene/camera_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "player_fixture.h"

namespace lingxu::test {
namespace {

using lx::Key;
using lx::Vec2;
using lx::Vec3;

// Limits in these tests are written in degrees, while cam_pitch and cam_yaw hold radians.
double deg(double d) { return d * lx::PI / 180.0; }

// Drives the pitch past both ends in each view. Only the lower limit depends on the view; 68
// degrees up holds for both.
TEST(PlayerLook, PitchClampsPerViewAndYawIsFree) {
    struct Case {
        bool first_person;
        double down_limit_deg;
    };
    for (const Case& c : {Case{false, -75.0}, Case{true, -82.0}}) {
        // A fresh world for each case keeps the pitch and the view flag of one case from leaking
        // into the next.
        PlayerWorld w;
        CultivatorPlayer* p = w.spawn();
        w.ge->is_first_person = c.first_person;
        // The delta is in radians, and a positive y lowers the pitch. Three radians is about 172
        // degrees, so either lower limit is overrun whatever small pitch the player starts with.
        p->_apply_look_delta(Vec2(0.0f, 3.0f));  // far down
        EXPECT_NEAR(p->cam_pitch, deg(c.down_limit_deg), 1e-9);
        p->_apply_look_delta(Vec2(0.0f, -5.0f));  // far up
        EXPECT_NEAR(p->cam_pitch, deg(68.0), 1e-9);
        // Twenty radians is more than three full turns. Expecting exactly -20 shows that the yaw
        // is neither clamped nor wrapped into one turn, and that a positive x turns it negative.
        p->_apply_look_delta(Vec2(20.0f, 0.0f));
        EXPECT_NEAR(p->cam_yaw, -20.0, 1e-9);
    }
}

// The pitch limit is enforced in _apply_look_delta and not in the toggle. A pitch of -82 degrees,
// legal in first person, therefore survives the switch until the next look call pulls it up to
// -75.
TEST(PlayerLook, LeavingFirstPersonBelowTheThirdPersonLimitWaitsForTheNextLook) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    p->toggle_perspective_mode();
    p->_apply_look_delta(Vec2(0.0f, 3.0f));
    ASSERT_NEAR(p->cam_pitch, deg(-82.0), 1e-9);
    p->toggle_perspective_mode();
    EXPECT_NEAR(p->cam_pitch, deg(-82.0), 1e-9);
    // A zero delta is enough: the clamp runs on the stored pitch even when nothing is added to it.
    p->_apply_look_delta(Vec2(0.0f, 0.0f));
    EXPECT_NEAR(p->cam_pitch, deg(-75.0), 1e-9);
}

// Mouse motion counts 0.0032 radians per pixel. The same 100 by 10 pixel motion is sent under
// different pointer states, so the yaw tells how many of the motions were accepted.
TEST(PlayerLook, PointerLooksOnlyWhenCapturedOrRightButtonHeld) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    const Vec2 motion(100.0f, 10.0f);
    w.event(lx::InputEvent::make_mouse_motion(Vec2(400, 300), motion));
    // The pointer is free and no button is held, so this motion must leave the yaw at zero.
    EXPECT_DOUBLE_EQ(p->cam_yaw, 0.0);

    w.event(lx::InputEvent::make_mouse_button(lx::MouseButton::Right, true, Vec2(400, 300)));
    w.event(lx::InputEvent::make_mouse_motion(Vec2(500, 310), motion));
    w.event(lx::InputEvent::make_mouse_button(lx::MouseButton::Right, false, Vec2(500, 310)));
    // One accepted motion turns the yaw by -0.32. The pitch goes from its starting -0.14 down by
    // 0.032 to -0.172.
    EXPECT_NEAR(p->cam_yaw, -100.0 * 0.0032, 1e-6);
    EXPECT_NEAR(p->cam_pitch, -0.14 - 10.0 * 0.0032, 1e-6);

    // A click on the view captures the pointer; Escape gives it back.
    w.event(lx::InputEvent::make_mouse_button(lx::MouseButton::Left, true, Vec2(500, 310)));
    EXPECT_EQ(lx::Input::get().mouse_mode(), lx::MouseMode::Captured);
    w.event(lx::InputEvent::make_mouse_motion(Vec2(500, 310), motion));
    // The yaw adds up over accepted motions: -0.32 from the right-button drag and another -0.32
    // from the captured pointer make -0.64.
    EXPECT_NEAR(p->cam_yaw, -200.0 * 0.0032, 1e-6);
    w.tap(Key::Escape);
    EXPECT_EQ(lx::Input::get().mouse_mode(), lx::MouseMode::Visible);

    // With the talisman panel open the pointer draws instead of looking.
    lx::Input::get().set_mouse_mode(lx::MouseMode::Captured);
    // The pointer is captured at this point, which would normally allow looking, so the open panel
    // alone accounts for the yaw staying at -0.64.
    w.ge->talisman_mode_open = true;
    w.event(lx::InputEvent::make_mouse_motion(Vec2(500, 310), motion));
    EXPECT_NEAR(p->cam_yaw, -200.0 * 0.0032, 1e-6);
}

// Touch drags gather in touch_look_delta, and a frame uses them up only once their squared length
// passes a threshold. Small drags are kept rather than dropped, so a slow finger still turns the
// view in the end.
TEST(PlayerLook, TouchLookWaitsUntilTheDragIsBigEnough) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.ge->touch_look_delta = Vec2(0.0015f, 0.0f);  // squared 0.00000225: kept
    w.frames(1);
    EXPECT_DOUBLE_EQ(p->cam_yaw, 0.0);
    EXPECT_FLOAT_EQ(w.ge->touch_look_delta.x, 0.0015f);
    // Adding to the kept value instead of assigning it is the point: neither half passes alone,
    // but 0.0015 + 0.0015 = 0.003 does.
    w.ge->touch_look_delta += Vec2(0.0015f, 0.0f);  // squared 0.000009: applied and cleared
    w.frames(1);
    // The touch delta is already in radians: 0.003 turns the yaw by -0.003, without the per-pixel
    // factor used for the mouse.
    EXPECT_NEAR(p->cam_yaw, -0.003, 1e-7);
    EXPECT_EQ(w.ge->touch_look_delta, Vec2(0.0f));
    EXPECT_NEAR(p->yaw_pivot->rotation().y, -0.003f, 1e-6f);
}

TEST(PlayerCamera, WallBehindTheCameraShortensTheBoom) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    // The boom needs time to settle at its full 4.4 before the wall goes in; otherwise a short hit
    // length could just be the boom still moving.
    w.seconds(0.5);
    EXPECT_NEAR(p->spring_arm->get_hit_length(), 4.4f, 0.05f);
    const Vec3 at = p->global_position();
    auto* wall = w.world->add<lx::StaticBody3D>("Wall");
    wall->add<lx::CollisionShape3D>()->set_shape(lx::Shape3D::box(Vec3(8.0f, 8.0f, 0.4f)));
    // The box is 0.4 thick and centred 2.2 behind the player, so its near face lies 2.0 away. Its
    // height runs from 2 below to 6 above the player's origin, enough to cover the boom.
    wall->set_position(at + Vec3(0.0f, 2.0f, 2.2f));
    w.frames(2);
    const float hit = p->spring_arm->get_hit_length();
    EXPECT_LT(hit, 2.0f);
    EXPECT_GT(hit, 1.0f);
    // The camera stays on the near side of the wall and the boom's target is untouched.
    EXPECT_LT(p->camera_3d->global_position().z, at.z + 2.0f - 0.26f + 0.05f);
    // The wall affects only the hit length. The wanted and the smoothed lengths stay at 4.4, so
    // the obstruction does not feed back into them.
    EXPECT_DOUBLE_EQ(p->target_spring_len, 4.4);
    EXPECT_NEAR(p->current_spring_len, 4.4, 1e-9);
}

TEST(PlayerCamera, CameraIsTheActiveOneWithItsSettingsAndWidensWithSpeed) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    EXPECT_TRUE(p->camera_3d->is_current());
    EXPECT_FLOAT_EQ(p->camera_3d->fov(), 72.0f);
    EXPECT_FLOAT_EQ(p->camera_3d->near(), 0.08f);
    EXPECT_FLOAT_EQ(p->camera_3d->far(), 900.0f);
    w.seconds(0.5);
    w.key(Key::Shift, true);
    w.key(Key::W, true);
    // The widening is gradual, so the run lasts long enough for the field of view to reach its
    // final value.
    w.seconds(3.0);
    // 0.85 * 13.6 is 11.56, below the cap of 20, so about 83.56 degrees is expected.
    EXPECT_NEAR(p->camera_3d->fov(), 72.0 + std::min(0.85 * 13.6, 20.0), 0.05);
}

TEST(PlayerView, FirstPersonTogglesToastsEventsShadowsAndHands) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    std::vector<std::pair<bool, bool>> views;
    // Each pair holds the first-person flag and then the spirit-eye flag, in the order the events
    // arrive.
    w.ge->perspective_changed.connect([&](bool fp, bool eye) { views.push_back({fp, eye}); });
    lx::MeshInstance3D* head = dynamic_cast<lx::MeshInstance3D*>(p->head_group->find_child("Head"));
    ASSERT_NE(head, nullptr);

    w.tap(Key::V);
    EXPECT_TRUE(w.ge->is_first_person);
    EXPECT_DOUBLE_EQ(p->target_spring_len, 0.0);
    EXPECT_TRUE(w.saw_toast("已切换至【第一人称沉浸视角】（支持陀螺仪微调、灵眼探查与画符）"));
    EXPECT_EQ(head->cast_shadows_setting(), lx::ShadowCasting::ShadowsOnly);
    EXPECT_FALSE(p->disc_treasure_node->visible());
    EXPECT_FALSE(p->gourd_treasure_node->visible());
    EXPECT_FALSE(p->sword_treasure_node->visible());
    // Only the head and the treasures are taken out of sight; the robe stays visible in first
    // person.
    EXPECT_TRUE(p->find_child("UpperRobe")->dump_visible());
    // The hands wait for the camera to come in.
    w.frames(1);
    EXPECT_FALSE(p->fp_hands_root->visible());
    w.seconds(0.5);
    // The toggle sets target_spring_len at once, but current_spring_len follows over several
    // frames. The hands appear once the boom has come in close.
    EXPECT_LT(p->current_spring_len, 0.35);
    EXPECT_TRUE(p->fp_hands_root->visible());
    EXPECT_NEAR(p->yaw_pivot->position().y, 1.66f, 0.01f);

    w.tap(Key::V);
    EXPECT_FALSE(w.ge->is_first_person);
    EXPECT_DOUBLE_EQ(p->target_spring_len, 4.4);
    EXPECT_FALSE(p->fp_hands_root->visible());
    EXPECT_EQ(head->cast_shadows_setting(), lx::ShadowCasting::On);
    EXPECT_TRUE(p->disc_treasure_node->visible());
    EXPECT_TRUE(p->sword_treasure_node->visible());
    EXPECT_TRUE(w.saw_toast("已切换至【第三人称环绕视角】"));
    // Exactly one event per toggle is expected, with the spirit-eye flag false in both.
    EXPECT_EQ(views, (std::vector<std::pair<bool, bool>>{{true, false}, {false, false}}));
}

TEST(PlayerView, SwitchingBackToThirdPersonWhileFlyingUses52) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    p->toggle_perspective_mode();
    p->_set_sword_flight(true);
    EXPECT_DOUBLE_EQ(p->target_spring_len, 0.0);  // flight in first person leaves the boom alone
    // The sword was hidden when first person was entered on foot, and taking off does not bring it
    // back. Its visibility is settled on the view switch, which is why entering first person again
    // in flight gives a different result below.
    EXPECT_FALSE(p->sword_treasure_node->visible());
    p->toggle_perspective_mode();
    // Leaving first person picks the boom length from the flight state: 5.2 while flying, against
    // 4.4 on foot.
    EXPECT_DOUBLE_EQ(p->target_spring_len, 5.2);
    p->toggle_perspective_mode();
    EXPECT_TRUE(p->sword_treasure_node->visible());  // entered while flying: the sword stays
}

TEST(PlayerView, SpiritEyeGoesFirstPersonSilentlyAndStaysThereWhenClosed) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    std::vector<std::pair<bool, bool>> views;
    w.ge->perspective_changed.connect([&](bool fp, bool eye) { views.push_back({fp, eye}); });
    // Toasts from before the key press are dropped, so a count of one proves that the forced view
    // change adds no toast of its own.
    w.toasts.clear();
    w.tap(Key::Tab);
    EXPECT_TRUE(w.ge->spirit_eye_active);
    EXPECT_TRUE(w.ge->is_first_person);
    EXPECT_DOUBLE_EQ(p->target_spring_len, 0.0);
    ASSERT_EQ(w.toasts.size(), 1u);
    EXPECT_EQ(w.toasts[0].text, "【神识灵眼·开】已洞悉周天灵脉、机关阵眼与妖兽破绽！");
    w.tap(Key::Tab);
    EXPECT_FALSE(w.ge->spirit_eye_active);
    EXPECT_TRUE(w.ge->is_first_person);
    EXPECT_EQ(w.toasts.back().text, "【神识灵眼·闭】神识敛归识海");
    // Closing the eye sends an event although the view does not change, because the second flag
    // went from true to false.
    EXPECT_EQ(views, (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}}));
}

TEST(PlayerView, TalismanModeForcesFirstPersonAndLeavingFirstPersonClosesIt) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    std::vector<bool> panel;
    w.ge->talisman_panel_toggled.connect([&](bool open) { panel.push_back(open); });
    w.tap(Key::G);
    EXPECT_TRUE(w.ge->talisman_mode_open);
    EXPECT_TRUE(w.ge->is_first_person);
    // The panel was opened by forcing first person, so going back to third person has to close it
    // and send the false event as well.
    p->toggle_perspective_mode();  // back to third person
    EXPECT_FALSE(w.ge->talisman_mode_open);
    EXPECT_EQ(panel, (std::vector<bool>{true, false}));
    // A left click with the panel open neither captures nor attacks.
    w.ge->talisman_mode_open = true;
    w.event(lx::InputEvent::make_mouse_button(lx::MouseButton::Left, true, Vec2(10, 10)));
    EXPECT_EQ(lx::Input::get().mouse_mode(), lx::MouseMode::Visible);
}

TEST(PlayerTreasures, NumberKeysSelectAndResizeTheSideTreasures) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    EXPECT_FLOAT_EQ(p->disc_treasure_node->scale().x, 0.78f);
    EXPECT_FLOAT_EQ(p->gourd_treasure_node->scale().x, 0.78f);
    std::vector<std::string> names;
    // The event's index is used to look up the table, so the element is checked against the
    // treasure that was really announced.
    w.ge->treasure_switched.connect([&](int i, const std::string& name, const std::string& element) {
        EXPECT_EQ(element, TREASURE_INFO[i].element);
        names.push_back(name);
    });
    struct Case {
        Key key;
        int index;
        float disc, gourd;
    };
    // Each key selects a different treasure from the one before. Only the disc and the gourd grow
    // to 1.28 when chosen; the sword keeps scale 1.0 even when it is selected.
    for (const Case& c : {Case{Key::Num2, 1, 1.28f, 0.78f}, Case{Key::Num3, 2, 0.78f, 1.28f},
                          Case{Key::Num1, 0, 0.78f, 0.78f}}) {
        w.tap(c.key);
        EXPECT_EQ(w.ge->active_treasure_index, c.index);
        EXPECT_FLOAT_EQ(p->disc_treasure_node->scale().x, c.disc);
        EXPECT_FLOAT_EQ(p->gourd_treasure_node->scale().x, c.gourd);
        EXPECT_FLOAT_EQ(p->sword_treasure_node->scale().x, 1.0f);
    }
    EXPECT_EQ(names, (std::vector<std::string>{TREASURE_INFO[1].name, TREASURE_INFO[2].name,
                                               TREASURE_INFO[0].name}));
    // The selection is 0 at this point, so ending at 2 shows that an index past the end is clamped
    // to the last treasure, not ignored.
    p->_select_treasure(7);
    EXPECT_EQ(w.ge->active_treasure_index, 2);
}

TEST(PlayerRig, EveryPieceIsBuiltAndTheSwordLiesUnderTheFeetInFlight) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    for (const char* name : {"BodyPivot", "HeadGroup", "LongHair", "UpperRobe", "Belt", "Skirt",
                             "LeftLegPivot", "RightArmPivot", "Topknot", "HairBand", "Blade", "Guard", "Grip",
                             "FireRing", "GourdLower", "GourdUpper", "ShieldBubble", "FingerOrb"})
        EXPECT_NE(p->find_child(name), nullptr) << name;
    EXPECT_FALSE(p->shield_sphere_mesh->visible());
    // The bubble hangs directly on the player and not on one of the body pivots.
    EXPECT_EQ(p->shield_sphere_mesh->parent(), p);
    EXPECT_EQ(p->left_arm_pivot->position(), Vec3(-0.3f, 1.38f, 0.0f));
    EXPECT_EQ(p->right_leg_pivot->position(), Vec3(0.13f, 0.52f, 0.0f));

    w.seconds(0.5);
    p->set_global_position(Vec3(0.0f, 60.0f, 53.5f));
    p->_set_sword_flight(true);
    // The sword and the arm ease into the flight pose, so the checks wait until they have settled.
    w.seconds(1.5);
    const Vec3 pos = p->sword_treasure_node->position();
    EXPECT_NEAR(pos.x, 0.0f, 0.01f);
    EXPECT_NEAR(pos.y, -0.05f, 0.01f);
    EXPECT_NEAR(p->sword_treasure_node->rotation_degrees().x, 90.0f, 0.2f);
    EXPECT_NEAR(p->sword_treasure_node->scale().x, 1.55f, 0.01f);
    EXPECT_NEAR(p->right_arm_pivot->rotation().x, -0.35f, 0.01f);
    // The disc turns in its own plane at 1.8 rad/s.
    const float z0 = p->disc_treasure_node->rotation_degrees().z;
    w.frames(6);
    // Six frames are taken as 0.1 s, so the turn is 0.18 radians, about 10.31 degrees. Adding 360
    // before fmod keeps the difference positive when the angle wraps, for example from 175 to
    // -174.69.
    EXPECT_NEAR(std::fmod(p->disc_treasure_node->rotation_degrees().z - z0 + 360.0f, 360.0f),
                float(lx::rad_to_deg(1.8 * 0.1)), 0.01f);
}

TEST(PlayerDump, PlayerSectionCarriesTheListedFields) {
    PlayerWorld w;
    w.spawn();
    // The player needs time to settle on the ground before on_floor can be expected true.
    w.seconds(0.5);
    const nlohmann::json all = lx::StateDump::instance().collect();
    ASSERT_TRUE(all.contains("player"));
    const nlohmann::json& s = all["player"];
    for (const char* key : {"position", "velocity", "on_floor", "hp", "max_hp", "qi", "max_qi", "shield_hp",
                            "shield_timer", "jump_count", "cam_yaw", "cam_pitch", "current_spring_len",
                            "target_spring_len", "fov", "is_first_person", "is_sword_flying"})
        EXPECT_TRUE(s.contains(key)) << key;
    EXPECT_EQ(s["on_floor"], true);
    EXPECT_DOUBLE_EQ(s["max_hp"].get<double>(), 120.0);
    // The position is dumped as an array in x, y, z order, so index 2 is the z coordinate of the
    // spawn point.
    EXPECT_DOUBLE_EQ(s["position"][2].get<double>(), 53.5);
}

}  // namespace
}  // namespace lingxu::test

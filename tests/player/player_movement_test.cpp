// The cultivator on the real terrain, driven headless by key presses and the HUD's relay fields:
// set-up and vitals, walking and sprinting, the triple jump, the double-press take-off, sword
// flight with its ceiling, exhaustion and landing, the stream skim, fall recovery, damage and death.
#include <cmath>

#include "engine/input/input_event.h"
#include "engine/scene/mesh_instance_3d.h"
#include "player_fixture.h"

namespace lingxu::test {
namespace {

using lx::Key;
using lx::Vec3;

const std::string TAKE_OFF_TOAST = "【御剑乘风】拖动镜头俯仰可360°全空域直冲云霄！";

TEST(PlayerSetup, VitalsFollowTheRealmAndTheFirstReportAlwaysGoesOut) {
    struct Case {
        int realm;
        double hp, qi;
    };
    for (const Case& c : {Case{0, 120.0, 100.0}, Case{2, 210.0, 180.0}}) {
        PlayerWorld w;
        // The realm has to be set and the listener connected before spawn, because set-up works
        // out the vitals and sends its first reports there and then.
        w.ge->realm_index = c.realm;
        int treasure_events = 0, last_index = -1;
        w.ge->treasure_switched.connect([&](int i, const std::string&, const std::string& element) {
            ++treasure_events;
            last_index = i;
            EXPECT_EQ(element, ELEMENT_LIGHTNING);
        });
        CultivatorPlayer* p = w.spawn();
        EXPECT_DOUBLE_EQ(p->max_hp, c.hp);
        EXPECT_DOUBLE_EQ(p->hp, c.hp);
        EXPECT_DOUBLE_EQ(p->max_qi, c.qi);
        EXPECT_DOUBLE_EQ(p->qi, c.qi);
        EXPECT_EQ(w.vitals_events, 1);
        EXPECT_EQ(treasure_events, 1);
        EXPECT_EQ(last_index, 0);
        EXPECT_EQ(p->name(), "CultivatorPlayer");
        // The player sits on layer 2 and collides with layer 1, where the terrain mesh is.
        EXPECT_EQ(p->collision_layer(), lx::layer_bit(2));
        EXPECT_EQ(p->collision_mask(), lx::layer_bit(1));
        EXPECT_FLOAT_EQ(p->capsule_radius(), 0.42f);
        EXPECT_FLOAT_EQ(p->capsule_height(), 1.78f);
        // Half of the 1.78 m height, which puts the player's origin at the soles of the feet.
        EXPECT_FLOAT_EQ(p->capsule_center_offset().y, 0.89f);
        EXPECT_EQ(p->global_position(), CultivatorPlayer::SPAWN_POS);
    }
}

TEST(PlayerGround, WalkingForwardTwoSecondsCoversTheEasedDistanceOnTheFloor) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.seconds(0.5);  // settle on the terrace
    ASSERT_TRUE(p->is_on_floor());
    const Vec3 start = p->global_position();
    w.key(Key::W, true);
    // Stepping one tick at a time catches a single tick off the floor, which a check at the end of
    // the walk would miss.
    int off_floor_ticks = 0;
    for (int i = 0; i < 120; ++i) {
        w.frames(1);
        off_floor_ticks += p->is_on_floor() ? 0 : 1;
    }
    const Vec3 end = p->global_position();
    // With q = 1 - 10/60 = 5/6, easing in costs q / (1 - q) = 5 ticks of full-speed travel, so 120
    // ticks cover what 115 would at 8.6 m/s.
    const double expected = eased_distance(8.6, 10.0, 120);  // 15.76 m
    EXPECT_NEAR(start.z - end.z, expected, 0.05);
    EXPECT_NEAR(end.x, start.x, 0.01);
    EXPECT_EQ(off_floor_ticks, 0);
    EXPECT_NEAR(p->horizontal_speed(), 8.6 * (1.0 - std::pow(1.0 - 10.0 * DT, 120)), 0.02);
    EXPECT_NEAR(p->body_pivot->rotation().y, 0.0f, 1e-3f);  // facing -z, the way it walks
    EXPECT_DOUBLE_EQ(p->qi, p->max_qi);
}

TEST(PlayerGround, SprintDrainsQiOnTopOfTheRegeneration) {
    struct Case {
        bool sprint;
        double qi_per_s;
        double speed;
    };
    for (const Case& c : {Case{false, 9.5, 8.6}, Case{true, 9.5 - 4.2, 13.6}}) {
        PlayerWorld w;
        CultivatorPlayer* p = w.spawn();
        w.seconds(0.5);
        // Half full leaves room for the gain: from the full 100 the regeneration would be cut off
        // at the maximum. One second ends at 59.5 walking and at 55.3 sprinting.
        p->qi = 50.0;
        if (c.sprint) w.key(Key::Shift, true);
        w.key(Key::W, true);  // up the entrance approach, never leaving the floor
        w.seconds(1.0);
        EXPECT_NEAR(p->qi, 50.0 + c.qi_per_s, 1e-6) << "sprint " << c.sprint;
        EXPECT_NEAR(p->horizontal_speed(), c.speed, 0.01);
    }
}

TEST(PlayerGround, ThreeJumpsThenNothingAndTheAirJumpsCostQi) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.seconds(0.5);
    // The jump off the floor is free and the two air jumps cost 3 qi apiece. The exact 97 and 94
    // also show that nothing is regained in the air between them.
    const float speeds[] = {9.2f, 10.6f, 10.6f};
    const double qi_after[] = {100.0, 97.0, 94.0};
    for (int j = 0; j < 3; ++j) {
        // The press and the release both arrive before the next tick, so the jump has to come from
        // the press event and not from the key still being down.
        w.tap(Key::Space);
        w.frames(1);
        EXPECT_FLOAT_EQ(p->velocity.y, speeds[j]) << "jump " << j + 1;
        EXPECT_EQ(p->jump_count, j + 1);
        EXPECT_DOUBLE_EQ(p->qi, qi_after[j]);
        w.seconds(0.4);  // presses 400 ms apart: never a take-off
        ASSERT_FALSE(p->is_on_floor());
    }
    // Gravity of 21 m/s² takes 21 / 60 = 0.35 m/s off in one tick. A fourth jump would set the
    // speed to 10.6 instead.
    const float before = p->velocity.y;
    w.tap(Key::Space);
    w.frames(1);
    EXPECT_NEAR(p->velocity.y, before - 21.0f / 60.0f, 1e-4f);  // the fourth press only falls on
    EXPECT_EQ(p->jump_count, 3);
    EXPECT_FALSE(w.ge->is_sword_flying);
    w.seconds(3.0);
    EXPECT_TRUE(p->is_on_floor());
    EXPECT_EQ(p->jump_count, 0);
}

TEST(PlayerGround, AirJumpsWorkWithoutQiAndCostNothing) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.seconds(0.5);
    w.tap(Key::Space);
    w.frames(1);
    // Emptied after the first jump, so the next one is an air jump that cannot pay its 3 qi. It
    // still gets the full 10.6 m/s, and qi stops at zero rather than going negative.
    p->qi = 0.0;
    w.seconds(0.4);
    w.ge->action_jump_queued = true;  // the touch button's path
    w.frames(1);
    // The player clears the request when it acts on it; left set, it would jump again on the next
    // tick.
    EXPECT_FALSE(w.ge->action_jump_queued);
    EXPECT_FLOAT_EQ(p->velocity.y, 10.6f);
    EXPECT_DOUBLE_EQ(p->qi, 0.0);
}

TEST(PlayerGround, QuickSecondPressInTheAirTakesOffWhenQiAllows) {
    // A take-off needs 12 qi and a second press inside the 380 ms window. 12.0 against 11.9 qi and
    // 200 against 400 ms test both limits from either side, and a press that misses one of them is
    // an ordinary air jump.
    struct Case {
        double qi;
        int gap_frames;
        bool flies;
    };
    // 12 frames = 200 ms, 24 frames = 400 ms.
    for (const Case& c :
         {Case{100.0, 12, true}, Case{12.0, 12, true}, Case{11.9, 12, false}, Case{100.0, 24, false}}) {
        PlayerWorld w;
        CultivatorPlayer* p = w.spawn();
        w.seconds(0.5);
        w.tap(Key::Space);
        w.frames(1);
        p->qi = c.qi;
        // One tick has already run since the first press, so one fewer here puts the two presses
        // exactly gap_frames ticks apart.
        w.frames(c.gap_frames - 1);
        w.tap(Key::Space);
        w.frames(1);
        EXPECT_EQ(w.ge->is_sword_flying, c.flies) << c.qi << " qi, " << c.gap_frames << " frames";
        if (c.flies) {
            // The stored press time is wiped by the take-off, so the next press cannot pair up
            // with the one that started the flight.
            EXPECT_EQ(p->last_jump_press_ms, 0);
            // The lift of 6.5 m/s has eased for one tick at rate 7.5: 6.5 x (1 - 0.125) = 5.69,
            // less a margin of 0.5.
            EXPECT_GE(p->velocity.y, 6.5f * (1.0f - 7.5f / 60.0f) - 0.5f);
            EXPECT_TRUE(w.saw_toast(TAKE_OFF_TOAST));
            EXPECT_DOUBLE_EQ(p->target_spring_len, 5.3);
        } else {
            EXPECT_EQ(p->jump_count, 2);
            EXPECT_FLOAT_EQ(p->velocity.y, 10.6f);
        }
    }
}

TEST(PlayerGround, QuickPressAfterAllThreeJumpsStillTakesOff) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.seconds(0.5);
    for (int j = 0; j < 3; ++j) {
        w.tap(Key::Space);
        w.frames(1);
        w.seconds(0.4);
    }
    // Both must hold for the test to mean anything: the jumps are used up and the body is still in
    // the air, where a double press counts.
    ASSERT_EQ(p->jump_count, 3);
    ASSERT_FALSE(p->is_on_floor());
    w.tap(Key::Space);  // stored as the latest press, though no jump is left
    w.frames(12);       // 200 ms later
    w.tap(Key::Space);
    w.frames(1);
    EXPECT_TRUE(w.ge->is_sword_flying);
    EXPECT_EQ(p->last_jump_press_ms, 0);
}

TEST(PlayerGround, FirstPressInTheAirEarlyInTheRunIsAJumpNotATakeOff) {
    // No press has been stored yet; the clock itself is still inside the 380 ms window.
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn(Vec3(0.0f, 12.0f, 53.5f));
    // Six ticks put the clock at about 100 ms. If a stored time of 0 were taken for a real press,
    // this tap would look like a second press 100 ms later and would start the flight.
    w.frames(6);
    ASSERT_FALSE(p->is_on_floor());
    w.tap(Key::Space);
    w.frames(1);
    EXPECT_FALSE(w.ge->is_sword_flying);
    // The jump count is still 0 after the drop, so this gets the first jump's 9.2 m/s, not the
    // 10.6 of an air jump.
    EXPECT_FLOAT_EQ(p->velocity.y, 9.2f);
}

TEST(PlayerFlight, FlyButtonNeedsTenQiAndFlightEndsBackOnFoot) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.seconds(0.5);
    std::vector<bool> states;
    w.ge->flight_state_changed.connect([&](bool on, double, double ceiling) {
        // The signal may repeat the same state while height changes, so just the changes of state
        // are kept for the comparison at the end.
        if (states.empty() || states.back() != on) states.push_back(on);
        EXPECT_DOUBLE_EQ(ceiling, 150.0);
    });
    p->qi = 9.9;
    w.ge->action_fly_toggle_queued = true;
    w.frames(1);
    // A refused request is cleared too; otherwise the sword would come out unasked once the qi had
    // recovered.
    EXPECT_FALSE(w.ge->action_fly_toggle_queued);
    EXPECT_FALSE(w.ge->is_sword_flying);
    EXPECT_TRUE(w.saw_toast("真元不足，无法唤出太虚飞剑御空！"));

    // Exactly 10 is enough for the button, less than the 12 that the double press asks for.
    p->qi = 10.0;
    const float ground_y = p->global_position().y;
    w.ge->action_fly_toggle_queued = true;
    w.frames(1);
    EXPECT_TRUE(w.ge->is_sword_flying);
    EXPECT_DOUBLE_EQ(p->target_spring_len, 5.3);
    // The take-off lift of 6.5 m/s eases away at rate 7.5 with no input: about 0.8 m up.
    w.seconds(0.5);
    EXPECT_GT(p->global_position().y, ground_y + 0.6f);
    w.ge->action_fly_toggle_queued = true;
    w.frames(1);
    EXPECT_FALSE(w.ge->is_sword_flying);
    EXPECT_DOUBLE_EQ(p->target_spring_len, 4.4);
    // Pitch and roll are reset at once, not eased, so the body does not stand tilted on foot after
    // leaning in flight.
    EXPECT_EQ(p->body_pivot->rotation().x, 0.0f);
    EXPECT_EQ(p->body_pivot->rotation().z, 0.0f);
    EXPECT_EQ(states, (std::vector<bool>{true, false}));
}

TEST(PlayerFlight, CeilingHoldsAt150MetresInRealm0AndKeepsToasting) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.seconds(0.3);
    // Starts 10 m under the ceiling, so most of the three seconds are spent pushing against it.
    p->set_global_position(Vec3(0.0f, 140.0f, 53.5f));
    p->_set_sword_flight(true);
    w.key(Key::E, true);
    double highest = 0.0;
    for (int i = 0; i < 180; ++i) {
        w.frames(1);
        // The peak is taken tick by tick because an overshoot that was pulled back down would not
        // show in the final height.
        highest = std::max(highest, double(p->global_position().y));
    }
    const std::string toast =
        "已触及【" + std::string(REALM_NAMES[0]) + "】禁空灵障（150m）！突破更高境界可解锁更高九霄空域！";
    EXPECT_GT(w.toast_count(toast), 10);
    EXPECT_LT(highest, 150.3);
    EXPECT_NEAR(p->global_position().y, 150.0, 0.3);
    // Hovering straight up costs the moving rate, 1.8 qi per second.
    EXPECT_NEAR(p->qi, 100.0 - 1.8 * 3.0, 0.05);
    EXPECT_TRUE(w.ge->is_sword_flying);
}

TEST(PlayerFlight, CameraSteersFlightLookingUpAndPushingForwardClimbs) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.seconds(0.3);
    p->set_global_position(Vec3(0.0f, 60.0f, 53.5f));
    p->_set_sword_flight(true);
    // The view starts at a pitch of -0.14, looking slightly down, and a negative y delta raises it
    // by the same number of radians: -0.14 + 0.74 = 0.6.
    p->_apply_look_delta(lx::Vec2(0.0f, -0.6f - 0.14f));  // pitch +0.6 rad, looking up
    w.frames(1);
    w.key(Key::W, true);
    w.seconds(2.0);
    const Vec3 v = p->velocity;
    EXPECT_NEAR(std::atan2(v.y, -v.z), 0.6, 0.02);
    // The full speed is along the view direction: climbing shares the 17.5 m/s with the forward
    // motion and does not add to it.
    EXPECT_NEAR(glm::length(v), 17.5, 0.05);
    // The body leans into the climb: 0.45 x pitch.
    EXPECT_NEAR(p->body_pivot->rotation().x, 0.27f, 0.01f);
}

TEST(PlayerFlight, BoostFlightIsFreeAndFasterThanSprint) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.seconds(0.3);
    p->set_global_position(Vec3(0.0f, 60.0f, 53.5f));
    p->_set_sword_flight(true);
    p->_apply_look_delta(lx::Vec2(0.0f, -0.14f));  // level view
    w.key(Key::W, true);
    w.key(Key::Shift, true);
    // Half full, so that both a sprint drain from the held Shift and a regeneration would show up
    // against the exact 50 below.
    p->qi = 50.0;
    for (int i = 0; i < 60; ++i) {
        // Topped up before each tick so the boost cannot run out during the measured second.
        p->boost_timer = 1.0;
        w.frames(1);
    }
    // 17.5 x 1.85 = 32.4 m/s. The margin covers what easing still has to close after 60 ticks.
    EXPECT_NEAR(glm::length(p->velocity), 17.5 * 1.85, 0.2);
    EXPECT_DOUBLE_EQ(p->qi, 50.0);
}

TEST(PlayerFlight, ExhaustionDropsTheSwordAndTheBodyFalls) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.seconds(0.3);
    p->set_global_position(Vec3(0.0f, 60.0f, 53.5f));
    p->_set_sword_flight(true);
    p->qi = 0.11;
    w.seconds(0.2);
    EXPECT_FALSE(w.ge->is_sword_flying);
    EXPECT_TRUE(w.saw_toast("真元耗尽，收剑落回凡尘！"));
    const float y = p->global_position().y;
    // From rest, 21 m/s² gives about 2.6 m in half a second; asking for 1 m leaves room for upward
    // speed still carried from the flight.
    w.seconds(0.5);
    EXPECT_LT(p->global_position().y, y - 1.0f);
}

TEST(PlayerFlight, LandingNeedsDescendOnTheFloor) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.seconds(0.5);
    p->_set_sword_flight(true);
    w.seconds(0.1);
    w.ge->touch_vertical_fly = -1.0;  // the HUD's descend button
    // The descend field stays at -1 for the whole time, as if the button were held. Even at the
    // moving rate of 1.8 qi/s, 1.6 s costs about 3 of the 100 qi, so it is the landing and not
    // exhaustion that ends the flight.
    w.seconds(1.5);
    EXPECT_FALSE(w.ge->is_sword_flying);
}

TEST(PlayerFlight, TouchJumpQueuedInFlightIsTakenOnTheFirstTickOnFoot) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.seconds(0.5);
    p->_set_sword_flight(true);
    w.seconds(0.2);
    w.ge->action_jump_queued = true;
    w.ge->touch_vertical_fly = -1.0;
    int ticks = 0;
    // Stops on the very tick that lands, so the queued jump can be checked before a tick on foot
    // takes it. The cap of 180 ticks, 3 s, makes a failed landing fail the test instead of hanging
    // it.
    while (w.ge->is_sword_flying && ticks < 180) {
        w.frames(1);
        ++ticks;
    }
    ASSERT_FALSE(w.ge->is_sword_flying);
    EXPECT_TRUE(w.ge->action_jump_queued);  // flight never consumes it
    w.ge->touch_vertical_fly = 0.0;
    w.frames(1);
    EXPECT_FALSE(w.ge->action_jump_queued);
    EXPECT_FALSE(w.ge->is_sword_flying);  // the stored press time is 0: a plain first jump
    EXPECT_EQ(p->jump_count, 1);
    EXPECT_FLOAT_EQ(p->velocity.y, 9.2f);
}

TEST(PlayerStream, SkimmingHoldsTheHeightAndOnlyMovingCostsQi) {
    // Stream points are in plan: their y is the world's z, which is why a.y and b.y are used as z
    // below.
    const lx::DVec2 a = TerrainMath::STREAM_POINTS[2], b = TerrainMath::STREAM_POINTS[3];
    struct Case {
        bool moving;
        double qi_start;
        bool holds;
    };
    // Standing still and moving both hold with 50 qi, while 2 qi is too little to stay up even
    // without moving.
    for (const Case& c : {Case{false, 50.0, true}, Case{true, 50.0, true}, Case{false, 2.0, false}}) {
        PlayerWorld w;
        CultivatorPlayer* p = w.spawn(Vec3(float(a.x), 3.0f, float(a.y)));
        // Face down the stream, so walking forward follows its centre line.
        p->cam_yaw = std::atan2(-(b.x - a.x), -(b.y - a.y));
        p->qi = c.qi_start;
        w.frames(1);
        if (c.moving) w.key(Key::W, true);
        w.seconds(1.0);
        if (c.holds) {
            // Spawned at 3.0 m, the body settles at 2.85 m and stays there. Standing leaves qi at
            // 50, with no gain either, while a second of moving takes 1.8.
            EXPECT_FLOAT_EQ(p->global_position().y, 2.85f);
            EXPECT_NEAR(p->qi, c.qi_start - (c.moving ? 1.8 : 0.0), 1e-3) << "moving " << c.moving;
            EXPECT_EQ(p->jump_count, 0);
            EXPECT_FALSE(p->is_on_floor());  // nothing under the feet: the limbs rest
        } else {
            // Without the hold the body drops through the skim height, and after a second it is
            // well below 2.85 m.
            EXPECT_LT(p->global_position().y, 2.5f);
        }
        if (c.moving) {
            const lx::Vec3 q = p->global_position();
            // The two checks go together: more than 6 m travelled, yet still within 4.5 m of the
            // centre line, so the skim was tested over the stream for the whole way.
            EXPECT_GT(std::hypot(q.x - a.x, q.z - a.y), 6.0);
            EXPECT_LT(TerrainMath::sample_stream_info(q.x, q.z).dist, 4.5);
        }
    }
}

TEST(PlayerRecovery, FallingBelowTheWorldReturnsToTheTrainingGround) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.frames(1);
    // Below the recovery height and falling fast. One tick has to move the body and also zero its
    // velocity, or it would arrive still carrying the 20 m/s fall.
    p->set_global_position(Vec3(30.0f, -16.5f, -40.0f));
    p->velocity = Vec3(3.0f, -20.0f, 1.0f);
    w.frames(1);
    EXPECT_EQ(p->global_position(), Vec3(0.0f, 6.4f, 20.0f));
    EXPECT_EQ(p->velocity, Vec3(0.0f));
    EXPECT_TRUE(w.saw_toast("翎墟护宗云罡托举，已护送道友返回【演武场】"));
}

TEST(PlayerRecovery, LeavingThePlayableSquareIsClamped) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.frames(1);
    // Outside on both axes with opposite signs, so both limits are tested: 230 becomes 205 and
    // -260 becomes -205. At 80 m up the terrain is out of the way.
    p->set_global_position(Vec3(230.0f, 80.0f, -260.0f));
    w.frames(1);
    EXPECT_FLOAT_EQ(p->global_position().x, 205.0f);
    EXPECT_FLOAT_EQ(p->global_position().z, -205.0f);
}

TEST(PlayerVitals, ShieldAbsorbsThenDeathReturnsAt80PercentHp) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.frames(1);
    p->shield_hp = 55.0;
    p->shield_timer = 10.0;
    // The shield is set up through its fields here, so its sphere has to be shown by hand for the
    // hiding below to be a real change.
    p->shield_sphere_mesh->show();
    p->receive_damage(40.0);
    EXPECT_DOUBLE_EQ(p->shield_hp, 15.0);
    EXPECT_DOUBLE_EQ(p->hp, 120.0);
    EXPECT_TRUE(p->shield_sphere_mesh->visible());
    // The shield takes the 15 it has left and the other 20 pass through: 120 - 20 = 100 hp. The
    // sphere goes as soon as the shield is empty.
    p->receive_damage(35.0);
    EXPECT_DOUBLE_EQ(p->shield_hp, 0.0);
    EXPECT_DOUBLE_EQ(p->hp, 100.0);
    EXPECT_FALSE(p->shield_sphere_mesh->visible());
    EXPECT_GT(p->shield_timer, 0.0);  // runs down on its own

    p->qi = 20.0;
    p->velocity = Vec3(1.0f, 0.0f, 0.0f);
    p->receive_damage(500.0);
    // Death gives back 96 of 120 hp but all of the qi, which was 20 before the hit.
    EXPECT_DOUBLE_EQ(p->hp, 0.8 * 120.0);
    EXPECT_DOUBLE_EQ(p->qi, 100.0);
    EXPECT_EQ(p->global_position(), Vec3(0.0f, 6.4f, 20.0f));
    // Unlike the recovery from a fall, the return after death moves the body and leaves its
    // velocity as it was.
    EXPECT_EQ(p->velocity, Vec3(1.0f, 0.0f, 0.0f));
    EXPECT_TRUE(w.saw_toast("护身玉佩碎裂化劫，已传送回【翎墟宗演武场】调息恢复！"));
}

TEST(PlayerVitals, ShieldTimerEndsTheShield) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    p->shield_hp = 55.0;
    p->shield_timer = 0.5;
    p->shield_sphere_mesh->show();
    // Halfway through the 0.5 s the shield is still up; the next 0.3 s bring the total to 0.55 s,
    // past its end. The unused 55 points are then lost, and the timer stops at exactly 0.
    w.seconds(0.25);
    EXPECT_NE(p->shield_sphere_mesh->rotation().y, 0.0f);  // spinning
    w.seconds(0.3);
    EXPECT_DOUBLE_EQ(p->shield_timer, 0.0);
    EXPECT_DOUBLE_EQ(p->shield_hp, 0.0);
    EXPECT_FALSE(p->shield_sphere_mesh->visible());
}

TEST(PlayerVitals, ReportsAreThrottledToMovesOfAtLeast012) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.seconds(0.3);
    p->set_global_position(Vec3(0.0f, 60.0f, 53.5f));
    p->_set_sword_flight(true);
    const int before = w.vitals_events;
    // Hovering costs 0.45 qi/s: 0.12 takes about 16 ticks, so 2 s send about 7 reports, not 120.
    w.seconds(2.0);
    const int sent = w.vitals_events - before;
    // 2 s x 0.45 = 0.9 qi, and 0.9 / 0.12 = 7.5. One report either way of 7 allows for rounding to
    // whole ticks and for what was unsent at the start.
    EXPECT_GE(sent, 6);
    EXPECT_LE(sent, 8);
}

TEST(PlayerVitals, CloudConfigRescalesAndNeverLeavesLessThanOne) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    p->hp = 60.0;  // half of 120
    p->qi = 0.0;
    // Each vital keeps its share of the new maximum: 60 of 120 hp becomes 100 of 200. An empty qi
    // would scale to 0 of 150 and is raised to 1.
    w.ge->apply_remote_game_config(nlohmann::json{{"base_max_hp", 200.0}, {"base_max_qi", 150.0}});
    EXPECT_DOUBLE_EQ(p->max_hp, 200.0);
    EXPECT_DOUBLE_EQ(p->hp, 100.0);
    EXPECT_DOUBLE_EQ(p->max_qi, 150.0);
    EXPECT_DOUBLE_EQ(p->qi, 1.0);
}

TEST(PlayerVitals, RemoteSpeedsTakeEffectAtOnce) {
    PlayerWorld w;
    CultivatorPlayer* p = w.spawn();
    w.seconds(0.5);
    // Sent after the player is set up, so the new speed has to be picked up by a live player: 5.0
    // m/s where the default walk reaches 8.6.
    w.ge->apply_remote_game_config(nlohmann::json{{"move_speed", 5.0}});
    w.key(Key::W, true);
    w.seconds(2.0);
    EXPECT_NEAR(p->horizontal_speed(), 5.0, 0.01);
}

}  // namespace
}  // namespace lingxu::test

// EnemyEntity in the headless world: the reaction table, freezing, chain lightning, the chase and
// its leash, strikes and their shock waves, defeat, rewards and respawn, and what it answers to on
// the hub (spirit eye, remote hit points).
#include <gtest/gtest.h>

#include <cmath>

#include "combat_fixture.h"
#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/world/ancient_architecture.h"

namespace lingxu::test {
namespace {

using lx::Color;
using lx::Vec3;

constexpr const char* W = "WATER_ICE";
constexpr const char* L = "LIGHTNING";
constexpr const char* F = "FIRE";

const Vec3 OPEN_PLAZA(20.0f, 6.0f, 30.0f);  // flat ground at 6 m

// GoogleTest builds a new fixture object for each test, so hit points, the hub's counters and
// recorded popups start afresh and one test cannot leave enemies in another's way.
class EnemyTest : public ::testing::Test {
  protected:
    CombatWorld w;
};

TEST_F(EnemyTest, EveryReactionPairEitherWayWithAndWithoutTheSpiritEye) {
    struct Pair {
        const char* first;
        const char* second;
        double factor;
        const char* text;
        Color color;
    };
    // Each pair stands in both orders with the same factor, text and colour, so a table that knows
    // a pair in one direction alone fails here.
    const Pair pairs[] = {
        {W, L, 1.8, "⚡ 惊蛰感电!", {0.55f, 0.88f, 1.0f}},  {L, W, 1.8, "⚡ 惊蛰感电!", {0.55f, 0.88f, 1.0f}},
        {F, L, 1.92, "🔥 雷火超载!", {1.0f, 0.52f, 0.18f}}, {L, F, 1.92, "🔥 雷火超载!", {1.0f, 0.52f, 0.18f}},
        {W, F, 1.85, "💨 水火蒸腾!", {1.0f, 0.78f, 0.38f}}, {F, W, 1.85, "💨 水火蒸腾!", {1.0f, 0.78f, 0.38f}},
    };
    // Two different hit points, so that a popup's position tells which of the two hits raised it.
    const Vec3 h1(1, 2, 3), h2(4, 5, 6);
    for (bool eye : {false, true}) {
        for (const Pair& p : pairs) {
            SCOPED_TRACE(std::string(p.first) + " then " + p.second + (eye ? ", spirit eye" : ""));
            w.ge->spirit_eye_active = eye;
            w.popups.clear();
            EnemyEntity* e = w.enemy(Vec3(-150, 40, -150));  // alone: no neighbour for the chain
            e->apply_elemental_hit(10.0, p.first, h1);
            EXPECT_EQ(e->attached_element, p.first);
            e->apply_elemental_hit(20.0, p.second, h2);
            EXPECT_EQ(e->attached_element, "");  // the incoming element is not attached
            const double eye_f = eye ? 1.55 : 1.0;
            // The eye multiplies both hits, the reaction the second alone. Water then lightning
            // with the eye: 110 - 15.5 - 20 * 1.55 * 1.8 = 38.7, without it 110 - 10 - 36 = 64. No
            // row takes the enemy to zero, so defeat and its rewards stay out of the popup list.
            EXPECT_NEAR(e->hp, 110.0 - 10.0 * eye_f - 20.0 * eye_f * p.factor, 1e-9);

            // The list is compared index by index, so the order is part of the rule: the eye's
            // popup comes before the frost or reaction popup of the same hit. Water then fire with
            // the eye gives four entries, fire then lightning without it just one.
            std::vector<Popup> want;
            const Color gold(1.0f, 0.9f, 0.35f);
            if (eye) want.push_back({h1, "神识破绽 x1.55", gold});
            if (std::string(p.first) == W)
                want.push_back({h1 + Vec3(0, 0.6f, 0), "❄ 寒霜迟滞", {0.55f, 0.98f, 1.0f}});
            if (eye) want.push_back({h2, "神识破绽 x1.55", gold});
            want.push_back({h2 + Vec3(0, 0.8f, 0), p.text, p.color});
            ASSERT_EQ(w.popups.size(), want.size());
            for (size_t i = 0; i < want.size(); ++i) {
                EXPECT_EQ(w.popups[i].text, want[i].text) << i;
                EXPECT_EQ(w.popups[i].color, want[i].color) << i;
                EXPECT_NEAR(glm::distance(w.popups[i].pos, want[i].pos), 0.0f, 1e-6f) << i;
            }
            // A water-ice hit that reacts does not freeze: only the first (marking) hit did.
            EXPECT_NEAR(e->freeze_timer, std::string(p.first) == W ? 1.35 : 0.0, 1e-12);
            // Enemies of all rows stand on the same spot. One left behind would be a neighbour for
            // the next lightning reaction and add popups or damage of its own.
            e->free_now();
        }
    }
}

TEST_F(EnemyTest, SameElementStaysAndAnUnknownPairOnlyClearsTheMark) {
    EnemyEntity* e = w.enemy(Vec3(-150, 40, -150));
    e->apply_elemental_hit(10.0, F, Vec3(0.0f));
    // The same element twice is no reaction: both hits take their plain 10, and the mark stays for
    // the next element.
    e->apply_elemental_hit(10.0, F, Vec3(0.0f));
    EXPECT_EQ(e->attached_element, F);
    EXPECT_DOUBLE_EQ(e->hp, 90.0);
    EXPECT_TRUE(w.popups.empty());

    e->apply_elemental_hit(10.0, "WIND", Vec3(0.0f));  // no such reaction
    EXPECT_EQ(e->attached_element, "");
    // The hit that clears the mark still does its plain 10, with no factor.
    EXPECT_DOUBLE_EQ(e->hp, 80.0);
    EXPECT_TRUE(w.popups.empty());

    // A reaction spends the mark, so the third element attaches itself.
    e->apply_elemental_hit(10.0, F, Vec3(0.0f));
    e->apply_elemental_hit(10.0, L, Vec3(0.0f));
    e->apply_elemental_hit(10.0, W, Vec3(0.0f));
    EXPECT_EQ(e->attached_element, W);
    // Fire marks for 10, lightning reacts for 10 * 1.92 = 19.2, and water on the unmarked enemy
    // does a plain 10, which leaves 40.8.
    EXPECT_NEAR(e->hp, 80.0 - 10.0 - 19.2 - 10.0, 1e-9);

    // A remote reaction multiplier moves all three factors.
    w.ge->cloud_config["reaction_mult"] = 2.0;
    e->apply_elemental_hit(10.0, F, Vec3(0.0f));
    // Fire on the water mark now does 10 * 2.05, where the table above has 1.85 for this pair. The
    // pair's 0.05 above the base of 1.8 is added to the remote 2.0; scaling it instead would give
    // about 20.56 and miss the 1e-9 tolerance.
    EXPECT_NEAR(e->hp, 80.0 - 10.0 - 19.2 - 10.0 - 20.5, 1e-9);
}

TEST_F(EnemyTest, FiveRealmZeroPrimaryAttacksDefeatAnOrdinaryEnemy) {
    EnemyEntity* e = w.enemy(Vec3(-150, 40, -150));
    const int cores = w.ge->beast_core_count;
    // One element throughout keeps reactions out of the count. Four hits leave 110 - 104 = 6, and
    // the fifth takes it to -20.
    for (int i = 0; i < 4; ++i) e->apply_elemental_hit(26.0, L, Vec3(0.0f));
    EXPECT_FALSE(e->is_defeated());
    e->apply_elemental_hit(26.0, L, Vec3(0.0f));
    EXPECT_TRUE(e->is_defeated());
    EXPECT_EQ(w.ge->beast_core_count, cores + 1);
    EXPECT_FALSE(e->visible());
    EXPECT_FALSE(e->is_in_group(GROUP_ENEMIES));
    // No frame has run since the last hit, so the respawn timer still holds its full 18 s.
    EXPECT_NEAR(e->respawn_time_left(), 18.0, 1e-9);
}

// The struck enemy has the boss 9 m away along z and the weak one 9 m away along x, both inside
// the 12 m reach. Lightning on the water mark sets off the chain, and the order of its effects is
// read from the hub's signal and the boss-bar reports.
TEST_F(EnemyTest, ChainLightningRunsFirstReachesThroughAWallAndTheBossBarWaitsForItsTick) {
    auto* watcher = w.world->add<lx::Node3D>("Watcher");  // in boss-bar range, out of aggro range
    watcher->set_global_position(Vec3(-150, 40, -106));   // 35 m from the boss
    EnemyEntity* struck = w.enemy(Vec3(-150, 40, -150));
    EnemyEntity* boss = w.enemy(Vec3(-150, 40, -141), true, watcher, "护山镇宗玄武傀儡");
    EnemyEntity* weak = w.enemy(Vec3(-141, 40, -150));
    EnemyEntity* far = w.enemy(Vec3(-150, 40, -138));  // exactly 12 m: out of reach
    // A wall between the struck enemy and its weak neighbour changes nothing.
    lx::MeshInstance3D* wall =
        AncientArchitecture::_add_solid_box(w.world, Vec3(0.5f, 8, 8), Vec3(-145.5f, 40, -150),
                                            AncientArchitecture::make_flat_pbr(Color(1, 1, 1)));
    ASSERT_NE(wall, nullptr);
    // Less than the 17 the chain deals, so the neighbour falls during the chain itself and its
    // reward fires the signal below.
    weak->hp = 10.0;
    w.frames(1);
    // The boss's tick in the frame above may report its bar. Clearing that leaves just the reports
    // that follow the chain.
    w.boss_reports.clear();

    double struck_hp_at_neighbour_defeat = -1.0;
    // Defeating the weak neighbour pays experience, which emits this signal in the middle of the
    // chain. The negative start value marks "not yet seen", so the first emission alone is
    // recorded: 100 then means the first hit's 10 is gone and the reaction's 36 is still to come.
    w.ge->cultivation_changed.connect([&](const std::string&, double, double, int, int, int) {
        if (struck_hp_at_neighbour_defeat < 0) struck_hp_at_neighbour_defeat = struck->hp;
    });
    struck->apply_elemental_hit(10.0, W, Vec3(0.0f));
    struck->apply_elemental_hit(20.0, L, Vec3(0.0f));

    EXPECT_NEAR(struck->hp, 110.0 - 10.0 - 36.0, 1e-9);
    EXPECT_DOUBLE_EQ(struck_hp_at_neighbour_defeat, 100.0);  // the chain ran before its own loss
    EXPECT_TRUE(weak->is_defeated());
    // 17 is 0.85 of the incoming 20, not of the 36 that the reaction deals to the struck enemy.
    EXPECT_NEAR(boss->hp, 520.0 - 17.0, 1e-9);
    EXPECT_DOUBLE_EQ(far->hp, 110.0);
    EXPECT_EQ(boss->attached_element, "");  // a chain carries no element, popup or freeze
    EXPECT_EQ(boss->freeze_timer, 0.0);
    EXPECT_TRUE(w.boss_reports.empty());
    w.frames(1);
    ASSERT_EQ(w.boss_reports.size(), 1u);
    EXPECT_TRUE(w.boss_reports[0].visible);
    EXPECT_NEAR(w.boss_reports[0].ratio, 503.0 / 520.0, 1e-9);
}

TEST_F(EnemyTest, FreezeRestartsAndStopsEverythingButThePhase) {
    auto* target = w.world->add<lx::Node3D>("Target");
    // 10 m is inside the aggro range and beyond the stop distance, so an enemy that was not frozen
    // would walk, turn and run down its cooldown.
    target->set_global_position(OPEN_PLAZA + Vec3(10, 0, 0));
    EnemyEntity* e = w.enemy(OPEN_PLAZA, false, target);
    e->apply_elemental_hit(5.0, W, Vec3(0.0f));
    EXPECT_DOUBLE_EQ(e->freeze_timer, 1.35);
    const double cooldown = e->attack_cooldown;
    const double phase = e->float_phase;
    w.seconds(1.0);
    EXPECT_NEAR(e->freeze_timer, 0.35, 1e-9);
    EXPECT_EQ(e->global_position(), OPEN_PLAZA);  // no chase
    EXPECT_EQ(e->attack_cooldown, cooldown);
    EXPECT_EQ(e->heading(), 0.0);
    // The hovering phase runs on at 2.2 per second even while frozen.
    EXPECT_NEAR(e->float_phase, phase + 2.2, 1e-9);
    e->apply_elemental_hit(5.0, W, Vec3(0.0f));
    EXPECT_DOUBLE_EQ(e->freeze_timer, 1.35);  // afresh, not 1.7
    // The freeze takes 1.35 s of this, which leaves about 0.05 s, some three ticks at 60 Hz, for
    // the chase to show.
    w.seconds(1.4);
    EXPECT_EQ(e->freeze_timer, 0.0);
    EXPECT_GT(e->global_position().x, OPEN_PLAZA.x);  // thawed: chasing again
}

TEST_F(EnemyTest, DefeatedWhileFrozenComesBackFrozenAtHomeAndRejoinsTheGroupLast) {
    EnemyEntity* e = w.enemy(OPEN_PLAZA);
    EnemyEntity* other = w.enemy(OPEN_PLAZA + Vec3(30, 0, 0));
    e->apply_elemental_hit(5.0, W, Vec3(0.0f));
    // Moved off its home, so that coming back there can be told from staying where it fell.
    e->set_global_position(OPEN_PLAZA + Vec3(3, 0, 0));
    e->apply_elemental_hit(200.0, W, Vec3(0.0f));  // same element: freezes again, and defeats
    ASSERT_TRUE(e->is_defeated());
    w.seconds(17.9);
    EXPECT_TRUE(e->is_defeated());
    EXPECT_DOUBLE_EQ(e->freeze_timer, 1.35);  // no tick while defeated
    // 17.9 s and 0.2 s together pass the 18 s respawn by about 0.1 s, so the freeze checked below
    // has lost only about that much of its 1.35 s.
    w.seconds(0.2);
    EXPECT_FALSE(e->is_defeated());
    EXPECT_TRUE(e->visible());
    EXPECT_EQ(e->hp, e->max_hp);
    EXPECT_EQ(e->attached_element, "");
    EXPECT_EQ(e->global_position(), OPEN_PLAZA);
    EXPECT_GT(e->freeze_timer, 1.0);  // the rest of its freeze, running down again
    // The order matters beyond this test: a projectile hits the first enemy in group order, so
    // leaving and rejoining puts a respawned enemy behind the others.
    const std::vector<lx::Node*> group = w.tree->get_nodes_in_group(GROUP_ENEMIES);
    ASSERT_EQ(group.size(), 2u);
    EXPECT_EQ(group[0], other);
    EXPECT_EQ(group[1], e);
}

TEST_F(EnemyTest, TurnsAlongTheShorterArcAtRateFourPointFive) {
    auto* target = w.world->add<lx::Node3D>("Target");
    EnemyEntity* e = w.enemy(OPEN_PLAZA, false, target);
    e->freeze_timer = 0.0;
    e->set_rotation(Vec3(0.0f, float(lx::deg_to_rad(170.0)), 0.0f));
    // The player due south (+z): the front (-z) must turn to yaw 180, which is 10 degrees away
    // through 180, not 350 the other way.
    target->set_global_position(OPEN_PLAZA + Vec3(0, 0, 3.0f));
    w.frames(1);
    // One tick covers 4.5 / 60 = 0.075 of the remaining angle, here 0.75 degrees, to 170.75. The
    // long way round would be 0.075 * 350 = 26.25 degrees in the other direction. At 3 m the
    // target is within the stop distance, so the enemy turns without stepping.
    const double expected = lx::deg_to_rad(170.0) + lx::deg_to_rad(10.0) * 4.5 / 60.0;
    EXPECT_NEAR(e->heading(), expected, 1e-5);
}

// The boss goes through its states in order, each phase starting from where the last one left it:
// at rest, drawn in, held at the leash while striking, walking home, at rest again.
TEST_F(EnemyTest, BossDrawnToTheLeashStopsButStrikesAndWalksHomeWhenLeftAlone) {
    CultivatorPlayer* p = w.spawn(OPEN_PLAZA + Vec3(20, 0.25f, 0));
    const Vec3 home = OPEN_PLAZA + Vec3(-25, 0, 0);
    EnemyEntity* boss = w.enemy(home, true, p, "护山镇宗玄武傀儡");
    w.seconds(1.0);
    EXPECT_EQ(boss->global_position(), home);  // 45 m: beyond its 32 m

    p->set_global_position(OPEN_PLAZA + Vec3(0, 0.25f, 0));  // 25 m: drawn in
    w.seconds(6.0);
    // The player now stands 40 m from the boss's home. Following stops at 28 m, which leaves the
    // boss 12 m short of the player.
    p->set_global_position(OPEN_PLAZA + Vec3(15, 0.25f, 0));
    w.seconds(6.0);
    const Vec3 stopped = boss->global_position();
    EXPECT_GE(glm::distance(stopped, home), 28.0f);
    // The boss may step while still inside the leash, so it can end up past 28 m by one tick's
    // walk, 4.2 / 60 = 0.07 m.
    EXPECT_LT(glm::distance(stopped, home), 28.0f + 4.2f / 60.0f + 1e-3f);
    EXPECT_NEAR(stopped.y, 6.0f, 1e-5f);  // on the ground
    // About 12 m from the player: within its 18 m strike range, beyond the wave's 9.7 m reach.
    const double hp_before = p->hp;
    int waves = 0;
    // 150 frames are 2.5 s, just over the boss's 2.4 s cooldown, so at least one strike falls into
    // the loop. The counter adds up frames that show a wave, not separate waves, which is enough
    // for the check above zero.
    for (int i = 0; i < 150; ++i) {
        w.frames(1);
        waves += w.count_named("ShockWave") > 0 ? 1 : 0;
    }
    EXPECT_EQ(boss->global_position(), stopped);
    EXPECT_GT(waves, 0);
    EXPECT_EQ(p->hp, hp_before);

    // About 36 m from where the boss stopped, beyond its 32 m.
    p->set_global_position(Vec3(30, 6.25f, -5));  // out of its range: the boss walks home
    const float heading = float(boss->heading());
    w.seconds(1.0);
    EXPECT_NEAR(glm::distance(boss->global_position(), stopped), 2.5f, 0.05f);
    // The way home is walked at 2.5 m/s without turning: the heading stays as the fight left it.
    EXPECT_EQ(float(boss->heading()), heading);
    // With the second before, 13 s at 2.5 m/s cover 32.5 m, more than the 28 m home. The boss
    // stops once it is within 1.5 m and must then stay still rather than creep on.
    w.seconds(12.0);
    EXPECT_LE(glm::distance(boss->global_position(), home), 1.5f);
    const Vec3 rest = boss->global_position();
    w.seconds(1.0);
    EXPECT_EQ(boss->global_position(), rest);
}

TEST_F(EnemyTest, StrikeCooldownRunsOnlyInsideAggroRangeAndWaitsForStrikeRange) {
    CultivatorPlayer* p = w.spawn(OPEN_PLAZA + Vec3(25, 0.25f, 0));
    EnemyEntity* e = w.enemy(OPEN_PLAZA, false, p);
    // Held at the leash (28 m from home) the enemy turns and strikes but never steps.
    const Vec3 leash_end = OPEN_PLAZA + Vec3(-28, 0, 0);
    struct Step {
        Vec3 enemy_at;
        float distance;  // to the player, along +x
        double seconds;
        double cooldown_after;
        int waves;
    };
    // The rows run on one enemy and depend on their order: the cooldown starts at 2.0, the second
    // row takes it 3 s down to -1.0, and only because it is already below zero does the third row
    // strike in a single tick and reset it to 2.8.
    const Step steps[] = {
        {OPEN_PLAZA, 25.0f, 3.0, 2.0, 0},  // at home, beyond the 20 m aggro range: the cooldown stands
        {leash_end, 16.0f, 3.0, -1.0, 0},  // inside aggro, beyond the 12 m strike range: runs out, waits
        {leash_end, 11.0f, 1.0 / 60.0, 2.8, 1},  // within strike range: strikes at once
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.distance);
        e->set_global_position(s.enemy_at);
        p->set_global_position(s.enemy_at + Vec3(s.distance, 0.25f, 0));
        int waves = 0;
        // Adding a half rounds to the nearest tick, so a floating-point error in 1/60 * 60 cannot
        // cut the last row to no ticks at all.
        for (int i = 0; i < int(s.seconds * 60.0 + 0.5); ++i) {
            const bool before = w.count_named("ShockWave") > 0;
            w.frames(1);
            // Counts a wave when it appears. A wave stays for about 0.4 s, so counting frames
            // would count the same one many times.
            waves += (!before && w.count_named("ShockWave") > 0) ? 1 : 0;
        }
        EXPECT_NEAR(e->attack_cooldown, s.cooldown_after, 1e-6);
        EXPECT_EQ(waves, s.waves);
        EXPECT_EQ(e->global_position(), s.enemy_at);
    }
}

TEST_F(EnemyTest, FirstStrikeComesTwoSecondsAfterThePlayerCameWithinAggroRange) {
    CultivatorPlayer* p = w.spawn(OPEN_PLAZA + Vec3(3, 0.25f, 0));  // inside the stop distance
    EnemyEntity* e = w.enemy(OPEN_PLAZA, false, p);
    const double hp0 = p->hp;
    // Just short of the starting cooldown of 2 s; the 0.1 s further down carries it past. At 3 m
    // the player is well within the wave's reach, so the strike shows in the hit points.
    w.seconds(1.95);
    EXPECT_EQ(p->hp, hp0);
    EXPECT_EQ(e->global_position(), OPEN_PLAZA);  // within 4.2 m it does not close in
    w.seconds(0.1);
    EXPECT_LT(p->hp, hp0);
}

TEST_F(EnemyTest, ChaseStopsAtTheStopDistanceAndKeepsAboveTheLowestHeight) {
    // Two points on the stream's centre line, where the bed lies below the 0.2 m floor.
    const auto on_stream = [](float z) { return Vec3(49.0f + 7.0f * (z + 4.0f) / 22.0f, 0.2f, z); };
    const Vec3 from = on_stream(4.0f), to = on_stream(16.0f);
    // Checks the ground first: if the bed rose above 0.2 m anywhere on the way, the height checks
    // below would prove nothing about the lower limit.
    for (float z = 4.0f; z <= 16.0f; z += 1.0f)
        ASSERT_LT(TerrainMath::sample_height(on_stream(z).x, z), 0.2) << z;
    auto* target = w.world->add<lx::Node3D>("Target");
    target->set_global_position(to);
    EnemyEntity* e = w.enemy(from + Vec3(0, 3.0f, 0), false, target);
    // The enemy starts 3 m above the limit and is set down onto it in a single tick, not lowered
    // bit by bit.
    w.frames(1);
    EXPECT_FLOAT_EQ(e->global_position().y, 0.2f);
    // The points are about 12.6 m apart, so some 8.4 m have to be walked, about 2.5 s at 3.4 m/s.
    // The rest of the time shows that it stays stopped.
    w.seconds(6.0);
    const float d = glm::distance(e->global_position(), to);
    EXPECT_LE(d, 4.2f);
    // It stops on the first tick that brings it within 4.2 m, so it can be closer by at most one
    // step of 3.4 / 60 = 0.057 m.
    EXPECT_GT(d, 4.2f - 3.4f / 60.0f - 1e-3f);
    EXPECT_FLOAT_EQ(e->global_position().y, 0.2f);
}

TEST_F(EnemyTest, AStrikeShowsItsWaveAndHurtsOnlyWithinItsReach) {
    struct Case {
        bool boss;
        float distance;
        double damage;
    };
    // For each kind, one distance beyond the wave's reach and one within it. All four are inside
    // strike range, so the wave appears even where it does no damage.
    const Case cases[] = {{false, 8.0f, 0.0}, {false, 6.0f, 10.0}, {true, 12.0f, 0.0}, {true, 9.0f, 18.0}};
    CultivatorPlayer* p = w.spawn(OPEN_PLAZA + Vec3(0, 0.25f, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.distance) + (c.boss ? " boss" : ""));
        p->hp = p->max_hp;
        // The -0.25 takes back the height at which the player was spawned above the ground, so the
        // enemy starts at ground level.
        EnemyEntity* e = w.enemy(p->global_position() + Vec3(-c.distance, -0.25f, 0), c.boss, p);
        e->attack_cooldown = 0.0;  // ready: it strikes on its first tick
        w.frames(1);
        EXPECT_NEAR(p->max_hp - p->hp, c.damage, 1e-9);
        auto* wave = dynamic_cast<lx::MeshInstance3D*>(w.first_named("ShockWave"));
        ASSERT_NE(wave, nullptr);
        // The tolerance leaves room for the step the enemy may take in the same tick, at most 4.2
        // / 60 = 0.07 m.
        EXPECT_NEAR(glm::distance(wave->global_position(), e->global_position() + Vec3(0, 0.6f, 0)), 0.0f,
                    0.1f);
        auto* mat = dynamic_cast<lx::StandardMaterial3D*>(wave->material_override().get());
        ASSERT_NE(mat, nullptr);
        const Color want = c.boss ? Color(0.32f, 0.85f, 1.0f) : Color(1.0f, 0.42f, 0.24f);
        EXPECT_EQ(mat->albedo_color.with_alpha(1.0f), want);
        EXPECT_EQ(e->attack_cooldown, c.boss ? 2.4 : 2.8);
        // The wave removes itself when it has run out, so its raw pointer may be used only after
        // the weak reference has been found valid.
        lx::WeakRef<lx::MeshInstance3D> ref(wave);
        w.frames(24);  // 0.4 s: nearly full size
        ASSERT_TRUE(ref.is_valid());
        // Width grows towards 8.5 for the boss and 5.2 for the others, while the height keeps its
        // scale of 1: the wave spreads flat.
        EXPECT_GT(wave->scale().x, (c.boss ? 8.5f : 5.2f) * 0.9f);
        EXPECT_EQ(wave->scale().y, 1.0f);
        w.frames(2);
        EXPECT_FALSE(ref.is_valid());
        e->free_now();
    }
}

TEST_F(EnemyTest, BossDefeatPaysOutAndHidesTheBarUntilItReturns) {
    auto* watcher = w.world->add<lx::Node3D>("Watcher");
    watcher->set_global_position(OPEN_PLAZA + Vec3(0, 0, 36));  // 36 m: bar shown, no aggro
    EnemyEntity* boss = w.enemy(OPEN_PLAZA, true, watcher, "护山镇宗玄武傀儡");
    EXPECT_EQ(boss->max_hp, 520.0);
    EXPECT_EQ(boss->hit_radius, 3.4);
    EXPECT_EQ(boss->visual_root->scale(), Vec3(2.35f));
    w.frames(1);
    ASSERT_FALSE(w.boss_reports.empty());
    EXPECT_TRUE(w.boss_reports.back().visible);
    EXPECT_EQ(w.boss_reports.back().name, "护山镇宗玄武傀儡");

    const int cores = w.ge->beast_core_count, pills = w.ge->pill_count;
    // Starting at 0 with room for 1000 keeps the 140 won here below the limit, so the sum can be
    // read directly.
    w.ge->cultivation_exp = 0.0;
    w.ge->max_cultivation_exp = 1000.0;
    w.toasts.clear();
    boss->apply_elemental_hit(600.0, F, Vec3(0.0f));
    EXPECT_EQ(w.ge->beast_core_count, cores + 3);
    EXPECT_EQ(w.ge->pill_count, pills + 2);
    EXPECT_DOUBLE_EQ(w.ge->cultivation_exp, 75.0 + 65.0);  // three cores, then the boss's own 65
    EXPECT_TRUE(w.saw_toast("斩灭【护山镇宗玄武傀儡】！（修为 +65）"));
    // The hit reports the bar once more, then the defeat hides it.
    ASSERT_GE(w.boss_reports.size(), 2u);
    EXPECT_FALSE(w.boss_reports.back().visible);
    EXPECT_EQ(w.boss_reports.back().ratio, 0.0);
    const size_t reports = w.boss_reports.size();
    // No report may arrive in the first 10 s. The 8.1 s after that pass the 18 s respawn, and the
    // first tick brings the bar back at full.
    w.seconds(10.0);
    EXPECT_EQ(w.boss_reports.size(), reports);  // no tick while defeated
    w.seconds(8.1);
    ASSERT_GT(w.boss_reports.size(), reports);
    EXPECT_TRUE(w.boss_reports.back().visible);
    EXPECT_EQ(w.boss_reports.back().ratio, 1.0);
}

TEST_F(EnemyTest, BodyAndSharedWeakPointFollowTheSpiritEye) {
    EnemyEntity* a = w.enemy(OPEN_PLAZA);
    EnemyEntity* b = w.enemy(OPEN_PLAZA + Vec3(5, 0, 0));
    EnemyEntity* boss = w.enemy(OPEN_PLAZA + Vec3(10, 0, 0), true);
    // Ordinary enemies share one weak-point material, so a change made through one shows on all of
    // them; the boss has a separate one.
    EXPECT_EQ(a->weakpoint_material(), b->weakpoint_material());
    EXPECT_NE(a->weakpoint_material(), boss->weakpoint_material());
    EXPECT_EQ(a->weakpoint_mesh->position(), Vec3(0, 1.6f, 0.55f));
    EXPECT_EQ(a->aura_ring->position(), Vec3(0, 1.45f, 0));
    EXPECT_EQ(a->visual_root->scale(), Vec3(1.0f));
    EXPECT_EQ(a->hit_radius, 1.75);
    lx::StandardMaterial3D* m = a->weakpoint_material();
    // The starting glow of 3.4 is not the value for a closed eye: opening sets 6.5 and closing
    // sets 3.2, so an enemy does not return to its first brightness.
    EXPECT_FLOAT_EQ(m->emission_energy_multiplier, 3.4f);
    EXPECT_EQ(m->emission.to_vec3(), Color(0.95f, 0.42f, 0.25f).to_vec3());

    w.ge->perspective_changed.emit(true, true);
    EXPECT_TRUE(m->no_depth_test);
    EXPECT_FLOAT_EQ(m->emission_energy_multiplier, 6.5f);
    EXPECT_TRUE(boss->weakpoint_material()->no_depth_test);
    w.ge->perspective_changed.emit(false, false);
    EXPECT_FALSE(m->no_depth_test);
    EXPECT_FLOAT_EQ(m->emission_energy_multiplier, 3.2f);

    // The aura ring spins about the vertical at 1.6 rad/s.
    const float y0 = a->aura_ring->rotation_degrees().y;
    w.seconds(0.5);
    // 0.5 s at 1.6 rad/s is 0.8 rad, about 45.8 degrees. The ring's 24 degree tilt must survive
    // the spin.
    EXPECT_NEAR(a->aura_ring->rotation_degrees().y - y0, float(lx::rad_to_deg(0.8)), 0.05f);
    EXPECT_NEAR(a->aura_ring->rotation_degrees().x, 24.0f, 1e-3f);
}

TEST_F(EnemyTest, RemoteHitPointsRescaleKeepingTheRatio) {
    EnemyEntity* mob = w.enemy(OPEN_PLAZA);
    EnemyEntity* boss = w.enemy(OPEN_PLAZA + Vec3(10, 0, 0), true);
    EnemyEntity* down = w.enemy(OPEN_PLAZA + Vec3(-10, 0, 0));
    // Half of 110, so that keeping the ratio (110 of 220) differs from refilling (220) and from
    // leaving the value alone (55).
    mob->hp = 55.0;
    down->apply_elemental_hit(130.0, F, Vec3(0.0f));
    ASSERT_TRUE(down->is_defeated());
    w.ge->apply_remote_game_config(nlohmann::json{{"mob_hp_mult", 2.0}, {"boss_hp_mult", 0.5}});
    EXPECT_DOUBLE_EQ(mob->max_hp, 220.0);
    EXPECT_DOUBLE_EQ(mob->hp, 110.0);
    EXPECT_DOUBLE_EQ(boss->max_hp, 260.0);
    // A full boss stays full at the smaller maximum: 520 * 0.5 = 260.
    EXPECT_DOUBLE_EQ(boss->hp, 260.0);
    EXPECT_LE(down->hp, 0.0);  // stays down until its respawn at the new maximum
    w.seconds(18.1);
    EXPECT_DOUBLE_EQ(down->hp, 220.0);
}

TEST_F(EnemyTest, DumpListsEveryEnemyUnderTheRootDefeatedOnesIncluded) {
    EnemyEntity* a = w.enemy(OPEN_PLAZA);
    w.enemy(OPEN_PLAZA + Vec3(10, 0, 0), true, nullptr, "护山镇宗玄武傀儡");
    a->apply_elemental_hit(200.0, W, Vec3(0.0f));
    // Taken with no frame run after the defeat, so both timers show their full values, and the
    // element mark is still there because it is cleared on respawn, not on defeat.
    const nlohmann::json d = EnemyEntity::dump_enemies(w.world);
    ASSERT_EQ(d.size(), 2u);
    EXPECT_EQ(d[0]["name"], "演武剑傀");
    EXPECT_EQ(d[0]["boss"], false);
    EXPECT_EQ(d[0]["visible"], false);
    EXPECT_EQ(d[0]["in_group"], false);
    EXPECT_EQ(d[0]["respawn_timer"], 18.0);
    EXPECT_EQ(d[0]["freeze_timer"], 1.35);
    EXPECT_EQ(d[0]["attached_element"], "WATER_ICE");
    // Damage is not cut off at zero: 110 - 200 = -90.
    EXPECT_EQ(d[0]["hp"], -90.0);
    EXPECT_EQ(d[1]["boss"], true);
    EXPECT_EQ(d[1]["max_hp"], 520.0);
    EXPECT_EQ(d[1]["position"], (nlohmann::json{30.0, 6.0, 30.0}));
    EXPECT_EQ(d[1]["in_group"], true);
}

}  // namespace
}  // namespace lingxu::test

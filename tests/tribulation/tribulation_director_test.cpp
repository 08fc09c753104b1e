// The tribulation director against the real player on the real terrain, with the graphics service
// bound to a sky: refused starts, the wave count, the nine-wave timeline, where the bolts land, the
// shield, a telegraph outliving its tribulation, death, and the breakthrough with its pillar.
#include <cmath>
#include <functional>

#include "engine/core/state_dump.h"
#include "engine/core/tween.h"
#include "engine/resources/mesh.h"
#include "engine/scene/mesh_instance_3d.h"
#include "scripts/world/terrain_math.h"
#include "tribulation_fixture.h"

namespace lingxu::test {
namespace {

using lx::Color;
using lx::Vec3;

const std::string DEFEAT_TOAST = "渡劫受挫，道心未灭！调息整备后可再次冲击境界！";
const std::string RETURN_TOAST = "护身玉佩碎裂化劫，已传送回【翎墟宗演武场】调息恢复！";
// The count in this text belongs to it, so it fits a nine-wave start only. The wave-count test
// searches for its own number instead of comparing with this string.
const std::string START_TOAST_9 = "⚡ 九霄天劫降临！请御剑闪避或开启青玉葫护盾抗过 9 道天雷！";
// Names the realm and the flight ceiling reached from the first realm, so it matches only a
// breakthrough from realm index 0 to 1, where the ceiling is 230.
const std::string SUCCESS_TOAST = "渡劫功成！晋升【筑基期 · 真传】！御剑空域上限提升至 230m！";
// The allowance for one frame of lateness, with a hair added so that a difference of exactly one
// frame does not fail through floating-point rounding.
constexpr double FRAME = DT + 1e-9;

double dist(const Vec3& a, const Vec3& b) { return double(glm::length(a - b)); }

// What happens at each strike, recorded as it happens.
struct Strike {
    // Game time at the end of the frame in which the bolt struck, since the fixture counts a frame
    // before stepping it.
    double time;
    int wave;
    Vec3 target;
    double damage;  // 0 when the player was out of reach
};

// Runs the game frame by frame, noting each ring (time, its position, the player's position then)
// and each bolt, until `stop` holds or `limit` seconds have passed.
struct Recorder {
    struct Ring {
        double time;
        Vec3 pos;
        Vec3 player_pos;
    };
    std::vector<Ring> rings;
    std::vector<Strike> strikes;

    // Compares the director's counters before and after a frame, so it notes at most one ring and
    // one bolt per frame; waves 1.55 s apart never need more. `stop` is tested before a frame, so
    // the frame that makes it true is still recorded. An empty `stop` runs to the limit.
    void run(TribulationGame& g, double limit, const std::function<bool()>& stop = nullptr) {
        // Adding 0.5 before the cut rounds to the nearest frame: 6.9 s gives 414 frames even if
        // the product comes out a hair below 414.
        const int max_frames = int(limit * 60.0 + 0.5);
        for (int i = 0; i < max_frames; ++i) {
            if (stop && stop()) return;
            const int rings_before = g.director->rings_placed();
            const int bolts_before = g.director->bolts_struck();
            g.frames(1);
            if (g.director->rings_placed() > rings_before) {
                // The list is in the order made, so the last entry is the ring just placed. An
                // earlier ring may still be shrinking in front of it.
                auto all = g.children_named("TribulationRing");
                rings.push_back({g.now(), all.back()->global_position(), g.player->global_position()});
            }
            // The director keeps the target and damage of its latest strike alone, so both must be
            // read in this frame. The wave is simply the strike's ordinal, which is right only
            // when recording begins before the first bolt.
            if (g.director->bolts_struck() > bolts_before)
                strikes.push_back({g.now(), int(strikes.size()) + 1, g.director->last_strike_target(),
                                   g.director->last_strike_damage()});
        }
    }
};

// The health has to go in as an option because the fixture writes it to the cloud config before it
// spawns the player.
TribulationGame::Options tough() {
    TribulationGame::Options o;
    o.base_max_hp = 1.0e6;  // no defeat: the timeline runs to the end
    return o;
}

// ---- refusals -----------------------------------------------------------------------------------

TEST(TribulationStart, RefusalsToastWhyAndStartNothing) {
    struct Case {
        const char* name;
        int realm;
        double exp, max_exp;
        std::string toast;
        Color color;
    };
    // The 99.6 case separates cutting from rounding: rounding would show 100 / 100 beside a
    // message saying the experience is not full. The last case has full experience and is refused
    // for its realm alone.
    const Case cases[] = {
        {"one short", 0, 99.0, 100.0, "修为尚未圆满（99 / 100），可采灵芝、战妖兽或服破境丹积攒修为！",
         Color(1.0f, 0.68f, 0.38f)},
        {"a fraction short: never shown as full", 0, 99.6, 100.0,
         "修为尚未圆满（99 / 100），可采灵芝、战妖兽或服破境丹积攒修为！", Color(1.0f, 0.68f, 0.38f)},
        {"nothing yet", 1, 0.0, 145.0, "修为尚未圆满（0 / 145），可采灵芝、战妖兽或服破境丹积攒修为！",
         Color(1.0f, 0.68f, 0.38f)},
        {"last realm, full", 3, 305.0, 305.0, "已臻当前版本至高境界【元婴期 · 道君】！",
         Color(1.0f, 0.88f, 0.36f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TribulationGame g;
        g.ge->realm_index = c.realm;
        g.ge->cultivation_exp = c.exp;
        g.ge->max_cultivation_exp = c.max_exp;
        int weather_changes = 0;
        g.gfx->weather_changed.connect([&](const std::string&) { ++weather_changes; });
        // Drops anything raised while the game was being built, so the count below belongs to this
        // one call.
        g.toasts.clear();
        g.director->start_tribulation();
        ASSERT_EQ(g.toasts.size(), 1u);
        EXPECT_EQ(g.toasts[0].text, c.toast);
        EXPECT_EQ(g.toasts[0].color, c.color);
        EXPECT_FALSE(g.ge->tribulation_active);
        EXPECT_TRUE(g.states.empty());
        EXPECT_EQ(weather_changes, 0);
        // Three seconds is well past the 1.6 s wait before a first ring, so a tribulation that had
        // started quietly would show here.
        g.seconds(3.0);
        EXPECT_EQ(g.director->rings_placed(), 0);
        EXPECT_EQ(g.ge->realm_index, c.realm);
    }
}

// The second start comes 2.0 s in, when wave 1 has begun at 1.6 s. A restart would therefore be
// visible as wave 0 with a timer of 1.6.
TEST(TribulationStart, ASecondStartWhileOneRunsIsSilent) {
    TribulationGame g(tough());
    g.fill_experience();
    g.director->start_tribulation();
    ASSERT_TRUE(g.ge->tribulation_active);
    g.seconds(2.0);
    const size_t toasts = g.toasts.size(), states = g.states.size();
    const int wave = g.director->current_wave;
    // No frame runs between this reading and the comparison below, so the timer can be compared
    // for equality; a key tap only feeds and dispatches its two events.
    const double timer = g.director->wave_timer;
    const int saved = g.gfx->saved_weather_before_tribulation;
    g.director->start_tribulation();
    g.tap_key(lx::Key::B);
    EXPECT_EQ(g.toasts.size(), toasts);
    EXPECT_EQ(g.states.size(), states);
    EXPECT_EQ(g.director->current_wave, wave);
    EXPECT_DOUBLE_EQ(g.director->wave_timer, timer);
    EXPECT_EQ(g.gfx->saved_weather_before_tribulation, saved);
}

// Listeners append to one list as the signals fire, which turns the order of the calls inside the
// start into something that can be compared.
TEST(TribulationStart, StartingSetsTheFlagTheStormTheBannerAndTheToastInThatOrder) {
    TribulationGame g(tough());
    g.ge->realm_index = 0;
    g.fill_experience();
    g.gfx->current_weather_idx = 2;
    std::vector<std::string> order;
    // The listeners are connected after the experience is filled, so whatever that emits stays out
    // of the list. Reading the flag inside the callback proves that it is already set when the
    // weather changes.
    g.gfx->weather_changed.connect([&](const std::string& name) {
        order.push_back("weather " + name + (g.ge->tribulation_active ? " (active)" : ""));
    });
    g.ge->tribulation_state_changed.connect([&](bool, int, int) { order.push_back("state"); });
    g.ge->toast_message.connect([&](const std::string&, const Color&) { order.push_back("toast"); });
    g.director->start_tribulation();
    EXPECT_EQ(order, (std::vector<std::string>{"weather 九霄雷劫 (active)", "state", "toast"}));
    EXPECT_EQ(g.gfx->saved_weather_before_tribulation, 2);
    ASSERT_EQ(g.states.size(), 1u);
    EXPECT_TRUE(g.states[0].active);
    // The banner says wave 1 from the start, while the director's own counter stays at 0 until the
    // first ring is placed.
    EXPECT_EQ(g.states[0].wave, 1);
    EXPECT_EQ(g.states[0].total, 9);
    EXPECT_EQ(g.toasts.back().text, START_TOAST_9);
    EXPECT_EQ(g.toasts.back().color, Color(0.82f, 0.65f, 1.0f));
    EXPECT_EQ(g.director->current_wave, 0);
    EXPECT_DOUBLE_EQ(g.director->wave_timer, 1.6);
    // The storm fades in over 1.8 s.
    g.seconds(1.9);
    EXPECT_NEAR(g.gfx->current_look().fog_density, TRIBULATION_WEATHER.fog_density, 1e-6);
    EXPECT_EQ(g.gfx->current_weather_idx, 2) << "the storm is never the stored time of day";
}

TEST(TribulationStart, WaveCountIsReadAsAWholeNumberClampedTo1To24) {
    struct Case {
        nlohmann::json remote;
        int waves;
    };
    // 9.8 must give 9, which shows that fractions are cut and not rounded, and the string "7"
    // counts as a number. Out-of-range values go to the nearer end: -3 becomes 1 and 40 becomes
    // 24.
    const Case cases[] = {{0, 1}, {40, 24}, {12.0, 12}, {9.8, 9}, {-3, 1}, {"7", 7}, {24, 24}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remote.dump());
        TribulationGame g(tough());
        // Set before the start because the total is already expected right after that call.
        g.ge->cloud_config["tribulation_waves"] = c.remote;
        g.fill_experience();
        g.director->start_tribulation();
        EXPECT_EQ(g.director->total_waves, c.waves);
        ASSERT_FALSE(g.states.empty());
        EXPECT_EQ(g.states[0].total, c.waves);
        // The space before the number matters: without it, a search for 4 would also be satisfied
        // by 24.
        EXPECT_NE(g.toasts.back().text.find(" " + std::to_string(c.waves) + " 道天雷"), std::string::npos);
    }
}

TEST(TribulationStart, OneWaveRingsOnceAndSucceedsAfterTheInterval) {
    TribulationGame g(tough());
    g.ge->cloud_config["tribulation_waves"] = 0;
    g.fill_experience();
    g.director->start_tribulation();
    ASSERT_TRUE(g.run_until([&] { return !g.ge->tribulation_active; }, 5.0));
    EXPECT_NEAR(g.now(), 1.6 + 1.55, FRAME);
    EXPECT_EQ(g.director->rings_placed(), 1);
    EXPECT_EQ(g.director->bolts_struck(), 1);
    EXPECT_EQ(g.ge->realm_index, 1);
}

// ---- the timeline ---------------------------------------------------------------------------------

TEST(TribulationTimeline, NineWavesRingBoltAndSucceedOnTheClock) {
    TribulationGame g(tough());
    g.fill_experience();
    g.director->start_tribulation();
    Recorder rec;
    rec.run(g, 20.0, [&] { return !g.ge->tribulation_active; });
    ASSERT_FALSE(g.ge->tribulation_active);
    ASSERT_EQ(rec.rings.size(), 9u);
    ASSERT_EQ(rec.strikes.size(), 9u);
    for (int k = 1; k <= 9; ++k) {
        SCOPED_TRACE(k);
        // The waits are whole numbers of frames, 96 for 1.6 s and 93 for 1.55 s, so lateness does
        // not pile up over nine waves. Ring 9 is due at 1.6 + 8 × 1.55 = 14.0 s.
        const double ring_at = 1.6 + (k - 1) * 1.55;
        EXPECT_NEAR(rec.rings[k - 1].time, ring_at, FRAME);
        // The ring's tween takes its first step in the frame that places it, so the bolt lands on
        // the frame that reaches 0.92 s, give or take one frame.
        EXPECT_NEAR(rec.strikes[k - 1].time, rec.rings[k - 1].time + 0.92, FRAME);
    }
    EXPECT_NEAR(rec.rings.front().time, 1.6, FRAME);
    EXPECT_NEAR(rec.rings.back().time, 14.0, FRAME);
    // A bolt lands 0.92 s after its ring and the next ring comes after 1.55 s, so ring and strike
    // with the same index belong together. The last bolt falls at 14.92 s, before success at 15.55
    // s.
    EXPECT_NEAR(rec.strikes.back().time, 14.92, FRAME);
    EXPECT_NEAR(g.now(), 15.55, FRAME);

    // The banner's wave: 1 from the start, k from ring k on, then the end with the total.
    ASSERT_EQ(g.states.size(), 11u);
    EXPECT_DOUBLE_EQ(g.states[0].time, 0.0);
    EXPECT_TRUE(g.states[0].active);
    EXPECT_EQ(g.states[0].wave, 1);
    for (int k = 1; k <= 9; ++k) {
        SCOPED_TRACE(k);
        EXPECT_TRUE(g.states[k].active);
        EXPECT_EQ(g.states[k].wave, k);
        EXPECT_EQ(g.states[k].total, 9);
        // Index 0 is the start event, so event k belongs to ring k, which the recorder stores at k
        // - 1. Both carry the same frame's time, hence the equality.
        EXPECT_DOUBLE_EQ(g.states[k].time, rec.rings[k - 1].time);
    }
    EXPECT_FALSE(g.states[10].active);
    EXPECT_EQ(g.states[10].wave, 9);
    EXPECT_EQ(g.states[10].total, 9);
    // Gives the wave the banner shows at a moment: that of the latest active event not later than
    // t, or 0 if there is none.
    auto wave_at = [&](double t) {
        int wave = 0;
        for (const StateEvent& s : g.states)
            if (s.time <= t && s.active) wave = s.wave;
        return wave;
    };
    // The moments sit on either side of the changes and not on them: ring 2 is due at 3.15 s,
    // between 3.1 and 3.2. At 7.0 s ring 4 (6.25 s) has come and ring 5 (7.8 s) has not.
    for (const auto& [t, wave] : std::vector<std::pair<double, int>>{
             {0.0, 1}, {1.5, 1}, {1.7, 1}, {3.1, 1}, {3.2, 2}, {7.0, 4}, {13.9, 8}, {14.1, 9}, {15.5, 9}})
        EXPECT_EQ(wave_at(t), wave) << t;
}

// After a 2.0 s step the timer of 1.6 s is overrun by 0.4 s. Adding the interval would leave 1.15;
// setting it leaves 1.55, and a single wave starts.
TEST(TribulationTimeline, TheWaveTimerIsSetNotAddedSoALongFrameDropsItsOvershoot) {
    TribulationGame g(tough());
    g.fill_experience();
    g.director->start_tribulation();
    g.loop->step(2.0);  // one long frame: the first wave starts 0.4 s late
    EXPECT_EQ(g.director->current_wave, 1);
    EXPECT_DOUBLE_EQ(g.director->wave_timer, 1.55);
}

// ---- where the bolts land ----------------------------------------------------------------------------

TEST(TribulationStrikes, EveryThirdWaveAimsAtThePlayerTheOthersScatterWithin2point6) {
    TribulationGame g(tough());
    // The player must have come to rest first. The recorder reads its position at the end of the
    // frame, and the aimed waves are compared with it for exact equality.
    g.settle();
    g.fill_experience();
    g.director->start_tribulation();
    Recorder rec;
    rec.run(g, 20.0, [&] { return !g.ge->tribulation_active; });
    ASSERT_EQ(rec.rings.size(), 9u);
    int scattered = 0;
    for (int k = 1; k <= 9; ++k) {
        SCOPED_TRACE(k);
        const Vec3 ring = rec.rings[k - 1].pos;
        const Vec3 p = rec.rings[k - 1].player_pos;
        const double dx = double(ring.x) - p.x, dz = double(ring.z) - p.z;
        if (k % 3 == 0) {
            EXPECT_EQ(ring.x, p.x);
            EXPECT_EQ(ring.z, p.z);
        } else {
            // The limit holds for each axis, so the scatter fills a square. Its corners are about
            // 3.68 m away, beyond the 3.5 m reach, so a scattered bolt may miss a player who
            // stands still.
            EXPECT_LE(std::fabs(dx), 2.6 + 1e-5);
            EXPECT_LE(std::fabs(dz), 2.6 + 1e-5);
            // Counts the waves that really moved off the player; otherwise a director that never
            // scattered would pass the limits above. Waves 1, 2, 4, 5, 7 and 8 make six.
            scattered += (dx != 0.0 || dz != 0.0) ? 1 : 0;
        }
        const double ground = std::max(TerrainMath::sample_height(ring.x, ring.z), 0.08);
        const Vec3 target = rec.strikes[k - 1].target;
        // The strike height is the larger of the ground, itself held at 0.08 or more, and 0.8 m
        // below the player. For a player standing on level ground the ground wins.
        EXPECT_NEAR(target.y, std::max(ground, double(p.y) - 0.8), 1e-4);
        // The ring lies on the ground, or on the floor the player stands on where that is higher
        // (the terrain's collision triangles sit a little off the height field, more so on a slope).
        EXPECT_NEAR(ring.y, std::max(target.y, p.y) + 0.15, 1e-4);
        // The bolt lands where the ring was placed, not where the player went since.
        EXPECT_EQ(target.x, ring.x);
        EXPECT_EQ(target.z, ring.z);
    }
    EXPECT_EQ(scattered, 6);
}

TEST(TribulationStrikes, TheStrikePointFollowsAnAirbornePlayerAndNeverSinksBelowTheGround) {
    TribulationGame g;
    // A point of the terrain below the floor value, if the height field has one (sea, stream bed).
    Vec3 low(0.0f);
    bool have_low = false;
    // Both loops also test the flag, so the search on the 4 m grid ends at the first point below
    // zero.
    for (int x = -200; x <= 200 && !have_low; x += 4)
        for (int z = -200; z <= 200 && !have_low; z += 4)
            if (TerrainMath::sample_height(x, z) < 0.0) {
                low = Vec3(float(x), float(TerrainMath::sample_height(x, z)), float(z));
                have_low = true;
            }
    struct Case {
        const char* name;
        Vec3 player;
        double expected_y;
    };
    // Feet at ground + 0.5 give ground - 0.3 after the 0.8 m drop, so the ground still decides. At
    // 60 m the player decides, with 60 - 0.8 = 59.2.
    const double h_spawn = TerrainMath::sample_height(0.0, 53.5);
    std::vector<Case> cases = {
        {"standing", Vec3(0.0f, float(h_spawn), 53.5f), h_spawn},
        {"half a metre up in a jump", Vec3(0.0f, float(h_spawn + 0.5), 53.5f), h_spawn},
        {"flying at 60 m", Vec3(10.0f, 60.0f, 40.0f), 59.2},
    };
    // Here the player stands below zero as well, so neither the ground nor the player's height can
    // win and the floor of 0.08 is what remains. The case is left out if the search found no such
    // point.
    if (have_low) cases.push_back({"over ground below the floor", low, 0.08});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Multiples of three aim without scatter, which is why x and z can be compared exactly.
        for (int wave : {3, 6, 9}) {
            const Vec3 t = g.director->_strike_target(c.player, wave);
            EXPECT_EQ(t.x, c.player.x);
            EXPECT_EQ(t.z, c.player.z);
            EXPECT_NEAR(t.y, c.expected_y, 1e-4);
        }
    }
}

TEST(TribulationStrikes, APlayerFlyingAt60mIsStruckAt59point2) {
    TribulationGame g;
    g.fill_experience();
    g.player->_set_sword_flight(true);
    g.player->set_global_position(Vec3(0.0f, 60.0f, 40.0f));
    g.player->velocity = Vec3(0.0f);  // hovering: no gravity in flight
    g.director->start_tribulation();
    Recorder rec;
    // The third bolt is due at 4.7 + 0.92 = 5.62 s and the fourth ring at 6.25 s, so stopping at
    // the third bolt leaves three rings as well.
    rec.run(g, 6.9, [&] { return g.director->bolts_struck() >= 3; });
    ASSERT_EQ(rec.strikes.size(), 3u);
    // The ring is 0.15 m above the strike point, 59.2 + 0.15. It is not raised to the player's own
    // 60 m, because a flying player has no floor for it to lie on.
    for (const auto& ring : rec.rings) EXPECT_NEAR(ring.pos.y, 59.35, 1e-4);
    for (const auto& s : rec.strikes) EXPECT_NEAR(s.target.y, 59.2, 1e-4);
    EXPECT_NEAR(g.player->global_position().y, 60.0, 1e-4);
    // Wave 3 aims straight at the hovering player, 0.8 m below its origin: within reach.
    EXPECT_DOUBLE_EQ(rec.strikes[2].damage, 16.0 + 2.0 * 3);
    EXPECT_TRUE(g.ge->tribulation_active);
}

TEST(TribulationStrikes, OnPavingAboveTheGroundTheRingLiesOnThePavingAndTheBoltStillHits) {
    TribulationGame g;
    const double ground = TerrainMath::sample_height(0.0, 53.5);
    auto* paving = g.world->add<lx::StaticBody3D>("Paving");
    auto* shape = paving->add<lx::CollisionShape3D>();
    shape->set_shape(lx::Shape3D::box(Vec3(30.0f, 1.0f, 30.0f)));
    shape->set_position(Vec3(0.0f, float(ground + 0.5 - 0.5), 53.5f));  // top 0.5 m above the ground
    // Starts half a metre above the slab, so the player drops onto it while settling.
    g.player->set_global_position(Vec3(0.0f, float(ground + 1.0), 53.5f));
    g.settle();
    // Standing on the slab is what lifts the ring. Without this check, a player still falling
    // would make the ring heights below fail for a misleading reason.
    ASSERT_TRUE(g.player->is_on_floor());
    ASSERT_NEAR(g.player->global_position().y, ground + 0.5, 0.05);
    g.fill_experience();
    g.director->start_tribulation();
    Recorder rec;
    rec.run(g, 7.0, [&] { return g.director->bolts_struck() >= 3; });
    ASSERT_EQ(rec.rings.size(), 3u);
    for (const auto& ring : rec.rings) EXPECT_NEAR(ring.pos.y, ring.player_pos.y + 0.15, 1e-4);
    // The strike point is still the height field's (the feet are less than 0.8 m above it) ...
    EXPECT_NEAR(rec.strikes[2].target.y, ground, 1e-4);
    // ... and the player standing on it is within reach.
    EXPECT_DOUBLE_EQ(rec.strikes[2].damage, 22.0);
}

TEST(TribulationStrikes, BoltsHurtOnlyWithin3point5mAndMoreEachWave) {
    TribulationGame g;
    g.settle();
    g.fill_experience();
    g.ge->cloud_config["tribulation_base_dmg"] = 10.0;
    // No frame runs after this start, so the scheduled waves add no damage and the player stays at
    // the position read next.
    g.director->start_tribulation();
    // Strike the chosen points at the player's feet directly, wave by wave.
    const Vec3 feet = g.player->global_position();
    struct Case {
        Vec3 offset;
        int wave;
        double damage;
    };
    // Damage is the base plus 2 per wave: 10 + 2 × 5 = 20 for wave 5. The offsets lie just inside
    // and just outside the reach, and (2, 2, 2) is about 3.46 m away, so it still hits.
    for (const Case& c : {Case{Vec3(0.0f), 1, 12.0}, Case{Vec3(3.49f, 0.0f, 0.0f), 5, 20.0},
                          Case{Vec3(0.0f, 0.0f, 3.51f), 9, 0.0}, Case{Vec3(2.0f, 2.0f, 2.0f), 9, 28.0}}) {
        const double hp = g.player->hp;
        g.director->_strike_lightning(feet + c.offset, c.wave);
        EXPECT_NEAR(hp - g.player->hp, c.damage, 1e-9) << c.wave;
        EXPECT_DOUBLE_EQ(g.director->last_strike_damage(), c.damage);
    }
}

// The recorded damage is what the strike dealt before the shield took its part, so the sum can be
// split between shield and health. A shield of 500 outlasts all three bolts; one of 10 breaks and
// the rest reaches the health.
TEST(TribulationStrikes, TheShieldAbsorbsTheStrikesFirst) {
    struct Case {
        double shield;
    };
    for (const Case& c : {Case{500.0}, Case{10.0}}) {
        SCOPED_TRACE(c.shield);
        TribulationGame g;
        g.settle();
        g.fill_experience();
        g.player->shield_hp = c.shield;
        // Long enough that the shield cannot run out during the 6.9 s of the test and be taken for
        // absorbed damage.
        g.player->shield_timer = 60.0;
        g.director->start_tribulation();
        Recorder rec;
        rec.run(g, 6.9, [&] { return g.director->bolts_struck() >= 3; });
        ASSERT_EQ(rec.strikes.size(), 3u);
        double total = 0.0;
        for (const auto& s : rec.strikes) total += s.damage;
        // Waves 1 and 2 may scatter out of reach, but wave 3 aims at the player and deals 16 + 2 ×
        // 3 = 22.
        ASSERT_GE(total, 22.0);  // wave 3 at least
        const double absorbed = std::min(c.shield, total);
        EXPECT_NEAR(g.player->shield_hp, c.shield - absorbed, 1e-9);
        EXPECT_NEAR(g.player->hp, g.player->max_hp - (total - absorbed), 1e-9);
    }
}

TEST(TribulationStrikes, ATelegraphStillShrinkingAtTheEndStillStrikes) {
    TribulationGame g;
    g.settle();
    g.fill_experience();
    g.director->start_tribulation();
    // Wave 3 is chosen because it aims at the player, so the bolt that falls after the cancel is
    // certain to hit.
    ASSERT_TRUE(g.run_until([&] { return g.director->rings_placed() == 3; }, 6.0));
    const int bolts = g.director->bolts_struck();
    ASSERT_EQ(bolts, 2);
    g.seconds(0.46);  // halfway: a ring shrinks linearly to a quarter
    auto rings = g.children_named("TribulationRing");
    ASSERT_EQ(rings.size(), 1u);
    // 0.46 s rounds to 28 frames, and the placing frame has already moved the tween once. 29
    // frames of 0.92 s give a scale near 0.606, just within 0.02 of the exact half-way value
    // 0.625.
    EXPECT_NEAR(rings[0]->scale().x, 1.0 - 0.75 * 0.5, 0.02);
    EXPECT_FLOAT_EQ(rings[0]->scale().y, 1.0f);
    const double hp = g.player->hp;

    // Called directly, this neither kills nor moves the player. A real death would carry it to the
    // training ground, away from the ring.
    g.director->cancel_tribulation_on_defeat();  // as the player's death would
    ASSERT_FALSE(g.ge->tribulation_active);
    ASSERT_TRUE(g.run_until([&] { return g.director->bolts_struck() == bolts + 1; }, 1.0));
    EXPECT_NEAR(g.player->hp, hp - 22.0, 1e-9) << "and hurts the player still standing under it";
    ASSERT_TRUE(g.gfx->weather_tween && g.gfx->weather_tween->is_running()) << "the storm is fading out";
    g.frames(1);
    EXPECT_GT(g.gfx->sun_light()->settings().energy, 3.0f) << "its flash shows over the fading storm";
    // Outlasts the 2.2 s fade, the bolt and the 1.55 s after which another ring would have come,
    // so the checks below see the final state.
    g.seconds(3.0);
    EXPECT_FLOAT_EQ(g.gfx->sun_light()->settings().energy, float(lingxu::WEATHER_PRESETS[0].sun_energy))
        << "and the sun ends at the weather's own strength";
    EXPECT_EQ(g.director->rings_placed(), 3) << "no wave after the end";
    EXPECT_EQ(g.director->bolts_struck(), 3);
    EXPECT_TRUE(g.children_named("TribulationRing").empty());
    EXPECT_TRUE(g.children_named("TribulationBolt").empty());
}

// ---- the two endings ----------------------------------------------------------------------------------

TEST(TribulationDefeat, DeathCancelsFirstThenTheReturnToastExperienceTo75AndTheWeatherBack) {
    TribulationGame g;
    g.settle();
    g.fill_experience();
    // Something other than the default, set before the start because that is when it is saved;
    // otherwise a reset to preset 0 would look like a restore.
    g.gfx->current_weather_idx = 1;
    g.director->start_tribulation();
    g.player->hp = 1.0;  // the first bolt that reaches the player ends it
    std::vector<double> exp_seen;
    g.ge->cultivation_changed.connect(
        [&](const std::string&, double e, double, int, int, int) { exp_seen.push_back(e); });
    // Waves 1 and 2 may miss, but wave 3 strikes at about 5.62 s, so the player is dead within the
    // limit whatever the scatter.
    ASSERT_TRUE(g.run_until([&] { return !g.ge->tribulation_active; }, 7.0));
    const int defeat = g.toast_index(DEFEAT_TOAST);
    const int back = g.toast_index(RETURN_TOAST);
    ASSERT_GE(defeat, 0);
    ASSERT_EQ(back, defeat + 1) << "the director's toast first, the player's return second";
    EXPECT_EQ(g.toasts[size_t(defeat)].color, Color(1.0f, 0.52f, 0.45f));
    ASSERT_FALSE(exp_seen.empty());
    EXPECT_DOUBLE_EQ(exp_seen.back(), 75.0);
    EXPECT_DOUBLE_EQ(g.ge->cultivation_exp, 75.0);
    EXPECT_DOUBLE_EQ(g.ge->max_cultivation_exp, 100.0);
    EXPECT_EQ(g.ge->realm_index, 0);
    const StateEvent& last = g.states.back();
    EXPECT_FALSE(last.active);
    // A defeat ends the banner with wave 0, whereas a success ends it with the total. Listeners
    // can tell the two endings apart by this.
    EXPECT_EQ(last.wave, 0);
    EXPECT_EQ(last.total, 9);
    EXPECT_NEAR(g.player->hp, 0.8 * g.player->max_hp, 1e-9);
    EXPECT_EQ(g.player->global_position(), CultivatorPlayer::TRAINING_GROUND_POS);

    // The weather before the tribulation comes back over 2.2 s.
    g.seconds(2.3);
    const WeatherLook look = g.gfx->current_look();
    const WeatherLook day = WeatherLook::from_preset(WEATHER_PRESETS[1]);
    EXPECT_EQ(g.gfx->current_weather_idx, 1);
    EXPECT_NEAR(look.fog_density, day.fog_density, 1e-6);
    EXPECT_NEAR(look.sky_top.b, day.sky_top.b, 1e-5);
    EXPECT_NEAR(look.ambient_energy, day.ambient_energy, 1e-6);

    // The missing quarter must be earned again first.
    g.toasts.clear();
    g.director->start_tribulation();
    ASSERT_EQ(g.toasts.size(), 1u);
    EXPECT_EQ(g.toasts[0].text, "修为尚未圆满（75 / 100），可采灵芝、战妖兽或服破境丹积攒修为！");
    // Cancelling with nothing running does nothing.
    const size_t states = g.states.size();
    g.director->cancel_tribulation_on_defeat();
    EXPECT_EQ(g.states.size(), states);
    // Cancelling takes a quarter of the experience, so a second cancel that was not ignored would
    // push it below 75.
    EXPECT_DOUBLE_EQ(g.ge->cultivation_exp, 75.0);
}

TEST(TribulationSuccess, SurvivingRaisesTheRealmRefillsTheLargerVitalsAndRaisesTheGoldenPillar) {
    TribulationGame g;
    g.settle();
    g.fill_experience();
    // Nine hits in full would add up to 9 × 16 + 2 × 45 = 234, so this shield carries the player
    // through whatever the scatter.
    g.player->shield_hp = 1000.0;
    g.player->shield_timer = 60.0;
    // Lowered so that the full 140 checked below can come only from a refill, not from qi that was
    // never spent.
    g.player->qi = 30.0;
    g.director->start_tribulation();
    ASSERT_TRUE(g.run_until([&] { return !g.ge->tribulation_active; }, 20.0));
    EXPECT_EQ(g.ge->realm_index, 1);
    EXPECT_DOUBLE_EQ(g.ge->cultivation_exp, 0.0);
    EXPECT_DOUBLE_EQ(g.ge->max_cultivation_exp, 145.0);
    EXPECT_DOUBLE_EQ(g.ge->get_max_flight_altitude(), 230.0);
    EXPECT_DOUBLE_EQ(g.player->max_hp, 165.0);
    EXPECT_DOUBLE_EQ(g.player->hp, 165.0);
    EXPECT_DOUBLE_EQ(g.player->max_qi, 140.0);
    EXPECT_DOUBLE_EQ(g.player->qi, 140.0);
    EXPECT_TRUE(g.saw_toast(SUCCESS_TOAST));
    // The notice that experience is full must not appear: neither setting the field directly nor
    // the breakthrough, which empties it, may raise it.
    EXPECT_FALSE(g.saw_toast("修为已臻圆满！可点击【渡劫突破】引动九霄雷劫！"));

    auto pillars = g.children_named("TribulationGoldenPillar");
    ASSERT_EQ(pillars.size(), 1u);
    auto* pillar = dynamic_cast<lx::MeshInstance3D*>(pillars[0]);
    ASSERT_NE(pillar, nullptr);
    const Vec3 p = g.player->global_position();
    EXPECT_NEAR(dist(pillar->global_position(), p + Vec3(0.0f, 42.0f, 0.0f)), 0.0, 1e-4);
    const lx::AABB box = pillar->get_aabb();
    EXPECT_NEAR(box.size.y, 85.0, 1e-3);  // from 0.5 m below the feet to 84.5 m above
    EXPECT_NEAR(box.size.x, 4.4, 1e-3);   // the wider, bottom radius 2.2
    auto mat = std::dynamic_pointer_cast<lx::ShaderMaterial>(pillar->material_override());
    ASSERT_NE(mat, nullptr);
    EXPECT_EQ(std::get<Color>(*mat->get_shader_parameter("core_color")), Color(1.0f, 0.96f, 0.68f));
    EXPECT_EQ(std::get<Color>(*mat->get_shader_parameter("edge_color")), Color(1.0f, 0.72f, 0.18f));
    EXPECT_FLOAT_EQ(std::get<float>(*mat->get_shader_parameter("emission_boost")), 5.2f);
    // A parameter that was never set comes back as a null pointer, which is how the test sees that
    // the pillar leaves this one alone.
    EXPECT_EQ(mat->get_shader_parameter("alpha_master"), nullptr);
    g.seconds(0.9);
    // Half of the 1.8 s shrink: the width goes from 1 towards 0.05, so it is 1 - 0.475 = 0.525
    // here while the height stays.
    EXPECT_NEAR(pillar->scale().x, 1.0 - 0.95 * 0.5, 0.02);
    EXPECT_FLOAT_EQ(pillar->scale().y, 1.0f);
    g.seconds(1.0);
    EXPECT_TRUE(g.children_named("TribulationGoldenPillar").empty());

    // The storm has gone back to the sunset.
    g.seconds(0.5);
    EXPECT_NEAR(g.gfx->current_look().fog_density, WEATHER_PRESETS[0].fog_density, 1e-6);
}

// The start itself is accepted without a player; the timer just does not count down. Four seconds
// would otherwise have brought two rings, at 1.6 s and 3.15 s.
TEST(TribulationSuccess, WithoutAPlayerTheClockStandsStill) {
    TribulationGame g;
    g.fill_experience();
    g.director->setup(nullptr);
    g.director->start_tribulation();
    g.seconds(4.0);
    EXPECT_TRUE(g.ge->tribulation_active);
    EXPECT_EQ(g.director->current_wave, 0);
    EXPECT_DOUBLE_EQ(g.director->wave_timer, 1.6);
    EXPECT_EQ(g.director->rings_placed(), 0);
}

// ---- what is drawn ---------------------------------------------------------------------------------

TEST(TribulationVisuals, RingAndBoltHaveTheirShapesAndMaterials) {
    TribulationGame g(tough());
    g.settle();
    g.fill_experience();
    g.director->start_tribulation();
    ASSERT_TRUE(g.run_until([&] { return g.director->rings_placed() == 1; }, 3.0));
    auto rings = g.children_named("TribulationRing");
    ASSERT_EQ(rings.size(), 1u);
    auto* ring = dynamic_cast<lx::MeshInstance3D*>(rings[0]);
    const lx::AABB rbox = ring->get_aabb();
    // The ring has already begun to shrink in the frame that placed it, so getting the full width
    // shows that this box is the mesh's own, before scaling.
    EXPECT_NEAR(rbox.size.x, 6.5, 1e-3);   // outer radius 3.25
    EXPECT_NEAR(rbox.size.y, 0.45, 1e-3);  // a flat tube lying on the ground
    auto rmat = std::dynamic_pointer_cast<lx::StandardMaterial3D>(ring->material_override());
    ASSERT_NE(rmat, nullptr);
    EXPECT_EQ(rmat->shading_mode, lx::ShadingMode::Unshaded);
    EXPECT_EQ(rmat->transparency, lx::Transparency::Alpha);
    EXPECT_EQ(rmat->albedo_color, Color(0.78f, 0.45f, 1.0f, 0.85f));

    for (int wave : {1, 9}) {
        SCOPED_TRACE(wave);
        g.director->_strike_lightning(Vec3(30.0f, 8.0f, 30.0f), wave);
        // Read before another frame runs, while the flash still has its full strength.
        EXPECT_FLOAT_EQ(g.gfx->sun_light()->settings().energy, 3.8f) << "the strike flashes the sky";
        auto bolts = g.children_named("TribulationBolt");
        ASSERT_FALSE(bolts.empty());
        lx::Node3D* bolt = bolts.back();
        EXPECT_EQ(bolt->global_position(), Vec3(30.0f, 8.0f, 30.0f));
        ASSERT_EQ(bolt->child_count(), 6u);
        lx::Ref<lx::Material> shared;
        for (size_t j = 0; j < 6; ++j) {
            auto* seg = dynamic_cast<lx::MeshInstance3D*>(bolt->child(j));
            ASSERT_NE(seg, nullptr);
            // Six segments of 14 m stand end to end with centres at 7, 21 and so on to 77 m, which
            // makes the bolt 84 m tall.
            EXPECT_NEAR(seg->position().y, 7.0 + 14.0 * double(j), 1e-4);
            // Used as an upper limit: a segment may lie up to 1.8 m to either side, which gives
            // the bolt its jagged line.
            EXPECT_NEAR(std::fabs(seg->position().x), 0.0, 1.8 + 1e-4);
            EXPECT_EQ(seg->rotation(), Vec3(0.0f)) << "upright";
            const lx::AABB box = seg->get_aabb();
            // The radius grows with the wave, from 0.38 m for wave 1 to 0.62 m for wave 9, so the
            // bolts get visibly thicker.
            EXPECT_NEAR(box.size.z, 2.0 * (0.35 + 0.03 * wave), 1e-3);  // a corner edge on +z
            EXPECT_GE(box.size.y, 14.0f - 1e-3f);
            if (j == 0) shared = seg->material_override();
            EXPECT_EQ(seg->material_override(), shared);
        }
        auto mat = std::dynamic_pointer_cast<lx::ShaderMaterial>(shared);
        ASSERT_NE(mat, nullptr);
        EXPECT_EQ(std::get<Color>(*mat->get_shader_parameter("core_color")), Color(0.95f, 0.9f, 1.0f));
        EXPECT_EQ(std::get<Color>(*mat->get_shader_parameter("edge_color")), Color(0.58f, 0.28f, 1.0f));
        EXPECT_FLOAT_EQ(std::get<float>(*mat->get_shader_parameter("emission_boost")), 6.5f);
        g.frames(1);
    }
    // One material per bolt.
    auto bolts = g.children_named("TribulationBolt");
    // Both direct strikes are still alive after one frame each, and the first ring's own bolt is
    // due 0.92 s after the ring, so exactly two are expected.
    ASSERT_EQ(bolts.size(), 2u);
    EXPECT_NE(dynamic_cast<lx::MeshInstance3D*>(bolts[0]->child(0))->material_override(),
              dynamic_cast<lx::MeshInstance3D*>(bolts[1]->child(0))->material_override());
    // 0.34 s rounds to 20 frames, about 0.333 s, just past the 0.32 s lifetime and still well
    // before the ring's own bolt.
    g.seconds(0.34);
    EXPECT_TRUE(g.children_named("TribulationBolt").empty()) << "a bolt goes 0.32 s after it strikes";
}

TEST(TribulationDump, TheSectionShowsTheRunningTribulation) {
    TribulationGame g(tough());
    g.fill_experience();
    g.director->start_tribulation();
    ASSERT_TRUE(g.run_until([&] { return g.director->rings_placed() == 1; }, 3.0));
    // Collected in the frame that placed the first ring, so one ring is on screen and no bolt has
    // struck. `at` throws if the section is absent, which fails the test.
    const nlohmann::json d = lx::StateDump::instance().collect().at("tribulation");
    EXPECT_EQ(d.at("active"), true);
    EXPECT_EQ(d.at("total_waves"), 9);
    EXPECT_EQ(d.at("current_wave"), 1);
    EXPECT_EQ(d.at("rings_placed"), 1);
    EXPECT_EQ(d.at("rings_on_screen"), 1);
    EXPECT_EQ(d.at("bolts_struck"), 0);
    EXPECT_EQ(d.at("has_player"), true);
    // For these keys the test asks only that they are present and leaves their values open.
    for (const char* key : {"wave_timer", "bolts_hit", "last_strike_target", "last_strike_damage",
                            "bolts_on_screen", "pillars_on_screen"})
        EXPECT_TRUE(d.contains(key)) << key;
}

}  // namespace
}  // namespace lingxu::test

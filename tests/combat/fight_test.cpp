// Two fights played by the program itself, headless, driven by an input script alone: the first
// construct on the training grounds, and the guardian boss behind the main hall.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/scripted_run.h"

namespace {

using ScriptedFight = lx_test::ScriptedRun;

double distance(const nlohmann::json& a, const nlohmann::json& b) {
    double s = 0.0;
    for (int i = 0; i < 3; ++i) s += std::pow(a[i].get<double>() - b[i].get<double>(), 2.0);
    return std::sqrt(s);
}

TEST_F(ScriptedFight, FirstConstructFallsToFivePrimaryAttacks) {
    ASSERT_EQ(play("fight_first_construct.txt", 20.0), 0) << err();
    const nlohmann::json s = dump("end.json");
    ASSERT_FALSE(s.is_discarded());
    const nlohmann::json& e = s["enemies"][0];
    EXPECT_EQ(e["name"], "演武剑傀");
    EXPECT_LE(e["hp"].get<double>(), 0.0);
    EXPECT_GE(e["hp"].get<double>(), 110.0 - 5 * 26.0);  // five hits, not six
    EXPECT_FALSE(e["visible"].get<bool>());
    EXPECT_FALSE(e["in_group"].get<bool>());
    EXPECT_GT(e["respawn_timer"].get<double>(), 0.0);
    EXPECT_LT(e["respawn_timer"].get<double>(), 18.0);
    EXPECT_EQ(s["game_events"]["beast_core_count"], 2);  // one at the start, one won
    // It struck at least once before it fell.
    EXPECT_LE(s["player"]["hp"].get<double>(), s["player"]["max_hp"].get<double>() - 10.0);
    // The other two constructs and the boss never noticed.
    for (int i = 1; i < 4; ++i) EXPECT_TRUE(s["enemies"][i]["in_group"].get<bool>()) << i;
}

TEST_F(ScriptedFight, BossBarShowsWithinFortyMetresAndHidesAtItsDefeat) {
    ASSERT_EQ(play("fight_boss.txt", 20.5), 0) << err();
    const nlohmann::json near = dump("boss_near.json");
    ASSERT_FALSE(near.is_discarded());
    const nlohmann::json& boss_near = near["enemies"][3];
    EXPECT_TRUE(boss_near["boss"].get<bool>());
    EXPECT_LE(distance(boss_near["position"], near["player"]["position"]), 40.0);
    EXPECT_TRUE(near["hud"]["boss_panel_visible"].get<bool>());
    EXPECT_EQ(near["hud"]["bars"]["boss"]["value"], 1.0);

    const nlohmann::json s = dump("end.json");
    const nlohmann::json& boss = s["enemies"][3];
    EXPECT_LE(boss["hp"].get<double>(), 0.0);
    EXPECT_FALSE(boss["in_group"].get<bool>());
    EXPECT_FALSE(s["hud"]["boss_panel_visible"].get<bool>());
    const nlohmann::json& ge = s["game_events"];
    EXPECT_EQ(ge["beast_core_count"], 1 + 3);
    EXPECT_EQ(ge["pill_count"], 1 + 2);
    // 45 at the start + 3 cores (75) + the boss's 65 fills the 100 of realm 0.
    EXPECT_EQ(ge["cultivation_exp"], 100.0);
    // It came out from behind the hall and struck.
    EXPECT_LT(s["player"]["hp"].get<double>(), s["player"]["max_hp"].get<double>());
}

}  // namespace

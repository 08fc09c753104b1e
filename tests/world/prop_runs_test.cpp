// Three runs of the program itself, headless, driven by an input script alone: a herb picked on the
// plaza and grown back, the first sword monument lit by a primary attack after a flight to its
// island, and the pagoda's caged chest opened with the fire disc.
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

constexpr size_t FIRST_MONUMENT = 0;  // the monuments come first, in island order
constexpr size_t FIRST_CHEST = 5;     // then two furnaces, then the chests
constexpr size_t PLAZA_HERB = 9;      // then two relays, then the herbs

using PropRun = lx_test::ScriptedRun;

double horizontal_distance(const nlohmann::json& a, const nlohmann::json& b) {
    return std::hypot(a[0].get<double>() - b[0].get<double>(), a[2].get<double>() - b[2].get<double>());
}

TEST_F(PropRun, TheHerbOnThePlazaIsPickedWithFAndGrowsBack) {
    ASSERT_EQ(play("herb_on_the_plaza.txt", 32.5), 0) << err();
    const nlohmann::json near = dump("near.json"), picked = dump("picked.json"),
                         waiting = dump("waiting.json"), back = dump("back.json");
    ASSERT_FALSE(near.is_discarded() || picked.is_discarded() || waiting.is_discarded() ||
                 back.is_discarded());

    const nlohmann::json& herb = near["interactables"][PLAZA_HERB];
    ASSERT_EQ(herb["kind"], "HERB");
    EXPECT_EQ(herb["position"], nlohmann::json({-20.0, 6.05, 36.0}));
    EXPECT_LE(horizontal_distance(near["player"]["position"], herb["position"]), 2.6);
    EXPECT_NEAR(near["player"]["position"][1].get<double>(), 6.05, 0.1);  // on the plaza floor
    const nlohmann::json& button = near["hud"]["buttons"]["interact"];
    EXPECT_TRUE(button["visible"].get<bool>());
    EXPECT_EQ(button["text"], "🖐 【交互 / F】采撷 九叶紫玉灵芝");

    const nlohmann::json& gone = picked["interactables"][PLAZA_HERB];
    EXPECT_TRUE(gone["activated"].get<bool>());
    EXPECT_FALSE(gone["visible"].get<bool>());
    EXPECT_EQ(gone["prompt"], "");
    EXPECT_FALSE(picked["hud"]["buttons"]["interact"]["visible"].get<bool>());
    EXPECT_DOUBLE_EQ(picked["game_events"]["cultivation_exp"].get<double>(),
                     near["game_events"]["cultivation_exp"].get<double>() + 12.0);
    EXPECT_EQ(picked["game_events"]["herb_count"].get<int>(),
              near["game_events"]["herb_count"].get<int>() + 1);

    EXPECT_TRUE(waiting["interactables"][PLAZA_HERB]["activated"].get<bool>());  // 24.4 s after picking
    const nlohmann::json& regrown = back["interactables"][PLAZA_HERB];
    EXPECT_FALSE(regrown["activated"].get<bool>());
    EXPECT_TRUE(regrown["visible"].get<bool>());
    EXPECT_TRUE(back["hud"]["buttons"]["interact"]["visible"].get<bool>());
}

TEST_F(PropRun, AFlightToTheFirstIslandAndOnePrimaryAttackLightItsMonument) {
    ASSERT_EQ(play("monument_by_flight.txt", 13.5), 0) << err();
    const nlohmann::json landed = dump("landed.json"), s = dump("end.json");
    ASSERT_FALSE(landed.is_discarded() || s.is_discarded());
    const nlohmann::json& before = landed["interactables"][FIRST_MONUMENT];
    EXPECT_EQ(before["title"], "【翎墟天枢剑碑】");
    EXPECT_FALSE(before["activated"].get<bool>());
    EXPECT_FALSE(landed["player"]["is_sword_flying"].get<bool>());
    EXPECT_NEAR(landed["player"]["position"][1].get<double>(), 66.36, 0.1);  // on the floor disc
    EXPECT_GT(horizontal_distance(landed["player"]["position"], before["position"]), 3.6);  // out of reach

    const nlohmann::json& lit = s["interactables"][FIRST_MONUMENT];
    EXPECT_TRUE(lit["activated"].get<bool>());
    EXPECT_EQ(lit["prompt"], "");
    EXPECT_EQ(s["game_events"]["monuments_lit"], 1);
    EXPECT_DOUBLE_EQ(s["game_events"]["cultivation_exp"].get<double>(),
                     landed["game_events"]["cultivation_exp"].get<double>() + 28.0);
    for (size_t i : {size_t(1), size_t(2)}) EXPECT_FALSE(s["interactables"][i]["activated"].get<bool>());
}

TEST_F(PropRun, TheFireDiscOpensThePagodaChest) {
    ASSERT_EQ(play("chest_by_fire.txt", 11.0), 0) << err();
    const nlohmann::json caged = dump("caged.json"), s = dump("end.json");
    ASSERT_FALSE(caged.is_discarded() || s.is_discarded());
    const nlohmann::json& before = caged["interactables"][FIRST_CHEST];
    EXPECT_EQ(before["position"], nlohmann::json({-61.0, 14.05, -19.5}));
    EXPECT_TRUE(before["caged"].get<bool>());
    EXPECT_EQ(caged["game_events"]["active_treasure_index"], 1);            // the fire disc
    EXPECT_NEAR(caged["player"]["position"][1].get<double>(), 14.05, 0.1);  // on the pagoda's platform

    const nlohmann::json& open = s["interactables"][FIRST_CHEST];
    EXPECT_FALSE(open["caged"].get<bool>());
    EXPECT_TRUE(open["activated"].get<bool>());
    EXPECT_EQ(open["prompt"], "");
    EXPECT_EQ(s["game_events"]["pill_count"].get<int>(), caged["game_events"]["pill_count"].get<int>() + 1);
    EXPECT_DOUBLE_EQ(s["game_events"]["cultivation_exp"].get<double>(),
                     caged["game_events"]["cultivation_exp"].get<double>() + 35.0);
    EXPECT_TRUE(s["interactables"][FIRST_CHEST + 1]["caged"].get<bool>());  // the other chest is untouched
}

}  // namespace

/*
 * Exercises the progress hub `ge`: experience and its threshold, the pouch of herbs, cores and
 * pills, monuments, realm breakthroughs, the merged cloud config and the default key actions. A
 * typical test writes the hub's fields directly, calls one operation, then compares the fields,
 * the signals it raised and the toasts collected in `toasts`. Toasts pile up within a test, so
 * tests that run several cases clear the list before each one. The hub tests start the services in
 * SetUp, while the action tests call start() themselves because one of them must bind keys first.
 * Texts and numbers are mostly spelled out, so a change of wording or balance in the game needs
 * the same change here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <functional>

#include "services_fixture.h"

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// The toast expected straight after a gain toast once experience stands at the threshold.
const char* FULL = "修为已臻圆满！可点击【渡劫突破】引动九霄雷劫！";

// Starts the services before each test body, so `ge` and `gfx` are ready and their fields can be
// overwritten at once. A test that has to prepare something before the start cannot use this
// fixture.
class GameEventsTest : public ServicesTest {
  protected:
    void SetUp() override {
        ServicesTest::SetUp();
        start();
    }
};

// Other tests lean on these starting numbers without setting them: a refused pill, for one, must
// leave experience at exactly 45.
TEST_F(GameEventsTest, StartsWithTheDocumentedProgressAndDefaults) {
    EXPECT_EQ(ge->realm_index, 0);
    EXPECT_EQ(ge->cultivation_exp, 45.0);
    EXPECT_EQ(ge->max_cultivation_exp, 100.0);
    EXPECT_EQ(ge->herb_count, 2);
    EXPECT_EQ(ge->beast_core_count, 1);
    EXPECT_EQ(ge->pill_count, 1);
    EXPECT_EQ(ge->monuments_lit, 0);
    EXPECT_EQ(ge->total_monuments, 3);
    EXPECT_EQ(ge->cfg_int("tribulation_waves", 0), 9);
    EXPECT_EQ(ge->cfg_float("reaction_mult", 0.0), 1.8);
    // The config already holds this key, so the stored value comes back and not the fallback "x".
    EXPECT_EQ(ge->cfg_string("default_weather", "x"), "");
    // Counts the built-in config entries, so adding or removing a default means changing this
    // number too.
    EXPECT_EQ(ge->cloud_config.size(), 17u);
    EXPECT_EQ(ge->get_current_realm_name(), "炼气期 · 九重");
    EXPECT_STREQ(lingxu::TREASURE_INFO[2].element, "WATER_ICE");
}

// Each source's experience at the default multiplier, and what it adds to the pouch.
TEST_F(GameEventsTest, EachSourceGrantsItsExperienceAndCounts) {
    // The herbs, cores and pills columns are totals after the act, not differences; the pouch is
    // set to 2 herbs, 1 core and 1 pill before each case.
    struct Case {
        const char* name;
        std::function<void(lingxu::GameEvents&)> act;
        double exp_gain;
        int herbs, cores, pills;
        const char* toast;
    };
    // Gains scale with the amount: 2 herbs give 2 * 12 = 24 and 3 cores give 3 * 25 = 75. Two
    // herbs on top of the starting 2 leave 4, and the pill case ends at 0 pills because the one in
    // the pouch is used up.
    const std::vector<Case> cases = {
        {"herb", [](lingxu::GameEvents& g) { g.add_herb(); }, 12, 3, 1, 1, "采撷翎墟灵芝 x1（修为 +12）"},
        {"two herbs", [](lingxu::GameEvents& g) { g.add_herb(2); }, 24, 4, 1, 1,
         "采撷翎墟灵芝 x2（修为 +24）"},
        {"core", [](lingxu::GameEvents& g) { g.add_beast_core(); }, 25, 2, 2, 1, "炼化妖丹 x1（修为 +25）"},
        {"boss cores", [](lingxu::GameEvents& g) { g.add_beast_core(3); }, 75, 2, 4, 1,
         "炼化妖丹 x3（修为 +75）"},
        {"pill", [](lingxu::GameEvents& g) { EXPECT_TRUE(g.consume_pill()); }, 45, 2, 1, 0,
         "服下【筑基破境丹】，灵力暴涨（修为 +45）"},
        {"monument", [](lingxu::GameEvents& g) { g.register_monument_lit(); }, 28, 2, 1, 1,
         "点亮翎墟三才剑碑 (1/3)（修为 +28）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from zero experience and a threshold far above its gain. Reaching the
        // threshold would clamp the gain and put the full toast last, where the check below looks
        // for the gain toast.
        ge->cultivation_exp = 0.0;
        ge->max_cultivation_exp = 1000.0;
        ge->herb_count = 2;
        ge->beast_core_count = 1;
        ge->pill_count = 1;
        ge->monuments_lit = 0;
        toasts.clear();
        c.act(*ge);
        EXPECT_DOUBLE_EQ(ge->cultivation_exp, c.exp_gain);
        EXPECT_EQ(ge->herb_count, c.herbs);
        EXPECT_EQ(ge->beast_core_count, c.cores);
        EXPECT_EQ(ge->pill_count, c.pills);
        // Has to be an ASSERT: calling back() on an empty vector is undefined behaviour, so the
        // test must stop here when no toast came.
        ASSERT_FALSE(toasts.empty());
        EXPECT_EQ(toasts.back().text, c.toast);
        EXPECT_EQ(toasts.back().color, lx::Color(0.95f, 0.84f, 0.42f));
    }
}

TEST_F(GameEventsTest, GainClampsAtTheThresholdAndTheFullToastFollowsTheGainToast) {
    std::vector<double> reported;
    ge->cultivation_changed.connect(
        [&](const std::string&, double exp, double, int, int, int) { reported.push_back(exp); });
    // 95 + 12 = 107 passes the threshold of 100, so just 5 points are kept, while the toast still
    // names the full 12.
    ge->cultivation_exp = 95.0;
    ge->add_herb();
    EXPECT_EQ(ge->cultivation_exp, 100.0);
    EXPECT_THAT(toast_texts(), ElementsAre("采撷翎墟灵芝 x1（修为 +12）", FULL));
    EXPECT_EQ(toasts[1].color, lx::Color(1.0f, 0.86f, 0.28f));
    // At full experience the nominal gain is still toasted although nothing is added.
    toasts.clear();
    ge->add_herb();
    EXPECT_EQ(ge->cultivation_exp, 100.0);
    EXPECT_THAT(toast_texts(), ElementsAre("采撷翎墟灵芝 x1（修为 +12）", FULL));
    // One report for each of the two calls, even though the second left the value where it was;
    // both carry the clamped value.
    EXPECT_THAT(reported, ElementsAre(100.0, 100.0));
    // Negative amounts stop at zero; no reason, no gain toast.
    toasts.clear();
    ge->add_cultivation_exp(-500.0);
    EXPECT_EQ(ge->cultivation_exp, 0.0);
    EXPECT_TRUE(toasts.empty());
}

TEST_F(GameEventsTest, FullToastIsHeldBackDuringTribulationAndAtTheLastRealm) {
    struct Case {
        int realm;
        bool tribulation;
        bool full_toast;
    };
    // Realms 0 and 2 outside a tribulation show both toasts. A running tribulation, or realm 3 as
    // the last one, drops the full toast and leaves the gain toast alone.
    for (const Case& c :
         {Case{0, false, true}, Case{2, false, true}, Case{0, true, false}, Case{3, false, false}}) {
        SCOPED_TRACE(c.realm);
        ge->realm_index = c.realm;
        ge->tribulation_active = c.tribulation;
        // Starts at the threshold, so adding 1 keeps the value there and the full toast depends on
        // realm and tribulation alone. The reason "x" passed below is what brings the gain toast,
        // hence a count of 1 and not 0 when the full toast is held back.
        ge->cultivation_exp = ge->max_cultivation_exp;
        toasts.clear();
        ge->add_cultivation_exp(1.0, "x");
        EXPECT_EQ(toasts.size(), c.full_toast ? 2u : 1u);
    }
}

// A core's 25 points times 0 give 0, shown as +0, yet the core itself is still counted: 1 becomes
// 2. The multiplier is stored as a JSON integer and is read as a number all the same.
TEST_F(GameEventsTest, ZeroGainMultiplierToastsZeroAndKeepsExperience) {
    ge->cloud_config["exp_gain_mult"] = 0;
    ge->add_beast_core();
    EXPECT_EQ(ge->cultivation_exp, 45.0);
    EXPECT_EQ(ge->beast_core_count, 2);
    EXPECT_THAT(toast_texts(), ElementsAre("炼化妖丹 x1（修为 +0）"));
}

TEST_F(GameEventsTest, RefiningSpendsHerbsBeforeCores) {
    struct Case {
        int herbs, cores;
        bool ok;
        int herbs_after, cores_after, pills_after;
        const char* toast;
    };
    // Two herbs are spent when there are two; otherwise one core is. With 3 herbs and 1 core, 1
    // herb is left and the core is untouched; with 1 herb and 1 core, the herb stays and the core
    // goes. With neither price met, the call returns false and the pouch is unchanged.
    const Case cases[] = {
        {3, 1, true, 1, 1, 2, "丹器殿炉火纯青！成功炼制【筑基破境丹】x1"},
        {2, 0, true, 0, 0, 2, "丹器殿炉火纯青！成功炼制【筑基破境丹】x1"},
        {1, 1, true, 1, 0, 2, "以妖丹入鼎！成功淬炼【筑基破境丹】x1"},
        {1, 0, false, 1, 0, 1, "灵材不足（需 2 株灵芝 或 1 枚妖丹）"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toast);
        ge->herb_count = c.herbs;
        ge->beast_core_count = c.cores;
        ge->pill_count = 1;
        ge->cultivation_exp = 45.0;
        toasts.clear();
        EXPECT_EQ(ge->refine_alchemy_pill(), c.ok);
        EXPECT_EQ(ge->herb_count, c.herbs_after);
        EXPECT_EQ(ge->beast_core_count, c.cores_after);
        EXPECT_EQ(ge->pill_count, c.pills_after);
        EXPECT_EQ(ge->cultivation_exp, 45.0);  // refining grants nothing
        EXPECT_THAT(toast_texts(), ElementsAre(c.toast));
    }
}

// A refusal must come before any gain: the count stays at 0 rather than going negative, and
// experience keeps its 45.
TEST_F(GameEventsTest, EmptyPillPouchRefusesAndChangesNothing) {
    ge->pill_count = 0;
    EXPECT_FALSE(ge->consume_pill());
    EXPECT_EQ(ge->pill_count, 0);
    EXPECT_EQ(ge->cultivation_exp, 45.0);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts[0].text, "丹囊已空，可前往东峰【丹器殿】炼制");
    EXPECT_EQ(toasts[0].color, lx::Color(1.0f, 0.62f, 0.42f));
}

TEST_F(GameEventsTest, BreakthroughThresholdsAndTheLastRealm) {
    // The first three match the threshold before them times 1.45, rounded: 100 gives 145, 145 *
    // 1.45 = 210.25 gives 210, and 210 * 1.45 = 304.5 gives 305. After that the realm can rise no
    // further and the threshold stays.
    const double thresholds[] = {145, 210, 305, 305, 305};
    const char* toasts_expected[] = {
        "渡劫功成！晋升【筑基期 · 真传】！御剑空域上限提升至 230m！",
        "渡劫功成！晋升【金丹期 · 宗师】！御剑空域上限提升至 340m！",
        "渡劫功成！晋升【元婴期 · 道君】！御剑空域上限提升至 500m！",
        "渡劫功成！晋升【元婴期 · 道君】！御剑空域上限提升至 500m！",
        "渡劫功成！晋升【元婴期 · 道君】！御剑空域上限提升至 500m！",
    };
    int states = 0;
    ge->cultivation_changed.connect([&](const std::string&, double, double, int, int, int) { ++states; });
    // Three calls climb from realm 0 to 3; the last two are made at the last realm, where the
    // toast is repeated but realm, threshold and experience stay.
    for (int i = 0; i < 5; ++i) {
        // 77 lies below every threshold here, so the call itself does not ask for full experience.
        // Being neither 0 nor a threshold, it also tells a reset from an untouched value.
        ge->cultivation_exp = 77.0;
        toasts.clear();
        ge->complete_realm_breakthrough();
        EXPECT_EQ(ge->max_cultivation_exp, thresholds[i]);
        EXPECT_EQ(ge->realm_index, i < 3 ? i + 1 : 3);
        EXPECT_EQ(ge->cultivation_exp, i < 3 ? 0.0 : 77.0);  // nothing changes at the last realm
        EXPECT_THAT(toast_texts(), ElementsAre(toasts_expected[i]));
    }
    // The state signal goes out once for each call, including the two that change nothing.
    EXPECT_EQ(states, 5);
}

TEST_F(GameEventsTest, MonumentsPastTheTotalStayAtTheTotalAndStillGrant) {
    std::vector<std::pair<int, int>> progress;
    ge->monument_progress_changed.connect([&](int lit, int total) { progress.push_back({lit, total}); });
    // Four monuments grant 4 * 28 = 112, which the usual threshold of 100 would clamp.
    ge->max_cultivation_exp = 1000.0;
    ge->cultivation_exp = 0.0;
    for (int i = 0; i < 4; ++i) ge->register_monument_lit();
    EXPECT_EQ(ge->monuments_lit, 3);
    EXPECT_DOUBLE_EQ(ge->cultivation_exp, 4 * 28.0);
    // The fourth call still reports, with the count held at the total: (3, 3) a second time.
    EXPECT_THAT(progress, ElementsAre(std::make_pair(1, 3), std::make_pair(2, 3), std::make_pair(3, 3),
                                      std::make_pair(3, 3)));
    // The formation toast follows the gain toast whenever the count stands at the total, so the
    // fourth monument brings it again.
    EXPECT_THAT(
        toast_texts(),
        ElementsAre("点亮翎墟三才剑碑 (1/3)（修为 +28）", "点亮翎墟三才剑碑 (2/3)（修为 +28）",
                    "点亮翎墟三才剑碑 (3/3)（修为 +28）", "三才剑阵贯通九霄！宗门护山灵气潮汐涌现！",
                    "点亮翎墟三才剑碑 (3/3)（修为 +28）", "三才剑阵贯通九霄！宗门护山灵气潮汐涌现！"));
}

TEST_F(GameEventsTest, CultivationStateCarriesTheWholePouch) {
    std::string name;
    double exp = 0, max = 0;
    int herbs = 0, cores = 0, pills = 0;
    // Herbs, cores and pills arrive as three ints in a row, so the compiler would accept them in
    // any order; the parameters here fix the order listeners rely on.
    ge->cultivation_changed.connect([&](const std::string& n, double e, double m, int h, int c, int p) {
        name = n, exp = e, max = m, herbs = h, cores = c, pills = p;
    });
    ge->realm_index = 7;  // clamped for every table lookup
    ge->emit_cultivation_state();
    EXPECT_EQ(name, "元婴期 · 道君");
    EXPECT_EQ(exp, 45.0);
    EXPECT_EQ(max, 100.0);
    EXPECT_EQ(herbs, 2);
    EXPECT_EQ(cores, 1);
    EXPECT_EQ(pills, 1);
    EXPECT_EQ(ge->get_max_flight_altitude(), 500.0);
}

TEST_F(GameEventsTest, AltitudeAndDamageFollowRealmAndMultipliers) {
    // Each realm adds 0.42 to a base of 1: realm 3 gives 1 + 3 * 0.42 = 2.26.
    const double damage[] = {1.0, 1.42, 1.84, 2.26};
    for (int r = 0; r < 4; ++r) {
        ge->realm_index = r;
        EXPECT_DOUBLE_EQ(ge->get_damage_multiplier(), damage[r]);
        EXPECT_DOUBLE_EQ(ge->get_max_flight_altitude(), lingxu::REALM_MAX_ALTITUDES[r]);
    }
    // The loop leaves the realm at 3; back at 0 the realm's own damage factor is 1, so the result
    // below is the config multiplier alone.
    ge->realm_index = 0;
    // 300 is twice realm 0's ceiling of 150. The damage multiplier is given as text to show that
    // numeric strings from a remote config count as numbers.
    ge->apply_remote_game_config({{"altitude_mult", 2.0}, {"player_damage_mult", "1.5"}});
    EXPECT_EQ(ge->get_max_flight_altitude(), 300.0);
    EXPECT_DOUBLE_EQ(ge->get_damage_multiplier(), 1.5);
}

TEST_F(GameEventsTest, ConfigReadsNumbersAndNumericTextElseTheFallback) {
    struct Case {
        nlohmann::json value;
        double as_float;
        int as_int;
    };
    // Integers are cut towards zero (9.8 gives 9, -9.8 gives -9), and 1e12 is held at INT_MAX
    // instead of overflowing. Text counts if the whole of it is a number, with spaces around it
    // allowed, so "3x" is refused. Booleans, null and arrays give the fallback; -1 serves as that
    // because no valid row yields it.
    const Case cases[] = {
        {9.8, 9.8, 9},       {-9.8, -9.8, -9},
        {12, 12.0, 12},      {"12.0", 12.0, 12},
        {" 3.5 ", 3.5, 3},   {"abc", -1.0, -1},
        {"3x", -1.0, -1},    {true, -1.0, -1},
        {nullptr, -1.0, -1}, {nlohmann::json::array({1}), -1.0, -1},
        {"", -1.0, -1},      {1e12, 1e12, INT_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.dump());
        ge->cloud_config["probe"] = c.value;
        EXPECT_DOUBLE_EQ(ge->cfg_float("probe", -1.0), c.as_float);
        EXPECT_EQ(ge->cfg_int("probe", -1), c.as_int);
    }
    EXPECT_EQ(ge->cfg_float("missing", 4.25), 4.25);
    EXPECT_EQ(ge->cfg_int("missing", 7), 7);
}

TEST_F(GameEventsTest, RemoteConfigMergesShallowlyAndAnnounces) {
    std::vector<nlohmann::json> applied;
    ge->cloud_config_applied.connect([&](const nlohmann::json& cfg) { applied.push_back(cfg); });
    // 12.0 is a JSON float, yet cfg_int must hand it back as 12. Keys the hub does not know, such
    // as new_key, are kept as well.
    ge->apply_remote_game_config({{"move_speed", 10.0}, {"tribulation_waves", 12.0}, {"new_key", "kept"}});
    ge->apply_remote_game_config({{"fly_speed", 20}, {"announcement", "今日维护"}});
    EXPECT_EQ(ge->cfg_float("move_speed", 0), 10.0);  // left out the second time: not reset to default
    EXPECT_EQ(ge->cfg_float("fly_speed", 0), 20.0);
    EXPECT_EQ(ge->cfg_int("tribulation_waves", 9), 12);
    EXPECT_EQ(ge->cloud_config["new_key"], "kept");
    // Neither call names sprint_speed, so its built-in value survives both merges.
    EXPECT_EQ(ge->cfg_float("sprint_speed", 0), 13.6);
    // The built-in announcement is shown too, then the remote one.
    ASSERT_EQ(toasts.size(), 2u);
    // The first call brings no announcement of its own, so the merged config still holds the
    // built-in one and that is what gets shown.
    EXPECT_EQ(toasts[0].text, lingxu::GameEvents::default_cloud_config()["announcement"].get<std::string>());
    EXPECT_EQ(toasts[1].text, "今日维护");
    EXPECT_EQ(toasts[1].color, lx::Color(1.0f, 0.88f, 0.45f));
    ASSERT_EQ(applied.size(), 2u);
    // Listeners get the whole merged config, not the two keys that were just sent.
    EXPECT_EQ(applied[1], ge->cloud_config);

    // An empty announcement is silent; a non-object changes nothing and raises nothing.
    toasts.clear();
    ge->apply_remote_game_config({{"announcement", ""}});
    ge->apply_remote_game_config(nlohmann::json::array({1, 2}));
    EXPECT_TRUE(toasts.empty());
    // The object with the empty announcement still counts as applied, the array does not: 2 + 1 =
    // 3.
    EXPECT_EQ(applied.size(), 3u);
}

// The name is looked up among the weather presets, where the first one used here has index 3. The
// index staying at 3 afterwards shows that a later name was held back or not found.
TEST_F(GameEventsTest, RemoteDefaultWeatherAppliesOutsideTribulationOnly) {
    ge->apply_remote_game_config({{"default_weather", "星河清夜"}});
    EXPECT_EQ(gfx->current_weather_idx, 3);
    ge->tribulation_active = true;
    ge->apply_remote_game_config({{"default_weather", "太虚晴昼"}});
    EXPECT_EQ(gfx->current_weather_idx, 3);
    EXPECT_EQ(ge->cfg_string("default_weather"), "太虚晴昼");  // stored, not applied
    // Switched off again so that the unknown name alone can be what keeps the index at 3.
    ge->tribulation_active = false;
    ge->apply_remote_game_config({{"default_weather", "不存在"}});
    EXPECT_EQ(gfx->current_weather_idx, 3);
}

// Checks presence, not the exact set: a field added to the dump passes, while a renamed or dropped
// one fails under its key.
TEST_F(GameEventsTest, DumpCarriesEveryField) {
    const nlohmann::json d = lx::StateDump::instance().collect()["game_events"];
    for (const char* key :
         {"realm_index",          "cultivation_exp",     "max_cultivation_exp",    "herb_count",
          "beast_core_count",     "pill_count",          "monuments_lit",          "total_monuments",
          "is_first_person",      "spirit_eye_active",   "is_sword_flying",        "active_treasure_index",
          "tribulation_active",   "talisman_mode_open",  "cloud_config",           "touch_move_vec",
          "touch_look_delta",     "touch_vertical_fly",  "touch_sprint_held",      "action_fly_toggle_queued",
          "action_attack_queued", "action_skill_queued", "action_ultimate_queued", "action_interact_queued",
          "action_jump_queued"})
        EXPECT_TRUE(d.contains(key)) << key;
    EXPECT_EQ(d["cloud_config"]["tribulation_waves"], 9);
}

// Each tunable's built-in value stands once, in the table: a hub-less read, a fresh hub and a hub
// that was handed a bad value all give it.
TEST_F(GameEventsTest, TunablesReadTheirOneBuiltInValue) {
    using lingxu::GameEvents;
    // Walks the table itself, so a new numeric tunable is covered without touching this test. A
    // null hub must be accepted and answer with the table's value.
    for (const GameEvents::Tunable& t : GameEvents::numeric_tunables()) {
        EXPECT_EQ(GameEvents::tunable(nullptr, t.key), t.fallback) << t.key;
        EXPECT_EQ(GameEvents::tunable(ge, t.key), t.fallback) << t.key;
    }
    EXPECT_EQ(GameEvents::tunable_int(nullptr, "tribulation_waves"), 9);
    // Text that is no number falls through to the table's 8.6 rather than turning into 0.
    ge->cloud_config["move_speed"] = "fast";
    EXPECT_EQ(GameEvents::tunable(ge, "move_speed"), 8.6);
    ge->apply_remote_game_config({{"move_speed", 12}, {"tribulation_waves", 5}});
    EXPECT_EQ(GameEvents::tunable(ge, "move_speed"), 12.0);
    EXPECT_EQ(GameEvents::tunable_int(ge, "tribulation_waves"), 5);
}

// A rebuilt scene's actors start from the declared scene state; progress stays.
TEST_F(GameEventsTest, ResetSceneStateRestoresTheDeclaredSceneStateOnly) {
    ge->is_sword_flying = ge->tribulation_active = ge->action_jump_queued = true;
    ge->active_treasure_index = 2;
    ge->touch_move_vec = lx::Vec2(0.5f, -0.5f);
    // Moved away from the starting 2, so a reset that also wiped progress would show.
    ge->herb_count = 7;
    ge->reset_scene_state();
    // A freshly built state is the yardstick, so these checks follow the declared defaults if they
    // change.
    const lingxu::GameSceneState fresh;
    EXPECT_EQ(ge->is_sword_flying, fresh.is_sword_flying);
    EXPECT_EQ(ge->tribulation_active, fresh.tribulation_active);
    EXPECT_EQ(ge->action_jump_queued, fresh.action_jump_queued);
    EXPECT_EQ(ge->active_treasure_index, 0);
    EXPECT_EQ(ge->touch_move_vec, lx::Vec2(0.0f));
    EXPECT_EQ(ge->herb_count, 7);
}

// ---- default actions: these start from a given action map, so they build the tree themselves ----

class DefaultActionsTest : public ServicesTest {};

// The order inside each key list is checked as well: move_forward must have W first and Up second.
TEST_F(DefaultActionsTest, FreshMapGetsEveryActionInOrderWithItsKeys) {
    start();
    lx::Input& in = lx::Input::get();
    using K = lx::Key;
    const std::vector<std::pair<std::string, std::vector<K>>> expected = {
        {"move_forward", {K::W, K::Up}},
        {"move_back", {K::S, K::Down}},
        {"move_left", {K::A, K::Left}},
        {"move_right", {K::D, K::Right}},
        {"jump", {K::Space}},
        {"sprint", {K::Shift}},
        {"ascend", {K::E}},
        {"descend", {K::Q}},
        {"toggle_view", {K::V}},
        {"spirit_eye", {K::Tab}},
        {"talisman_mode", {K::G}},
        {"interact", {K::F}},
        {"skill", {K::R}},
        {"ultimate", {K::T}},
        {"breakthrough", {K::B}},
        {"weapon_1", {K::Num1}},
        {"weapon_2", {K::Num2}},
        {"weapon_3", {K::Num3}},
        {"toggle_cursor", {K::Escape, K::Alt}},
    };
    for (auto& [name, keys] : expected) {
        SCOPED_TRACE(name);
        EXPECT_THAT(in.action_keys(name), ElementsAreArray(keys));
        // The actions in this list are keyboard-only; attack is checked apart since it is bound to
        // a mouse button.
        EXPECT_TRUE(in.action_mouse_buttons(name).empty());
    }
    EXPECT_THAT(in.action_mouse_buttons("attack"), ElementsAre(lx::MouseButton::Left));
}

// Two rules meet here. An action that already exists gets its default key appended after the
// bindings it has, so jump becomes K, Space. An existing attack is left wholly alone and does not
// get the left mouse button.
TEST_F(DefaultActionsTest, ExistingBindingsStayAndAnExistingAttackIsUntouched) {
    lx::Input& in = lx::Input::get();
    in.add_action("jump");
    in.action_add_key("jump", lx::Key::K);
    in.add_action("attack");
    in.action_add_key("attack", lx::Key::J);
    // Must come after the bindings above, because the start fills in defaults on top of the action
    // map it finds.
    start();
    EXPECT_THAT(in.action_keys("jump"), ElementsAre(lx::Key::K, lx::Key::Space));
    EXPECT_THAT(in.action_keys("attack"), ElementsAre(lx::Key::J));
    EXPECT_TRUE(in.action_mouse_buttons("attack").empty());
}

}  // namespace

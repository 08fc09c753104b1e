// The game program, headless and driven by its input script alone, against a lingxu-cloud on
// 127.0.0.1 whose manifest raises the experience gain: experience is made full by play, B calls down
// the tribulation, and the player either flies through all nine waves to the next realm or stands
// still and falls.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/cloud/process.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cloud_test::ChildProcess;
using lx_test::read_file;
using lx_test::write_file;

const std::string GAME_BIN = std::string(LINGXU_BINARY_DIR) + "/lingxu";
const std::string CLOUD_BIN = std::string(LINGXU_BINARY_DIR) + "/server/lingxu-cloud";

// Centres of the HUD buttons the scripts press, in the 1280x720 window of a headless run.
//   pill (89, 152)   fly (988, 561)   time of day (1052, 170)

// Remote gains of x1.3 make the one pill the player starts with worth 58.5 of the missing 55.
const char* MANIFEST = R"({"ok": true, "config_version": 16,
  "game_config": {"exp_gain_mult": 1.3, "announcement": ""}})";

class TribulationRun : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(GAME_BIN) || !fs::exists(CLOUD_BIN)) GTEST_SKIP() << "the programs are not built";
        write_file(tmp / "manifest.json", MANIFEST);
        fs::create_directories(tmp / "files");
        server = std::make_unique<ChildProcess>(
            std::vector<std::string>{CLOUD_BIN, "--port", "0", "--bind", "127.0.0.1", "--manifest",
                                     tmp / "manifest.json", "--files", tmp / "files"},
            tmp / "server.log");
        ASSERT_TRUE(server->wait_for_output("listening on")) << server->output();
        base = "http://127.0.0.1:" + std::to_string(cloud_test::listening_port(server->output()));
    }
    void TearDown() override {
        if (server) {
            server->terminate();
            server->wait();
        }
    }

    // Runs the game for `seconds` with `script` ("{dir}" stands for the temp folder); the dump at exit.
    nlohmann::json run(const std::string& name, std::string script, const std::string& seconds) {
        for (size_t at; (at = script.find("{dir}")) != std::string::npos;)
            script.replace(at, 5, tmp.path.string());
        write_file(tmp / (name + ".script"), script);
        ChildProcess game({GAME_BIN, "--headless", "--new-game", "--seconds", seconds, "--user-data",
                           tmp / (name + "_user"), "--server-url", base, "--input-script",
                           tmp / (name + ".script"), "--dump-state", tmp / (name + ".json")},
                          tmp / (name + ".log"));
        EXPECT_EQ(game.wait(120.0), 0) << game.output();
        return dump(name);
    }
    nlohmann::json dump(const std::string& name) {
        return nlohmann::json::parse(read_file(tmp / (name + ".json")), nullptr, false);
    }

    lx_test::TempDir tmp;
    std::unique_ptr<ChildProcess> server;
    std::string base;
};

TEST_F(TribulationRun, FlyingThroughNineWavesBreaksThroughToTheNextRealm) {
    const nlohmann::json end = run("breakthrough", R"(# The pill, taken once the manifest's gain applies.
2.0 touch down 0 89 152
2.1 touch up 0 89 152
2.5 dump {dir}/full.json
# Up on the sword, flying back and to the right (south-east, out over the sea of clouds) and climbing.
3.0 touch down 0 988 561
3.1 touch up 0 988 561
3.5 key S down
3.5 key D down
3.5 key E down
# The tribulation: rings from 5.6 s, the last bolt at 18.92 s, the breakthrough at 19.55 s.
4.0 key B down
4.1 key B up
9.0 dump {dir}/storm.json
# The time of day cannot change in the storm.
9.1 touch down 0 1052 170
9.2 touch up 0 1052 170
9.3 dump {dir}/time_refused.json
# Off the sword after the last bolt, so the refilled qi is not spent before it shows.
19.1 key S up
19.1 key D up
19.1 key E up
19.2 touch down 0 988 561
19.3 touch up 0 988 561
20.2 dump {dir}/after.json
# Up again, past the old 150 m ceiling, to the new one.
20.5 touch down 0 988 561
20.6 touch up 0 988 561
20.7 key E down
)",
                                   "30");
    ASSERT_TRUE(end.is_object());

    const nlohmann::json full = dump("full");
    ASSERT_TRUE(full.is_object());
    EXPECT_DOUBLE_EQ(full["game_events"]["cloud_config"]["exp_gain_mult"].get<double>(), 1.3);
    EXPECT_EQ(full["game_events"]["pill_count"], 0);
    EXPECT_DOUBLE_EQ(full["game_events"]["cultivation_exp"].get<double>(), 100.0);
    EXPECT_EQ(full["hud"]["buttons"]["breakthrough"]["text"], "⚡ 渡劫突破!");

    const nlohmann::json storm = dump("storm");
    ASSERT_TRUE(storm.is_object());
    EXPECT_EQ(storm["game_events"]["tribulation_active"], true);
    EXPECT_EQ(storm["hud"]["labels"]["tribulation_banner"]["visible"], true);
    EXPECT_EQ(storm["hud"]["labels"]["tribulation_banner"]["text"], "⚡ 九霄雷劫降世 · 第 3 / 9 重天雷 ⚡");
    EXPECT_NE(storm["hud"]["labels"]["fps_quality"]["text"].get<std::string>().find("| 九霄雷劫"),
              std::string::npos);
    EXPECT_NEAR(storm["graphics"]["fog_density"].get<double>(), 0.0048, 1e-6);  // the storm preset

    const nlohmann::json refused = dump("time_refused");
    ASSERT_TRUE(refused.is_object());
    EXPECT_EQ(refused["hud"]["labels"]["toast"]["text"], "九霄雷劫笼罩天地，暂无法更易时辰！");
    EXPECT_EQ(refused["graphics"]["current_weather_idx"], 0);

    const nlohmann::json after = dump("after");
    ASSERT_TRUE(after.is_object());
    const nlohmann::json& ge = after["game_events"];
    EXPECT_EQ(ge["realm_index"], 1);
    EXPECT_EQ(ge["realm_name"], "筑基期 · 真传");
    EXPECT_DOUBLE_EQ(ge["max_flight_altitude"].get<double>(), 230.0);
    EXPECT_DOUBLE_EQ(ge["cultivation_exp"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(ge["max_cultivation_exp"].get<double>(), 145.0);
    EXPECT_EQ(ge["tribulation_active"], false);
    const nlohmann::json& p = after["player"];
    EXPECT_DOUBLE_EQ(p["hp"].get<double>(), 165.0);
    EXPECT_DOUBLE_EQ(p["max_hp"].get<double>(), 165.0);
    EXPECT_DOUBLE_EQ(p["qi"].get<double>(), 140.0);
    EXPECT_DOUBLE_EQ(p["max_qi"].get<double>(), 140.0);
    const nlohmann::json& t = after["tribulation"];
    EXPECT_EQ(t["rings_placed"], 9);
    EXPECT_EQ(t["bolts_struck"], 9);
    EXPECT_EQ(t["bolts_hit"], 0) << "kept moving: every bolt missed";
    EXPECT_EQ(after["hud"]["labels"]["tribulation_banner"]["visible"], false);
    EXPECT_EQ(after["hud"]["labels"]["altitude"]["text"].get<std::string>().find("海拔 "), 0u);
    EXPECT_NE(after["hud"]["labels"]["altitude"]["text"].get<std::string>().find("/ 230m"),
              std::string::npos);
    EXPECT_NE(after["hud"]["labels"]["fps_quality"]["text"].get<std::string>().find("| 翎墟晚照"),
              std::string::npos);

    // Climbing on, the sword stops at the new ceiling.
    const double y = end["player"]["position"][1].get<double>();
    EXPECT_GT(y, 229.0);
    EXPECT_LT(y, 232.0);
    EXPECT_EQ(end["hud"]["labels"]["toast"]["text"],
              "已触及【筑基期 · 真传】禁空灵障（230m）！突破更高境界可解锁更高九霄空域！");
}

TEST_F(TribulationRun, StandingStillInTheFirstRealmTheTribulationIsLost) {
    const nlohmann::json end = run("defeat", R"(2.0 touch down 0 89 152
2.1 touch up 0 89 152
3.0 key B down
3.1 key B up
)",
                                   "24");
    ASSERT_TRUE(end.is_object());
    const nlohmann::json& ge = end["game_events"];
    EXPECT_EQ(ge["realm_index"], 0);
    EXPECT_DOUBLE_EQ(ge["cultivation_exp"].get<double>(), 75.0);
    EXPECT_DOUBLE_EQ(ge["max_cultivation_exp"].get<double>(), 100.0);
    EXPECT_EQ(ge["tribulation_active"], false);
    const nlohmann::json& t = end["tribulation"];
    EXPECT_LT(t["rings_placed"].get<int>(), 9) << "it ended early";
    EXPECT_EQ(t["bolts_hit"], t["bolts_struck"]) << "nothing dodged";
    const nlohmann::json& p = end["player"];
    EXPECT_DOUBLE_EQ(p["hp"].get<double>(), 96.0);            // 80 % of 120 after the return
    EXPECT_NEAR(p["position"][2].get<double>(), 20.0, 1e-3);  // the training ground
    EXPECT_EQ(end["hud"]["labels"]["toast"]["text"], "护身玉佩碎裂化劫，已传送回【翎墟宗演武场】调息恢复！");
    EXPECT_EQ(end["hud"]["labels"]["tribulation_banner"]["visible"], false);
    EXPECT_EQ(end["hud"]["buttons"]["breakthrough"]["text"], "修为 75%");
    // The sunset is back.
    EXPECT_EQ(end["graphics"]["current_weather_idx"], 0);
    EXPECT_NEAR(end["graphics"]["fog_density"].get<double>(), 0.0019, 1e-6);
    EXPECT_NEAR(end["graphics"]["sun_energy"].get<double>(), 1.36, 1e-6);
}

}  // namespace

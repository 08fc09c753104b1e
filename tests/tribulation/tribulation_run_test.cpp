// The game program, headless and driven by its input script alone (scripts/): experience made full
// by play, B to call down the tribulation, and then either nine waves dodged on the sword up to the
// next realm, or (with a manifest served on 127.0.0.1 raising the gain) standing still to the end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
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
const std::string SCRIPTS = std::string(LINGXU_TEST_DIR) + "/scripts/";

class TribulationRun : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(GAME_BIN)) GTEST_SKIP() << "the game program is not built";
    }
    void TearDown() override {
        if (server) {
            server->terminate();
            server->wait();
        }
    }

    // A lingxu-cloud on 127.0.0.1 answering with `manifest`; its base URL.
    std::string serve(const std::string& manifest) {
        write_file(tmp / "manifest.json", manifest);
        fs::create_directories(tmp / "files");
        server = std::make_unique<ChildProcess>(
            std::vector<std::string>{CLOUD_BIN, "--port", "0", "--bind", "127.0.0.1", "--manifest",
                                     tmp / "manifest.json", "--files", tmp / "files"},
            tmp / "server.log");
        EXPECT_TRUE(server->wait_for_output("listening on")) << server->output();
        return "http://127.0.0.1:" + std::to_string(cloud_test::listening_port(server->output()));
    }

    // Runs the game headless in the temp folder (so the script's dump lines land there) on a new
    // game, driven by the script alone; the dump at exit is end.json.
    nlohmann::json play(const std::string& script, const std::string& seconds,
                        const std::string& server_url) {
        std::string cmd = "cd '" + tmp.path.string() + "' && '" + GAME_BIN +
                          "' --headless --seed 3 --new-game --user-data user --seconds " + seconds +
                          " --input-script '" + SCRIPTS + script + "' --dump-state end.json";
        if (!server_url.empty()) cmd += " --server-url " + server_url;
        cmd += " > out.txt 2> err.txt";
        const int rc = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << read_file(tmp / "err.txt");
        return dump("end.json");
    }
    nlohmann::json dump(const std::string& name) {
        return nlohmann::json::parse(read_file(tmp / name), nullptr, false);
    }

    lx_test::TempDir tmp;
    std::unique_ptr<ChildProcess> server;
};

TEST_F(TribulationRun, ACoreAHerbAndThePillFillTheExperienceAndNineWavesOnTheSwordBreakThrough) {
    // No cloud to help: the server URL points nowhere.
    const nlohmann::json end = play("breakthrough.txt", "51", "http://127.0.0.1:9");
    ASSERT_TRUE(end.is_object());

    const nlohmann::json fight = dump("after_fight.json");
    ASSERT_TRUE(fight.is_object());
    EXPECT_EQ(fight["game_events"]["beast_core_count"], 2);  // one at the start, one won
    EXPECT_DOUBLE_EQ(fight["game_events"]["cultivation_exp"].get<double>(), 45.0 + 25.0);
    EXPECT_DOUBLE_EQ(fight["game_events"]["cloud_config"]["exp_gain_mult"].get<double>(), 1.0);

    const nlohmann::json full = dump("full.json");
    ASSERT_TRUE(full.is_object());
    EXPECT_EQ(full["game_events"]["herb_count"], 3);  // two at the start, one picked
    EXPECT_EQ(full["game_events"]["pill_count"], 0);
    EXPECT_DOUBLE_EQ(full["game_events"]["cultivation_exp"].get<double>(), 100.0);
    EXPECT_EQ(full["hud"]["buttons"]["breakthrough"]["text"], "⚡ 渡劫突破!");

    const nlohmann::json storm = dump("storm.json");
    ASSERT_TRUE(storm.is_object());
    EXPECT_EQ(storm["game_events"]["tribulation_active"], true);
    EXPECT_EQ(storm["hud"]["labels"]["tribulation_banner"]["visible"], true);
    EXPECT_EQ(storm["hud"]["labels"]["tribulation_banner"]["text"], "⚡ 九霄雷劫降世 · 第 3 / 9 重天雷 ⚡");
    EXPECT_NE(storm["hud"]["labels"]["fps_quality"]["text"].get<std::string>().find("| 九霄雷劫"),
              std::string::npos);
    EXPECT_NEAR(storm["graphics"]["fog_density"].get<double>(), 0.0048, 1e-6);  // the storm preset

    const nlohmann::json refused = dump("time_refused.json");
    ASSERT_TRUE(refused.is_object());
    EXPECT_EQ(refused["hud"]["labels"]["toast"]["text"], "九霄雷劫笼罩天地，暂无法更易时辰！");
    EXPECT_EQ(refused["graphics"]["current_weather_idx"], 0);

    const nlohmann::json after = dump("after.json");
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
    EXPECT_EQ(t["pillars_on_screen"], 1);
    EXPECT_EQ(after["hud"]["labels"]["tribulation_banner"]["visible"], false);
    EXPECT_EQ(after["hud"]["labels"]["toast"]["text"],
              "渡劫功成！晋升【筑基期 · 真传】！御剑空域上限提升至 230m！");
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
    if (!fs::exists(CLOUD_BIN)) GTEST_SKIP() << "the cloud program is not built";
    // Remote gains of x1.3 make the one pill the player starts with worth 58.5 of the missing 55.
    const std::string base = serve(R"({"ok": true, "config_version": 16,
        "game_config": {"exp_gain_mult": 1.3, "announcement": ""}})");
    const nlohmann::json end = play("stand_still_and_fall.txt", "24", base);
    ASSERT_TRUE(end.is_object());
    const nlohmann::json& ge = end["game_events"];
    EXPECT_DOUBLE_EQ(ge["cloud_config"]["exp_gain_mult"].get<double>(), 1.3);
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

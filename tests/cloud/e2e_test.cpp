// The game program, started headless against the lingxu-cloud program: it syncs, takes the remote
// gameplay values, downloads and mounts the offered pack, rebuilds the scene, and on its next start
// mounts the stored pack again.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/io/hash.h"
#include "tests/cloud/process.h"
#include "tests/support/temp_dir.h"

namespace cloud_test {
namespace {

namespace fs = std::filesystem;
using lx_test::read_file;
using lx_test::write_file;

const std::string GAME_BIN = std::string(LINGXU_BINARY_DIR) + "/lingxu";
const std::string CLOUD_BIN = std::string(LINGXU_BINARY_DIR) + "/server/lingxu-cloud";
const std::string PACK_TOOL = std::string(LINGXU_SOURCE_DIR) + "/tools/lingxu-pack";

nlohmann::json run_game(const std::string& server, const std::string& user_dir, const std::string& seconds,
                        const std::string& out_dir, const std::string& name, const std::string& input = "") {
    const std::string dump = out_dir + "/" + name + ".json";
    std::vector<std::string> args = {GAME_BIN, "--headless",   "--realtime", "--seconds",
                                     seconds,  "--user-data",  user_dir,     "--server-url",
                                     server,   "--dump-state", dump};
    if (!input.empty()) {
        write_file(out_dir + "/" + name + ".script", input);
        args.push_back("--input-script");
        args.push_back(out_dir + "/" + name + ".script");
    }
    ChildProcess game(args, out_dir + "/" + name + ".log");
    const int code = game.wait(60.0);
    EXPECT_EQ(code, 0) << game.output();
    return nlohmann::json::parse(read_file(dump), nullptr, false);
}

TEST(CloudEndToEnd, GameSyncsMountsReloadsAndRemountsOnTheNextStart) {
    if (!fs::exists(GAME_BIN)) GTEST_SKIP() << "the game program is not built";
    lx_test::TempDir tmp;

    // A pack replacing one texture, built with the team's tool.
    write_file(tmp / "pack_src/assets/textures/roof_tiles.png", "not really a png, but the pack's bytes");
    fs::create_directories(tmp / "files/packs");
    ChildProcess tool({PACK_TOOL, tmp / "pack_src", tmp / "files/packs/hotfix-1.3.1.pck", "--version",
                       "1.3.1", "--url", "/packs/hotfix-1.3.1.pck", "--auto-apply"},
                      tmp / "tool.txt");
    ASSERT_EQ(tool.wait(), 0) << tool.output();
    const std::string out = tool.output();
    nlohmann::json hotfix = nlohmann::json::parse(out.substr(out.find('{')), nullptr, false);
    ASSERT_TRUE(hotfix.is_object()) << out;
    write_file(
        tmp / "manifest.json",
        nlohmann::json{
            {"ok", true}, {"config_version", 5}, {"game_config", {{"move_speed", 12}}}, {"hotfix", hotfix}}
            .dump(2));

    ChildProcess server({CLOUD_BIN, "--port", "0", "--bind", "127.0.0.1", "--manifest", tmp / "manifest.json",
                         "--files", tmp / "files"},
                        tmp / "server.log");
    ASSERT_TRUE(server.wait_for_output("listening on")) << server.output();
    const std::string base = "http://127.0.0.1:" + std::to_string(listening_port(server.output()));
    const std::string user = tmp / "user";
    fs::create_directories(user);

    // First start: the check at 1.2 s syncs and applies the pack; the scene is rebuilt 0.8 s later.
    // Forward is held once the rebuilt player stands, so the remote move_speed shows in its stride.
    const nlohmann::json first = run_game(base, user, "4.0", tmp.path.string(), "first", "3.0 key W down\n");
    ASSERT_TRUE(first.is_object());
    const nlohmann::json& cloud = first.at("cloud");
    EXPECT_EQ(cloud.at("online"), true);
    // The badge names the pack in force as soon as it is mounted.
    EXPECT_EQ(cloud.at("status_text"), "已同步云端 v5（热更 1.3.1）");
    EXPECT_EQ(cloud.at("current_res_version"), "1.3.1");
    EXPECT_EQ(cloud.at("mounted_packs"), 1);
    EXPECT_EQ(cloud.at("scene_generation"), 2);  // built once at start, once after the mount
    EXPECT_DOUBLE_EQ(first.at("game_events").at("cloud_config").at("move_speed").get<double>(), 12.0);
    const nlohmann::json& v = first.at("player").at("velocity");
    EXPECT_GT(std::hypot(v.at(0).get<double>(), v.at(2).get<double>()), 10.0) << v;  // built-in pace is 8.6
    EXPECT_EQ(lx::sha256_hex(read_file(user + "/lingxu_hotfix_latest.pck")), hotfix.at("sha256"));
    const nlohmann::json state =
        nlohmann::json::parse(read_file(user + "/cloud_sync_state.json"), nullptr, false);
    EXPECT_EQ(state.value("res_version", ""), "1.3.1");
    EXPECT_EQ(state.value("res_sha256", ""), hotfix.at("sha256"));
    EXPECT_EQ(state.value("server_base_url", ""), base);

    // Second start, stopped before its first check: the stored pack is mounted at start-up.
    const nlohmann::json second = run_game(base, user, "0.5", tmp.path.string(), "second");
    ASSERT_TRUE(second.is_object());
    EXPECT_EQ(second.at("cloud").at("current_res_version"), "1.3.1");
    EXPECT_EQ(second.at("cloud").at("mounted_packs"), 1);
    EXPECT_EQ(second.at("cloud").at("scene_generation"), 1);

    server.terminate();
    EXPECT_EQ(server.wait(), 0);
    const std::string log = server.output();
    EXPECT_NE(log.find("GET /api/manifest.php?app_ver=1.3.0&res_ver=1.3.0&platform=linux&t="),
              std::string::npos);
    EXPECT_NE(log.find("\"GET /packs/hotfix-1.3.1.pck\" 200"), std::string::npos) << log;
}

}  // namespace
}  // namespace cloud_test

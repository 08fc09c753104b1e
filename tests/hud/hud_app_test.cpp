// The HUD in the real program, headless, driven by an input script of touches only: a first run's
// --dump-state tells where the buttons are; a second run touches them there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/cloud/process.h"

namespace fs = std::filesystem;

namespace {

struct HudAppRun : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lingxu_hud_app_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Runs the game headless at a window size with a script; returns the final state dump.
    // `realtime` paces the run to the wall clock, so HTTP replies come in game time as they would.
    nlohmann::json run(const std::string& size, const std::string& script, double seconds,
                       bool realtime = false) {
        std::ofstream(dir / "script.txt") << script;
        const std::string cmd =
            std::string(LINGXU_BINARY_DIR) + "/lingxu --headless " + (realtime ? "--realtime " : "") +
            "--size " + size + " --server-url " + server_url + " --user-data '" + (dir / "user").string() +
            "' --input-script '" + (dir / "script.txt").string() + "' --seconds " + std::to_string(seconds) +
            " --dump-state '" + (dir / "s.json").string() + "' > '" + (dir / "out.txt").string() + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
        std::ifstream in(dir / "s.json");
        std::stringstream ss;
        ss << in.rdbuf();
        return nlohmann::json::parse(ss.str(), nullptr, false);
    }
    static void write_text(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }
    // Nothing listens on port 9: a manifest request fails at once instead of leaving the machine.
    std::string server_url = "http://127.0.0.1:9";

    static std::string centre(const nlohmann::json& button) {
        const auto& r = button["rect"];
        const double x = r[0].get<double>() + r[2].get<double>() / 2,
                     y = r[1].get<double>() + r[3].get<double>() / 2;
        return std::to_string(x) + " " + std::to_string(y);
    }
};

}  // namespace

TEST_F(HudAppRun, ScriptTouchesFoundThroughTheDumpFlyAndSteer) {
    for (const std::string size : {"1280x720", "2400x1080"}) {
        SCOPED_TRACE(size);
        const nlohmann::json first = run(size, "", 0.2);
        ASSERT_TRUE(first.contains("hud")) << "no hud section";
        const nlohmann::json& hud = first["hud"];
        EXPECT_EQ(hud["labels"]["realm"]["text"], "翎墟宗 ·【炼气期 · 九重】");
        EXPECT_EQ(hud["buttons"]["fly"]["text"], "🗡 御剑\n起飞");
        const auto& joy = hud["joystick"]["rect"];
        const double jx = joy[0].get<double>() + joy[2].get<double>() / 2;
        const double jy = joy[1].get<double>() + joy[3].get<double>() / 2;

        // Tap the fly button, then hold the joystick forward with another finger.
        const std::string fly = centre(hud["buttons"]["fly"]);
        const std::string script = "0.5 touch down 0 " + fly + "\n0.55 touch up 0 " + fly + "\n" +
                                   "0.8 touch down 1 " + std::to_string(jx) + " " + std::to_string(jy) +
                                   "\n" + "0.9 touch move 1 " + std::to_string(jx) + " " +
                                   std::to_string(jy - 200) + "\n";
        const nlohmann::json after = run(size, script, 1.5);
        ASSERT_TRUE(after.contains("hud"));
        EXPECT_EQ(after["hud"]["buttons"]["fly"]["text"], "🗡 收剑\n落尘");
        EXPECT_EQ(after["hud"]["flight_box_visible"], true);
        EXPECT_EQ(after["hud"]["buttons"]["ascend"]["visible"], true);
        EXPECT_EQ(after["hud"]["joystick"]["touch_index"], 1);
        EXPECT_EQ(after["game_events"]["is_sword_flying"], true);
    }
}

// A finger turns the view onto the stone construct west of the spawn point, G opens talisman mode,
// and a stroke drawn down the paper by touch casts the lightning talisman: three lightning bolts fly,
// and the construct is struck.
TEST_F(HudAppRun, ScriptDrawsAVerticalTalismanByTouchAndItsBoltsStrike) {
    const nlohmann::json first = run("1280x720", "0.3 key G down\n0.35 key G up\n", 0.6);
    ASSERT_TRUE(first.contains("hud"));
    const nlohmann::json& talisman = first["hud"]["talisman"];
    EXPECT_EQ(talisman["visible"], true);
    ASSERT_FALSE(first["enemies"].empty());
    const nlohmann::json target = first["enemies"][0];
    EXPECT_EQ(target["position"], nlohmann::json::parse("[-43.0, 6.0, 14.0]"));
    const auto& r = talisman["canvas_rect"];
    const double x = r[0].get<double>() + r[2].get<double>() / 2, top = r[1].get<double>() + 20,
                 bottom = r[1].get<double>() + r[3].get<double>() - 20;

    auto at = [](double t) { return std::to_string(t) + " "; };
    auto point = [](double px, double py) { return std::to_string(px) + " " + std::to_string(py) + "\n"; };
    // About 0.83 rad to the left and the view raised to level: a drag 197 px left and 31 px up.
    std::string script = at(0.1) + "touch down 0 " + point(900, 400);
    for (int i = 1; i <= 10; ++i)
        script += at(0.1 + 0.02 * i) + "touch move 0 " + point(900 - 19.7 * i, 400 - 3.1 * i);
    script += at(0.35) + "touch up 0 " + point(703, 369);
    script += "0.6 key G down\n0.65 key G up\n";
    const int steps = 6;
    for (int i = 0; i <= steps; ++i)
        script += at(0.9 + 0.03 * i) + (i == 0 ? "touch down 0 " : "touch move 0 ") +
                  point(x, top + (bottom - top) * i / steps);
    script += at(1.15) + "touch up 0 " + point(x, bottom);
    script += "1.2 dump " + (dir / "cast.json").string() + "\n";
    const nlohmann::json after = run("1280x720", script, 3.0);
    ASSERT_TRUE(after.contains("hud"));
    std::ifstream cast_in(dir / "cast.json");
    const nlohmann::json cast = nlohmann::json::parse(cast_in, nullptr, false);
    ASSERT_TRUE(cast.contains("projectiles"));
    EXPECT_EQ(cast["projectiles"]["count"], 3);
    EXPECT_EQ(cast["projectiles"]["by_element"], nlohmann::json::parse(R"({"LIGHTNING": 3})"));
    EXPECT_EQ(cast["hud"]["talisman"]["drawing"], false);
    EXPECT_EQ(cast["hud"]["talisman"]["points"].size(), static_cast<size_t>(steps + 1));
    EXPECT_EQ(cast["hud"]["labels"]["toast"]["text"], "符成敕令！激发 ⚡【五雷天心正法符】！");
    const nlohmann::json& struck = after["enemies"][0];
    EXPECT_LT(struck["hp"].get<double>(), target["hp"].get<double>()) << struck.dump();
    EXPECT_EQ(struck["attached_element"], "LIGHTNING");
}

// The back end offers a hot-fix; the player opens the cloud panel and presses its action button: the
// pack is downloaded, verified, mounted and the scene rebuilt.
TEST_F(HudAppRun, ScriptOpensTheCloudPanelAndAppliesTheOfferedHotfix) {
    const std::string bin = LINGXU_BINARY_DIR;
    write_text(dir / "pack_src/assets/textures/roof_tiles.png", "the pack's own bytes");
    fs::create_directories(dir / "files/packs");
    cloud_test::ChildProcess tool(
        {std::string(LINGXU_SOURCE_DIR) + "/tools/lingxu-pack", (dir / "pack_src").string(),
         (dir / "files/packs/hotfix-1.3.1.pck").string(), "--version", "1.3.1", "--url",
         "/packs/hotfix-1.3.1.pck", "--changelog", "修复主殿屋脊"},
        (dir / "tool.txt").string());
    ASSERT_EQ(tool.wait(), 0) << tool.output();
    const std::string out = tool.output();
    const nlohmann::json hotfix = nlohmann::json::parse(out.substr(out.find('{')), nullptr, false);
    ASSERT_TRUE(hotfix.is_object()) << out;
    EXPECT_EQ(hotfix.value("auto_apply", true), false);
    write_text(dir / "manifest.json", nlohmann::json{{"ok", true}, {"hotfix", hotfix}}.dump());
    cloud_test::ChildProcess server(
        {bin + "/server/lingxu-cloud", "--port", "0", "--bind", "127.0.0.1", "--manifest",
         (dir / "manifest.json").string(), "--files", (dir / "files").string()},
        (dir / "server.txt").string());
    ASSERT_TRUE(server.wait_for_output("listening on")) << server.output();
    server_url = "http://127.0.0.1:" + std::to_string(cloud_test::listening_port(server.output()));

    // Where the buttons are: the cloud button at once, the action button once an offer shows it.
    const nlohmann::json first = run("1280x720", "", 2.0, true);
    ASSERT_TRUE(first.contains("hud"));
    const nlohmann::json& panel = first["hud"]["cloud_panel"];
    ASSERT_EQ(panel["action_button"]["visible"], true) << panel.dump();
    EXPECT_EQ(panel["action_button"]["text"],
              "⬇ 立即云热更至 v1.3.1 (" + std::to_string(hotfix["size_kb"].get<int>()) + " KB)");
    EXPECT_EQ(panel["info_text"], "发现翎墟宗新云端热更包 v1.3.1！\n更新说明：修复主殿屋脊");
    const std::string cloud_btn = centre(first["hud"]["buttons"]["cloud"]);
    const std::string action = centre(panel["action_button"]);
    fs::remove_all(dir / "user");

    // The player's own run: open the panel (which asks for the manifest), press the offer.
    const std::string script = "0.5 touch down 0 " + cloud_btn + "\n0.55 touch up 0 " + cloud_btn + "\n" +
                               "1.0 dump " + (dir / "opened.json").string() + "\n" + "1.5 touch down 0 " +
                               action + "\n1.55 touch up 0 " + action + "\n";
    const nlohmann::json after = run("1280x720", script, 4.5, true);
    ASSERT_TRUE(after.contains("cloud"));
    std::ifstream opened_in(dir / "opened.json");
    const nlohmann::json opened = nlohmann::json::parse(opened_in, nullptr, false);
    ASSERT_TRUE(opened.contains("hud"));
    EXPECT_EQ(opened["hud"]["cloud_panel"]["visible"], true);
    EXPECT_EQ(opened["hud"]["cloud_panel"]["url_text"], server_url);
    EXPECT_EQ(opened["hud"]["cloud_panel"]["action_button"]["visible"], true);
    EXPECT_EQ(after["cloud"]["current_res_version"], "1.3.1");
    EXPECT_EQ(after["cloud"]["mounted_packs"], 1);
    EXPECT_EQ(after["cloud"]["scene_generation"], 2);
    EXPECT_TRUE(fs::exists(dir / "user/lingxu_hotfix_latest.pck"));
    server.terminate();
    server.wait();
    EXPECT_NE(server.output().find("\"GET /packs/hotfix-1.3.1.pck\" 200"), std::string::npos)
        << server.output();
}

// tests/hud/scripts/pause_settings.txt: Escape pauses, the settings take the next quality tier and a
// quieter music bus, the panel resumes. The world's time and physics stand still in between, the
// program's time runs on, and the save keeps both settings.
TEST_F(HudAppRun, ScriptPausesChangesTheTierAndTheVolumeAndTheWorldStandsMeanwhile) {
    std::ifstream in(std::string(LINGXU_SOURCE_DIR) + "/tests/hud/scripts/pause_settings.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    std::string script = ss.str();
    for (size_t at; (at = script.find("DIR/")) != std::string::npos;) script.replace(at, 3, dir.string());
    const nlohmann::json end = run("1280x720", script, 4.0);
    auto load = [&](const char* name) {
        std::ifstream f(dir / name);
        std::stringstream t;
        t << f.rdbuf();
        return nlohmann::json::parse(t.str(), nullptr, false);
    };
    const nlohmann::json a = load("paused_start.json"), b = load("paused_end.json"), c = load("resumed.json");
    ASSERT_TRUE(a.is_object() && b.is_object() && c.is_object());
    const nlohmann::json &pa = a["hud"]["pause"], &pb = b["hud"]["pause"], &pc = c["hud"]["pause"];
    EXPECT_TRUE(pa["open"].get<bool>() && pa["paused"].get<bool>());
    EXPECT_EQ(pa["page"], "main");
    EXPECT_EQ(pb["page"], "settings");
    // Paused: the world's clock and physics stand while the program's time goes on.
    EXPECT_GT(b["time"].get<double>(), a["time"].get<double>() + 1.2);
    EXPECT_EQ(pb["world_time"], pa["world_time"]);
    EXPECT_EQ(b["physics_ticks"], a["physics_ticks"]);
    EXPECT_EQ(b["player"]["position"], a["player"]["position"]);
    // The settings took: the next tier, the music a step quieter, in the mixer as well.
    EXPECT_EQ(a["graphics"]["current_tier"], 0);
    EXPECT_EQ(b["graphics"]["current_tier"], 1);
    EXPECT_EQ(pa["settings"]["music"], "70%");
    EXPECT_EQ(pb["settings"]["music"], "60%");
    EXPECT_NEAR(b["audio"]["buses"]["music"]["volume"].get<double>(), 0.6, 1e-6);
    // Resumed: the world runs again.
    EXPECT_FALSE(pc["open"].get<bool>());
    EXPECT_FALSE(pc["paused"].get<bool>());
    EXPECT_GT(pc["world_time"].get<double>(), pb["world_time"].get<double>() + 0.9);
    EXPECT_GT(c["physics_ticks"].get<int>(), b["physics_ticks"].get<int>());
    EXPECT_EQ(end["graphics"]["current_tier"], 1);
    std::ifstream save(dir / "user" / "progress.json");
    std::stringstream st;
    st << save.rdbuf();
    const nlohmann::json doc = nlohmann::json::parse(st.str(), nullptr, false);
    ASSERT_TRUE(doc.is_object());
    EXPECT_EQ(doc["settings"]["quality_tier"], 1);
    EXPECT_NEAR(doc["settings"]["volumes"]["music"].get<double>(), 0.6, 1e-6);
}

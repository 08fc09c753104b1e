// The HUD in the real program, headless, driven by an input script of touches only: a first run's
// --dump-state tells where the buttons are; a second run touches them there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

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
    nlohmann::json run(const std::string& size, const std::string& script, double seconds) {
        std::ofstream(dir / "script.txt") << script;
        const std::string cmd = std::string(LINGXU_BINARY_DIR) + "/lingxu --headless --size " + size +
                                " --server-url http://127.0.0.1:9 --user-data '" + (dir / "user").string() +
                                "' --input-script '" + (dir / "script.txt").string() + "' --seconds " +
                                std::to_string(seconds) + " --dump-state '" + (dir / "s.json").string() +
                                "' > '" + (dir / "out.txt").string() + "' 2>&1";
        const int rc = std::system(cmd.c_str());
        EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
        std::ifstream in(dir / "s.json");
        std::stringstream ss;
        ss << in.rdbuf();
        return nlohmann::json::parse(ss.str(), nullptr, false);
    }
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

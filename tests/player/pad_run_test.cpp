// The program played with a pad alone, headless, by an input script of pad lines only: walk, jump,
// take off, fly and cast (tests/player/scripts/pad_walk_jump_fly_cast.txt).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;

namespace {

class PadRun : public ::testing::Test {
  protected:
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lingxu_pad_run_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // Each run has its own user folder: a save from an earlier run would move the start.
    int play(const std::string& script, double seconds, const std::string& user,
             const std::string& record = "") {
        const std::string cmd = "cd '" + dir.string() + "' && '" + std::string(LINGXU_BINARY_DIR) +
                                "/lingxu' --headless --seed 3 --user-data " + user + " --seconds " +
                                std::to_string(seconds) + " --input-script '" + script + "'" +
                                (record.empty() ? "" : " --record-input " + record) +
                                " --dump-state end.json > out.txt 2> err.txt";
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    nlohmann::json dump(const std::string& name) {
        std::ifstream in(dir / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return nlohmann::json::parse(ss.str(), nullptr, false);
    }
};

}  // namespace

TEST_F(PadRun, WalkJumpTakeOffFlyAndCastWithThePadAlone) {
    const std::string script = std::string(LINGXU_TEST_DIR) + "/scripts/pad_walk_jump_fly_cast.txt";
    ASSERT_EQ(play(script, 7.5, "user1", "recorded.txt"), 0);
    const nlohmann::json walked = dump("walked.json"), jumped = dump("jumped.json"),
                         took_off = dump("took_off.json"), flew = dump("flew.json"), cast = dump("cast.json");
    ASSERT_TRUE(walked.is_object() && jumped.is_object() && took_off.is_object() && flew.is_object() &&
                cast.is_object());
    const nlohmann::json& w = walked["player"];
    // Walked north (towards -z) from the spawn terrace on the ground.
    EXPECT_TRUE(w["on_floor"].get<bool>());
    EXPECT_LT(w["position"][2].get<double>(), 42.0);
    EXPECT_EQ(walked["hud"]["input_device"], "pad");
    EXPECT_FALSE(walked["hud"]["touch_controls_visible"].get<bool>());
    EXPECT_TRUE(walked["hud"]["pad_captions"].get<bool>());
    // A jumped.
    EXPECT_FALSE(jumped["player"]["on_floor"].get<bool>());
    EXPECT_EQ(jumped["player"]["jump_count"], 1);
    EXPECT_GT(jumped["player"]["position"][1].get<double>(), w["position"][1].get<double>() + 0.5);
    // An air jump, then a quick second press in the air: on the sword.
    EXPECT_FALSE(walked["player"]["is_sword_flying"].get<bool>());
    EXPECT_TRUE(took_off["player"]["is_sword_flying"].get<bool>());
    // The trigger climbed and the stick flew on.
    EXPECT_TRUE(flew["player"]["is_sword_flying"].get<bool>());
    EXPECT_GT(flew["player"]["position"][1].get<double>(),
              took_off["player"]["position"][1].get<double>() + 10.0);
    EXPECT_LT(flew["player"]["position"][2].get<double>(),
              took_off["player"]["position"][2].get<double>() - 10.0);
    // The right stick turned the view; X and Y cast the lightning sword's bolts.
    EXPECT_LT(cast["player"]["cam_yaw"].get<double>(), -0.5);
    EXPECT_GT(cast["projectiles"]["count"].get<int>(), 0);
    EXPECT_GT(cast["projectiles"]["by_element"]["LIGHTNING"].get<int>(), 0);
    EXPECT_EQ(flew["projectiles"]["count"], 0);

    // The recording holds pad lines, and replaying it plays the same run.
    std::ifstream rec(dir / "recorded.txt");
    std::stringstream ss;
    ss << rec.rdbuf();
    EXPECT_NE(ss.str().find("pad button a down"), std::string::npos);
    EXPECT_NE(ss.str().find("pad axis righttrigger 1"), std::string::npos);
    const nlohmann::json first_end = dump("end.json");
    ASSERT_EQ(play((dir / "recorded.txt").string(), 7.5, "user2"), 0);
    EXPECT_EQ(dump("end.json")["player"]["position"], first_end["player"]["position"]);
}

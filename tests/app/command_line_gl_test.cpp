// Windowed starts on the software renderer: drawing off screen stays available to whoever asks for
// it, and a driver below OpenGL 3.3 is named in the refusal instead of leaving a black window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct CommandLineGl : ::testing::Test {
    fs::path dir;
    std::string err;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lingxu_cli_gl_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    int run(const std::string& env, const std::string& args) {
        const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen " + env + " '" +
                                std::string(LINGXU_BINARY_DIR) + "/lingxu' --size 320x180 --user-data '" +
                                (dir / "user").string() + "' " + args + " 2> '" + (dir / "err.txt").string() +
                                "'";
        const int rc = std::system(cmd.c_str());
        std::ifstream in(dir / "err.txt");
        std::stringstream ss;
        ss << in.rdbuf();
        err = ss.str();
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
};

}  // namespace

TEST_F(CommandLineGl, OffscreenDriverAskedForDrawsAndSucceeds) {
    ASSERT_EQ(run("", "--frames 3 --screenshot '" + (dir / "shot.png").string() + "'"), 0) << err;
    EXPECT_GT(fs::file_size(dir / "shot.png"), 100u);
}

TEST_F(CommandLineGl, DriverBelowGl33IsNamedAndTheStartFails) {
    // Mesa's override makes the software renderer claim OpenGL 3.0 and refuse a 3.3 core context.
    const int rc = run("MESA_GL_VERSION_OVERRIDE=3.0", "--frames 3");
    if (rc == 0) GTEST_SKIP() << "this driver ignores MESA_GL_VERSION_OVERRIDE";
    EXPECT_EQ(rc, 1);
    EXPECT_NE(err.find("[ERROR] app: OpenGL 3.3 core is needed; the driver offers OpenGL 3.0"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find(" on llvmpipe"), std::string::npos) << err;
}

// When one of the renderer's own programs does not build on the driver (a test hook spoils its
// source), the start fails naming the device and its OpenGL version, and no frame is shown or saved.
TEST_F(CommandLineGl, ABuiltInProgramThatDoesNotBuildEndsTheRunWithTheReason) {
    for (const char* program : {"standard material", "sky", "fallback", "canvas", "tone map"}) {
        SCOPED_TRACE(program);
        const fs::path shot = dir / "shot.png";
        EXPECT_EQ(run(std::string("LINGXU_TEST_BREAK_PROGRAM='") + program + "'",
                      "--frames 3 --screenshot '" + shot.string() + "'"),
                  1)
            << err;
        const std::string why = std::string("[ERROR] app: cannot draw the game: the renderer's own ") +
                                program + " program does not build on llvmpipe";
        EXPECT_NE(err.find(why), std::string::npos) << err;
        EXPECT_TRUE(std::regex_search(err, std::regex(R"(\(OpenGL [0-9]\.[0-9])"))) << err;
        EXPECT_FALSE(fs::exists(shot));
    }
}

// The game's window draws with the desktop renderer class, whose top tier draws its screen-space
// effects and says so in the dump; a phone's class (--mobile) draws none and says that. A fixed
// frame time keeps the top tier on the software renderer.
TEST_F(CommandLineGl, TheDesktopClassDrawsTheTopTiersScreenEffectsAndAPhoneDoesNot) {
    struct Case {
        const char* flags;
        const char* renderer_class;
        bool drawn;
    };
    for (const Case& c : {Case{"", "forward_clustered", true}, Case{"--mobile", "mobile", false}}) {
        SCOPED_TRACE(c.renderer_class);
        const fs::path dump = dir / "dump.json";
        ASSERT_EQ(run("", std::string("--frames 2 --dt 0.0166 ") + c.flags + " --dump-state '" +
                              dump.string() + "'"),
                  0)
            << err;
        std::ifstream in(dump);
        const nlohmann::json d = nlohmann::json::parse(in);
        EXPECT_EQ(d["render"]["renderer_class"], c.renderer_class);
        EXPECT_EQ(d["graphics"]["current_tier"], 0);
        EXPECT_EQ(d["graphics"]["ssao"], c.drawn);
        EXPECT_EQ(d["graphics"]["ssr"], c.drawn);
        EXPECT_EQ(d["graphics"]["volumetric_fog"]["enabled"], c.drawn);
        EXPECT_FALSE(d["world"].contains("sky_radiance_size"));
        // The swap interval in force: a phone asks for plain vsync, a desktop for mailbox, which GL
        // swaps offer at best as adaptive.
        const std::string vsync = d["graphics"]["vsync_mode"];
        if (c.drawn)
            EXPECT_TRUE(vsync == "adaptive" || vsync == "enabled" || vsync == "disabled") << vsync;
        else
            EXPECT_TRUE(vsync == "enabled" || vsync == "disabled") << vsync;
        EXPECT_EQ(d["vsync"], vsync);
        EXPECT_EQ(d["graphics"]["low_processor_mode"], false);
    }
}

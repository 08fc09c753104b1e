// Bounds on what the command line and the input script can ask of a run: a wrong path, an absurd
// frame time or one non-finite number must end in a clear message or be ignored, never in a run
// that eats the machine's memory, never ends, or poisons the camera for good.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tests/support/temp_dir.h"

namespace {

struct AppLimits : ::testing::Test {
    lx_test::TempDir dir;

    int run(const std::string& args) {
        const std::string cmd = std::string(LINGXU_BINARY_DIR) + "/lingxu --headless --user-data '" +
                                (dir / "user") + "' " + args + " > '" + (dir / "out.txt") + "' 2> '" +
                                (dir / "err.txt") + "'";
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string err() { return lx_test::read_file(dir / "err.txt"); }
};

TEST_F(AppLimits, FrameTimesAndRatesOutsideSensibleRangesAreRefused) {
    struct Case {
        const char* args;
        int code;
        const char* message;
    };
    for (const Case& c :
         {Case{"--dt 1e-300 --seconds 1", 2, "--dt wants seconds in [0.0001, 1]"},
          Case{"--dt 0.00005 --frames 1", 2, "--dt wants seconds in [0.0001, 1]"},
          Case{"--dt 2 --frames 1", 2, "--dt wants seconds in [0.0001, 1]"},
          Case{"--refresh-hz 1e300 --frames 1", 2, "--refresh-hz wants a rate in [0, 1000]"},
          Case{"--refresh-hz -5 --frames 1", 2, "--refresh-hz wants a rate in [0, 1000]"},
          Case{"--dt 0.0001 --frames 3", 0, ""}, Case{"--dt 1 --frames 3", 0, ""},
          Case{"--refresh-hz 0 --frames 3", 0, ""}, Case{"--refresh-hz 1000 --frames 3", 0, ""}}) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(c.args), c.code);
        EXPECT_NE(err().find(c.message), std::string::npos) << err();
    }
}

TEST_F(AppLimits, AnInputScriptLargerThanTheBoundIsRefusedWithoutReadingItAll) {
    // /dev/zero never ends: it must be refused after the bound, not read until the kernel steps in.
    EXPECT_EQ(run("--frames 1 --input-script /dev/zero"), 1);
    EXPECT_NE(err().find("cannot read input script '/dev/zero': it is larger than 64 MB"), std::string::npos)
        << err();

    // A real file just past the bound: a sparse file, so the test writes almost nothing.
    const std::string big = dir / "big.txt";
    lx_test::write_file(big, "0 quit\n");
    std::filesystem::resize_file(big, (size_t(64) << 20) + 1);
    EXPECT_EQ(run("--frames 1 --input-script '" + big + "'"), 1);
    EXPECT_NE(err().find("is larger than 64 MB"), std::string::npos) << err();
}

// Drags and gyro rates that overflow to infinity are dropped whole; the camera keeps answering the
// good input that follows.
TEST_F(AppLimits, NonFiniteInputIsIgnoredAndTheCameraStaysFinite) {
    lx_test::write_file(dir / "s.txt",
                        "0.2 touch down 0 900 300\n0.3 touch move 0 1e39 300\n0.35 touch up 0 900 300\n"
                        "0.4 gyro 1e39 1 0\n0.45 gyro 0 0 0\n0.5 mouse_motion 1e308 -1e308\n"
                        "0.6 touch down 1 900 300\n0.7 touch move 1 960 330\n0.8 touch up 1 960 330\n");
    ASSERT_EQ(
        run("--seconds 1.2 --input-script '" + (dir / "s.txt") + "' --dump-state '" + (dir / "d.json") + "'"),
        0)
        << err();
    const nlohmann::json d = nlohmann::json::parse(lx_test::read_file(dir / "d.json"));
    ASSERT_TRUE(d["player"]["cam_yaw"].is_number()) << d["player"].dump();
    ASSERT_TRUE(d["player"]["cam_pitch"].is_number()) << d["player"].dump();
    EXPECT_NE(d["player"]["cam_yaw"].get<double>(), 0.0);
}

}  // namespace

// The program's command line, run as a real process: headless timing, dumps, scripted input,
// determinism and refusal of bad arguments.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace fs = std::filesystem;

namespace {

struct AppRun : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        dir = fs::temp_directory_path() / ("lingxu_app_" + std::to_string(::getpid()) + "_" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    int run(const std::string& args) {
        std::string cmd = std::string(LINGXU_BINARY_DIR) + "/lingxu --headless --user-data '" +
                          (dir / "user").string() + "' " + args + " > '" + (dir / "out.txt").string() +
                          "' 2> '" + (dir / "err.txt").string() + "'";
        int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string read(const std::string& name) {
        std::ifstream in(dir / name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
    std::string path(const std::string& name) { return "'" + (dir / name).string() + "'"; }
};

}  // namespace

TEST_F(AppRun, FiveHeadlessSecondsAreThreeHundredFrames) {
    ASSERT_EQ(run("--seconds 5 --dump-state " + path("s.json") + " --dump-tree " + path("t.json")), 0)
        << read("err.txt");
    auto s = nlohmann::json::parse(read("s.json"));
    EXPECT_EQ(s["frames"], 300);
    EXPECT_DOUBLE_EQ(s["time"].get<double>(), 5.0);
    // No display reports a rate, so the graphics service paces for 120 Hz and physics follows.
    EXPECT_EQ(s["physics_hz"], 120);
    EXPECT_EQ(s["physics_ticks"], 600);
    for (const char* key : {"max_fps", "vsync"}) EXPECT_TRUE(s.contains(key)) << key;
    auto t = nlohmann::json::parse(read("t.json"));
    EXPECT_EQ(t["name"], "root");
    EXPECT_TRUE(t["children"].is_array());
}

TEST_F(AppRun, SameSeedAndScriptGiveIdenticalDumps) {
    write("walk.txt",
          "0.2 key W down\n0.9 key Space down\n1.0 key Space up\n1.2 mouse_motion 40 -3\n"
          "1.5 touch down 0 200 600\n1.6 touch move 0 230 580\n1.7 touch up 0 230 580\n"
          "1.8 dump " +
              (dir / "mid.json").string() + "\n2.5 key W up\n");
    for (const char* out : {"a.json", "b.json"}) {
        ASSERT_EQ(
            // Both runs share the user folder: --new-game keeps the first run's save out of the second.
            run("--new-game --seconds 3 --seed 7 --input-script " + path("walk.txt") + " --dump-state " +
                path(out)),
            0)
            << read("err.txt");
    }
    EXPECT_EQ(read("a.json"), read("b.json"));
    auto mid = nlohmann::json::parse(read("mid.json"));
    // Delivered at the start of the first frame reaching 1.8 s: the state is that of the frame before.
    EXPECT_NEAR(mid["time"].get<double>(), 1.8 - 1.0 / 60.0, 1e-5);
}

TEST_F(AppRun, QuitLineEndsTheRunAndRecordingReplays) {
    write("q.txt", "0.5 key A down\n0.75 key A up\n1 quit\n");
    ASSERT_EQ(run("--seconds 10 --input-script " + path("q.txt") + " --record-input " + path("rec.txt") +
                  " --dump-state " + path("s.json")),
              0);
    auto s = nlohmann::json::parse(read("s.json"));
    EXPECT_LT(s["time"].get<double>(), 1.01);
    EXPECT_NE(read("rec.txt").find("0.5 key A down"), std::string::npos);
    EXPECT_NE(read("rec.txt").find("0.75 key A up"), std::string::npos);
}

TEST_F(AppRun, DoublePressTakesOffAtAnyFrameRate) {
    // Two presses 0.2 s apart: at 2 fps both fall inside one frame, yet each reaches its own tick.
    write("double.txt", "1.0 key Space down\n1.06 key Space up\n1.2 key Space down\n1.26 key Space up\n");
    write("single.txt", "1.0 key Space down\n1.06 key Space up\n");
    for (const char* dt : {"0.5", "0.1", "0.0166666667"}) {
        for (const auto& [script, flies] :
             {std::pair<const char*, bool>{"double.txt", true}, {"single.txt", false}}) {
            ASSERT_EQ(run(std::string("--dt ") + dt + " --seconds 2 --input-script " + path(script) +
                          " --dump-state " + path("s.json")),
                      0)
                << read("err.txt");
            auto s = nlohmann::json::parse(read("s.json"));
            EXPECT_EQ(s["game_events"]["is_sword_flying"].get<bool>(), flies) << "dt " << dt << " " << script;
        }
    }
}

TEST_F(AppRun, ARecordingReplaysEachEventOnItsFrame) {
    // Recorded at the times the loop gave them, the events come back on the same frames and ticks:
    // the replay's dump is the original's.
    write("play.txt",
          "0.31 key W down\n0.9 key Space down\n0.93 key Space up\n1.07 key Space down\n"
          "1.1 key Space up\n1.5 key W up\n");
    // Both runs share the user folder: --new-game keeps the first run's save out of the second.
    ASSERT_EQ(run("--new-game --dt 0.05 --seconds 2 --input-script " + path("play.txt") + " --record-input " +
                  path("rec.txt") + " --dump-state " + path("a.json")),
              0)
        << read("err.txt");
    ASSERT_EQ(run("--new-game --dt 0.05 --seconds 2 --input-script " + path("rec.txt") + " --dump-state " +
                  path("b.json")),
              0)
        << read("err.txt");
    EXPECT_EQ(read("a.json"), read("b.json"));
    EXPECT_TRUE(nlohmann::json::parse(read("b.json"))["game_events"]["is_sword_flying"].get<bool>());
}

TEST_F(AppRun, BadArgumentsAreRefusedWithAMessage) {
    const std::pair<std::string, int> cases[] = {
        {"--frobnicate", 2},
        {"--size 12", 2},
        {"--seconds 1 --frames 5", 2},
        {"--dt 0", 2},
        {"--input-script /nonexistent/script.txt", 1},
        {"--frames 5 --input-script /", 1},  // a folder opens, but there is no script in it
        // Values that are not finite would never end the run or would be quietly replaced.
        {"--seconds nan", 2},
        {"--seconds inf", 2},
        {"--dt nan", 2},
        {"--refresh-hz nan", 2},
        {"--size 640x480junk", 2},
        {"--seed 99999999999999999999", 2},
        // A path option never swallows the next option, and an empty path is no path.
        {"--dump-state --frames 1", 2},
        {"--dump-tree ''", 2},
        // Outputs that cannot be written are refused before the run, not after it.
        {"--seconds 600 --dump-state /nonexistent/dir/s.json", 1},
        {"--seconds 600 --record-input /", 1},
    };
    for (auto& [args, code] : cases) {
        EXPECT_EQ(run(args), code) << args;
        EXPECT_FALSE(read("err.txt").empty()) << args;
    }
    write("bad.txt", "1 key Banana down\n");
    EXPECT_EQ(run("--input-script " + path("bad.txt")), 1);
    EXPECT_NE(read("err.txt").find("line 1: unknown key 'Banana'"), std::string::npos) << read("err.txt");
}

TEST_F(AppRun, OutputThatCannotBeWrittenFailsTheRun) {
    // A scripted dump into a missing folder is refused up front.
    write("d.txt", "0.1 dump /nonexistent/dir/d.json\n");
    EXPECT_EQ(run("--seconds 600 --input-script " + path("d.txt")), 1);
    EXPECT_NE(read("err.txt").find("/nonexistent/dir/d.json"), std::string::npos) << read("err.txt");

    // A file that opens but takes no bytes (a full disk) fails the run, scripted or at exit.
    write("full.txt", "0.1 dump /dev/full\n");
    EXPECT_EQ(run("--frames 12 --input-script " + path("full.txt")), 1);
    EXPECT_EQ(run("--frames 2 --dump-state /dev/full"), 1);
    EXPECT_EQ(run("--frames 2 --dump-tree /dev/full"), 1);

    // A scripted screenshot that is not written fails the run as the one at exit does (headless runs
    // draw no picture).
    write("shot.txt", "0.1 screenshot " + (dir / "shot.png").string() + "\n");
    EXPECT_EQ(run("--frames 12 --input-script " + path("shot.txt")), 1);
    EXPECT_FALSE(fs::exists(dir / "shot.png"));
    EXPECT_EQ(run("--frames 2 --screenshot " + path("end.png")), 1);

    // The seed takes the whole unsigned range.
    EXPECT_EQ(run("--frames 1 --seed 18446744073709551615"), 0) << read("err.txt");
}

TEST_F(AppRun, DumpsStayJsonWhenATextIsNotUtf8) {
    // A server address in another encoding reaches the cloud section as it was given.
    ASSERT_EQ(run("--frames 2 --server-url 'http://\xff\xfe.example' --dump-state " + path("s.json") +
                  " --dump-tree " + path("t.json")),
              0)
        << read("err.txt");
    auto s = nlohmann::json::parse(read("s.json"));
    EXPECT_EQ(s["cloud"]["server_base_url"], "http://\xef\xbf\xbd\xef\xbf\xbd.example");
    EXPECT_NO_THROW(nlohmann::json::parse(read("t.json")));
}

// The benchmark line is one JSON object: the run's timings, and a time for each of the world's
// start-up stages as the game reports them.
TEST_F(AppRun, BenchLineHoldsTheRunsTimingsAndEachStartUpStage) {
    ASSERT_EQ(run("--frames 3 --bench"), 0) << read("err.txt");
    std::istringstream out(read("out.txt"));
    std::string line, last;
    while (std::getline(out, line))
        if (!line.empty()) last = line;
    const auto b = nlohmann::json::parse(last, nullptr, false);
    ASSERT_TRUE(b.is_object()) << last;
    for (const char* key : {"world_build_ms", "physics_tick_us_mean", "physics_tick_us_p99", "frame_ms_mean",
                            "frame_ms_p99", "rss_mb"}) {
        ASSERT_TRUE(b.contains(key) && b[key].is_number()) << key;
        EXPECT_GE(b[key].get<double>(), 0.0) << key;
    }
    ASSERT_TRUE(b.contains("stage_ms") && b["stage_ms"].is_array());
    ASSERT_EQ(b["stage_ms"].size(), 5u);
    double stages = 0.0;
    for (const auto& ms : b["stage_ms"]) {
        ASSERT_TRUE(ms.is_number());
        stages += ms.get<double>();
    }
    // The stages are timed inside the world's build.
    EXPECT_GT(stages, 0.0);
    EXPECT_LE(stages, b["world_build_ms"].get<double>());
}

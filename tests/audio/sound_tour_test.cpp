// The sound tour recorded by the program itself: a headless run driven by its input script alone,
// written with --audio-out, then measured from the file: per-event loudness in windows, no clipping,
// no clicks, and the same bytes on a second run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "engine/audio/wav_file.h"
#include "tests/support/temp_dir.h"
#include "wav_measure.h"

namespace {

constexpr int RATE = 48000;

int run_tour(const lx_test::TempDir& dir, const std::string& wav, const std::string& dump) {
    const std::string cmd = std::string(LINGXU_BINARY_DIR) + "/lingxu --headless --new-game --user-data '" +
                            (dir / "user") + "' --seconds 17 --input-script '" + LINGXU_TEST_DIR +
                            "/sound_tour.txt' --audio-out '" + wav + "' --dump-state '" + dump +
                            "' 2>/dev/null";
    return std::system(cmd.c_str());
}

double window_db(const std::vector<float>& st, double from_s, double to_s) {
    return lx_test::db(
        lx_test::rms(st, static_cast<size_t>(from_s * RATE), static_cast<size_t>(to_s * RATE)));
}

// How far the loudest 20 ms of a window stands above its median 20 ms: a transient over its bed.
double prominence_db(const std::vector<float>& st, double from_s, double to_s) {
    std::vector<double> blocks;
    for (double t = from_s; t + 0.02 <= to_s; t += 0.02) blocks.push_back(window_db(st, t, t + 0.02));
    std::sort(blocks.begin(), blocks.end());
    return blocks.back() - blocks[blocks.size() / 2];
}

TEST(SoundTour, TheRecordedTourIsHeardEventByEventCleanlyAndTheSameEveryRun) {
    lx_test::TempDir dir;
    ASSERT_EQ(run_tour(dir, dir / "a.wav", dir / "a.json"), 0);
    lx::WavData wav;
    std::string err;
    ASSERT_TRUE(lx::read_wav(dir / "a.wav", wav, err)) << err;
    ASSERT_EQ(wav.channels, 2);
    ASSERT_EQ(wav.sample_rate, RATE);
    EXPECT_EQ(wav.frames(), static_cast<size_t>(17 * RATE)) << "exactly the run's game time";

    const std::vector<float>& s = wav.samples;
    EXPECT_LT(lx_test::peak(s), 1.0);
    EXPECT_EQ(lx_test::count_clicks(s, RATE), 0);

    // Standing still on the plaza before the jump is the quiet reference.
    const double still = window_db(s, 5.6, 6.0);
    struct Window {
        const char* what;
        double from, to, min_gain_db;
    } louder[] = {
        {"the first jump", 6.0, 6.35, 2.0},
        {"the take-off", 6.7, 7.4, 5.0},
        {"the sword's wind at speed", 8.0, 11.0, 4.0},
    };
    for (const Window& w : louder)
        EXPECT_GT(window_db(s, w.from, w.to) - still, w.min_gain_db) << w.what << " vs standing";
    // Footsteps stand out of the bed they fall on, as the standing moment does not.
    EXPECT_GT(prominence_db(s, 0.8, 2.2), 6.0) << "footsteps on the plaza";
    EXPECT_LT(prominence_db(s, 5.6, 6.0), prominence_db(s, 0.8, 2.2) - 3.0);

    std::ifstream in(dir / "a.json");
    const nlohmann::json dump = nlohmann::json::parse(in);
    EXPECT_EQ(dump["audio"]["device"], "loopback");
    EXPECT_EQ(dump["audio"]["sounds_ready"], true);
    EXPECT_GE(dump["audio"]["footsteps"].get<int>(), 6);
    EXPECT_EQ(dump["audio"]["last_floor"], "stone");

    ASSERT_EQ(run_tour(dir, dir / "b.wav", dir / "b.json"), 0);
    EXPECT_EQ(lx_test::read_file(dir / "a.wav"), lx_test::read_file(dir / "b.wav"));
}

}  // namespace

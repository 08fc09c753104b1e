// The sound tour recorded by the program itself: a headless run driven by its input script alone,
// written with --audio-out, then measured from the file: per-event loudness in windows, no clipping,
// no clicks, and the same bytes on a second run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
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
        {"the lightning sword's skill", 12.2, 12.7, 1.5},
        {"the fire disc's skill", 14.0, 14.6, 1.5},
        {"the gourd's skill", 15.8, 16.4, 1.5},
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
    EXPECT_EQ(dump["audio"]["last_event"], "cast_water") << "the last treasure cast";

    ASSERT_EQ(run_tour(dir, dir / "b.wav", dir / "b.json"), 0);
    EXPECT_EQ(lx_test::read_file(dir / "a.wav"), lx_test::read_file(dir / "b.wav"));
}

TEST(SoundTour, ARecordingThatCannotBeWrittenStopsTheRunBeforeItStarts) {
    lx_test::TempDir dir;
    const std::string cmd = std::string(LINGXU_BINARY_DIR) + "/lingxu --headless --new-game --user-data '" +
                            (dir / "user") + "' --seconds 1 --audio-out '" + (dir / "no/such/folder/x.wav") +
                            "' 2>'" + (dir / "err.txt") + "'";
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 1);
    EXPECT_NE(lx_test::read_file(dir / "err.txt").find("--audio-out"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "user/progress.json")) << "the run did not start";
}

TEST(SoundTour, AFightTurnsTheMusicUrgentAndBackAndItsRecordingStaysClean) {
    lx_test::TempDir dir;
    // The fight's script with dump lines added at the moments to look at.
    std::string script = lx_test::read_file(std::string(LINGXU_TEST_DIR) + "/fight_tour.txt");
    const double moments[] = {5, 12, 19, 26};
    for (double t : moments)
        script += std::to_string(t) + " dump " + dir / ("m" + std::to_string(int(t)) + ".json") + "\n";
    lx_test::write_file(dir / "fight.txt", script);
    const std::string cmd = std::string(LINGXU_BINARY_DIR) + "/lingxu --headless --new-game --user-data '" +
                            (dir / "user") + "' --seconds 27 --input-script '" + (dir / "fight.txt") +
                            "' --audio-out '" + (dir / "fight.wav") + "' 2>/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    auto at = [&](int t) {
        std::ifstream in(dir / ("m" + std::to_string(t) + ".json"));
        return nlohmann::json::parse(in)["audio"];
    };
    EXPECT_EQ(at(5)["music_mood"], "calm") << "crossing the plaza";
    EXPECT_EQ(at(12)["music_mood"], "urgent") << "the construct has woken";
    EXPECT_EQ(at(12)["last_event"], "shock_wave") << "and strikes";
    EXPECT_EQ(at(19)["last_event"], "enemy_defeated");
    EXPECT_EQ(at(26)["music_mood"], "calm") << "the fight is over";

    lx::WavData wav;
    std::string err;
    ASSERT_TRUE(lx::read_wav(dir / "fight.wav", wav, err)) << err;
    EXPECT_LT(lx_test::peak(wav.samples), 1.0);
    std::vector<size_t> where;
    EXPECT_EQ(lx_test::count_clicks(wav.samples, RATE, 10.0, 0.08, &where), 0);
    for (size_t i = 0; i < where.size() && i < 8; ++i)
        ADD_FAILURE() << "click at " << double(where[i]) / RATE << " s";
    // The five hits (16.0 s to 17.7 s) stand out of the fight's bed.
    EXPECT_GT(prominence_db(wav.samples, 15.8, 18.2), 6.0);
}

}  // namespace

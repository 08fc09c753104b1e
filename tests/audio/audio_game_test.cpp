// The game's sound: every recipe of the sound bank, the music's moods, and the audio director
// hooked to the hub and the groups in a tree of the real services (null and loopback devices).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <memory>

#include "engine/audio/audio_server.h"
#include "engine/audio/wav_file.h"
#include "engine/core/engine.h"
#include "engine/core/scene_tree.h"
#include "engine/io/vfs.h"
#include "engine/scene/node_3d.h"
#include "engine/ui/controls.h"
#include "scripts/audio/audio_director.h"
#include "scripts/audio/music_score.h"
#include "scripts/audio/sound_bank.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/game_main.h"
#include "scripts/world/landscape.h"
#include "scripts/world/terrain_math.h"
#include "tests/support/temp_dir.h"
#include "wav_measure.h"

namespace {

using lingxu::AudioDirector;
using lingxu::MusicMood;
using lingxu::MusicScore;
using lx::Vec3;

// Times in seconds turn into buffer positions by multiplying with RATE. In an interleaved stereo
// buffer that position counts frames, so the float index is twice as large: second 2 starts at
// out[2 * RATE * 2].
constexpr int RATE = lx::AudioServer::SAMPLE_RATE;
constexpr double FRAME = 1.0 / 60.0;

// Mono to the stereo layout the measures read.
std::vector<float> stereo(const std::vector<float>& mono) {
    // Each mono sample is written twice, so frame f sits at indexes 2f and 2f + 1 and three
    // samples become six floats. Both channels are equal, so a step found in either one is a step
    // in the sound itself.
    std::vector<float> st;
    st.reserve(mono.size() * 2);
    for (float s : mono) st.insert(st.end(), {s, s});
    return st;
}

TEST(SoundBank, EverySoundIsMadeBelowFullScaleAndStartsAndEndsWithoutAStep) {
    // The sounds are read beside recipes() by index, which relies on synthesize_all returning them
    // in the recipes' order. The size check is an ASSERT because a shorter recipe list would be
    // read past its end in the loop.
    const auto all = lingxu::SoundBank::synthesize_all();
    ASSERT_EQ(all.size(), lingxu::SoundBank::recipes().size());
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& [name, b] = all[i];
        const bool loop = lingxu::SoundBank::recipes()[i].loop;
        // RATE / 50 is 20 ms. The check stops the test on an empty buffer, because the mean below
        // divides by the size and front() and back() need at least one sample.
        ASSERT_GT(b.size(), static_cast<size_t>(RATE / 50)) << name;
        float peak = 0.0f;
        double sum = 0.0;
        for (float s : b) {
            peak = std::max(peak, std::fabs(s));
            sum += s;
        }
        EXPECT_LE(peak, 0.9f) << name;
        EXPECT_GT(peak, 0.2f) << name << " is nearly silent";
        // The halves of a wave above and below zero cancel in the sum, so the mean of a centred
        // sound is close to 0. A mean of 0.02 or more, on either side, means the whole wave is
        // shifted, which would be a step wherever the sound starts or stops.
        EXPECT_LT(std::fabs(sum / static_cast<double>(b.size())), 0.02) << name << " carries an offset";
        // Sparks, grit and cracks are bursts a few samples wide, never one-sample spikes.
        std::vector<size_t> where;
        EXPECT_EQ(lx_test::count_clicks(stereo(b), RATE, 10.0, 0.08, &where), 0)
            << name << " clicks at " << (where.empty() ? 0.0 : double(where[0]) / RATE) << " s";
        if (loop) {
            // Around the wrap the loop moves like anywhere else in it.
            std::vector<float> seam(b.end() - RATE / 20, b.end());
            // The last 50 ms are followed by the first 50 ms, so the wrap falls in the middle of a
            // 100 ms buffer, where the click counter has ordinary samples on both sides. A loop
            // may therefore start and end away from zero, as long as the two ends meet; a one-shot
            // has to begin and end near zero instead.
            seam.insert(seam.end(), b.begin(), b.begin() + RATE / 20);
            EXPECT_EQ(lx_test::count_clicks(stereo(seam), RATE), 0) << name << " clicks where it loops";
        } else {
            EXPECT_LT(std::fabs(b.front()), 0.02f) << name;
            EXPECT_LT(std::fabs(b.back()), 0.01f) << name;
        }
        EXPECT_EQ(b.size(), lingxu::SoundBank::recipes()[i].frames)
            << name << ": the length the null device uses";
    }
    // The same recipe gives the same sound on every run.
    EXPECT_EQ(lingxu::SoundBank::synthesize("thunder"), lingxu::SoundBank::synthesize("thunder"));
    // An unknown name gives an empty buffer, not an error, so a caller has to check for emptiness.
    EXPECT_TRUE(lingxu::SoundBank::synthesize("no_such_sound").empty());
}

// The score is rendered in blocks of at most 2048 frames and the last block takes the rest: 5000
// frames are rendered as 2048, 2048 and 904. The score keeps its position between calls, so a
// second call continues the music where the first one ended, and the two results can be joined.
std::vector<float> render_score(MusicScore& score, double seconds) {
    std::vector<float> out(static_cast<size_t>(seconds * RATE) * 2);
    for (size_t f = 0; f < out.size() / 2; f += 2048)
        score.render(&out[f * 2], static_cast<int>(std::min<size_t>(2048, out.size() / 2 - f)));
    return out;
}

TEST(MusicScore, NightIsSparserThanDayAndAFightBusier) {
    int64_t notes[3];
    for (int m = 0; m < 3; ++m) {
        MusicScore score(3);
        // The cast relies on the order of the MusicMood values: 0 is read below as day, 1 as night
        // and 2 as urgent. Each mood gets a fresh score built with the same argument, so the mood
        // is the only difference between the three counts.
        score.set_mood(static_cast<MusicMood>(m));
        render_score(score, 4.0);  // past the crossfade
        const int64_t before = score.notes_started();
        render_score(score, 30.0);
        // notes_started() is a running total, so the count taken after the first four seconds is
        // subtracted. Without that, notes begun while the mood was still fading in would blur the
        // comparison.
        notes[m] = score.notes_started() - before;
    }
    // The limits leave a wide gap on purpose of the ratio, not the exact count: with 100 notes by
    // day, the night must stay below 75 and the fight must go above 150.
    EXPECT_LT(notes[1], notes[0] * 3 / 4) << "night " << notes[1] << " vs day " << notes[0];
    EXPECT_GT(notes[2], notes[0] * 3 / 2) << "urgent " << notes[2] << " vs day " << notes[0];
}

TEST(MusicScore, AMoodChangeCrossfadesWithoutAClickOrAGap) {
    MusicScore score(5);
    std::vector<float> out = render_score(score, 6.0);
    score.set_mood(MusicMood::Urgent);
    EXPECT_TRUE(score.is_crossfading());
    // Half a second more than the crossfade is rendered, so the fade has finished by the next
    // check and a little of the settled new mood is recorded too.
    const std::vector<float> change = render_score(score, MusicScore::CROSSFADE_S + 0.5);
    EXPECT_FALSE(score.is_crossfading());
    // The change is appended to the six seconds before it, so the moment of set_mood lies inside
    // the measured buffer. Measured apart, a jump between the last old sample and the first new
    // one would go unseen.
    out.insert(out.end(), change.begin(), change.end());
    EXPECT_EQ(lx_test::count_clicks(out, RATE), 0);
    EXPECT_LT(lx_test::peak(out), 0.99);
    // Never a second of silence across the change.
    for (size_t s = 1; s + 1 < out.size() / 2 / RATE; ++s)
        EXPECT_GT(lx_test::rms(out, s * RATE, (s + 1) * RATE), 0.003) << "second " << s;
}

TEST(AudioDirectorPlaces, FloorsAndTheStreamsVoice) {
    // The terrain is sampled at the same x and z as the two mountain cases. The grass case then
    // stands exactly on the ground and the stone case 2.5 above it, whatever height the terrain
    // has there.
    const double ground = lingxu::TerrainMath::sample_height(-120.0, 80.0);
    struct Case {
        Vec3 feet;
        lingxu::FloorKind kind;
    } cases[] = {
        {Vec3(41.5f, 6.0f, 21.0f), lingxu::FloorKind::Wood},                     // east pavilion
        {Vec3(-120.0f, float(ground) + 2.5f, 80.0f), lingxu::FloorKind::Stone},  // a built floor
        {Vec3(-120.0f, float(ground), 80.0f), lingxu::FloorKind::Grass},         // the mountain
    };
    for (const Case& c : cases)
        EXPECT_EQ(AudioDirector::floor_at(c.feet), c.kind) << c.feet.x << "," << c.feet.y;

    // The stream's voice sits on the centre line, nearer than any of its points.
    const Vec3 ears[] = {Vec3(60, 10, 10), Vec3(0, 6, 53), Vec3(43, 3, -80)};
    for (const Vec3& ear : ears) {
        // The points of the centre line belong to the line, so the nearest place on it can't be
        // farther from the ear than any of them. The 1e-3 only allows for float rounding.
        const Vec3 q = AudioDirector::nearest_stream_point(ear);
        for (const Vec3& p : lingxu::Landscape::STREAM_CENTRE_LINE)
            EXPECT_LE(glm::length(q - ear), glm::length(p - ear) + 1e-3f);
    }
}

// The program's services in a tree, frames run by hand; the sound server chosen per test.
class AudioDirectorTest : public ::testing::Test {
  protected:
    // The order matters: the deterministic flag and the sound server are set before the services
    // are created, so the director works with this server from its first frame. The instance
    // pointers are fetched only after create_services.
    void start(std::unique_ptr<lx::AudioServer> server) {
        lx::Engine::get()._set_deterministic(true);  // sounds are loaded at the first frame
        lx::AudioServer::set(std::move(server));
        tree = std::make_unique<lx::SceneTree>();
        lingxu::create_services(*tree);
        ge = lingxu::GameEvents::instance();
        audio = AudioDirector::instance();
        ASSERT_NE(audio, nullptr);
        scene = tree->root()->add<lx::Node3D>("Scene");
    }
    // The tree goes first, so nodes that still reach for the sound server while being destroyed
    // find it in place. The server and the deterministic flag are global and are put back so that
    // the next test starts clear of them.
    void TearDown() override {
        tree.reset();
        lx::AudioServer::set(nullptr);
        lx::Engine::get()._set_deterministic(false);
    }
    // Each step runs the nodes, then the sound server, then the end of the frame, so sounds asked
    // for in a frame reach the server in the same step. The 1e-9 keeps rounding in t from adding a
    // frame: run(0.5) is 30 frames and run(FRAME) is exactly one.
    void run(double seconds) {
        for (double t = 0; t < seconds - 1e-9; t += FRAME) {
            tree->process_frame(FRAME);
            lx::AudioServer::get().update(FRAME);
            tree->end_frame();
        }
    }
    // Membership of the group is what makes a plain node an enemy to the director. The position is
    // set first, so the node is never in the group at the origin.
    lx::Node3D* add_enemy(const Vec3& at) {
        auto* e = scene->add<lx::Node3D>("Enemy");
        e->set_position(at);
        e->add_to_group(lingxu::GROUP_ENEMIES);
        return e;
    }

    std::unique_ptr<lx::SceneTree> tree;
    lingxu::GameEvents* ge = nullptr;
    AudioDirector* audio = nullptr;
    lx::Node3D* scene = nullptr;
};

TEST_F(AudioDirectorTest, TheMoodTurnsUrgentWhenAnEnemyAggroesAndBackAfter) {
    start(lx::AudioServer::create_null());
    run(0.5);
    ASSERT_TRUE(audio->sounds_ready());
    EXPECT_EQ(audio->music_mood(), MusicMood::Calm);
    lx::Node3D* far = add_enemy(Vec3(0, 0, -60));
    run(1.0);
    EXPECT_EQ(audio->music_mood(), MusicMood::Calm) << "an enemy beyond its aggro range";
    // The hum and the mood follow different rules: an enemy 60 away already has its hum, while the
    // music stays calm until the enemy is near.
    EXPECT_EQ(audio->dump_state()["enemy_hums"], 1);
    far->set_position(Vec3(0, 0, -12));
    run(0.5);
    EXPECT_EQ(audio->music_mood(), MusicMood::Urgent);
    EXPECT_EQ(audio->dump_state()["music_mood"], "urgent");
    far->remove_from_group(lingxu::GROUP_ENEMIES);  // defeated
    // The two runs straddle the hold time: the first ends 1 s before it is over, the second 0.5 s
    // after it.
    run(AudioDirector::FIGHT_HOLD_S - 1.0);
    EXPECT_EQ(audio->music_mood(), MusicMood::Urgent) << "the fight's music holds a moment";
    run(1.5);
    EXPECT_EQ(audio->music_mood(), MusicMood::Calm);
    EXPECT_EQ(audio->dump_state()["enemy_hums"], 0);

    // Night music under the night sky; the tribulation is a fight.
    EXPECT_EQ(audio->dump_state()["beds"], nlohmann::json({"wind", "stream", "waterfall"}));
    lingxu::GraphicsManager::instance()->current_weather_idx = 3;
    run(0.5);
    EXPECT_EQ(audio->music_mood(), MusicMood::Night);
    EXPECT_EQ(audio->dump_state()["beds"], nlohmann::json({"wind", "stream", "waterfall", "insects"}));
    // The flag is set without emitting the hub's signal, so the director has to read it as frames
    // pass. The night sky is still set, which shows that the fight outranks the night in both the
    // mood and the beds.
    ge->tribulation_active = true;
    run(0.5);
    EXPECT_EQ(audio->music_mood(), MusicMood::Urgent);
    EXPECT_EQ(audio->dump_state()["beds"], nlohmann::json({"wind", "stream", "waterfall", "storm"}))
        << "the storm's bed, and no crickets in it";
}

TEST_F(AudioDirectorTest, HubEventsPlayTheirSoundsAndThunderFollowsTheStrike) {
    start(lx::AudioServer::create_null());
    run(0.2);
    struct Case {
        const char* text;
        const char* sound;
    } cases[] = {{"⚡ 惊蛰感电!", "chain_lightning"}, {"🔥 雷火超载!", "overload"},
                 {"💨 水火蒸腾!", "steam"},           {"❄ 寒霜迟滞", "freeze"},
                 {"【凝渊成冰】", "freeze"},         {"⚡ 沧溟导雷激活!", "relay_activate"}};
    for (const Case& c : cases) {
        // The event is checked with no frame in between, so the director must answer the signal
        // during emit itself.
        ge->reaction_triggered.emit(Vec3(3, 0, -3), c.text, lx::Color(1, 1, 1));
        EXPECT_EQ(audio->dump_state()["last_event"], c.sound) << c.text;
    }
    ge->add_herb(1);
    EXPECT_EQ(audio->dump_state()["last_event"], "herb_pick");
    ge->talisman_cast_requested.emit(lingxu::ELEMENT_FIRE);
    EXPECT_EQ(audio->dump_state()["last_event"], "cast_fire");

    const int before = audio->dump_state()["voices_started"];
    // Two identical signals mean different things: the director takes the first as the start of
    // the tribulation and the second as a ring. The strike then falls between 0.9 s and 1.0 s
    // after the ring's warning.
    ge->tribulation_state_changed.emit(true, 1, 9);  // the start: its banner, no ring yet
    EXPECT_EQ(audio->dump_state()["last_event"], "thunder");
    ge->tribulation_state_changed.emit(true, 1, 9);  // the first ring
    EXPECT_EQ(audio->dump_state()["last_event"], "ring_warning");
    run(0.9);
    EXPECT_EQ(audio->dump_state()["last_event"], "ring_warning");
    run(0.1);
    EXPECT_EQ(audio->dump_state()["last_event"], "lightning_strike");
    run(0.2);
    EXPECT_EQ(audio->dump_state()["last_event"], "thunder") << "40 m of sky is about 0.12 s of sound";
    // The four voices are the opening thunder, the ring's warning, the strike and the thunder that
    // follows it.
    EXPECT_EQ(audio->dump_state()["voices_started"].get<int>(), before + 4);
    ge->tribulation_state_changed.emit(false, 9, 9);  // survived
    EXPECT_EQ(audio->dump_state()["last_event"], "success_pillar");
}

TEST_F(AudioDirectorTest, AFightsRecordingNeverClipsOrClicks) {
    std::vector<float> out;
    start(lx::AudioServer::create_loopback([&out](const float* st, int frames) {
        out.insert(out.end(), st, st + static_cast<size_t>(frames) * 2);
    }));
    run(2.0);
    // Forty bolts' worth of hits and reactions in three seconds, around an enemy pair, with the
    // tribulation's strikes landing on top: far more than the voices.
    add_enemy(Vec3(4, 0, -8));
    add_enemy(Vec3(-6, 0, -10));
    const char* texts[] = {"⚡ 惊蛰感电!", "🔥 雷火超载!", "💨 水火蒸腾!", "❄ 寒霜迟滞", "神识破绽 x1.55"};
    // In 180 frames this emits 45 reactions, one every fourth frame, and nine tribulation signals,
    // numbered 1 at frame 0 to 9 at frame 160. The two seconds run beforehand place this fight at
    // seconds 2 to 5 of the recording, the window measured for loudness below.
    for (int f = 0; f < 180; ++f) {
        if (f % 4 == 0)
            ge->reaction_triggered.emit(Vec3(float(f % 9) - 4.0f, 1.0f, -8.0f), texts[(f / 4) % 5],
                                        lx::Color(1, 1, 1));
        if (f % 20 == 0) ge->tribulation_state_changed.emit(true, 1 + f / 20, 9);
        run(FRAME);
    }
    run(3.0);
    EXPECT_GT(lx_test::rms(out, 2 * RATE, 5 * RATE), 0.02) << "the fight is heard";
    EXPECT_LT(lx_test::peak(out), 1.0);
    std::vector<size_t> where;
    EXPECT_EQ(lx_test::count_clicks(out, RATE, 10.0, 0.08, &where), 0);
    // For each click the twelve left-channel samples around it are printed, so a failure shows the
    // shape of the jump and not just its time.
    for (size_t f : where) {
        std::string around;
        for (size_t k = f - 6; k < f + 6; ++k) around += std::to_string(out[k * 2]) + " ";
        ADD_FAILURE() << "click at " << double(f) / RATE << " s: " << around;
    }
}

TEST_F(AudioDirectorTest, TheHallsRingWithStoneWhenTheListenerIsInside) {
    start(lx::AudioServer::create_null());
    struct Case {
        Vec3 ear;
        bool inside;
    } cases[] = {{Vec3(0.0f, 16.0f, -35.5f), true},    // the main hall
                 {Vec3(-66.0f, 22.0f, -26.0f), true},  // up in the pagoda
                 {Vec3(0.0f, 8.0f, 20.0f), false},     // the open plaza
                 {Vec3(0.0f, 40.0f, -35.5f), false}};  // above the hall's roof
    // The first and last cases share x and z and differ only in height, so a zone without a
    // ceiling would fail here.
    for (const Case& c : cases) {
        lx::AudioServer::get().set_listener(lx::Transform3D(c.ear));
        run(0.1);
        EXPECT_EQ(audio->dump_state()["reverb_zone"], c.inside)
            << c.ear.x << "," << c.ear.y << "," << c.ear.z;
    }
}

TEST_F(AudioDirectorTest, APacksSoundReplacesTheBuiltInOneAndButtonsTap) {
    // The game's data with one sound replaced, as a mounted hot-fix pack would have it.
    lx_test::TempDir dir;
    std::filesystem::create_directories(dir.path / "audio");
    lx::WavWriter w;
    ASSERT_TRUE(w.open(dir / "audio/jump.wav", RATE, 1));
    // RATE / 4 samples last 0.25 s, the length by which the pack's jump is recognised in the clip
    // list below.
    std::vector<float> quarter(RATE / 4, 0.0f);
    for (size_t i = 0; i < quarter.size(); ++i) quarter[i] = 0.3f * std::sin(0.05f * static_cast<float>(i));
    w.write(quarter.data(), static_cast<int>(quarter.size()));
    ASSERT_TRUE(w.close());
    lx_test::write_file(dir / "audio/ui_tap.wav", "not a wave file");
    // The folder has to be mounted before start(), because the sounds are loaded in the first
    // frame that runs afterwards.
    ASSERT_TRUE(lx::Vfs::instance().init(dir.path.string()));

    start(lx::AudioServer::create_null());
    run(0.1);
    // Both lengths start at 0, so a clip missing from the list fails the comparison below.
    double jump = 0, tap = 0;
    for (auto& [name, seconds] : audio->clip_list()) {
        if (name == "jump") jump = seconds;
        if (name == "ui_tap") tap = seconds;
    }
    EXPECT_NEAR(jump, 0.25, 1e-3) << "the pack's jump";
    EXPECT_NEAR(tap, lingxu::SoundBank::synthesize("ui_tap").size() / double(RATE), 1e-3)
        << "a broken file leaves the built-in sound";

    auto* button = scene->add<lx::Button>("Fly", "御剑");
    run(1.1);  // buttons are looked for once a second
    const int before = audio->dump_state()["voices_started"];
    button->button_down.emit();
    EXPECT_EQ(audio->dump_state()["voices_started"].get<int>(), before + 1);
    EXPECT_EQ(audio->dump_state()["buses"]["ui"]["voices"], 1);
}

}  // namespace

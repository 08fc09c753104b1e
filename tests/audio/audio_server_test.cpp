// The sound server on the null device (bookkeeping, limits, the model) and on OpenAL Soft's loopback
// device (what is actually heard), measured from the rendered samples.
#include "engine/audio/audio_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "wav_measure.h"

namespace {

using lx::AudioServer;
using lx::Vec3;
using lx::VoiceDesc;

constexpr int RATE = AudioServer::SAMPLE_RATE;
constexpr double FRAME = 1.0 / 60.0;

// The tone rises and falls over 5 ms (RATE / 200 samples), starting from exactly zero. Without the
// ramps its own ends would be steps, and the click counts would blame the server for them.
std::vector<float> tone(double seconds, double hz, float amp = 0.5f) {
    std::vector<float> s(static_cast<size_t>(seconds * RATE));
    const size_t ramp = RATE / 200;
    for (size_t i = 0; i < s.size(); ++i) {
        float env = 1.0f;
        if (i < ramp) env = static_cast<float>(i) / ramp;
        if (s.size() - i < ramp) env = static_cast<float>(s.size() - i) / ramp;
        s[i] = amp * env * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / RATE));
    }
    return s;
}

void run(AudioServer& a, double seconds) {
    // Only the server's clock moves here, in frames of 1/60 s. The 1e-9 absorbs rounding in t, so
    // a run of one second is 60 updates and not 61.
    for (double t = 0.0; t < seconds - 1e-9; t += FRAME) a.update(FRAME);
}

// A loopback server whose output lands in `out` (interleaved stereo).
std::unique_ptr<AudioServer> loopback(std::vector<float>& out) {
    // The callback holds `out` by reference and appends each block, so the vector must outlive the
    // server. The tests declare it first, which makes it be destroyed last.
    auto a = AudioServer::create_loopback([&out](const float* st, int frames) {
        out.insert(out.end(), st, st + static_cast<size_t>(frames) * 2);
    });
    return a;
}

// Reverb is off and the maximum distance is far beyond most positions used here, so what is
// measured comes from distance and direction alone. Tests that need reverb, looping or a priority
// change the returned description.
VoiceDesc at(const Vec3& pos, float ref = 1.0f) {
    VoiceDesc d;
    d.position = pos;
    d.ref_distance = ref;
    d.max_distance = 500.0f;
    d.reverb = false;
    return d;
}

TEST(AudioModel, DoublingTheDistanceFollowsTheInverseClampedModel) {
    struct Case {
        float d, ref, max, rolloff;
    } cases[] = {
        {4, 1, 500, 1},     // both past the reference distance
        {0.5f, 1, 500, 1},  // both inside it: no change
        {100, 4, 150, 1},   // the far one is clamped at the max distance
        {10, 2, 500, 2},    // steeper rolloff
    };
    for (const Case& c : cases) {
        const float g1 = AudioServer::distance_gain(c.d, c.ref, c.max, c.rolloff);
        const float g2 = AudioServer::distance_gain(2 * c.d, c.ref, c.max, c.rolloff);
        // The doubled distance is held between the reference and the maximum before the formula is
        // applied. For {100, 4, 150, 1}, 200 becomes 150 and the gain is 4 / (4 + 146), about
        // 0.027. For {0.5, 1, 500, 1}, 1 equals the reference and both gains are 1.
        const float d2 = std::max(std::min(2 * c.d, c.max), c.ref);
        EXPECT_NEAR(g2, c.ref / (c.ref + c.rolloff * (d2 - c.ref)), 1e-6) << c.d;
        if (2 * c.d <= c.ref) {
            EXPECT_FLOAT_EQ(g1, g2);
        } else {
            EXPECT_LT(g2, g1) << "farther is quieter at " << c.d;
        }
    }

    // The null device reports the same for its voices.
    auto a = AudioServer::create_null();
    const lx::AudioClip clip = a->create_clip(tone(1.0, 440));
    const lx::AudioVoice near = a->play(clip, at(Vec3(0, 0, -4)));
    const lx::AudioVoice far = a->play(clip, at(Vec3(0, 0, -8)));
    // Dividing the two gains cancels whatever scales both voices alike, such as the bus volume,
    // and leaves the distance: 1/8 over 1/4 is 0.5.
    EXPECT_NEAR(a->heard_gain(far) / a->heard_gain(near), (1.0f / 8.0f) / (1.0f / 4.0f), 1e-5);
}

TEST(AudioLoopback, ASourceTwiceAsFarIsQuieterByTheModelsRatio) {
    const float d1s[] = {2.0f, 5.0f, 12.0f};
    for (float d1 : d1s) {
        double measured[2];
        for (int k = 0; k < 2; ++k) {
            std::vector<float> out;
            auto a = loopback(out);
            ASSERT_TRUE(a) << "OpenAL Soft's loopback device";
            const lx::AudioClip clip = a->create_clip(tone(1.0, 330));
            // k = 0 plays at d1 and k = 1 at twice that, each on its own server, so that no sound
            // of the first is left in the second.
            ASSERT_TRUE(a->play(clip, at(Vec3(0, 0, -d1 * (k + 1)))));
            run(*a, 1.0);
            // Only 0.2 s to 0.8 s is measured, which keeps the tone's ramps at both ends out of
            // the level.
            measured[k] = lx_test::rms(out, RATE / 5, RATE * 4 / 5);
        }
        const double model =
            AudioServer::distance_gain(2 * d1, 1, 500, 1) / AudioServer::distance_gain(d1, 1, 500, 1);
        EXPECT_NEAR(measured[1] / measured[0], model, model * 0.03) << "at " << d1 << " m";
    }
}

TEST(AudioLoopback, ASourceOnTheLeftIsLouderInTheLeftChannel) {
    struct Case {
        Vec3 pos;
        bool left_louder;
    } cases[] = {{Vec3(-5, 0, 0), true}, {Vec3(5, 0, 0), false}, {Vec3(-3, 0, -3), true}};
    for (const Case& c : cases) {
        std::vector<float> out;
        auto a = loopback(out);
        ASSERT_TRUE(a);
        ASSERT_TRUE(a->play(a->create_clip(tone(0.5, 500)), at(c.pos)));
        run(*a, 0.5);
        // The last argument picks the channel, 0 for left and 1 for right. The window skips the
        // tone's ramps.
        const double l = lx_test::rms(out, RATE / 10, RATE * 4 / 10, 0);
        const double r = lx_test::rms(out, RATE / 10, RATE * 4 / 10, 1);
        if (c.left_louder)
            EXPECT_GT(l, 1.5 * r) << c.pos.x;
        else
            EXPECT_GT(r, 1.5 * l) << c.pos.x;
    }
    // Turning the listener round swaps the sides.
    std::vector<float> out;
    auto a = loopback(out);
    // A half turn about the vertical axis puts a source at x = -5 on the listener's right, so the
    // louder channel must change although the source has not moved.
    a->set_listener(lx::Transform3D(lx::Basis::from_euler_deg(Vec3(0, 180, 0)), Vec3(0.0f)));
    a->play(a->create_clip(tone(0.5, 500)), at(Vec3(-5, 0, 0)));
    run(*a, 0.5);
    EXPECT_GT(lx_test::rms(out, RATE / 10, RATE * 4 / 10, 1),
              1.5 * lx_test::rms(out, RATE / 10, RATE * 4 / 10, 0));
}

TEST(AudioVoices, ABurstOfAHundredOneShotsKeepsTheImportantOnes) {
    auto a = AudioServer::create_null();
    // Ten different sounds, so the per-sound cap is not what limits them.
    std::vector<lx::AudioClip> clips;
    for (int i = 0; i < 10; ++i) clips.push_back(a->create_clip(tone(2.0, 200 + 40 * i)));
    std::vector<std::pair<int, lx::AudioVoice>> important;
    for (int i = 0; i < 100; ++i) {
        VoiceDesc d = at(Vec3(0, 0, -float(2 + i % 7)));
        // i % 10 == 3 picks 3, 13, 23 and so on up to 93, ten shots with priority 90. The others
        // get 10 to 13, so an important shot always finds a lesser voice to replace.
        d.priority = i % 10 == 3 ? 90 : 10 + i % 4;  // ten of them matter
        // Adding i / 10 shifts the choice by one clip in every group of ten. Shot 3 takes clip 3,
        // shot 13 clip 4 and shot 23 clip 5, so the ten important shots use ten different clips
        // and don't compete under the per-sound cap.
        const lx::AudioVoice v = a->play(clips[static_cast<size_t>((i / 10 + i) % 10)], d);
        if (d.priority == 90) {
            ASSERT_TRUE(v) << "an important sound was refused";
            important.emplace_back(i, v);
        }
    }
    a->update(FRAME);
    EXPECT_LE(a->stats().active_voices, AudioServer::MAX_VOICES);
    EXPECT_EQ(a->stats().active_voices, AudioServer::MAX_VOICES);
    for (auto& [i, v] : important) EXPECT_TRUE(a->is_playing(v)) << "one-shot " << i;
    // The tones last 2 s and only one frame has passed, so none has ended by itself. Each of the
    // 100 shots is therefore still playing, was stolen or was refused, and the last two together
    // make up what exceeds the table.
    EXPECT_EQ(a->stats().stolen_total + a->stats().refused_total, 100 - AudioServer::MAX_VOICES);

    // With the table full of important voices a minor one is refused, never the other way round.
    for (int i = 0; i < 40; ++i) {
        VoiceDesc d = at(Vec3(0, 0, -3));
        d.priority = 95;
        a->play(clips[static_cast<size_t>(i % 10)], d);
    }
    VoiceDesc minor = at(Vec3(0, 0, -3));
    minor.priority = 5;
    EXPECT_FALSE(a->play(clips[0], minor));
    EXPECT_GT(a->stats().refused_total, 0);
}

TEST(AudioVoices, OneSoundIsHeardAtMostSoManyTimesAtOnce) {
    auto a = AudioServer::create_null();
    const lx::AudioClip clip = a->create_clip(tone(1.0, 300));
    for (int i = 0; i < 20; ++i) a->play(clip, at(Vec3(0, 0, -2)));
    EXPECT_EQ(a->stats().active_voices, AudioServer::MAX_SAME_CLIP);
}

TEST(AudioVoices, OneShotsEndWithTheirLengthInGameTimeAndPauseHoldsThem) {
    auto a = AudioServer::create_null();
    const lx::AudioClip clip = a->create_clip(tone(0.5, 300));
    VoiceDesc slow = at(Vec3(0.0f));
    // The clip lasts 0.5 s, and at half pitch 1 s. Unpaused time reaches 0.4 s, then 0.6 s, when
    // the plain voice has ended, then 1.1 s, when the slow one has too. The looped voice goes on
    // until it is stopped.
    slow.pitch = 0.5f;  // plays for a second
    const lx::AudioVoice v1 = a->play(clip, at(Vec3(0.0f)));
    const lx::AudioVoice v2 = a->play(clip, slow);
    VoiceDesc looped = at(Vec3(0.0f));
    looped.loop = true;
    const lx::AudioVoice v3 = a->play(clip, looped);
    run(*a, 0.4);
    EXPECT_TRUE(a->is_playing(v1));
    a->set_paused(true);
    run(*a, 5.0);
    EXPECT_TRUE(a->is_playing(v1)) << "paused time does not count";
    a->set_paused(false);
    run(*a, 0.2);
    EXPECT_FALSE(a->is_playing(v1));
    EXPECT_TRUE(a->is_playing(v2));
    run(*a, 0.5);
    EXPECT_FALSE(a->is_playing(v2));
    EXPECT_TRUE(a->is_playing(v3));
    a->stop(v3);
    run(*a, 0.1);
    EXPECT_EQ(a->stats().active_voices, 0);
}

TEST(AudioMix, BusVolumesAndMuteScaleWhatIsHeard) {
    auto a = AudioServer::create_null();
    const lx::AudioClip clip = a->create_clip(tone(1.0, 300));
    VoiceDesc music;
    music.bus = lx::AudioBus::Music;
    // Without a position there is no distance gain, so the heard gain is the bus volume alone and
    // can be compared with 0.25 and 1 directly.
    music.positional = false;
    const lx::AudioVoice m = a->play(clip, music);
    VoiceDesc ui = music;
    ui.bus = lx::AudioBus::Ui;
    const lx::AudioVoice u = a->play(clip, ui);
    a->set_bus_volume(lx::AudioBus::Music, 0.25f);
    a->set_bus_volume(lx::AudioBus::Ui, 1.0f);
    EXPECT_FLOAT_EQ(a->heard_gain(m), 0.25f);
    EXPECT_FLOAT_EQ(a->heard_gain(u), 1.0f);
    a->set_muted(true);
    EXPECT_FLOAT_EQ(a->heard_gain(u), 0.0f);
    const nlohmann::json dump = a->dump_state();
    // Muting silences the voices but doesn't end them: both still count as active.
    EXPECT_EQ(dump["active_voices"], 2);
    EXPECT_EQ(dump["buses"]["music"]["voices"], 1);
    EXPECT_EQ(dump["muted"], true);
}

TEST(AudioLoopback, StreamsPlayWithoutGapsOrClicksAndStoppingFades) {
    std::vector<float> out;
    auto a = loopback(out);
    ASSERT_TRUE(a);
    double phase = 0.0;
    VoiceDesc d;
    d.positional = false;
    d.bus = lx::AudioBus::Music;
    a->set_bus_volume(lx::AudioBus::Music, 1.0f);
    const lx::AudioVoice v = a->play_stream(
        [&phase](float* o, int frames) {
            for (int i = 0; i < frames; ++i) {
                o[i] = 0.5f * static_cast<float>(std::sin(phase));
                // The phase lives outside the callback and runs on from block to block, so the
                // sine has no step where two blocks meet. A click in the recording must then come
                // from the server.
                phase += 2.0 * M_PI * 220.0 / RATE;
            }
        },
        1, d);
    ASSERT_TRUE(v);
    run(*a, 2.0);
    // The fade begins at 2.0 s and takes 0.05 s. Silence is measured from 2.1 s to 2.5 s, after it
    // is over.
    a->stop(v, 0.05f);
    run(*a, 0.5);
    ASSERT_EQ(out.size(), static_cast<size_t>(2.5 * RATE) * 2);
    EXPECT_EQ(lx_test::count_clicks(out, RATE), 0);
    EXPECT_GT(lx_test::rms(out, RATE / 2, RATE * 3 / 2), 0.2) << "the stream kept playing";
    EXPECT_LT(lx_test::rms(out, RATE * 21 / 10, RATE * 25 / 10), 1e-4) << "and stopped";
}

TEST(AudioLoopback, StealingAVoiceDoesNotClickAndTheSameRunRendersTheSameSamples) {
    std::vector<float> runs[2];
    for (auto& out : runs) {
        auto a = loopback(out);
        ASSERT_TRUE(a);
        std::vector<lx::AudioClip> clips;
        for (int i = 0; i < 8; ++i) clips.push_back(a->create_clip(tone(1.5, 150 + 37 * i, 0.3f)));
        // 90 frames start 180 voices of 1.5 s each, so hardly any can finish before the end and
        // new ones must take the place of old ones. The priorities vary from 20 to 69, which makes
        // some shots important enough to steal.
        for (int f = 0; f < 90; ++f) {
            for (int k = 0; k < 2; ++k) {
                VoiceDesc d = at(Vec3(float(f % 5 - 2), 0, -float(3 + k)));
                d.priority = 20 + (f * 7 + k) % 50;
                d.gain = 0.25f;
                a->play(clips[static_cast<size_t>((f + k) % 8)], d);
            }
            a->update(FRAME);
        }
        EXPECT_GT(a->stats().stolen_total, 50);
        EXPECT_EQ(lx_test::count_clicks(out, RATE), 0);
        EXPECT_LT(lx_test::peak(out), 1.0);
    }
    // The samples are compared exactly, so nothing in the mix may depend on the wall clock, on
    // chance or on state left over from the first server.
    EXPECT_EQ(runs[0], runs[1]);
}

TEST(AudioLoopback, InsideAReverbZoneASoundRingsOnAfterItEnds) {
    double tail[2];
    for (int inside = 0; inside < 2; ++inside) {
        std::vector<float> out;
        auto a = loopback(out);
        ASSERT_TRUE(a);
        if (!a->has_reverb()) GTEST_SKIP() << "this OpenAL has no EFX";
        // The listener stays at the origin. The zone is centred either on it or 100 m to the side,
        // out of reach with its extent of 10, so the tone is the same in both passes and only the
        // zone differs.
        a->set_reverb_zones({lx::ReverbZone{Vec3(inside ? 0.0f : 100.0f, 0, 0), Vec3(10.0f), 2.5f}});
        run(*a, 0.5);  // the zone's mix eases in
        VoiceDesc d = at(Vec3(0, 0, -3));
        d.reverb = true;
        a->play(a->create_clip(tone(0.2, 600)), d);
        run(*a, 1.0);
        // 0.3 s to 0.6 s after the tone ended.
        tail[inside] = lx_test::rms(out, RATE * 10 / 10, RATE * 13 / 10);
        EXPECT_EQ(a->stats().in_reverb_zone, inside == 1);
    }
    EXPECT_LT(tail[0], 1e-4) << "outside: silence after the tone";
    // The floor of 1e-6 keeps the check meaningful when the outside tail is exactly zero: the
    // inside tail must still exceed 2e-5, where a bare ratio would accept any trace of sound.
    EXPECT_GT(tail[1], 20 * std::max(tail[0], 1e-6)) << "inside: the hall answers";
}

TEST(AudioLoopback, DopplerRaisesTheToneOfAnApproachingSource) {
    // Zero crossings count the frequency heard.
    auto crossings = [](const std::vector<float>& st, size_t from, size_t to) {
        int n = 0;
        // A crossing is counted where the sign changes between neighbouring left-channel samples,
        // twice per cycle. The 400 Hz tone at rest gives about 480 over the 0.6 s measured, so one
        // crossing more or less moves the ratio by only about 0.002.
        for (size_t f = from + 1; f < to; ++f) n += (st[(f - 1) * 2] < 0) != (st[f * 2] < 0);
        return n;
    };
    int counts[2];
    for (int k = 0; k < 2; ++k) {
        std::vector<float> out;
        auto a = loopback(out);
        ASSERT_TRUE(a);
        // The source is 20 m away with a reference distance of 50, so it plays without distance
        // loss. Its position is never updated; the velocity alone has to raise the pitch.
        VoiceDesc d = at(Vec3(0, 0, -20), 50.0f);
        d.velocity = Vec3(0, 0, k == 0 ? 0.0f : 30.0f);  // toward the listener
        a->play(a->create_clip(tone(1.0, 400)), d);
        run(*a, 1.0);
        counts[k] = crossings(out, RATE / 5, RATE * 4 / 5);
    }
    // A source moving toward the listener at v is heard higher by c / (c - v). If c were 340 m/s,
    // 30 m/s would give 340 / 310, about 1.10, well clear of the 0.02 tolerance.
    const double expected = AudioServer::SPEED_OF_SOUND / (AudioServer::SPEED_OF_SOUND - 30.0);
    EXPECT_NEAR(static_cast<double>(counts[1]) / counts[0], expected, 0.02);
}

}  // namespace

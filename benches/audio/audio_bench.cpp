// The sound's costs: OpenAL Soft's mix of one 10 ms block with 32 voices (the voice limit, all
// moving, most of them 3D), one block of the generative score, and making every sound at start-up.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/audio/audio_server.h"
#include "scripts/audio/music_score.h"
#include "scripts/audio/sound_bank.h"

namespace {

// The callback adds up the frames it is handed, and `frames` is declared before the server so that
// the reference it captures outlives it. Clips and voices are set up before the timed loop, which
// then only moves the voices and advances the mix.
void BM_MixTenMsBlock32Voices(benchmark::State& state) {
    int64_t frames = 0;
    auto a = lx::AudioServer::create_loopback([&frames](const float*, int n) { frames += n; });
    if (!a) {
        state.SkipWithError("no loopback device");
        return;
    }
    a->set_reverb_zones({lx::ReverbZone{lx::Vec3(0.0f), lx::Vec3(50.0f), 2.2f}});  // reverb on
    std::vector<lx::AudioVoice> voices;
    for (int i = 0; i < lx::AudioServer::MAX_VOICES; ++i) {
        const lx::AudioClip clip =
            a->create_clip(lingxu::SoundBank::synthesize(i % 2 ? "stream_loop" : "hover_hum_loop"));
        lx::VoiceDesc d;
        d.loop = true;
        // Every eighth voice is flat: of 32, voices 0, 8, 16 and 24, which leaves 28 in 3D.
        d.positional = i % 8 != 0;
        d.position = lx::Vec3(std::cos(i * 0.7f) * 10.0f, 0.0f, std::sin(i * 0.7f) * 10.0f);
        d.gain = 0.05f;
        // Each voice gets its own pitch, from 0.8 for the first to 1.42 for voice 31.
        d.pitch = 0.8f + 0.02f * static_cast<float>(i);
        voices.push_back(a->play(clip, d));
    }
    double t = 0.0;
    for (auto _ : state) {
        // The orbit's clock advances by the same 10 ms that `update` is given below.
        t += 0.01;
        for (size_t i = 0; i < voices.size(); ++i)
            a->set_position(voices[i],
                            lx::Vec3(std::cos(t + double(i)) * 10.0, 0.0, std::sin(t + double(i)) * 10.0),
                            lx::Vec3(3.0f, 0.0f, 0.0f));
        a->update(0.01);
    }
    state.counters["active_voices"] = a->stats().active_voices;
    state.counters["frames_per_block"] =
        static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_MixTenMsBlock32Voices)->Unit(benchmark::kMicrosecond);

void BM_MusicScoreTenMsBlock(benchmark::State& state) {
    lingxu::MusicScore score(9);
    score.set_mood(static_cast<lingxu::MusicMood>(state.range(0)));
    // Two floats for each of 480 frames, 960 in all; `render` takes the count in frames, so the
    // two sizes must change together.
    std::vector<float> out(480 * 2);
    for (auto _ : state) {
        score.render(out.data(), 480);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_MusicScoreTenMsBlock)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_SynthesizeEverySound(benchmark::State& state) {
    size_t samples = 0;
    // `all` dies at the end of each pass, so freeing the buffers is timed along with making them.
    for (auto _ : state) {
        auto all = lingxu::SoundBank::synthesize_all();
        // Starting again from zero leaves one pass's total here, not the sum of all three, so
        // `seconds_of_sound` is the length of a single set.
        samples = 0;
        for (auto& [name, b] : all) samples += b.size();
        benchmark::DoNotOptimize(all.data());
    }
    state.counters["sounds"] = static_cast<double>(lingxu::SoundBank::recipes().size());
    state.counters["seconds_of_sound"] = static_cast<double>(samples) / lx::AudioServer::SAMPLE_RATE;
}
BENCHMARK(BM_SynthesizeEverySound)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

#include "scripts/audio/music_score.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "scripts/audio/synth.h"

namespace lingxu {

using namespace synth;

const char* music_mood_name(MusicMood mood) {
    switch (mood) {
        case MusicMood::Calm:
            return "calm";
        case MusicMood::Night:
            return "night";
        case MusicMood::Urgent:
            return "urgent";
    }
    return "calm";
}

namespace {

// How each mood plays: mode, register, pace and which voices take part.
struct MoodStyle {
    std::array<float, 5> mode;  // semitones above the tonic
    float tonic_hz;
    float steps_per_s;   // the eighth-note clock
    float note_chance;   // per step, for the melody
    float flute_chance;  // per phrase start
    float ostinato;      // 0: none; otherwise the low pulse's level
    float drum;          // the drum's level on the beats
    float gain;
};

const MoodStyle STYLES[3] = {
    // Calm: the gong mode on D, unhurried, the flute often answering.
    {{0, 2, 4, 7, 9}, 293.66f, 3.2f, 0.42f, 0.55f, 0.0f, 0.0f, 0.9f},
    // Night: the yu mode on A below, half as many notes, the flute rare and soft.
    {{0, 3, 5, 7, 10}, 220.0f, 2.2f, 0.22f, 0.25f, 0.0f, 0.0f, 0.7f},
    // Urgent: the shang mode on E, fast, a low ostinato and a drum under it.
    {{0, 2, 5, 7, 10}, 329.63f, 6.4f, 0.6f, 0.15f, 0.55f, 0.7f, 0.95f},
};

struct PluckVoice {
    Pluck string;
    float gain = 0.0f;
    float pan = 0.5f;
    float age = 0.0f;
    bool live = false;
};

struct FluteVoice {
    Osc o1, o2, vib;
    Rng rng{1};
    OnePole breath_lp;
    float hz = 440.0f, target_hz = 440.0f;
    float t = 0.0f, len = 0.0f;
    bool live = false;
};

}  // namespace

struct MusicScore::Layer {
    MoodStyle style;
    Rng rng;
    std::array<PluckVoice, 10> plucks;
    FluteVoice flute;
    double step_clock = 0.0;
    int step = 0;
    int degree = 2;  // position on the scale, a random walk
    int64_t notes = 0;
    float drum_t = 10.0f;
    Osc drum_osc;

    Layer(MusicMood mood, uint64_t seed) : style(STYLES[static_cast<int>(mood)]), rng(seed) {}

    float note_hz(int deg) const {
        const int octave = deg >= 0 ? deg / 5 : -((-deg + 4) / 5);
        const int idx = deg - octave * 5;
        return style.tonic_hz * semitones(style.mode[static_cast<size_t>(idx)] + 12.0f * octave);
    }

    void pluck(float hz, float gain, float brightness, float sustain) {
        // The oldest (or a free) voice takes it.
        PluckVoice* v = &plucks[0];
        for (PluckVoice& p : plucks) {
            if (!p.live) {
                v = &p;
                break;
            }
            if (p.age > v->age) v = &p;
        }
        v->string.start(hz, rng, brightness, sustain);
        v->gain = gain;
        v->pan =
            std::clamp(0.5f + (std::log2(hz / style.tonic_hz)) * 0.25f + rng.range(-0.1f, 0.1f), 0.1f, 0.9f);
        v->age = 0.0f;
        v->live = true;
        ++notes;
    }

    void on_step() {
        const bool beat = step % 2 == 0;
        const bool bar = step % 16 == 0;
        // Melody: a walk of small steps, resting more than it moves.
        if (rng.uniform() < style.note_chance * (beat ? 1.2f : 0.7f)) {
            const int moves[7] = {-2, -1, -1, 0, 1, 1, 2};
            degree = std::clamp(degree + moves[rng.next() % 7], 0, 9);
            pluck(note_hz(degree), rng.range(0.35f, 0.55f), rng.range(0.4f, 0.8f), 0.9965f);
            // Sometimes the fifth below with it, as a zheng player's left hand would.
            if (rng.uniform() < 0.18f) pluck(note_hz(degree - 3), 0.25f, 0.3f, 0.996f);
        }
        if (bar) {
            // A low root on each bar, and a flute phrase now and then.
            pluck(note_hz(-5), 0.5f, 0.25f, 0.998f);
            if (!flute.live && rng.uniform() < style.flute_chance) {
                flute.live = true;
                flute.t = 0.0f;
                flute.len = rng.range(2.0f, 4.0f) * 3.2f / style.steps_per_s;
                flute.target_hz = note_hz(5 + static_cast<int>(rng.next() % 4));
                flute.hz = flute.target_hz;
                flute.rng = Rng(rng.next());
            }
        }
        if (flute.live && beat && rng.uniform() < 0.3f)
            flute.target_hz = note_hz(5 + static_cast<int>(rng.next() % 5));
        if (style.ostinato > 0.0f) {
            const int pattern[8] = {0, 0, 3, 0, 0, 4, 3, 1};
            pluck(note_hz(-5 + pattern[step % 8]), style.ostinato * 0.5f, 0.5f, 0.993f);
        }
        if (style.drum > 0.0f && (step % 4 == 0 || step % 16 == 14)) drum_t = 0.0f;
        ++step;
    }

    // One stereo frame.
    void next(float& l, float& r) {
        step_clock += style.steps_per_s / RATE;
        if (step_clock >= 1.0) {
            step_clock -= 1.0;
            on_step();
        }
        l = r = 0.0f;
        for (PluckVoice& p : plucks) {
            if (!p.live) continue;
            const float s = p.string.next() * p.gain;
            l += s * (1.0f - p.pan);
            r += s * p.pan;
            p.age += 1.0f / RATE;
            if (p.age > 6.0f) p.live = false;
        }
        if (flute.live) {
            FluteVoice& f = flute;
            f.t += 1.0f / RATE;
            f.hz += (f.target_hz - f.hz) * 0.0015f;  // portamento between notes
            const float vib = 1.0f + 0.006f * f.vib.sine(5.2f) * smoothstep(0.2f, 0.8f, f.t);
            const float env = smoothstep(0.0f, 0.25f, f.t) * (1.0f - smoothstep(f.len - 0.6f, f.len, f.t));
            const float tone = f.o1.sine(f.hz * vib) + 0.22f * f.o2.sine(2.0f * f.hz * vib);
            const float breath = f.breath_lp.lp(f.rng.bipolar(), 3000.0f) * 0.25f;
            const float s = (tone + breath) * env * 0.16f;
            l += s;
            r += s;
            if (f.t >= f.len) f.live = false;
        }
        if (drum_t < 0.5f) {
            const float s = drum_osc.sine(62.0f * (1.0f + 1.5f * std::exp(-drum_t * 30.0f))) *
                            env_ad(drum_t, 0.002f, 0.12f);
            l += s * style.drum * 0.6f;
            r += s * style.drum * 0.6f;
            drum_t += 1.0f / RATE;
        }
        l *= style.gain;
        r *= style.gain;
    }
};

// A small stereo room for the whole score: four combs per side, slightly different lengths.
struct MusicScore::Reverb {
    std::array<std::vector<float>, 8> comb;
    std::array<size_t, 8> pos{};
    std::array<float, 8> z{};
    Reverb() {
        const int len[8] = {1557, 1617, 1491, 1422, 1580, 1640, 1511, 1445};
        for (int i = 0; i < 8; ++i) comb[static_cast<size_t>(i)].assign(static_cast<size_t>(len[i]), 0.0f);
    }
    void run(float& l, float& r) {
        float wet[2] = {0.0f, 0.0f};
        const float in = (l + r) * 0.12f;
        for (size_t i = 0; i < 8; ++i) {
            float& cell = comb[i][pos[i]];
            const float out = cell;
            z[i] = out * 0.6f + z[i] * 0.4f;
            cell = in + z[i] * 0.82f;
            pos[i] = (pos[i] + 1) % comb[i].size();
            wet[i / 4] += out;
        }
        l += wet[0] * 0.3f;
        r += wet[1] * 0.3f;
    }
};

MusicScore::MusicScore(uint64_t seed) : seed_(seed), reverb_(std::make_unique<Reverb>()) {
    current_ = std::make_unique<Layer>(mood_, seed_);
}

MusicScore::~MusicScore() = default;

void MusicScore::set_mood(MusicMood mood) {
    if (mood == mood_) return;
    mood_ = mood;
    // A change during a crossfade drops the oldest layer: two at once at most.
    if (fading_) notes_before_ += fading_->notes;
    fading_ = std::move(current_);
    current_ = std::make_unique<Layer>(mood, ++seed_ * 7919);
    fade_pos_ = 0.0f;
}

bool MusicScore::is_crossfading() const { return fading_ != nullptr; }

int64_t MusicScore::notes_started() const {
    return notes_before_ + current_->notes + (fading_ ? fading_->notes : 0);
}

void MusicScore::render(float* out, int frames) {
    const float step = 1.0f / (CROSSFADE_S * RATE);
    for (int i = 0; i < frames; ++i) {
        float l = 0.0f, r = 0.0f;
        current_->next(l, r);
        if (fading_) {
            float fl = 0.0f, fr = 0.0f;
            fading_->next(fl, fr);
            fade_pos_ = std::min(1.0f, fade_pos_ + step);
            // Equal power: the loudness holds through the change.
            const float a = std::sin(fade_pos_ * PI * 0.5f), b = std::cos(fade_pos_ * PI * 0.5f);
            l = l * a + fl * b;
            r = r * a + fr * b;
            if (fade_pos_ >= 1.0f) {
                notes_before_ += fading_->notes;
                fading_.reset();
            }
        }
        reverb_->run(l, r);
        out[2 * i] = std::clamp(l * 0.5f, -1.0f, 1.0f);
        out[2 * i + 1] = std::clamp(r * 0.5f, -1.0f, 1.0f);
    }
}

}  // namespace lingxu

// The synthesis toolkit every sound of the game is made with: seeded noise (white, pink, brown),
// oscillators, one-pole and biquad filters, envelopes, FM, a plucked string, a Schroeder reverb,
// and the buffer helpers (fades, normalising, seamless loops). Plain math on float buffers at the
// engine's sample rate; deterministic for a given seed, safe to run on a worker thread.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace lingxu::synth {

constexpr int RATE = 48000;
constexpr float PI = 3.14159265358979f;
constexpr float TAU = 2.0f * PI;
using Buffer = std::vector<float>;

// xorshift64*: fast, seeded, the same on every machine.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x1234567ull) {}
    uint64_t next() {
        s ^= s >> 12;
        s ^= s << 25;
        s ^= s >> 27;
        return s * 2685821657736338717ull;
    }
    float uniform() { return static_cast<float>(next() >> 40) / 16777216.0f; }  // 0..1
    float bipolar() { return uniform() * 2.0f - 1.0f; }
    float range(float a, float b) { return a + (b - a) * uniform(); }
};

// Paul Kellet's economical pink noise.
struct Pink {
    float b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    float next(Rng& r) {
        const float w = r.bipolar();
        b0 = 0.99886f * b0 + w * 0.0555179f;
        b1 = 0.99332f * b1 + w * 0.0750759f;
        b2 = 0.96900f * b2 + w * 0.1538520f;
        b3 = 0.86650f * b3 + w * 0.3104856f;
        b4 = 0.55000f * b4 + w * 0.5329522f;
        b5 = -0.7616f * b5 - w * 0.0168980f;
        const float out = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362f;
        b6 = w * 0.115926f;
        return out * 0.11f;
    }
};

// Integrated white noise, leaking back to zero.
struct Brown {
    float y = 0.0f;
    float next(Rng& r) {
        y = 0.996f * y + 0.06f * r.bipolar();
        return y * 2.5f;
    }
};

// One-pole low-pass (and its complement) at a cutoff that may move every sample.
struct OnePole {
    float z = 0.0f;
    float lp(float x, float cutoff_hz) {
        const float a = 1.0f - std::exp(-TAU * cutoff_hz / RATE);
        z += a * (x - z);
        return z;
    }
    float hp(float x, float cutoff_hz) { return x - lp(x, cutoff_hz); }
};

// RBJ biquad; set_* may be called per sample for sweeps (cheap enough for start-up synthesis).
struct Biquad {
    float b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
    float x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    void set(int kind, float hz, float q);  // 0 low-pass, 1 band-pass (0 dB peak), 2 high-pass
    void lowpass(float hz, float q = 0.707f) { set(0, hz, q); }
    void bandpass(float hz, float q) { set(1, hz, q); }
    void highpass(float hz, float q = 0.707f) { set(2, hz, q); }
    float run(float x) {
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// A phase accumulator: sine, triangle, saw, square from the same phase (0..1).
struct Osc {
    double phase = 0.0;
    float step(float hz) {
        phase += static_cast<double>(hz) / RATE;
        phase -= std::floor(phase);
        return static_cast<float>(phase);
    }
    float sine(float hz) { return std::sin(TAU * step(hz)); }
    float tri(float hz) {
        const float p = step(hz);
        return 4.0f * std::fabs(p - 0.5f) - 1.0f;
    }
    float saw(float hz) { return 2.0f * step(hz) - 1.0f; }
    // A saw from its first harmonics: the buzz without the reset's step, which would click.
    float saw_soft(float hz, int harmonics = 8) {
        const float p = TAU * step(hz);
        float s = 0.0f;
        for (int k = 1; k <= harmonics; ++k) s += std::sin(p * static_cast<float>(k)) / static_cast<float>(k);
        return s * 0.55f;
    }
};

// A fixed-frequency sine by rotation (no sin() per sample): bells, partials and grains.
struct Rotor {
    double c = 1.0, s = 0.0, wc = 1.0, ws = 0.0;
    explicit Rotor(float hz) {
        const double w = 2.0 * 3.14159265358979323846 * hz / RATE;
        wc = std::cos(w);
        ws = std::sin(w);
    }
    float next() {
        const double nc = c * wc - s * ws;
        s = c * ws + s * wc;
        c = nc;
        return static_cast<float>(s);
    }
};

// Two-operator FM: a carrier whose phase is bent by a modulator at ratio x the carrier.
struct Fm {
    Osc car, mod;
    float next(float hz, float ratio, float index) {
        const float m = mod.sine(hz * ratio) * index;
        const float p = car.step(hz);
        return std::sin(TAU * p + m);
    }
};

// Karplus-Strong plucked string with a damping filter: the qin / zheng voice of the score.
struct Pluck {
    std::vector<float> line;
    size_t pos = 0;
    float damp = 0.5f;  // 0: dull, 1: bright
    float decay = 0.996f;
    float last = 0.0f;
    void start(float hz, Rng& rng, float brightness, float sustain);
    float next() {
        if (line.empty()) return 0.0f;
        const size_t n = (pos + 1) % line.size();
        const float v = line[pos];
        const float filtered = decay * (damp * v + (1.0f - damp) * 0.5f * (v + line[n]));
        last = filtered;
        line[pos] = filtered;
        pos = n;
        return v;
    }
};

// Envelopes over t seconds since the start.
inline float env_ad(float t, float attack, float decay) {
    if (t < 0) return 0.0f;
    if (t < attack) return t / attack;
    return std::exp(-(t - attack) / decay);
}
inline float env_asr(float t, float attack, float hold, float release) {
    if (t < 0) return 0.0f;
    if (t < attack) return t / attack;
    if (t < attack + hold) return 1.0f;
    return std::exp(-(t - attack - hold) / release);
}
inline float smoothstep(float a, float b, float x) {
    const float t = std::fmin(1.0f, std::fmax(0.0f, (x - a) / (b - a)));
    return t * t * (3.0f - 2.0f * t);
}
inline float semitones(float n) { return std::pow(2.0f, n / 12.0f); }

inline Buffer make(float seconds) { return Buffer(static_cast<size_t>(seconds * RATE), 0.0f); }
inline float time_of(size_t i) { return static_cast<float>(i) / RATE; }

// Scales to the given peak (nothing for silence).
void normalize(Buffer& b, float peak);
// Linear fades at both ends (no click where a clip starts or ends).
void fade(Buffer& b, float in_s, float out_s);
// Removes a constant offset, which would thump when the clip starts.
void remove_dc(Buffer& b);
// Folds the last `xfade_s` over the start with an equal-power fade and drops it, so the buffer
// loops without a seam.
void make_loop(Buffer& b, float xfade_s);
// Schroeder reverb (four combs, two all-passes) mixed in; `room` 0..1 sets the tail's length.
void reverb(Buffer& b, float mix, float room, float damping = 0.4f);
// A spark, crack or grain of grit: a sine burst with a 0.3 ms rise and an exponential fall, added at
// sample `at`. Many of them make crackle; each is smooth, so none clicks.
void grain(Buffer& b, size_t at, float hz, float amp, float decay_s);
// Adds `src` into `dst` at `at_s` seconds with a gain (dst grows if needed).
void mix_into(Buffer& dst, const Buffer& src, float at_s, float gain);

}  // namespace lingxu::synth

/*
 * Computes the coefficients and starting state that Biquad::run() and Pluck::next() then read
 * sample by sample, and edits whole buffers in place. The buffer functions keep nothing between
 * calls, and seconds become sample counts through RATE, cut to whole samples. make_loop() shortens
 * its buffer and mix_into() may lengthen dst; the others keep the length, so a reverb tail needs
 * silence already at the end.
 */
#include "scripts/audio/synth.h"

#include <algorithm>

namespace lingxu::synth {

// Leaves the delayed samples x1 to y2 alone, so a sweep can call it mid-signal. Dividing by a0
// here is what lets run() do without it.
void Biquad::set(int kind, float hz, float q) {
    hz = std::clamp(hz, 10.0f, RATE * 0.45f);
    const float w = TAU * hz / RATE;
    const float cw = std::cos(w), sw = std::sin(w);
    const float alpha = sw / (2.0f * std::max(0.05f, q));
    const float a0 = 1.0f + alpha;
    if (kind == 0) {
        b0 = (1.0f - cw) * 0.5f / a0;
        b1 = (1.0f - cw) / a0;
        b2 = b0;
    } else if (kind == 1) {
        b0 = alpha / a0;
        b1 = 0.0f;
        b2 = -alpha / a0;
    } else {
        b0 = (1.0f + cw) * 0.5f / a0;
        b1 = -(1.0f + cw) / a0;
        b2 = b0;
    }
    a1 = -2.0f * cw / a0;
    a2 = (1.0f - alpha) / a0;
}

void Pluck::start(float hz, Rng& rng, float brightness, float sustain) {
    // The line holds one period, so its length sets the pitch: 440 Hz gives 48000 / 440 = 109
    // samples.
    const size_t n = std::max<size_t>(2, static_cast<size_t>(RATE / std::max(20.0f, hz)));
    line.assign(n, 0.0f);
    // A softened burst: the pick's position and hardness in one low-pass.
    OnePole lp;
    for (size_t i = 0; i < n; ++i) line[i] = lp.lp(rng.bipolar(), 1500.0f + 9000.0f * brightness);
    float mean = 0.0f;
    for (float v : line) mean += v;
    mean /= static_cast<float>(n);
    // next() averages neighbouring samples, which leaves a constant untouched; an offset left here
    // would fade only by `decay`.
    for (float& v : line) v -= mean;
    pos = 0;
    damp = 0.2f + 0.6f * brightness;
    decay = sustain;
}

void normalize(Buffer& b, float peak) {
    float m = 0.0f;
    for (float v : b) m = std::max(m, std::fabs(v));
    if (m < 1e-9f) return;
    const float k = peak / m;
    for (float& v : b) v *= k;
}

void fade(Buffer& b, float in_s, float out_s) {
    const size_t n = b.size();
    const size_t fi = std::min(n, static_cast<size_t>(in_s * RATE));
    const size_t fo = std::min(n, static_cast<size_t>(out_s * RATE));
    for (size_t i = 0; i < fi; ++i) b[i] *= static_cast<float>(i) / static_cast<float>(fi);
    for (size_t i = 0; i < fo; ++i) b[n - 1 - i] *= static_cast<float>(i) / static_cast<float>(fo);
}

void remove_dc(Buffer& b) {
    // A gentle high-pass at 20 Hz, run forwards: keeps the attack, drops the offset.
    OnePole p;
    for (float& v : b) v = p.hp(v, 20.0f);
}

void make_loop(Buffer& b, float xfade_s) {
    const size_t x = std::min(b.size() / 2, static_cast<size_t>(xfade_s * RATE));
    if (x == 0) return;
    // For 96000 samples and a 0.5 s fade, x is 24000 and keep 72000. The new b[0] is the old
    // b[72000], which followed the sample that now ends the loop. Capping x at half the buffer
    // keeps the tail being read clear of the start being written.
    const size_t keep = b.size() - x;
    for (size_t i = 0; i < x; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(x);
        const float in = std::sin(t * PI * 0.5f), out = std::cos(t * PI * 0.5f);
        b[i] = b[i] * in + b[keep + i] * out;
    }
    b.resize(keep);
}

void reverb(Buffer& b, float mix, float room, float damping) {
    // Comb lengths at 48 kHz (Freeverb's, stretched), two all-passes to smear them.
    const int comb_len[4] = {1557, 1617, 1491, 1422};
    const int ap_len[2] = {556, 441};
    // Stays within 0.7 to 0.97; at 1 or more the combs would not die away.
    const float feedback = 0.7f + 0.27f * std::clamp(room, 0.0f, 1.0f);
    std::vector<float> comb[4], ap[2];
    float comb_z[4] = {0, 0, 0, 0};
    size_t cp[4] = {0, 0, 0, 0}, app[2] = {0, 0};
    for (int i = 0; i < 4; ++i) comb[i].assign(static_cast<size_t>(comb_len[i]), 0.0f);
    for (int i = 0; i < 2; ++i) ap[i].assign(static_cast<size_t>(ap_len[i]), 0.0f);
    for (float& s : b) {
        const float in = s * 0.25f;
        float wet = 0.0f;
        for (int i = 0; i < 4; ++i) {
            // Read before it is overwritten, so each cell returns exactly one comb length later.
            float& cell = comb[i][cp[i]];
            const float out = cell;
            comb_z[i] = out * (1.0f - damping) + comb_z[i] * damping;
            cell = in + comb_z[i] * feedback;
            cp[i] = (cp[i] + 1) % comb[i].size();
            wet += out;
        }
        for (int i = 0; i < 2; ++i) {
            float& cell = ap[i][app[i]];
            const float out = cell - wet * 0.5f;
            cell = wet + cell * 0.5f;
            app[i] = (app[i] + 1) % ap[i].size();
            wet = out;
        }
        s = s * (1.0f - mix) + wet * mix;
    }
}

void grain(Buffer& b, size_t at, float hz, float amp, float decay_s) {
    // The inner min gives zero samples when `at` is past the end, where the unsigned subtraction
    // would wrap. After six decay times the level is e^-6, about 0.25%.
    const size_t n = std::min(b.size() - std::min(b.size(), at), static_cast<size_t>(decay_s * 6.0f * RATE));
    Rotor osc(hz);
    const float ka = std::exp(-1.0f / (0.0003f * RATE)), kd = std::exp(-1.0f / (decay_s * RATE));
    float rise = 1.0f, fall = 1.0f;
    for (size_t i = 0; i < n; ++i) {
        b[at + i] += amp * (1.0f - rise) * fall * osc.next();
        rise *= ka;
        fall *= kd;
    }
}

void mix_into(Buffer& dst, const Buffer& src, float at_s, float gain) {
    const size_t at = static_cast<size_t>(std::max(0.0f, at_s) * RATE);
    // Keep dst and src distinct: growing dst would also change the src.size() that bounds the
    // loop.
    if (dst.size() < at + src.size()) dst.resize(at + src.size(), 0.0f);
    for (size_t i = 0; i < src.size(); ++i) dst[at + i] += src[i] * gain;
}

}  // namespace lingxu::synth

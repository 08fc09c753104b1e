// The recipes. Each one is a few layers of noise, oscillators and envelopes; peaks are set per
// sound so the mix can use plain gains. Seeds are fixed: the same sounds on every launch.
#include "scripts/audio/sound_bank.h"

#include <algorithm>
#include <cmath>

namespace lingxu {

using namespace synth;

namespace {

// Filter sweeps move their coefficients every 16 samples (a third of a millisecond): as smooth to
// the ear, and a fraction of the start-up cost of doing it every sample.

// ---- ambience beds --------------------------------------------------------------------------------

Buffer wind_loop() {
    // Half a second longer than the finished sound: make_loop spends it on the seam and leaves 8.0
    // s, the 384000 samples given in the recipe list at 48 kHz. The 8 s gust sine then makes
    // exactly one turn per loop.
    Buffer b = make(8.5f);
    Rng r(11);
    Pink pink;
    Brown brown;
    Biquad bp;
    OnePole lp;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // Gusts: two slow sines that never line up, so the loop does not pulse.
        const float gust = 0.55f + 0.3f * std::sin(TAU * t / 8.0f) + 0.15f * std::sin(TAU * t / 2.7f + 1.3f);
        // gust runs between about 0.1 and 1.0, so the centre moves between roughly 312 and 780 Hz.
        // The test is true at i = 0, so the filter has coefficients before its first sample.
        if ((i & 15) == 0) bp.bandpass(260.0f + 520.0f * gust, 0.9f);
        const float howl = bp.run(pink.next(r)) * 2.2f;
        // gust moves the filter and also scales the sum, so the wind gets brighter and louder
        // together.
        b[i] = (howl + lp.lp(brown.next(r), 180.0f) * 0.9f) * gust;
    }
    make_loop(b, 0.5f);
    // Levels are set after the loop is made, since the seam work can change the peak.
    normalize(b, 0.6f);
    return b;
}

// Builds a bed of filtered noise, scatters bubbles over it, then closes the loop. The bubbles have
// to be in before make_loop so that the seam treatment covers them too.
Buffer stream_loop() {
    Buffer b = make(6.5f);
    Rng r(12);
    Biquad bp, hp;
    hp.highpass(300.0f);
    OnePole babble;
    for (size_t i = 0; i < b.size(); ++i) {
        // Babble: noise whose brightness and level flicker quickly, as water over stones does.
        const float mod = babble.lp(r.uniform(), 9.0f);
        if ((i & 15) == 0) bp.bandpass(700.0f + 2200.0f * mod, 1.4f);
        b[i] = hp.run(bp.run(r.bipolar())) * (0.4f + 1.3f * mod);
    }
    // Bubbles: short rising sine blips.
    for (int k = 0; k < 48; ++k) {
        // The order of the draws from r is part of the sound: adding, removing or swapping one
        // changes the later values and so the whole scatter of bubbles.
        const float at = r.range(0.0f, 6.0f), f0 = r.range(500.0f, 1400.0f);
        Buffer blip = make(0.05f);
        Osc o;
        for (size_t i = 0; i < blip.size(); ++i) {
            const float t = time_of(i);
            // The pitch climbs by 6 times t: a 1000 Hz blip ends near 1300 Hz after its 0.05 s.
            blip[i] = o.sine(f0 * (1.0f + 6.0f * t)) * env_ad(t, 0.003f, 0.012f);
        }
        mix_into(b, blip, at, r.range(0.05f, 0.14f));
    }
    // The last blip can start at 6.0 s and ends by 6.05 s, inside the bed. The resize pins the
    // length at 6.5 s should a later blip make mix_into grow the buffer.
    b.resize(static_cast<size_t>(6.5f * RATE));
    make_loop(b, 0.5f);
    normalize(b, 0.5f);
    return b;
}

Buffer waterfall_loop() {
    Buffer b = make(6.5f);
    Rng r(13);
    Pink pink;
    Brown brown;
    // The filters carry state from sample to sample, so roar and rumble need one each.
    OnePole lp, lp2;
    for (size_t i = 0; i < b.size(); ++i) {
        const float roar = lp.lp(pink.next(r), 2600.0f) * 1.6f;
        const float rumble = lp2.lp(brown.next(r), 120.0f) * 1.3f;
        b[i] = roar + rumble;
    }
    make_loop(b, 0.5f);
    normalize(b, 0.7f);
    return b;
}

Buffer insects_loop() {
    Buffer b = make(6.0f);
    Rng r(14);
    // Crickets: trains of 4.6 kHz pulses, three singers at their own rates.
    for (int s = 0; s < 3; ++s) {
        // The first singer has 4300 Hz, 14 pulses a second and a train every 0.9 s; the third has
        // 5300 Hz, 24 pulses and a train every 1.6 s. The unequal periods keep the trains from
        // falling into step.
        const float f = 4300.0f + 500.0f * s, rate = 14.0f + 5.0f * s, period = 0.9f + 0.35f * s;
        Osc o;
        for (size_t i = 0; i < b.size(); ++i) {
            const float t = time_of(i);
            if (std::fmod(t + 0.3f * s, period) >= 0.36f) {  // between trains: silence
                // The phase keeps running through the gap, so the tone resumes where it would have
                // been had it sounded all along.
                o.step(f);
                continue;
            }
            const float train = 1.0f;
            // The fourth power narrows each half-sine into a chirp: a quarter of the way through a
            // pulse the sine is 0.71, but the level is only 0.25.
            const float pulse = std::pow(std::max(0.0f, std::sin(PI * std::fmod(t * rate, 1.0f))), 4.0f);
            b[i] += o.sine(f) * pulse * train * (0.22f + 0.08f * s);
        }
    }
    Pink pink;
    OnePole lp;
    for (float& v : b) v += lp.lp(pink.next(r), 900.0f) * 0.05f;  // the night's hush under them
    make_loop(b, 0.4f);
    normalize(b, 0.45f);
    return b;
}

Buffer storm_loop() {
    Buffer b = make(8.5f);
    Rng r(15);
    Brown brown;
    Pink pink;
    OnePole lp, hp;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // The swell moves between 0.4 and 1.0 and has an 8 s period, which matches the loop: 8.5 s
        // made, 0.5 s given to the seam.
        const float swell = 0.7f + 0.3f * std::sin(TAU * t / 8.0f);
        b[i] = lp.lp(brown.next(r), 90.0f) * 2.4f * swell + hp.hp(pink.next(r), 2500.0f) * 0.5f;
    }
    make_loop(b, 0.5f);
    normalize(b, 0.7f);
    return b;
}

Buffer flight_wind_loop() {
    Buffer b = make(4.5f);
    Rng r(16);
    Pink pink;
    Biquad bp;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // The centre sways between 400 and 1400 Hz, starting from 900.
        if ((i & 15) == 0) bp.bandpass(900.0f + 500.0f * std::sin(TAU * t / 4.0f), 0.7f);
        b[i] = bp.run(pink.next(r)) * 2.0f + 0.15f * r.bipolar() * 0.3f;
    }
    make_loop(b, 0.4f);
    normalize(b, 0.6f);
    return b;
}

Buffer hover_hum_loop() {
    // Frequencies that fit the two-second loop exactly: no seam.
    Buffer b = make(2.0f);
    // In 2 s these make 144, 288 and 433 whole cycles, and the 1.5 Hz wobble makes 3. Any new
    // frequency here must be a multiple of 0.5 Hz. That is why there is no make_loop, and a fade
    // would put a dip at the seam.
    Osc a, c, d, lfo;
    for (size_t i = 0; i < b.size(); ++i) {
        const float wob = 0.75f + 0.25f * lfo.sine(1.5f);
        b[i] = (a.sine(72.0f) * 0.6f + c.sine(144.0f) * 0.25f + d.tri(216.5f) * 0.12f) * wob;
    }
    normalize(b, 0.6f);
    return b;
}

// ---- birds ----------------------------------------------------------------------------------------

Buffer bird(uint64_t seed, int notes, float base) {
    // Renders short chirps one by one and lays them along the buffer; seed, count and base pitch
    // make the different birds.
    Rng r(seed);
    // Leaves room for the latest possible ending. With 3 notes the buffer is 0.65 s, while the
    // last note starts by 0.308 s and lasts at most 0.11 s.
    Buffer b = make(0.15f * static_cast<float>(notes) + 0.2f);
    for (int n = 0; n < notes; ++n) {
        // A negative sweep makes the chirp fall and a positive one makes it rise: at 0.6, a 3200
        // Hz note ends near 5120 Hz.
        const float f0 = base * r.range(0.85f, 1.2f), sweep = r.range(-0.4f, 0.6f),
                    len = r.range(0.05f, 0.11f);
        Buffer note = make(len);
        Fm fm;
        for (size_t i = 0; i < note.size(); ++i) {
            const float t = time_of(i), x = t / len;
            // The half-sine window is zero at both ends of the note, so notes can be mixed in
            // without clicks.
            note[i] = fm.next(f0 * (1.0f + sweep * x), 1.5f, 0.6f * (1.0f - x)) * std::sin(PI * x);
        }
        // The random factor multiplies n, so the first note starts at exactly 0 and later ones
        // drift more.
        mix_into(b, note, 0.14f * static_cast<float>(n) * r.range(0.8f, 1.1f), 1.0f);
    }
    fade(b, 0.002f, 0.02f);
    normalize(b, 0.5f);
    return b;
}
Buffer bird_1() { return bird(21, 3, 3200.0f); }
Buffer bird_2() { return bird(22, 5, 2600.0f); }
Buffer bird_3() { return bird(23, 2, 4100.0f); }

// ---- steps ------------------------------------------------------------------------------------------

// A footfall: a low knock (heel) and a textured scuff whose colour tells the floor.
Buffer step(uint64_t seed, float knock_hz, float knock_decay, float scuff_lo, float scuff_hi, float scuff_len,
            float scuff_gain) {
    Rng r(seed);
    Buffer b = make(0.22f);
    Osc o;
    Biquad bp;
    // The two scuff limits set just the centre, their geometric mean: 1800 and 6000 give about
    // 3286 Hz. The width comes from the fixed 0.8, so moving both limits apart evenly in ratio
    // changes nothing.
    bp.bandpass(std::sqrt(scuff_lo * scuff_hi), 0.8f);
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // The knock starts at 1.6 times its pitch and settles within a few hundredths of a second:
        // 150 Hz begins at 240 Hz. The quick drop gives the impact.
        const float knock =
            o.sine(knock_hz * (1.0f + 0.6f * std::exp(-t * 60.0f))) * env_ad(t, 0.001f, knock_decay);
        // The scuff trails the heel by 4 ms. Until then the envelope gets a negative time and is
        // expected to be silent, while the filter already runs on the noise.
        const float scuff = bp.run(r.bipolar()) * env_ad(t - 0.004f, 0.004f, scuff_len) * scuff_gain;
        b[i] = knock + scuff;
    }
    fade(b, 0.0005f, 0.03f);
    normalize(b, 0.5f);
    return b;
}
// The variants of a floor differ by seed and by small shifts in pitch, decay and level, so that
// repeated steps don't sound identical.
Buffer step_stone_1() { return step(31, 150, 0.02f, 1800, 6000, 0.025f, 2.2f); }
Buffer step_stone_2() { return step(32, 165, 0.018f, 2000, 6500, 0.022f, 2.4f); }
Buffer step_stone_3() { return step(33, 140, 0.022f, 1700, 5600, 0.028f, 2.0f); }
Buffer step_wood_1() { return step(34, 210, 0.05f, 500, 1800, 0.03f, 1.2f); }
Buffer step_wood_2() { return step(35, 230, 0.045f, 550, 2000, 0.03f, 1.2f); }
Buffer step_wood_3() { return step(36, 195, 0.055f, 480, 1700, 0.035f, 1.1f); }
Buffer step_grass_1() { return step(37, 90, 0.015f, 2500, 9000, 0.07f, 3.0f); }
Buffer step_grass_2() { return step(38, 95, 0.015f, 2800, 9500, 0.08f, 3.2f); }
Buffer step_grass_3() { return step(39, 85, 0.018f, 2400, 8800, 0.065f, 2.8f); }

Buffer land_thump() {
    Rng r(40);
    Buffer b = make(0.45f);
    Osc o;
    OnePole lp;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // The thud drops from 140 Hz towards 70 Hz, and a shorter burst of dulled noise supplies
        // the contact.
        b[i] = o.sine(70.0f * (1.0f + std::exp(-t * 25.0f))) * env_ad(t, 0.002f, 0.09f) +
               lp.lp(r.bipolar(), 1200.0f) * env_ad(t, 0.001f, 0.05f) * 1.5f;
    }
    fade(b, 0.0005f, 0.05f);
    normalize(b, 0.75f);
    return b;
}

// ---- jump and flight ----------------------------------------------------------------------------

// A whoosh: band-passed noise swept from lo to hi, with a swell.
Buffer whoosh(uint64_t seed, float len, float lo, float hi, float q) {
    Rng r(seed);
    Buffer b = make(len);
    Pink pink;
    Biquad bp;
    for (size_t i = 0; i < b.size(); ++i) {
        const float x = time_of(i) / len;
        // The sweep is even in pitch rather than in hertz: from 400 to 1800 Hz the midpoint is
        // about 849 Hz. Both ends must be above zero; hi below lo gives a falling whoosh, as
        // panel_close uses.
        if ((i & 15) == 0) bp.bandpass(lo * std::pow(hi / lo, x), q);
        // The 0.6 power moves the swell's peak forward to about 0.31 of the length. The window
        // reaches zero at both ends, so this helper needs no fade.
        b[i] = bp.run(pink.next(r)) * std::sin(PI * std::pow(x, 0.6f));
    }
    normalize(b, 0.6f);
    return b;
}
Buffer jump() { return whoosh(41, 0.28f, 400.0f, 1800.0f, 1.2f); }
Buffer jump_air() {
    Buffer b = whoosh(42, 0.34f, 700.0f, 3200.0f, 1.6f);
    // A qi shimmer on the air jumps.
    Osc o;
    // The whoosh arrives already normalized to 0.6, so the 0.18 shimmer keeps its proportion to
    // it. The sum can exceed that peak, hence the second normalize.
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        b[i] += o.sine(1320.0f + 900.0f * t) * env_ad(t, 0.01f, 0.12f) * 0.18f;
    }
    normalize(b, 0.6f);
    return b;
}
Buffer takeoff() {
    Buffer b = whoosh(43, 1.1f, 200.0f, 2600.0f, 0.9f);
    // The sword leaving its sheath: a bright metallic ring.
    Buffer ring = make(1.2f);
    Fm fm;
    for (size_t i = 0; i < ring.size(); ++i) {
        const float t = time_of(i);
        // The modulation depth decays from 2 with a time constant of 0.25 s, so the ring starts
        // harsh and clears as it dies away. The ratio of 1.41 is not a whole number, which keeps
        // the overtones metallic.
        ring[i] = fm.next(1760.0f, 1.41f, 2.0f * std::exp(-t * 4.0f)) * env_ad(t, 0.004f, 0.35f);
    }
    // The ring ends at 1.25 s, past the 1.1 s whoosh, and mix_into lengthens the buffer to hold
    // it: the recipe list has 60000 samples. With no resize here, the tail survives.
    mix_into(b, ring, 0.05f, 0.5f);
    // Reverb comes before the fade, so its tail is closed smoothly at the end of the buffer, and
    // normalize comes last because both change the peak.
    reverb(b, 0.25f, 0.5f);
    fade(b, 0.001f, 0.1f);
    normalize(b, 0.7f);
    return b;
}

// ---- elements: casts and hits ------------------------------------------------------------------

// Electric crackle: sparse impulses through a bright resonance, plus a buzz.
Buffer crackle(uint64_t seed, float len, float density, float buzz_hz) {
    // Noise, sparks and buzz are combined per sample. A spark takes extra draws from r, so a
    // change of density also changes the noise that follows.
    Rng r(seed);
    Buffer b = make(len);
    Biquad bp;
    bp.bandpass(3200.0f, 1.2f);
    Osc o;
    // A grain rings on past the sample it starts at. Written straight into b, its tail would be
    // overwritten by the assignment to b[i] on the following passes.
    Buffer sparks = make(len);
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i), x = t / len;
        if (r.uniform() < density * (1.0f - x))
            grain(sparks, i, r.range(2200.0f, 6500.0f), r.bipolar() * 0.8f, 0.0015f);
        // The buzz pitch is jittered by up to 10 percent on each sample, 99 to 121 Hz for a 110 Hz
        // buzz, which roughens it. It is added outside the sparks' envelope and has its own.
        const float buzz =
            o.saw_soft(buzz_hz * (1.0f + 0.1f * r.bipolar())) * 0.25f * env_ad(t, 0.005f, len * 0.3f);
        b[i] = (bp.run(r.bipolar() * 0.15f) * 2.0f + sparks[i]) * env_ad(t, 0.002f, len * 0.35f) + buzz;
    }
    fade(b, 0.001f, 0.04f);
    normalize(b, 0.7f);
    return b;
}
Buffer cast_lightning() { return crackle(51, 0.5f, 0.05f, 110.0f); }
Buffer hit_lightning() { return crackle(52, 0.35f, 0.12f, 90.0f); }

// Fire: brown rumble and flicker with a low-pass that opens and closes.
Buffer roar(uint64_t seed, float len, float bright) {
    Rng r(seed);
    Buffer b = make(len);
    Brown brown;
    Pink pink;
    Biquad lp;
    OnePole flick;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        const float f = flick.lp(r.uniform(), 14.0f);
        // bright sets how far the cutoff can open above 500 Hz: up to 3000 Hz at 1.0 and 4000 Hz
        // at 1.4.
        if ((i & 15) == 0) lp.lowpass(500.0f + bright * 2500.0f * f, 0.9f);
        b[i] = lp.run(pink.next(r) * 2.0f + brown.next(r)) * env_asr(t, 0.03f, len * 0.35f, len * 0.25f);
    }
    fade(b, 0.001f, 0.06f);
    // Brown noise wanders away from zero. The offset goes before normalize, or it would count
    // towards the peak and leave the audible part quieter.
    remove_dc(b);
    normalize(b, 0.7f);
    return b;
}
Buffer cast_fire() { return roar(53, 0.75f, 1.0f); }
Buffer hit_fire() { return roar(54, 0.45f, 1.4f); }

// Water: a plop (falling sine) and a spray of band-passed droplets.
Buffer splash(uint64_t seed, float len, float spray) {
    Rng r(seed);
    Buffer b = make(len);
    Osc o;
    Biquad bp;
    bp.bandpass(2600.0f, 0.9f);
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // The pitch falls from 640 Hz towards a floor of 120 Hz and passes about 331 Hz after a
        // tenth of a second.
        const float plop = o.sine(520.0f * std::exp(-t * 9.0f) + 120.0f) * env_ad(t, 0.002f, 0.06f);
        // The spray starts 10 ms after the plop, so the surface breaks before the drops fly.
        const float drops = bp.run(r.bipolar()) * env_ad(t - 0.01f, 0.02f, len * 0.3f) * spray;
        b[i] = plop + drops;
    }
    fade(b, 0.001f, 0.05f);
    normalize(b, 0.65f);
    return b;
}
Buffer cast_water() { return splash(55, 0.6f, 2.5f); }
Buffer hit_water() { return splash(56, 0.4f, 3.5f); }

// ---- reactions ----------------------------------------------------------------------------------

Buffer freeze() {
    Rng r(61);
    Buffer b = make(1.1f);
    // Ice forming: cracks, then a cold glassy shimmer of detuned bells.
    for (size_t i = 0; i < b.size(); ++i)
        if (r.uniform() < 0.004f * std::exp(-time_of(i) * 5.0f))
            grain(b, i, r.range(3000.0f, 7000.0f), r.bipolar() * 0.6f, 0.002f);
    // Four partials are added over the cracks already in b, so the loop below has to accumulate
    // rather than assign.
    const float partials[4] = {2093.0f, 2637.0f, 3136.0f, 4186.0f};
    for (int k = 0; k < 4; ++k) {
        Osc o;
        for (size_t i = 0; i < b.size(); ++i) {
            const float t = time_of(i);
            // Partial k enters 0.05 s after the one before, so the last starts at 0.15 s. The
            // detuning grows with k too: the top one sounds at about 4224 Hz instead of 4186.
            b[i] += o.sine(partials[k] * (1.0f + 0.003f * k)) * env_ad(t - 0.05f * k, 0.01f, 0.35f) * 0.2f;
        }
    }
    reverb(b, 0.3f, 0.6f);
    fade(b, 0.001f, 0.1f);
    normalize(b, 0.6f);
    return b;
}

Buffer chain_lightning() {
    Buffer b = make(0.9f);
    // Rendered once and mixed in four times, so the jumps are copies of one zap that differ just
    // in time and level.
    const Buffer zap = crackle(62, 0.3f, 0.2f, 140.0f);
    // Zaps start at 0, 0.13, 0.26 and 0.39 s with gains 1, 0.83, 0.66 and 0.49. The last ends at
    // 0.69 s, inside the buffer. A longer chain needs a gentler gain step, as the gain would turn
    // negative at k = 6.
    for (int k = 0; k < 4; ++k) mix_into(b, zap, 0.13f * k, 1.0f - 0.17f * k);
    b.resize(static_cast<size_t>(0.9f * RATE));
    fade(b, 0.001f, 0.08f);
    normalize(b, 0.75f);
    return b;
}

Buffer overload() {
    // Lightning into fire: an explosion, a deep boom under a crackling burst.
    Rng r(63);
    Buffer b = make(1.3f);
    Osc o;
    Brown brown;
    OnePole lp;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // The boom falls from 165 Hz towards 55 Hz while the cutoff on the noise closes from 3200
        // Hz towards 200 Hz, so the blast darkens as it fades.
        b[i] = o.sine(55.0f * (1.0f + 2.0f * std::exp(-t * 12.0f))) * env_ad(t, 0.003f, 0.3f) +
               lp.lp(brown.next(r) + r.bipolar() * 0.6f, 3000.0f * std::exp(-t * 3.0f) + 200.0f) *
                   env_ad(t, 0.002f, 0.35f) * 1.8f;
    }
    // crackle returns its buffer normalized to 0.7, so at 0.4 it adds at most 0.28 before the
    // final normalize.
    mix_into(b, crackle(64, 0.4f, 0.1f, 100.0f), 0.0f, 0.4f);
    // As a float, 1.3 lies slightly under 1.3, so the product truncates to 62399 samples and not
    // 62400. The recipe list carries the same odd number.
    b.resize(static_cast<size_t>(1.3f * RATE));
    fade(b, 0.0005f, 0.15f);
    remove_dc(b);
    normalize(b, 0.8f);
    return b;
}

Buffer steam() {
    Rng r(65);
    Buffer b = make(1.0f);
    OnePole hp;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        b[i] = hp.hp(r.bipolar(), 3000.0f) * env_asr(t, 0.02f, 0.25f, 0.25f);
    }
    mix_into(b, splash(66, 0.35f, 1.0f), 0.0f, 0.5f);
    b.resize(static_cast<size_t>(1.0f * RATE));
    fade(b, 0.001f, 0.1f);
    normalize(b, 0.6f);
    return b;
}

Buffer weak_point() {
    // The spirit eye's bonus: a short bright ping.
    Buffer b = make(0.35f);
    // An oscillator keeps its own phase, so the two tones need one each. Their pitches stand about
    // 3 to 2, a fifth.
    Osc o, o2;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        b[i] = (o.sine(1975.0f) + 0.5f * o2.sine(2960.0f)) * env_ad(t, 0.002f, 0.08f);
    }
    // No fade-in: the envelope already rises from zero over 2 ms, and more would soften the ping.
    fade(b, 0.0f, 0.03f);
    normalize(b, 0.5f);
    return b;
}

// ---- enemies ---------------------------------------------------------------------------------------

Buffer shock_wave() {
    Rng r(71);
    Buffer b = make(1.0f);
    Osc o;
    Biquad bp;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // The noise band rises from 300 to 1800 Hz over the second, as if the wave spread
        // outwards, above a sine sinking from 78 towards 48 Hz.
        if ((i & 15) == 0) bp.bandpass(300.0f + 1500.0f * t, 1.0f);
        b[i] = o.sine(48.0f + 30.0f * std::exp(-t * 8.0f)) * env_ad(t, 0.01f, 0.25f) +
               bp.run(r.bipolar()) * env_ad(t, 0.05f, 0.3f) * 1.2f;
    }
    fade(b, 0.001f, 0.1f);
    normalize(b, 0.75f);
    return b;
}

Buffer boss_roar() {
    Rng r(72);
    Buffer b = make(1.8f);
    Osc o1, o2, vib;
    Biquad f1, f2;
    f1.bandpass(420.0f, 3.0f);
    f2.bandpass(1150.0f, 4.0f);
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // The growl wavers by 8 Hz around a pitch that sinks from 62 to 44 Hz over the 1.8 s.
        const float hz = 62.0f + 8.0f * vib.sine(5.0f) - 10.0f * t;
        // The second saw is 1 percent sharp and beats slowly against the first, about 0.6 times a
        // second at 62 Hz, which thickens the voice.
        const float src = o1.saw(hz) + 0.5f * o2.saw(hz * 1.01f) + 0.3f * r.bipolar();
        // Two fixed resonances shape the same source like a throat: the pitch moves under them
        // while the vowel stays put.
        b[i] = (f1.run(src) * 1.4f + f2.run(src)) * env_asr(t, 0.12f, 0.9f, 0.3f);
    }
    reverb(b, 0.25f, 0.7f);
    fade(b, 0.001f, 0.15f);
    normalize(b, 0.8f);
    return b;
}

Buffer enemy_defeated() {
    Rng r(73);
    Buffer b = make(1.2f);
    Osc o;
    // Stone crumbling: a thud and falling grit.
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        if (r.uniform() < 0.01f * std::exp(-t * 2.5f))
            grain(b, i, r.range(700.0f, 2600.0f), r.bipolar() * 0.5f, 0.004f);
        // Adds to the sample because grains started earlier have already written their tails here.
        b[i] += o.sine(80.0f * std::exp(-t * 2.0f) + 30.0f) * env_ad(t, 0.003f, 0.15f);
    }
    fade(b, 0.001f, 0.15f);
    normalize(b, 0.7f);
    return b;
}

// ---- props -------------------------------------------------------------------------------------------

// A struck bell: inharmonic partials with their own decays.
Buffer bell(float f0, float len, float bright, uint64_t seed) {
    Rng r(seed);
    Buffer b = make(len);
    const float ratios[5] = {1.0f, 2.0f, 2.76f, 5.4f, 8.93f};
    const float amps[5] = {1.0f, 0.5f, 0.35f, 0.2f * bright, 0.1f * bright};
    const size_t attack = static_cast<size_t>(0.003f * RATE);
    for (int k = 0; k < 5; ++k) {
        // Higher partials die sooner: in a 3 s bell the first has a time constant of 1.05 s and
        // the fifth 0.25 s, so the strike is bright and the tail nearly pure.
        const float decay = len * 0.35f / (1.0f + k * 0.8f);
        const float detune = 1.0f + 0.002f * r.bipolar();
        Rotor o(f0 * ratios[k] * detune);
        // The decay as a factor per sample: multiplied in decay * RATE times it gives 1/e, which
        // spares an exp call for every sample.
        const float kd = std::exp(-1.0f / (decay * RATE));
        float env = 1.0f;
        for (size_t i = 0; i < b.size(); ++i) {
            // During the 3 ms attack, about 144 samples, the level climbs from 0 and env stays at
            // 1. The multiplication inside the conditional runs from then on, so the decay starts
            // at full level without a jump.
            const float e = i < attack ? static_cast<float>(i) / static_cast<float>(attack) : (env *= kd);
            b[i] += o.next() * amps[k] * e;
        }
    }
    // The bell is returned without normalize, and its partials can add up to about 2.15 at bright
    // 1. Callers scale it in mix_into and normalize their own result.
    fade(b, 0.0f, 0.1f);
    return b;
}

Buffer herb_pick() {
    Rng r(81);
    Buffer b = make(0.7f);
    OnePole hp;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        b[i] = hp.hp(r.bipolar(), 2000.0f) * env_ad(t, 0.005f, 0.05f) * 0.6f;  // leaves parting
    }
    mix_into(b, bell(1568.0f, 0.6f, 0.6f, 82), 0.04f, 0.5f);
    // Both bells end before 0.7 s, at 0.64 and 0.62 s, so the resize below cuts nothing off them.
    mix_into(b, bell(2349.0f, 0.5f, 0.6f, 83), 0.12f, 0.35f);
    b.resize(static_cast<size_t>(0.7f * RATE));
    fade(b, 0.001f, 0.08f);
    normalize(b, 0.6f);
    return b;
}

Buffer chest_burst() {
    Rng r(84);
    Buffer b = make(1.4f);
    Osc o;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        if (r.uniform() < 0.01f * std::exp(-t * 8.0f))
            grain(b, i, r.range(900.0f, 3500.0f), r.bipolar() * 0.7f, 0.003f);
        b[i] += o.sine(110.0f * std::exp(-t * 6.0f) + 50.0f) * env_ad(t, 0.002f, 0.12f);
    }
    // The treasure inside: a rising arpeggio of bells.
    const float notes[4] = {784.0f, 988.0f, 1175.0f, 1568.0f};
    // The bells enter at 0.2, 0.29, 0.38 and 0.47 s, after the burst. The last ends at 1.27 s,
    // within the 1.4 s buffer. Seeds 85 to 88 give each bell its own detuning.
    for (int k = 0; k < 4; ++k) mix_into(b, bell(notes[k], 0.8f, 0.5f, 85 + k), 0.2f + 0.09f * k, 0.3f);
    b.resize(static_cast<size_t>(1.4f * RATE));
    reverb(b, 0.2f, 0.5f);
    fade(b, 0.001f, 0.15f);
    normalize(b, 0.7f);
    return b;
}

Buffer relay_activate() {
    Rng r(89);
    Buffer b = make(1.4f);
    Osc o, o2;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i), x = t / 1.4f;
        // Rises two octaves at an even musical pace: 110 Hz at the start, 220 halfway, 440 at the
        // end.
        const float hz = 110.0f * std::pow(4.0f, x);
        b[i] = (o.saw_soft(hz) * 0.3f + o2.sine(hz * 2.0f) * 0.3f) * env_asr(t, 0.05f, 0.9f, 0.15f);
    }
    // The sparks run from 0.6 to 1.2 s, once the rising tone is well under way.
    mix_into(b, crackle(90, 0.6f, 0.06f, 120.0f), 0.6f, 0.6f);
    b.resize(static_cast<size_t>(1.4f * RATE));
    fade(b, 0.002f, 0.1f);
    normalize(b, 0.65f);
    return b;
}

Buffer monument_chime() {
    Buffer b = bell(523.25f, 3.0f, 1.0f, 91);
    // The second bell sits a fifth above and is shorter, so the strike is a chord and the low bell
    // is left alone at the end.
    mix_into(b, bell(783.99f, 2.6f, 0.8f, 92), 0.0f, 0.5f);
    reverb(b, 0.3f, 0.8f);
    fade(b, 0.001f, 0.3f);
    normalize(b, 0.7f);
    return b;
}

Buffer monument_beam() {
    Rng r(93);
    Buffer b = make(2.0f);
    Osc a, c, d;
    Pink pink;
    Biquad bp;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i), x = t / 2.0f;
        if ((i & 15) == 0) bp.bandpass(800.0f + 4000.0f * x, 2.0f);
        // The tones form a root, a fifth and an octave. The top one drifts up by 0.4 percent over
        // the 2 s, so it slowly shimmers against the others.
        b[i] = (a.sine(392.0f) + 0.6f * c.sine(587.33f) + 0.4f * d.sine(783.99f * (1.0f + 0.002f * t))) *
                   0.3f * env_asr(t, 0.6f, 0.8f, 0.3f) +
               bp.run(pink.next(r)) * env_asr(t, 0.4f, 0.8f, 0.3f) * 1.5f;
    }
    fade(b, 0.01f, 0.2f);
    normalize(b, 0.6f);
    return b;
}

// ---- the tribulation -----------------------------------------------------------------------------

Buffer thunder() {
    Rng r(101);
    Buffer b = make(3.5f);
    Brown brown;
    OnePole lp, lp2;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // A sharp crack, then rolling rumbles that come back a few times.
        const float crack = r.bipolar() * env_ad(t, 0.001f, 0.06f) * 1.4f;
        // The inner sine speeds up and slows down the outer one, between about 0.5 and 2.1 swells
        // a second, so the rolls come back unevenly. The level stays between 0.2 and 1.0.
        const float roll = 0.6f + 0.4f * std::sin(TAU * 1.3f * t + std::sin(TAU * 0.4f * t) * 2.0f);
        const float rumble = lp2.lp(brown.next(r), 160.0f) * 3.0f * env_asr(t, 0.05f, 0.4f, 0.9f) * roll;
        b[i] = lp.lp(crack, 5000.0f) + rumble;
    }
    fade(b, 0.0005f, 0.4f);
    remove_dc(b);
    normalize(b, 0.85f);
    return b;
}

Buffer ring_warning() {
    // The warning ring on the ground: a rising, pulsing electric whine.
    Buffer b = make(1.3f);
    Osc o, lfo;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        const float pulse = 0.6f + 0.4f * lfo.sine(9.0f);
        // The pitch climbs exactly one octave, 660 to 1320 Hz, while the pulse swings the level
        // between 0.2 and 1.0 nine times a second.
        b[i] = o.tri(660.0f * std::pow(2.0f, t / 1.3f)) * pulse * env_asr(t, 0.05f, 1.0f, 0.1f);
    }
    fade(b, 0.005f, 0.08f);
    normalize(b, 0.45f);
    return b;
}

Buffer lightning_strike() {
    Buffer b = crackle(102, 0.5f, 0.25f, 70.0f);
    Rng r(103);
    Osc o;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // The thump falls from 240 Hz towards 60 Hz. It is added to a crackle already normalized
        // to 0.7, so the 0.8 sets the balance between them and the later normalize the final peak.
        b[i] += o.sine(60.0f * (1.0f + 3.0f * std::exp(-t * 20.0f))) * env_ad(t, 0.001f, 0.12f) * 0.8f;
    }
    remove_dc(b);
    normalize(b, 0.85f);
    return b;
}

Buffer success_pillar() {
    // A bright major chord swelling with a choir-like shimmer: the breakthrough.
    Buffer b = make(3.6f);
    const float chord[5] = {261.63f, 329.63f, 392.0f, 523.25f, 659.25f};
    Rng r(104);
    for (int k = 0; k < 5; ++k) {
        // Fresh oscillators for every chord tone, with vibrato rates from 5.0 to 6.2 Hz: the
        // voices waver apart, which makes the choir effect.
        Osc o, o2, vib;
        const float det = 1.0f + 0.003f * r.bipolar();
        for (size_t i = 0; i < b.size(); ++i) {
            const float t = time_of(i);
            const float v = 1.0f + 0.004f * vib.sine(5.0f + k * 0.3f);
            // Tones enter 0.08 s apart from the bottom up, the fifth at 0.32 s. The detuned saw is
            // scaled twice, to 0.09, and just adds an edge to the sine.
            b[i] += (o.sine(chord[k] * v) + 0.3f * o2.saw(chord[k] * det * v) * 0.3f) *
                    env_asr(t - 0.08f * k, 0.7f, 1.6f, 0.5f) * 0.22f;
        }
    }
    mix_into(b, bell(1046.5f, 2.5f, 1.0f, 105), 0.0f, 0.4f);
    b.resize(static_cast<size_t>(3.6f * RATE));
    reverb(b, 0.35f, 0.85f);
    fade(b, 0.01f, 0.4f);
    normalize(b, 0.7f);
    return b;
}

Buffer breakthrough_fail() {
    Buffer b = make(1.6f);
    Osc o, o2;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // Sinks one octave, from 220 to 110 Hz, with the second oscillator a fifth above all the
        // way: the reverse of a success fanfare.
        const float hz = 220.0f * std::pow(0.5f, t / 1.6f);
        b[i] = (o.saw_soft(hz) * 0.4f + o2.sine(hz * 1.5f) * 0.4f) * env_asr(t, 0.02f, 0.8f, 0.4f);
    }
    OnePole lp;
    // The low-pass runs over the finished mix in order, one state for the whole buffer, to take
    // the edge off the saw before the level is set.
    for (float& v : b) v = lp.lp(v, 1200.0f);
    fade(b, 0.002f, 0.2f);
    normalize(b, 0.55f);
    return b;
}

// ---- UI ------------------------------------------------------------------------------------------------

Buffer ui_tap() {
    Buffer b = make(0.07f);
    Osc o;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // The pitch falls in a straight line, to 1190 Hz after 0.07 s. It would reach zero at
        // about 0.47 s, so a much longer tap needs another curve.
        b[i] = o.sine(1400.0f - 3000.0f * t) * env_ad(t, 0.001f, 0.015f);
    }
    fade(b, 0.0f, 0.01f);
    normalize(b, 0.4f);
    return b;
}

Buffer toast_chime() {
    // A silent canvas: the second bell ends at 0.59 s, and the rest leaves room for the fade.
    Buffer b = make(0.7f);
    mix_into(b, bell(1318.5f, 0.5f, 0.3f, 111), 0.0f, 0.5f);
    mix_into(b, bell(1760.0f, 0.5f, 0.3f, 112), 0.09f, 0.45f);
    b.resize(static_cast<size_t>(0.7f * RATE));
    fade(b, 0.001f, 0.1f);
    normalize(b, 0.45f);
    return b;
}

Buffer toast_warn() {
    Buffer b = make(0.4f);
    Osc o;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // The pitch changes at 0.15 s, the moment the second envelope opens. One oscillator plays
        // both notes, so its phase carries on across the change.
        b[i] = o.tri(t < 0.15f ? 520.0f : 390.0f) *
               (env_ad(t, 0.005f, 0.06f) + env_ad(t - 0.15f, 0.005f, 0.08f));
    }
    fade(b, 0.0f, 0.05f);
    normalize(b, 0.4f);
    return b;
}

Buffer panel_open() {
    Buffer b = whoosh(113, 0.22f, 800.0f, 3000.0f, 1.5f);
    // The tap lasts 0.07 s and so ends with the whoosh at 0.22 s. Moving it later would lengthen
    // the buffer past the count in the recipe list.
    mix_into(b, ui_tap(), 0.15f, 0.6f);
    fade(b, 0.001f, 0.03f);
    normalize(b, 0.4f);
    return b;
}

Buffer panel_close() {
    Buffer b = whoosh(114, 0.2f, 2600.0f, 700.0f, 1.5f);
    fade(b, 0.001f, 0.03f);
    normalize(b, 0.35f);
    return b;
}

Buffer prompt_blip() {
    Buffer b = make(0.15f);
    Osc o;
    for (size_t i = 0; i < b.size(); ++i) {
        const float t = time_of(i);
        // Two rising notes from one oscillator; the switch at 0.06 s must stay equal to the delay
        // of the second envelope.
        b[i] = o.sine(t < 0.06f ? 988.0f : 1318.5f) *
               (env_ad(t, 0.002f, 0.03f) + env_ad(t - 0.06f, 0.002f, 0.04f));
    }
    fade(b, 0.0f, 0.02f);
    normalize(b, 0.3f);
    return b;
}

}  // namespace

const std::vector<SoundRecipe>& SoundBank::recipes() {
    // Built on the first call and kept; the language guards this against simultaneous first calls.
    // The last column equals the finished length in samples at 48 kHz: bird_1 is 0.65 s, so 31200.
    // A recipe whose length changes needs its number changed too.
    static const std::vector<SoundRecipe> list = {
        {"wind_loop", wind_loop, true, 384000},
        {"stream_loop", stream_loop, true, 288000},
        {"waterfall_loop", waterfall_loop, true, 288000},
        {"insects_loop", insects_loop, true, 268800},
        {"storm_loop", storm_loop, true, 384000},
        {"flight_wind_loop", flight_wind_loop, true, 196800},
        {"hover_hum_loop", hover_hum_loop, true, 96000},
        {"bird_1", bird_1, false, 31200},
        {"bird_2", bird_2, false, 45600},
        {"bird_3", bird_3, false, 24000},
        {"step_stone_1", step_stone_1, false, 10560},
        {"step_stone_2", step_stone_2, false, 10560},
        {"step_stone_3", step_stone_3, false, 10560},
        {"step_wood_1", step_wood_1, false, 10560},
        {"step_wood_2", step_wood_2, false, 10560},
        {"step_wood_3", step_wood_3, false, 10560},
        {"step_grass_1", step_grass_1, false, 10560},
        {"step_grass_2", step_grass_2, false, 10560},
        {"step_grass_3", step_grass_3, false, 10560},
        {"land_thump", land_thump, false, 21600},
        {"jump", jump, false, 13440},
        {"jump_air", jump_air, false, 16320},
        {"takeoff", takeoff, false, 60000},
        {"cast_lightning", cast_lightning, false, 24000},
        {"cast_fire", cast_fire, false, 36000},
        {"cast_water", cast_water, false, 28800},
        {"hit_lightning", hit_lightning, false, 16800},
        {"hit_fire", hit_fire, false, 21600},
        {"hit_water", hit_water, false, 19200},
        {"freeze", freeze, false, 52800},
        {"chain_lightning", chain_lightning, false, 43200},
        {"overload", overload, false, 62399},
        {"steam", steam, false, 48000},
        {"weak_point", weak_point, false, 16800},
        {"shock_wave", shock_wave, false, 48000},
        {"boss_roar", boss_roar, false, 86400},
        {"enemy_defeated", enemy_defeated, false, 57600},
        {"herb_pick", herb_pick, false, 33600},
        {"chest_burst", chest_burst, false, 67200},
        {"relay_activate", relay_activate, false, 67200},
        {"monument_chime", monument_chime, false, 144000},
        {"monument_beam", monument_beam, false, 96000},
        {"thunder", thunder, false, 168000},
        {"ring_warning", ring_warning, false, 62399},
        {"lightning_strike", lightning_strike, false, 24000},
        {"success_pillar", success_pillar, false, 172800},
        {"breakthrough_fail", breakthrough_fail, false, 76800},
        {"ui_tap", ui_tap, false, 3360},
        {"toast_chime", toast_chime, false, 33600},
        {"toast_warn", toast_warn, false, 19200},
        {"panel_open", panel_open, false, 10560},
        {"panel_close", panel_close, false, 9600},
        {"prompt_blip", prompt_blip, false, 7200},
    };
    return list;
}

// Looks the name up by exact match from the top of the list and renders the sound anew on every
// call, so callers should keep the result.
synth::Buffer SoundBank::synthesize(const std::string& name) {
    for (const SoundRecipe& r : recipes())
        if (name == r.name) return r.make();
    // An unknown name gives an empty buffer, not an error.
    return {};
}

// Renders the recipes in list order. With a cancel flag it may return early with the sounds
// finished so far, so a shorter result than recipes() means it was stopped; a null pointer means
// it runs to the end.
std::vector<std::pair<std::string, synth::Buffer>> SoundBank::synthesize_all(
    const std::atomic<bool>* cancel) {
    std::vector<std::pair<std::string, synth::Buffer>> out;
    // Room for the full list up front, so the vector doesn't reallocate as sounds are added.
    out.reserve(recipes().size());
    for (const SoundRecipe& r : recipes()) {
        // Checked between sounds: a recipe already running is finished, so the wait after a cancel
        // is at most one sound.
        if (cancel && cancel->load()) break;
        out.emplace_back(r.name, r.make());
    }
    return out;
}

}  // namespace lingxu

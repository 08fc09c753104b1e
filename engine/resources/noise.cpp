// Simplex noise in 2, 3 and 4 dimensions (after Gustavson's public description of Perlin's simplex
// noise) with a permutation shuffled from the seed, summed over octaves into fractal noise. Seamless
// images walk a torus in 4D: each image axis becomes a circle, so both edge pairs meet exactly.
#include "engine/resources/noise.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>
#include <utility>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/math.h"

namespace lx {

// Turns a seed and a few fractal settings into repeatable noise values, and into grey images that
// tile. A lookup first fetches the tables that belong to the current seed, then sums octaves; each
// octave scales the point by its frequency, shifts it by its own offset and passes it to the
// simplex function of that dimension. The tables are built on first use and rebuilt once the seed
// differs, so they are state shared by the lookups. The image builder makes them before it starts
// its threads, then fills the pixels through the 4D lookup and turns the values into bytes.
constexpr int MAX_OCTAVES = 16;

// Everything here follows from the seed, which is stored alongside so that tables() can tell when
// the set is stale.
struct FractalNoise::Tables {
    int seed = 0;
    // The second half repeats the first, so nested lookups need no wrapping: the largest index is
    // 255 + 1 + 255 = 511.
    std::array<uint8_t, 512> perm{};
    // The same entries modulo 12, ready to use as a row of GRAD3.
    std::array<uint8_t, 512> perm12{};
    // Per-octave offsets so the octaves do not all share a lattice point at the origin.
    std::array<std::array<float, 4>, MAX_OCTAVES> offset{};
    // A random 4D rotation per octave: a torus lying flat in two lattice planes would sample only a
    // few cells of a circle and show a regular dot pattern.
    std::array<std::array<float, 16>, MAX_OCTAVES> turn{};
};

namespace {

// Each row has one zero and two entries of 1 or -1. The 2D noise reads only the first two columns,
// so {1, 0, 1} acts there as (1, 0).
const float GRAD3[12][3] = {{1, 1, 0},  {-1, 1, 0},  {1, -1, 0}, {-1, -1, 0}, {1, 0, 1},  {-1, 0, 1},
                            {1, 0, -1}, {-1, 0, -1}, {0, 1, 1},  {0, -1, 1},  {0, 1, -1}, {0, -1, -1}};

// Here one of four components is zero, which gives 4 * 8 = 32 rows; the `% 32` in simplex4 must
// match that count.
const float GRAD4[32][4] = {{0, 1, 1, 1},    {0, 1, 1, -1},  {0, 1, -1, 1},   {0, 1, -1, -1},  {0, -1, 1, 1},
                            {0, -1, 1, -1},  {0, -1, -1, 1}, {0, -1, -1, -1}, {1, 0, 1, 1},    {1, 0, 1, -1},
                            {1, 0, -1, 1},   {1, 0, -1, -1}, {-1, 0, 1, 1},   {-1, 0, 1, -1},  {-1, 0, -1, 1},
                            {-1, 0, -1, -1}, {1, 1, 0, 1},   {1, 1, 0, -1},   {1, -1, 0, 1},   {1, -1, 0, -1},
                            {-1, 1, 0, 1},   {-1, 1, 0, -1}, {-1, -1, 0, 1},  {-1, -1, 0, -1}, {1, 1, 1, 0},
                            {1, 1, -1, 0},   {1, -1, 1, 0},  {1, -1, -1, 0},  {-1, 1, 1, 0},   {-1, 1, -1, 0},
                            {-1, -1, 1, 0},  {-1, -1, -1, 0}};

// splitmix64: small, well mixed, and the same on every platform.
struct SplitMix {
    uint64_t s;
    uint64_t next() {
        // The state only steps by an odd constant and relies on unsigned wraparound; the mixing
        // below works on a copy, so it never feeds back into the state.
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
};

// The cast truncates towards zero, so negative fractions need one less: -1.5 becomes -1, then -2,
// while -2.0 stays -2. The value must fit an int.
inline int fast_floor(float x) {
    const int i = int(x);
    return x < float(i) ? i - 1 : i;
}

using Perm = std::array<uint8_t, 512>;

// Skews the point onto a square grid to find its cell, then adds the contributions of the three
// corners of the triangle around it. For (0.5, 0.1) the cell is (0, 0), x0 is larger, and the
// middle corner is (1, 0).
float simplex2(const Perm& perm, const Perm& p12, float xin, float yin) {
    const float F2 = 0.5f * (std::sqrt(3.0f) - 1.0f);
    const float G2 = (3.0f - std::sqrt(3.0f)) / 6.0f;
    const float s = (xin + yin) * F2;
    const int i = fast_floor(xin + s), j = fast_floor(yin + s);
    const float t = float(i + j) * G2;
    const float x0 = xin - (float(i) - t), y0 = yin - (float(j) - t);
    // The larger offset tells which of the cell's two triangles holds the point, and so whether
    // the path from the first to the last corner steps along x or y first.
    const int i1 = x0 > y0 ? 1 : 0, j1 = x0 > y0 ? 0 : 1;
    const float x1 = x0 - float(i1) + G2, y1 = y0 - float(j1) + G2;
    const float x2 = x0 - 1.0f + 2.0f * G2, y2 = y0 - 1.0f + 2.0f * G2;
    // The mask also wraps negative cells (-1 becomes 255), so the lattice repeats every 256 cells
    // along each skewed axis.
    const int ii = i & 255, jj = j & 255;
    const int g0 = p12[ii + perm[jj]], g1 = p12[ii + i1 + perm[jj + j1]], g2 = p12[ii + 1 + perm[jj + 1]];
    float n = 0.0f;
    // A corner fades with the fourth power of 0.5 minus the squared distance. Beyond that radius
    // the term is negative and must be skipped, since squaring would make it positive again.
    float t0 = 0.5f - x0 * x0 - y0 * y0;
    if (t0 > 0) {
        t0 *= t0;
        n += t0 * t0 * (GRAD3[g0][0] * x0 + GRAD3[g0][1] * y0);
    }
    float t1 = 0.5f - x1 * x1 - y1 * y1;
    if (t1 > 0) {
        t1 *= t1;
        n += t1 * t1 * (GRAD3[g1][0] * x1 + GRAD3[g1][1] * y1);
    }
    float t2 = 0.5f - x2 * x2 - y2 * y2;
    if (t2 > 0) {
        t2 *= t2;
        n += t2 * t2 * (GRAD3[g2][0] * x2 + GRAD3[g2][1] * y2);
    }
    // Scales the small corner sum to roughly -1..1; the byte conversion for images without
    // stretching counts on that range.
    return 70.0f * n;
}

float simplex3(const Perm& perm, const Perm& p12, float xin, float yin, float zin) {
    const float F3 = 1.0f / 3.0f, G3 = 1.0f / 6.0f;
    const float s = (xin + yin + zin) * F3;
    const int i = fast_floor(xin + s), j = fast_floor(yin + s), k = fast_floor(zin + s);
    const float t = float(i + j + k) * G3;
    const float x0 = xin - (float(i) - t), y0 = yin - (float(j) - t), z0 = zin - (float(k) - t);
    int i1, j1, k1, i2, j2, k2;
    // Orders the three offsets to choose one of six tetrahedra: the second corner steps along the
    // largest axis, the third along the two largest. Offsets (0.5, 0.1, 0.3) give (1, 0, 0), then
    // (1, 0, 1).
    if (x0 >= y0) {
        if (y0 >= z0) {
            i1 = 1;
            j1 = 0;
            k1 = 0;
            i2 = 1;
            j2 = 1;
            k2 = 0;
        } else if (x0 >= z0) {
            i1 = 1;
            j1 = 0;
            k1 = 0;
            i2 = 1;
            j2 = 0;
            k2 = 1;
        } else {
            i1 = 0;
            j1 = 0;
            k1 = 1;
            i2 = 1;
            j2 = 0;
            k2 = 1;
        }
    } else {
        if (y0 < z0) {
            i1 = 0;
            j1 = 0;
            k1 = 1;
            i2 = 0;
            j2 = 1;
            k2 = 1;
        } else if (x0 < z0) {
            i1 = 0;
            j1 = 1;
            k1 = 0;
            i2 = 0;
            j2 = 1;
            k2 = 1;
        } else {
            i1 = 0;
            j1 = 1;
            k1 = 0;
            i2 = 1;
            j2 = 1;
            k2 = 0;
        }
    }
    const float x1 = x0 - i1 + G3, y1 = y0 - j1 + G3, z1 = z0 - k1 + G3;
    const float x2 = x0 - i2 + 2 * G3, y2 = y0 - j2 + 2 * G3, z2 = z0 - k2 + 2 * G3;
    const float x3 = x0 - 1 + 3 * G3, y3 = y0 - 1 + 3 * G3, z3 = z0 - 1 + 3 * G3;
    const int ii = i & 255, jj = j & 255, kk = k & 255;
    const int g[4] = {p12[ii + perm[jj + perm[kk]]], p12[ii + i1 + perm[jj + j1 + perm[kk + k1]]],
                      p12[ii + i2 + perm[jj + j2 + perm[kk + k2]]],
                      p12[ii + 1 + perm[jj + 1 + perm[kk + 1]]]};
    const float xs[4] = {x0, x1, x2, x3}, ys[4] = {y0, y1, y2, y3}, zs[4] = {z0, z1, z2, z3};
    float n = 0.0f;
    for (int c = 0; c < 4; ++c) {
        float tt = 0.6f - xs[c] * xs[c] - ys[c] * ys[c] - zs[c] * zs[c];
        if (tt > 0) {
            tt *= tt;
            n += tt * tt * (GRAD3[g[c]][0] * xs[c] + GRAD3[g[c]][1] * ys[c] + GRAD3[g[c]][2] * zs[c]);
        }
    }
    return 32.0f * n;
}

float simplex4(const Perm& perm, float x, float y, float z, float w) {
    const float F4 = (std::sqrt(5.0f) - 1.0f) / 4.0f;
    const float G4 = (5.0f - std::sqrt(5.0f)) / 20.0f;
    const float s = (x + y + z + w) * F4;
    const int i = fast_floor(x + s), j = fast_floor(y + s), k = fast_floor(z + s), l = fast_floor(w + s);
    const float t = float(i + j + k + l) * G4;
    const float x0 = x - (float(i) - t), y0 = y - (float(j) - t), z0 = z - (float(k) - t),
                w0 = w - (float(l) - t);
    // Rank the coordinates to find which of the 24 simplices of the hypercube holds the point.
    int rx = 0, ry = 0, rz = 0, rw = 0;
    // Each of the six comparisons gives one point to the larger side, and ties go to the later
    // axis, so the ranks are always 0, 1, 2 and 3 in some order.
    if (x0 > y0)
        ++rx;
    else
        ++ry;
    if (x0 > z0)
        ++rx;
    else
        ++rz;
    if (x0 > w0)
        ++rx;
    else
        ++rw;
    if (y0 > z0)
        ++ry;
    else
        ++rz;
    if (y0 > w0)
        ++ry;
    else
        ++rw;
    if (z0 > w0)
        ++rz;
    else
        ++rw;
    // Corner c has stepped along the c highest-ranked axes. Offsets (0.4, 0.1, 0.3, 0.2) rank 3,
    // 0, 2, 1, so the corners run (1,0,0,0), (1,0,1,0), (1,0,1,1).
    const int off[5][4] = {{0, 0, 0, 0},
                           {rx >= 3, ry >= 3, rz >= 3, rw >= 3},
                           {rx >= 2, ry >= 2, rz >= 2, rw >= 2},
                           {rx >= 1, ry >= 1, rz >= 1, rw >= 1},
                           {1, 1, 1, 1}};
    const int ii = i & 255, jj = j & 255, kk = k & 255, ll = l & 255;
    float n = 0.0f;
    for (int c = 0; c < 5; ++c) {
        const float xc = x0 - off[c][0] + c * G4, yc = y0 - off[c][1] + c * G4;
        const float zc = z0 - off[c][2] + c * G4, wc = w0 - off[c][3] + c * G4;
        float tt = 0.6f - xc * xc - yc * yc - zc * zc - wc * wc;
        if (tt > 0) {
            const int gi =
                perm[ii + off[c][0] + perm[jj + off[c][1] + perm[kk + off[c][2] + perm[ll + off[c][3]]]]] %
                32;
            tt *= tt;
            n += tt * tt * (GRAD4[gi][0] * xc + GRAD4[gi][1] * yc + GRAD4[gi][2] * zc + GRAD4[gi][3] * wc);
        }
    }
    return 27.0f * n;
}

// Dividing by the summed amplitudes keeps the result in the range of a single octave for gains of
// zero or more: a gain of 0.5 over three octaves divides by 1.75. A negative gain can bring that
// sum to zero or below, and the result is then 0.
template <class Sample>
float fractal(const FractalNoise& f, Sample&& sample) {
    // The upper limit also keeps the octave number inside the per-octave tables.
    const int oct = clampv(f.octaves, 1, MAX_OCTAVES);
    float sum = 0.0f, amp = 1.0f, total = 0.0f, freq = f.frequency;
    for (int o = 0; o < oct; ++o) {
        sum += amp * sample(o, freq);
        total += amp;
        amp *= f.gain;
        freq *= f.lacunarity;
    }
    return total > 0.0f ? sum / total : 0.0f;
}

}  // namespace

// Returns the cached set while the seed matches, otherwise builds a new one. The reference lasts
// only until a later call replaces the set, so the seed must stay put while a lookup uses it.
const FractalNoise::Tables& FractalNoise::tables() const {
    if (tables_ && tables_->seed == seed) return *tables_;
    auto t = std::make_shared<Tables>();
    t->seed = seed;
    // Shuffle, offsets and rotations draw from this one generator in turn; reordering them or
    // adding a draw in between changes the picture for every seed.
    SplitMix rng{uint64_t(uint32_t(seed)) * 0x2545F4914F6CDD1Dull + 0x1234567ull};
    std::array<uint8_t, 256> p;
    for (int i = 0; i < 256; ++i) p[size_t(i)] = uint8_t(i);
    // Fisher-Yates shuffle: each slot from the top swaps with one at or below it, so p still holds
    // each value 0..255 once.
    for (int i = 255; i > 0; --i) std::swap(p[size_t(i)], p[size_t(rng.next() % uint64_t(i + 1))]);
    for (size_t i = 0; i < 512; ++i) {
        t->perm[i] = p[i & 255];
        // 256 is not a multiple of 12, so rows 0 to 3 come from 22 entries each and the other rows
        // from 21.
        t->perm12[i] = uint8_t(t->perm[i] % 12);
    }
    // Keeps the top 53 bits, as many as a double holds exactly, giving values from 0 up to but not
    // including 1.
    auto uniform = [&rng] { return double(rng.next() >> 11) / double(1ull << 53); };
    for (auto& o : t->offset)
        for (float& c : o) c = float(uniform() * 512.0 - 256.0);
    for (auto& m : t->turn) {
        // Gram-Schmidt over random rows gives an orthonormal matrix.
        double r[4][4];
        for (int i = 0; i < 4; ++i) {
            for (;;) {
                for (int k = 0; k < 4; ++k) r[i][k] = uniform() * 2.0 - 1.0;
                for (int j = 0; j < i; ++j) {
                    double d = 0;
                    for (int k = 0; k < 4; ++k) d += r[i][k] * r[j][k];
                    for (int k = 0; k < 4; ++k) r[i][k] -= d * r[j][k];
                }
                double len = 0;
                for (int k = 0; k < 4; ++k) len += r[i][k] * r[i][k];
                // `len` is still the squared length here. A row nearly dependent on the earlier
                // ones leaves almost nothing after the projections, and scaling that up would
                // magnify rounding errors, so the whole row is drawn again.
                if (len > 1e-3) {
                    len = std::sqrt(len);
                    for (int k = 0; k < 4; ++k) r[i][k] /= len;
                    break;
                }
            }
        }
        // Stored row by row, as get_noise_4d reads it: entry 6 is row 1, column 2.
        for (int i = 0; i < 16; ++i) m[size_t(i)] = float(r[i / 4][i % 4]);
    }
    tables_ = t;
    return *tables_;
}

float FractalNoise::get_noise_2d(float x, float y) const {
    const Tables& t = tables();
    return fractal(*this, [&](int o, float f) {
        // The offset is added after scaling, so it is a shift in lattice units whatever the
        // frequency.
        return simplex2(t.perm, t.perm12, x * f + t.offset[size_t(o)][0], y * f + t.offset[size_t(o)][1]);
    });
}

float FractalNoise::get_noise_3d(float x, float y, float z) const {
    const Tables& t = tables();
    return fractal(*this, [&](int o, float f) {
        const auto& off = t.offset[size_t(o)];
        return simplex3(t.perm, t.perm12, x * f + off[0], y * f + off[1], z * f + off[2]);
    });
}

float FractalNoise::get_noise_4d(float x, float y, float z, float w) const {
    const Tables& t = tables();
    return fractal(*this, [&](int o, float f) {
        const auto& off = t.offset[size_t(o)];
        const auto& m = t.turn[size_t(o)];
        const float p[4] = {x * f, y * f, z * f, w * f};
        float q[4];
        // Rotation keeps lengths, so it changes the direction of the slice through the lattice but
        // not the frequency.
        for (int i = 0; i < 4; ++i)
            q[i] = m[4 * i] * p[0] + m[4 * i + 1] * p[1] + m[4 * i + 2] * p[2] + m[4 * i + 3] * p[3];
        return simplex4(t.perm, q[0] + off[0], q[1] + off[1], q[2] + off[2], q[3] + off[3]);
    });
}

Ref<Image> FractalNoise::make_seamless_image(int w, int h) const {
    if (w <= 0 || h <= 0) {
        LX_LOG_WARN("noise", "make_seamless_image: size %d x %d is empty, making a 1 x 1 image", w, h);
        w = std::max(w, 1);
        h = std::max(h, 1);
    }
    // Each axis becomes a circle whose circumference is the image size in pixels, so the noise keeps
    // its per-pixel frequency and pixel w would land exactly on pixel 0.
    const double rx = double(w) / TAU, ry = double(h) / TAU;
    // Sines and cosines are worked out once per column and row, then reused for every pixel.
    std::vector<float> cx(static_cast<size_t>(w)), sx(cx), cy(static_cast<size_t>(h)), sy(cy);
    for (int x = 0; x < w; ++x) {
        const double a = TAU * double(x) / double(w);
        cx[size_t(x)] = float(rx * std::cos(a));
        sx[size_t(x)] = float(rx * std::sin(a));
    }
    for (int y = 0; y < h; ++y) {
        const double a = TAU * double(y) / double(h);
        cy[size_t(y)] = float(ry * std::cos(a));
        sy[size_t(y)] = float(ry * std::sin(a));
    }
    std::vector<float> v(size_t(w) * size_t(h));
    // Every sample stands alone: bands of rows go to threads side by side (the same picture). The
    // permutation is made here first, so the threads only read it.
    tables();
    // hardware_concurrency() may return 0, hence the lower limit of 1; the cap at h gives every
    // band at least one row.
    const int bands = std::clamp(int(std::thread::hardware_concurrency()), 1, std::min(8, h));
    // One low/high pair per band lets the threads track extremes without a lock; the pairs are
    // merged after the joins.
    std::vector<std::pair<float, float>> range(size_t(bands), {1e30f, -1e30f});
    auto band = [&](int b) {
        auto& [lo, hi] = range[size_t(b)];
        // Neighbouring bands share the same rounded bound, so no row is missed or done twice: 10
        // rows in 4 bands split at 0, 2, 5, 7 and 10.
        for (int y = h * b / bands; y < h * (b + 1) / bands; ++y)
            for (int x = 0; x < w; ++x) {
                const float n = get_noise_4d(cx[size_t(x)], sx[size_t(x)], cy[size_t(y)], sy[size_t(y)]);
                v[size_t(y) * size_t(w) + size_t(x)] = n;
                lo = std::min(lo, n);
                hi = std::max(hi, n);
            }
    };
    std::vector<std::thread> workers;
    for (int b = 1; b < bands; ++b) workers.emplace_back(band, b);
    // The calling thread does the first band itself. The joins must come before `range` and `v`
    // are read, and before these locals, which the workers hold by reference, go away.
    band(0);
    for (std::thread& t : workers) t.join();
    float lo = 1e30f, hi = -1e30f;
    for (const auto& [l, u] : range) {
        lo = std::min(lo, l);
        hi = std::max(hi, u);
    }
    // A flat picture, such as a 1 x 1 image, has no spread to divide by, so it takes the fixed
    // mapping instead.
    const bool stretch = normalize_image && hi - lo > 1e-6f;
    Ref<Image> img = Image::create(w, h, ImageFormat::RGBA8);
    for (size_t i = 0; i < v.size(); ++i) {
        // Stretching sends the lowest sample to 0 and the highest to 255. The fixed mapping takes
        // -1..1 to 0..1, so noise of 0 gives 0.5 and, after rounding, byte 128.
        const float g = stretch ? (v[i] - lo) / (hi - lo) : clampv((v[i] + 1.0f) * 0.5f, 0.0f, 1.0f);
        const uint8_t b = uint8_t(g * 255.0f + 0.5f);
        img->pixels[i * 4 + 0] = b;
        img->pixels[i * 4 + 1] = b;
        img->pixels[i * 4 + 2] = b;
        img->pixels[i * 4 + 3] = 255;
    }
    return img;
}

}  // namespace lx

// Shared kit of the texture generator: a float RGBA canvas whose coordinates wrap (so whatever is
// drawn tiles), seamless noise on a 4D torus, periodic Voronoi cells, anti-aliased shapes drawn as
// distance fields, and baked relief lighting. Everything is seeded, so a run is reproducible.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/resources/noise.h"

namespace texgen {

using lx::Vec2;
using lx::Vec3;
using lx::Vec4;

constexpr float PI_F = 3.14159265358979f;
constexpr float TAU_F = 6.28318530717959f;

inline float clamp01(float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }
inline float mixf(float a, float b, float t) { return a + (b - a) * t; }
inline Vec3 mix3(const Vec3& a, const Vec3& b, float t) { return a + (b - a) * t; }
inline float sstep(float e0, float e1, float v) {
    const float t = clamp01((v - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}
inline Vec3 rgb(int hex) {
    return Vec3(((hex >> 16) & 255) / 255.0f, ((hex >> 8) & 255) / 255.0f, (hex & 255) / 255.0f);
}
inline float fractf(float v) { return v - std::floor(v); }
// Wrapped signed difference of two coordinates on a circle of length `period`.
inline float wrapd(float d, float period) { return d - period * std::round(d / period); }

// Small integer hash to [0, 1).
inline float hash01(uint32_t a, uint32_t b = 0, uint32_t c = 0) {
    uint32_t h = a * 0x8da6b343u ^ b * 0xd8163841u ^ c * 0xcb1ab31fu;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    h *= 0x27d4eb2du;
    h ^= h >> 16;
    return float(h & 0xffffffu) / float(0x1000000);
}

// Noise that tiles over the unit square: u and v each walk a circle in 4D.
class TorusNoise {
  public:
    TorusNoise(int seed, int octaves = 4, float gain = 0.5f, float lacunarity = 2.0f) {
        noise_.seed = seed;
        noise_.octaves = octaves;
        noise_.gain = gain;
        noise_.lacunarity = lacunarity;
        noise_.frequency = 1.0f;
    }
    // Fractal value in about -1..1; `pu`, `pv` = base features across the tile in u and v.
    float at(float u, float v, float pu, float pv) const {
        const float ru = pu / TAU_F, rv = pv / TAU_F;
        const float au = TAU_F * u, av = TAU_F * v;
        return noise_.get_noise_4d(ru * std::cos(au), ru * std::sin(au), rv * std::cos(av),
                                   rv * std::sin(av));
    }
    float at(float u, float v, float p) const { return at(u, v, p, p); }
    // 0..1
    float at01(float u, float v, float pu, float pv) const { return clamp01(at(u, v, pu, pv) * 0.5f + 0.5f); }
    float at01(float u, float v, float p) const { return at01(u, v, p, p); }

  private:
    lx::FractalNoise noise_;
};

// Voronoi cells on a periodic nx x ny grid of jittered sites.
struct Cells {
    float f1 = 1e9f, f2 = 1e9f;  // distances (in cell units) to the nearest and second sites
    int id = 0;                  // nearest site's index
    Vec2 site;                   // nearest site (cell units, may lie outside 0..n)
    float edge = 0.0f;           // distance to the border between the two nearest cells
};
Cells voronoi(float u, float v, int nx, int ny, uint32_t seed, float jitter = 0.85f);

// A float RGBA picture; every access wraps, so shapes drawn across an edge reappear on the other.
class Canvas {
  public:
    Canvas(int w, int h) : w(w), h(h), px(size_t(w) * size_t(h), Vec4(0, 0, 0, 1)) {}
    int w, h;
    std::vector<Vec4> px;

    Vec4& at(int x, int y) {
        x = ((x % w) + w) % w;
        y = ((y % h) + h) % h;
        return px[size_t(y) * size_t(w) + size_t(x)];
    }
    const Vec4& at(int x, int y) const { return const_cast<Canvas*>(this)->at(x, y); }
    // Runs fn(u, v, pixel) over every pixel, u, v at pixel centres in 0..1.
    void each(const std::function<void(float, float, Vec4&)>& fn);
    // Blends colour c with coverage `cov` (0..1) at pixel (x, y).
    void blend(int x, int y, const Vec3& c, float cov, float alpha = 1.0f);
    // Fills a shape given by a signed distance in pixels (negative inside), evaluated over the
    // pixel box [x0, x1) x [y0, y1) (which may run past the edges: it wraps).
    void fill_sdf(int x0, int y0, int x1, int y1, const std::function<float(float, float)>& sdf,
                  const std::function<Vec3(float, float)>& colour, float alpha = 1.0f, float soft = 1.0f);
    bool write_png(const std::string& path) const;
};

// A scalar field on the same wrapping grid (height for relief, masks).
class Field {
  public:
    Field(int w, int h, float v = 0.0f) : w(w), h(h), f(size_t(w) * size_t(h), v) {}
    int w, h;
    std::vector<float> f;
    float& at(int x, int y) {
        x = ((x % w) + w) % w;
        y = ((y % h) + h) % h;
        return f[size_t(y) * size_t(w) + size_t(x)];
    }
    float get(int x, int y) const { return const_cast<Field*>(this)->at(x, y); }
    void blur(int radius);
};

// Darkens and lights the canvas as if the height field were lit from the upper left.
void apply_relief(Canvas& c, const Field& height, float strength, float ambient_occlusion = 0.0f);

// Signed distances (pixels) of basic shapes.
float sd_circle(float x, float y, float cx, float cy, float r);
float sd_box(float x, float y, float cx, float cy, float hw, float hh, float round = 0.0f);
float sd_segment(float x, float y, const Vec2& a, const Vec2& b, float r);
float sd_ellipse_approx(float x, float y, float cx, float cy, float rx, float ry);
// Distance to a polyline with radius varying linearly from r0 at the first point to r1 at the
// last; `along` receives the arc-length fraction at the closest point.
float sd_polyline(float x, float y, const std::vector<Vec2>& pts, float r0, float r1, float* along = nullptr,
                  float* across = nullptr);

// One generator per texture file.
struct TextureJob {
    const char* file;
    std::function<Canvas()> make;
};
std::vector<TextureJob> surface_jobs();
std::vector<TextureJob> trim_jobs();
std::vector<TextureJob> nature_jobs();

}  // namespace texgen

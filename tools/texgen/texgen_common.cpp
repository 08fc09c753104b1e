/*
 * Turns distance functions, cell patterns and height fields into pixels. Canvas::fill_sdf samples
 * a shape's signed distance at pixel centres, converts it to coverage and hands that to
 * Canvas::blend. Colours stay floats while drawing and while apply_relief shades them from a
 * Field, and become 8-bit only in Canvas::write_png. Pixel and height lookups wrap, so shapes,
 * blur and relief carry on across a tile's seam.
 */
#include "tools/texgen/texgen_common.h"

#include <algorithm>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>

namespace texgen {

Cells voronoi(float u, float v, int nx, int ny, uint32_t seed, float jitter) {
    Cells r;
    const float x = u * nx, y = v * ny;
    const int cx = int(std::floor(x)), cy = int(std::floor(y));
    Vec2 best_site(0.0f), second_site(0.0f);
    // With jitter in 0..1 each site stays inside its own cell, so a site outside this 5 x 5 block
    // is at least 2 cells away, while the two nearest are always closer. A 3 x 3 block could miss
    // one.
    for (int j = -2; j <= 2; ++j)
        for (int i = -2; i <= 2; ++i) {
            const int gx = cx + i, gy = cy + j;
            // Only the hash and the id use the wrapped cell, e.g. -1 becomes 6 when nx is 7. The
            // site keeps the unwrapped position, so distances stay continuous across the seam.
            const int wx = ((gx % nx) + nx) % nx, wy = ((gy % ny) + ny) % ny;
            const float jx = 0.5f + (hash01(uint32_t(wx), uint32_t(wy), seed) - 0.5f) * jitter;
            const float jy = 0.5f + (hash01(uint32_t(wx), uint32_t(wy), seed + 7u) - 0.5f) * jitter;
            const Vec2 site(float(gx) + jx, float(gy) + jy);
            const float d = glm::length(site - Vec2(x, y));
            if (d < r.f1) {
                r.f2 = r.f1;
                second_site = best_site;
                r.f1 = d;
                best_site = site;
                r.id = wy * nx + wx;
            } else if (d < r.f2) {
                r.f2 = d;
                second_site = site;
            }
        }
    r.site = best_site;
    // Distance to the bisector of the two nearest sites: a crisp border width, unlike f2 - f1.
    const Vec2 p(x, y);
    const Vec2 mid = (best_site + second_site) * 0.5f;
    const Vec2 dir = glm::normalize(second_site - best_site);
    // For sites at (0,0) and (2,0) and p at (0.5,0) this gives 0.5, where f2 - f1 would give 1.
    r.edge = glm::dot(mid - p, dir);
    return r;
}

void Canvas::each(const std::function<void(float, float, Vec4&)>& fn) {
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) fn((float(x) + 0.5f) / float(w), (float(y) + 0.5f) / float(h), at(x, y));
}

// Alpha is the value the pixel moves towards, not a factor on the coverage. The old colour is
// mixed in even where its alpha is 0, so a transparent background's colour still tints soft edges.
void Canvas::blend(int x, int y, const Vec3& c, float cov, float alpha) {
    Vec4& p = at(x, y);
    cov = clamp01(cov);
    p.x = mixf(p.x, c.x, cov);
    p.y = mixf(p.y, c.y, cov);
    p.z = mixf(p.z, c.z, cov);
    p.w = mixf(p.w, alpha, cov);
}

void Canvas::fill_sdf(int x0, int y0, int x1, int y1, const std::function<float(float, float)>& sdf,
                      const std::function<Vec3(float, float)>& colour, float alpha, float soft) {
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
            const float d = sdf(fx, fy);
            // With soft = 1, distances of -0.5, 0 and 0.5 give coverage 1, 0.5 and 0. The caller's
            // box therefore needs a margin of soft / 2 around the shape, and soft must not be
            // zero.
            const float cov = clamp01(0.5f - d / soft);
            if (cov <= 0.0f) continue;
            blend(x, y, colour(fx, fy), cov, alpha);
        }
}

bool Canvas::write_png(const std::string& path) const {
    std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
    for (size_t i = 0; i < px.size(); ++i) {
        const Vec4& p = px[i];
        // Clamping comes first because relief can push a channel past 1, which would not fit in a
        // byte.
        out[i * 4 + 0] = uint8_t(std::lround(clamp01(p.x) * 255.0f));
        out[i * 4 + 1] = uint8_t(std::lround(clamp01(p.y) * 255.0f));
        out[i * 4 + 2] = uint8_t(std::lround(clamp01(p.z) * 255.0f));
        out[i * 4 + 3] = uint8_t(std::lround(clamp01(p.w) * 255.0f));
    }
    return stbi_write_png(path.c_str(), w, h, 4, out.data(), w * 4) != 0;
}

void Field::blur(int radius) {
    if (radius <= 0) return;
    // The row pass writes here because it still reads its neighbours from f. The column pass then
    // reads only tmp, so it can overwrite f.
    std::vector<float> tmp(f.size());
    const float norm = 1.0f / float(2 * radius + 1);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0.0f;
            for (int k = -radius; k <= radius; ++k) s += get(x + k, y);
            tmp[size_t(y) * size_t(w) + size_t(x)] = s * norm;
        }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float s = 0.0f;
            for (int k = -radius; k <= radius; ++k) {
                const int yy = ((y + k) % h + h) % h;
                s += tmp[size_t(yy) * size_t(w) + size_t(x)];
            }
            f[size_t(y) * size_t(w) + size_t(x)] = s * norm;
        }
}

void apply_relief(Canvas& c, const Field& height, float strength, float ambient_occlusion) {
    // Light from the upper left, in pixel units of height.
    const Vec3 light = glm::normalize(Vec3(-0.6f, -0.7f, 0.9f));
    Field blurred = height;
    if (ambient_occlusion > 0.0f) blurred.blur(std::max(2, c.w / 64));
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
            const float dx = (height.get(x + 1, y) - height.get(x - 1, y)) * 0.5f;
            const float dy = (height.get(x, y + 1) - height.get(x, y - 1)) * 0.5f;
            const Vec3 n = glm::normalize(Vec3(-dx * strength, -dy * strength, 1.0f));
            const float diffuse = glm::dot(n, light);
            // Level ground has the normal (0, 0, 1), whose diffuse term is light.z. Subtracting it
            // leaves flat areas at a shade of exactly 1.
            const float flat = light.z;
            float shade = 1.0f + (diffuse - flat) * 1.1f;
            if (ambient_occlusion > 0.0f) {
                const float cavity = height.get(x, y) - blurred.get(x, y);
                // At most one term is non-zero. With ambient_occlusion 0.5, a cavity of -0.1
                // darkens by 0.4 * 0.5 = 20%, and +0.1 brightens by 3.2%.
                shade *= 1.0f + clamp01(-cavity * 4.0f) * -ambient_occlusion + clamp01(cavity * 4.0f) * 0.08f;
            }
            Vec4& p = c.at(x, y);
            p.x *= shade;
            p.y *= shade;
            p.z *= shade;
        }
}

float sd_circle(float x, float y, float cx, float cy, float r) { return std::hypot(x - cx, y - cy) - r; }

float sd_box(float x, float y, float cx, float cy, float hw, float hh, float round) {
    // The half sizes include the rounding: the box shrinks by round here and the final subtraction
    // grows it back, so rounding cuts the corners without moving the sides.
    const float qx = std::fabs(x - cx) - hw + round, qy = std::fabs(y - cy) - hh + round;
    const float ox = std::max(qx, 0.0f), oy = std::max(qy, 0.0f);
    return std::hypot(ox, oy) + std::min(std::max(qx, qy), 0.0f) - round;
}

float sd_segment(float x, float y, const Vec2& a, const Vec2& b, float r) {
    const Vec2 p(x, y), ba = b - a, pa = p - a;
    const float t = clamp01(glm::dot(pa, ba) / std::max(glm::dot(ba, ba), 1e-6f));
    return glm::length(pa - ba * t) - r;
}

float sd_ellipse_approx(float x, float y, float cx, float cy, float rx, float ry) {
    const float nx = (x - cx) / rx, ny = (y - cy) / ry;
    // The outline is exact, but distances are scaled by the smaller radius: with radii 10 and 5, a
    // point 2 beyond the long end yields 1.
    const float k = std::sqrt(nx * nx + ny * ny);
    return (k - 1.0f) * std::min(rx, ry);
}

float sd_polyline(float x, float y, const std::vector<Vec2>& pts, float r0, float r1, float* along,
                  float* across) {
    // No segment to measure: the huge distance gives zero coverage, and along and across are left
    // unwritten.
    if (pts.size() < 2) return 1e9f;
    std::vector<float> acc(pts.size(), 0.0f);
    for (size_t i = 1; i < pts.size(); ++i) acc[i] = acc[i - 1] + glm::length(pts[i] - pts[i - 1]);
    const float total = std::max(acc.back(), 1e-6f);
    float best = 1e9f, best_along = 0.0f, best_across = 0.0f;
    const Vec2 p(x, y);
    for (size_t i = 0; i + 1 < pts.size(); ++i) {
        const Vec2 a = pts[i], b = pts[i + 1], ba = b - a;
        const float len2 = std::max(glm::dot(ba, ba), 1e-6f);
        const float t = clamp01(glm::dot(p - a, ba) / len2);
        const float frac = (acc[i] + t * std::sqrt(len2)) / total;
        const float r = mixf(r0, r1, frac);
        const Vec2 q = a + ba * t;
        // Segments compete on distance after subtracting the local radius, so a thick stretch can
        // win over a thinner one whose centre line is nearer.
        const float d = glm::length(p - q) - r;
        if (d < best) {
            best = d;
            best_along = frac;
            const Vec2 nrm = glm::normalize(Vec2(-ba.y, ba.x));
            best_across = glm::dot(p - q, nrm) / std::max(r, 1e-3f);
        }
    }
    if (along) *along = best_along;
    if (across) *across = best_across;
    return best;
}

}  // namespace texgen

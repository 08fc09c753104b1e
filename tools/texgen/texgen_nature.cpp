// Water, falling water, clouds and foliage.
#include <algorithm>

#include "tools/texgen/texgen_common.h"

namespace texgen {

namespace {

constexpr int S = 512;

// Turquoise spirit water: a deep-to-shallow body with a bright caustic web in two layers.
Canvas spirit_water() {
    Canvas c(S, S);
    TorusNoise n1(3001, 4), n2(3002, 3);
    const Vec3 deep = rgb(0x0d5f6a), mid = rgb(0x1f9e9a), shallow = rgb(0x45cdbd), light = rgb(0xd2fbef);
    c.each([&](float u, float v, Vec4& p) {
        const float wu = u + n1.at(u, v, 3.0f) * 0.03f, wv = v + n1.at(v, u, 3.0f) * 0.03f;
        const Cells a = voronoi(wu, wv, 7, 7, 301u, 0.9f);
        const Cells b = voronoi(wu + 0.37f, wv + 0.11f, 11, 11, 302u, 0.9f);
        const float ca = 1.0f - sstep(0.0f, 0.09f, a.edge);
        const float cb = 1.0f - sstep(0.0f, 0.07f, b.edge);
        const float depth = n2.at01(u, v, 2.0f);
        Vec3 col = mix3(deep, mid, depth);
        col = mix3(col, shallow, sstep(0.55f, 0.9f, depth) * 0.6f);
        const float caustic = clamp01(ca * 0.7f + cb * 0.45f);
        col = mix3(col, light, caustic * 0.65f);
        p = Vec4(col, 1.0f);
    });
    return c;
}

// Falling water: long vertical streaks, foam bands and thin gaps; alpha thins between streaks.
Canvas waterfall_flow() {
    Canvas c(S, S);
    TorusNoise n1(3101, 5), n2(3102, 4), n3(3103, 3);
    const Vec3 aqua = rgb(0x7fd6d0), white = rgb(0xf4fffd), blue = rgb(0x3d9fb4);
    c.each([&](float u, float v, Vec4& p) {
        const float streak = n1.at01(u, v, 28.0f, 1.0f);
        const float fine = n2.at01(u, v, 64.0f, 3.0f);
        const float foam = sstep(0.55f, 0.8f, n3.at01(u, v, 10.0f, 4.0f));
        const float s = clamp01(streak * 0.7f + fine * 0.45f - 0.1f);
        Vec3 col = mix3(blue, aqua, s);
        col = mix3(col, white, clamp01(sstep(0.55f, 0.85f, s) + foam * 0.6f));
        const float alpha = clamp01(0.45f + s * 0.55f + foam * 0.3f);
        p = Vec4(col, alpha);
    });
    return c;
}

// Cloud tops: a heap of round billows of many sizes (the union of hemispheres, as cauliflower
// clouds pile up) roughened by noise. Grey = the heap's height, which the cloud shader turns into
// normals and lights with the real sun; alpha = the cloud's density. No colour is baked in.
Canvas sunset_cloud() {
    Canvas c(S, S);
    TorusNoise n1(3201, 5, 0.55f), n2(3202, 4);
    Field heap(S, S, 0.0f);
    for (int k = 0; k < 900; ++k) {
        const float size = std::pow(hash01(uint32_t(k), 41u), 2.2f);
        const float r = 10.0f + size * 64.0f;
        const float cx = hash01(uint32_t(k), 42u) * S, cy = hash01(uint32_t(k), 43u) * S;
        // Big billows stand higher, the small ones bubble on their flanks.
        const float top = 0.35f + size * 0.65f;
        const int x0 = int(cx - r) - 1, x1 = int(cx + r) + 2, y0 = int(cy - r) - 1, y1 = int(cy + r) + 2;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
                const float d2 = (dx * dx + dy * dy) / (r * r);
                if (d2 >= 1.0f) continue;
                const float h = top * std::sqrt(1.0f - d2) * 0.8f + top * 0.2f;
                float& cell = heap.at(x, y);
                cell = std::max(cell, h);
            }
    }
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const float u = (x + 0.5f) / S, v = (y + 0.5f) / S;
            const float rough = n1.at(u, v, 16.0f) * 0.06f;
            const float h = clamp01(heap.get(x, y) + rough);
            // Thin between the heaps, broad gaps where the large-scale noise is low.
            const float open = n2.at01(u, v, 3.0f);
            const float dens = clamp01(sstep(0.02f, 0.3f, h) * (0.55f + 0.6f * sstep(0.25f, 0.6f, open)));
            c.at(x, y) = Vec4(Vec3(h), dens);
        }
    return c;
}

// Pine needles: tufts of fine needles fanning out from their twigs, dark blue-green at the base
// and sunlit yellow-green at the tips, on a deep shadowed ground. Alpha is the needles' cover, so
// the foliage shader can fray a crown's silhouette into tufts.
Canvas pine_needle() {
    Canvas c(S, S);
    TorusNoise n1(3301, 4);
    const Vec3 base = rgb(0x0b1d14), mid = rgb(0x1e4a2c), tip = rgb(0x9cbf5a), blue = rgb(0x183a3c);
    c.each([&](float u, float v, Vec4& p) { p = Vec4(mix3(base, blue, n1.at01(u, v, 4.0f) * 0.6f), 0.0f); });
    for (int k = 0; k < 240; ++k) {
        const float cx = hash01(uint32_t(k), 11u) * S, cy = hash01(uint32_t(k), 12u) * S;
        // Tufts lean the same general way (outward and down a tier) with some scatter.
        const float dir = 1.2f + (hash01(uint32_t(k), 13u) - 0.5f) * 2.2f;
        const float len = 52.0f + hash01(uint32_t(k), 14u) * 34.0f;
        const float shade = hash01(uint32_t(k), 15u) * 0.6f + float(k) / 240.0f * 0.4f;
        // The twig.
        const Vec2 t0(cx, cy), t1(cx + std::cos(dir) * len * 0.9f, cy + std::sin(dir) * len * 0.9f);
        for (int i = 0; i < 40; ++i) {
            // Needles spring from along the twig in pairs, angled forward.
            const float along = float(i / 2) / 20.0f;
            const float side = (i % 2) ? 1.0f : -1.0f;
            const float a = dir + side * (0.55f + hash01(uint32_t(k), uint32_t(i), 16u) * 0.35f);
            const float l =
                len * (0.55f - along * 0.25f) * (0.8f + hash01(uint32_t(k), uint32_t(i), 17u) * 0.4f);
            const Vec2 a0 = t0 + (t1 - t0) * along;
            const Vec2 a1(a0.x + std::cos(a) * l, a0.y + std::sin(a) * l);
            const Vec3 col0 = mix3(base, mid, 0.5f + shade * 0.5f),
                       col1 = mix3(mid, tip, 0.3f + shade * 0.7f);
            c.fill_sdf(
                int(std::min(a0.x, a1.x)) - 2, int(std::min(a0.y, a1.y)) - 2, int(std::max(a0.x, a1.x)) + 3,
                int(std::max(a0.y, a1.y)) + 3,
                [&](float x, float y) { return sd_segment(x, y, a0, a1, 0.85f); },
                [&](float x, float y) {
                    return mix3(col0, col1, clamp01(std::hypot(x - a0.x, y - a0.y) / l));
                },
                1.0f, 0.8f);
        }
        c.fill_sdf(
            int(std::min(t0.x, t1.x)) - 2, int(std::min(t0.y, t1.y)) - 2, int(std::max(t0.x, t1.x)) + 3,
            int(std::max(t0.y, t1.y)) + 3, [&](float x, float y) { return sd_segment(x, y, t0, t1, 0.8f); },
            [&](float, float) { return rgb(0x3a2a1e); }, 1.0f, 0.8f);
    }
    return c;
}

// Red maple foliage: overlapping five-lobed leaves in crimson, vermilion and amber; alpha is the
// leaves' cover, so crowns fray into single leaves at their silhouettes.
Canvas red_maple_leaf() {
    Canvas c(S, S);
    TorusNoise n1(3401, 4);
    const Vec3 base = rgb(0x4e0e0c);
    const Vec3 tones[5] = {rgb(0xa3161a), rgb(0xc8281a), rgb(0xe04a24), rgb(0xf07a2a), rgb(0xe8a43a)};
    c.each([&](float u, float v, Vec4& p) { p = Vec4(base * (0.8f + 0.4f * n1.at01(u, v, 5.0f)), 0.0f); });
    for (int k = 0; k < 520; ++k) {
        const float cx = hash01(uint32_t(k), 21u) * S, cy = hash01(uint32_t(k), 22u) * S;
        const float R = 10.0f + hash01(uint32_t(k), 23u) * 9.0f;
        const float rot = hash01(uint32_t(k), 24u) * TAU_F;
        // Later leaves lie on top and in the light; warmer tones where the noise is bright.
        const float warmth = clamp01(hash01(uint32_t(k), 25u) * 0.7f + n1.at01(cx / S, cy / S, 3.0f) * 0.5f);
        const Vec3 tone = tones[std::min(4, int(warmth * 5.0f))];
        const float light = 0.7f + 0.3f * float(k) / 520.0f;
        auto leaf = [&](float x, float y) {
            const float a = std::atan2(y - cy, x - cx) - rot;
            // Five pointed lobes with small serrations.
            const float lobes = std::pow(std::fabs(std::cos(a * 2.5f)), 3.0f);
            const float serr = 0.06f * std::fabs(std::sin(a * 20.0f));
            return std::hypot(x - cx, y - cy) - R * (0.42f + 0.58f * lobes - serr);
        };
        c.fill_sdf(int(cx - R - 2), int(cy - R - 2), int(cx + R + 3), int(cy + R + 3), leaf,
                   [&](float x, float y) {
                       const float a = std::atan2(y - cy, x - cx) - rot;
                       const float vein = 1.0f - sstep(0.0f, 0.08f, std::fabs(std::sin(a * 2.5f)));
                       const float edge = sstep(-3.0f, 0.0f, leaf(x, y));
                       Vec3 col = tone * light;
                       col = mix3(col, col * 0.6f, vein * 0.5f + edge * 0.35f);
                       return col;
                   });
    }
    return c;
}

}  // namespace

std::vector<TextureJob> nature_jobs() {
    return {
        {"tex_spirit_water.png", spirit_water},     {"tex_waterfall_flow.png", waterfall_flow},
        {"tex_sunset_cloud.png", sunset_cloud},     {"tex_pine_needle.png", pine_needle},
        {"tex_red_maple_leaf.png", red_maple_leaf},
    };
}

}  // namespace texgen

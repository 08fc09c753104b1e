// lingxu-icongen: draws the game's application icon, a flying sword crossing a sunset over the
// mountains and the sea of clouds, at the sizes the freedesktop icon theme wants.
//   lingxu-icongen OUT_DIR [SIZE...]   writes OUT_DIR/SIZExSIZE/lingxu.png (default: every theme size)
// Each pixel is the average of 4 x 4 samples of a picture described in the unit square, so every size
// is drawn from the same shapes rather than scaled from one bitmap. The output is deterministic.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tools/texgen/texgen_common.h"

namespace {

using texgen::clamp01;
using texgen::mix3;
using texgen::rgb;
using texgen::sstep;
using texgen::Vec2;
using texgen::Vec3;
using texgen::Vec4;

// The badge: a rounded square with a small margin, as icon themes draw application icons.
constexpr float BADGE_HALF = 0.46f, BADGE_ROUND = 0.19f;

// Sword from the pommel (lower left) to the tip (upper right).
const Vec2 POMMEL(0.20f, 0.83f), TIP(0.84f, 0.17f);

float seg_dist(Vec2 p, Vec2 a, Vec2 b, float* t_out = nullptr) {
    const Vec2 ba = b - a, pa = p - a;
    const float t = clamp01(glm::dot(pa, ba) / glm::dot(ba, ba));
    if (t_out) *t_out = t;
    return glm::length(pa - ba * t);
}

// Top of the mountain range at u: the lowest of three peaks' slopes.
float ridge(float u, float base, const float (*peaks)[3], int n) {
    float y = base;
    for (int i = 0; i < n; ++i) y = std::min(y, peaks[i][1] + peaks[i][2] * std::fabs(u - peaks[i][0]));
    return y;
}

// Colour of the picture at (u, v) in the unit square (v down), drawn on an icon of `size` pixels:
// lines never get thinner than about a pixel, so the sword still reads at 16 x 16.
Vec3 picture(float u, float v, float size) {
    const float px = 1.0f / size;
    // Sky: indigo night above, crimson and orange towards the horizon.
    Vec3 c = mix3(rgb(0x241c52), rgb(0x9c3354), sstep(0.05f, 0.55f, v));
    c = mix3(c, rgb(0xf39a48), sstep(0.50f, 0.78f, v));

    // The setting sun with its halo.
    const float sun_d = std::hypot(u - 0.60f, v - 0.58f);
    c = mix3(c, rgb(0xffc46e), 0.55f * std::exp(-std::max(sun_d - 0.17f, 0.0f) / 0.07f));
    if (sun_d < 0.17f) c = mix3(rgb(0xffe3a0), rgb(0xffb85c), sstep(0.0f, 0.17f, sun_d) * 0.6f);

    // Far peaks in haze, then the near range.
    static const float far_peaks[][3] = {{0.30f, 0.50f, 1.05f}, {0.74f, 0.60f, 1.2f}, {0.52f, 0.70f, 0.7f}};
    static const float near_peaks[][3] = {{0.12f, 0.66f, 0.9f}, {0.88f, 0.68f, 1.0f}};
    if (v > ridge(u, 2.0f, far_peaks, 3)) c = mix3(rgb(0x6a3560), rgb(0x8e4760), sstep(0.5f, 0.85f, v));
    if (v > ridge(u, 2.0f, near_peaks, 2)) c = rgb(0x3a1f45);

    // The sea of clouds, its top edge rolling.
    const float cloud_top = 0.80f + 0.022f * std::sin(u * 19.0f) + 0.012f * std::sin(u * 43.0f + 1.3f);
    if (v > cloud_top) c = mix3(rgb(0xffe0d0), rgb(0xf2b3a8), sstep(cloud_top, 1.0f, v));

    // The sword: a cyan aura, a pale jade blade tapering to the tip, a gold guard and pommel.
    const Vec2 p(u, v), dir = glm::normalize(TIP - POMMEL), side(-dir.y, dir.x);
    const Vec2 guard = POMMEL + (TIP - POMMEL) * 0.20f;
    float t = 0.0f;
    const float blade_d = seg_dist(p, guard, TIP, &t);
    const float blade_w = std::max(0.046f * (1.0f - t) + 0.004f, 0.7f * px);
    c = mix3(c, rgb(0x7ff0ff), 0.65f * std::exp(-std::max(blade_d - blade_w, 0.0f) / (0.035f + 1.5f * px)));
    if (blade_d < blade_w) {
        const float across = glm::dot(p - guard, side);
        c = across > 0.0f ? rgb(0xf4ffff) : rgb(0xa8e6ee);  // lit and shaded halves of the edge
    }
    const float guard_w = std::max(0.02f, 0.8f * px);
    if (seg_dist(p, guard - side * 0.095f, guard + side * 0.095f) < guard_w) c = rgb(0xf5c451);
    if (seg_dist(p, POMMEL, guard) < std::max(0.019f, 0.6f * px)) c = rgb(0x8a1f2c);
    if (std::hypot(u - POMMEL.x, v - POMMEL.y) < std::max(0.034f, 0.9f * px)) c = rgb(0xf5c451);

    // A thin gold rim inside the badge's edge, where there are pixels enough to show it.
    if (size >= 48.0f) {
        const float edge = texgen::sd_box(u, v, 0.5f, 0.5f, BADGE_HALF, BADGE_HALF, BADGE_ROUND);
        if (edge > -0.028f && edge < -0.014f) c = mix3(c, rgb(0xf5c451), 0.85f);
    }
    return c;
}

texgen::Canvas draw_icon(int size) {
    texgen::Canvas canvas(size, size);
    constexpr int SS = 4;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x) {
            Vec3 sum(0.0f);
            float cover = 0.0f;
            for (int sy = 0; sy < SS; ++sy)
                for (int sx = 0; sx < SS; ++sx) {
                    const float u = (float(x) + (float(sx) + 0.5f) / SS) / float(size);
                    const float v = (float(y) + (float(sy) + 0.5f) / SS) / float(size);
                    if (texgen::sd_box(u, v, 0.5f, 0.5f, BADGE_HALF, BADGE_HALF, BADGE_ROUND) > 0.0f)
                        continue;
                    sum += picture(u, v, float(size));
                    cover += 1.0f;
                }
            // Straight alpha: the colour is the average of the covered samples only, so the badge's
            // anti-aliased edge has no dark fringe.
            canvas.at(x, y) = cover > 0.0f ? Vec4(sum / cover, cover / (SS * SS)) : Vec4(0.0f);
        }
    return canvas;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h") {
        std::fprintf(
            argc < 2 ? stderr : stdout,
            "usage: lingxu-icongen OUT_DIR [SIZE...]\n"
            "  writes OUT_DIR/SIZExSIZE/lingxu.png for each SIZE (default 16 24 32 48 64 128 256 512)\n");
        return argc < 2 ? 2 : 0;
    }
    std::vector<int> sizes = {16, 24, 32, 48, 64, 128, 256, 512};
    if (argc > 2) {
        sizes.clear();
        for (int i = 2; i < argc; ++i) {
            char* end = nullptr;
            const long s = std::strtol(argv[i], &end, 10);
            if (end == argv[i] || *end != '\0' || s < 8 || s > 1024) {
                std::fprintf(stderr, "lingxu-icongen: a size is a whole number from 8 to 1024, got '%s'\n",
                             argv[i]);
                return 2;
            }
            sizes.push_back(int(s));
        }
    }
    for (int s : sizes) {
        const std::filesystem::path dir =
            std::filesystem::path(argv[1]) / (std::to_string(s) + "x" + std::to_string(s));
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        const std::string path = (dir / "lingxu.png").string();
        if (!draw_icon(s).write_png(path)) {
            std::fprintf(stderr, "lingxu-icongen: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    return 0;
}

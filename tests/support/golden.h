// Picture checks for the game's screenshots: a shot is reduced to a grid of tile means and compared
// with its committed golden (tests/goldens/<name>.png, the same grid as a small PNG), so shading,
// textures and layout are held to what a person looked at and accepted, with a tolerance that lets
// the software rasteriser's rounding through. Named invariants check a region's colour directly.
//
// LINGXU_UPDATE_GOLDENS=1 writes the goldens from the shots instead of comparing (look at the shots
// first, then commit the new goldens with the change that made them).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image.h>
#ifndef LX_TEST_STB_WRITE_INCLUDED
#define LX_TEST_STB_WRITE_INCLUDED
#define STB_IMAGE_WRITE_STATIC
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb/stb_image_write.h>
#endif
#pragma GCC diagnostic pop

namespace lx_test {

// A picture as RGB floats in 0..1, row by row.
struct Picture {
    int w = 0, h = 0;
    std::vector<float> rgb;
    bool ok() const { return w > 0 && h > 0; }
    const float* at(int x, int y) const {
        x = std::clamp(x, 0, w - 1);
        y = std::clamp(y, 0, h - 1);
        return &rgb[(static_cast<size_t>(y) * w + x) * 3];
    }
};

inline Picture load_picture(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Picture p;
    int n = 0;
    unsigned char* px = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()),
                                              static_cast<int>(bytes.size()), &p.w, &p.h, &n, 3);
    if (!px) return Picture{};
    p.rgb.resize(static_cast<size_t>(p.w) * p.h * 3);
    for (size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = px[i] / 255.0f;
    stbi_image_free(px);
    return p;
}

// Mean colour of the region [x0, x1) x [y0, y1) given as fractions of the picture's size.
struct Rgb {
    float r = 0, g = 0, b = 0;
    float luma() const { return 0.2126f * r + 0.7152f * g + 0.0722f * b; }
};
inline Rgb region_mean(const Picture& p, float x0, float y0, float x1, float y1) {
    const int ax = static_cast<int>(x0 * p.w), bx = std::max(ax + 1, static_cast<int>(x1 * p.w));
    const int ay = static_cast<int>(y0 * p.h), by = std::max(ay + 1, static_cast<int>(y1 * p.h));
    double s[3] = {0, 0, 0};
    int n = 0;
    for (int y = ay; y < by; ++y)
        for (int x = ax; x < bx; ++x, ++n)
            for (int c = 0; c < 3; ++c) s[c] += p.at(x, y)[c];
    n = std::max(n, 1);
    return Rgb{float(s[0] / n), float(s[1] / n), float(s[2] / n)};
}

// The picture reduced to cols x rows tile means.
inline Picture tile_means(const Picture& p, int cols, int rows) {
    Picture t;
    t.w = cols;
    t.h = rows;
    t.rgb.resize(static_cast<size_t>(cols) * rows * 3);
    for (int ty = 0; ty < rows; ++ty)
        for (int tx = 0; tx < cols; ++tx) {
            const Rgb m = region_mean(p, float(tx) / cols, float(ty) / rows, float(tx + 1) / cols,
                                      float(ty + 1) / rows);
            float* o = &t.rgb[(static_cast<size_t>(ty) * cols + tx) * 3];
            o[0] = m.r;
            o[1] = m.g;
            o[2] = m.b;
        }
    return t;
}

struct GoldenTolerance {
    int cols = 48, rows = 27;
    float tile = 0.08f;        // a tile is off when a channel's mean differs by more than this
    float off_share = 0.03f;   // ...and the picture fails when more than this share of tiles are off
    float mean_diff = 0.025f;  // or when the mean difference over all tiles is above this
};

// Compares the screenshot at `shot_path` with tests/goldens/<golden>.png.
inline ::testing::AssertionResult matches_golden(const std::string& shot_path, const std::string& golden,
                                                 const GoldenTolerance& tol = GoldenTolerance{}) {
    const Picture shot = load_picture(shot_path);
    if (!shot.ok()) return ::testing::AssertionFailure() << "cannot read the shot " << shot_path;
    const Picture tiles = tile_means(shot, tol.cols, tol.rows);
    const std::string golden_path = std::string(LINGXU_SOURCE_DIR) + "/tests/goldens/" + golden + ".png";
    const char* update = std::getenv("LINGXU_UPDATE_GOLDENS");
    if (update && *update && std::string(update) != "0") {
        std::vector<unsigned char> px(tiles.rgb.size());
        for (size_t i = 0; i < px.size(); ++i)
            px[i] = static_cast<unsigned char>(std::lround(std::clamp(tiles.rgb[i], 0.0f, 1.0f) * 255.0f));
        std::filesystem::create_directories(std::filesystem::path(golden_path).parent_path());
        if (!stbi_write_png(golden_path.c_str(), tiles.w, tiles.h, 3, px.data(), tiles.w * 3))
            return ::testing::AssertionFailure() << "cannot write the golden " << golden_path;
        std::printf("golden written: %s\n", golden_path.c_str());
        return ::testing::AssertionSuccess();
    }
    const Picture want = load_picture(golden_path);
    if (!want.ok())
        return ::testing::AssertionFailure() << "no golden " << golden_path << " (look at " << shot_path
                                             << ", then run with LINGXU_UPDATE_GOLDENS=1 to accept it)";
    if (want.w != tiles.w || want.h != tiles.h)
        return ::testing::AssertionFailure() << "golden " << golden << " is " << want.w << "x" << want.h
                                             << ", the check uses " << tiles.w << "x" << tiles.h;
    int off = 0;
    double sum = 0.0, worst = 0.0;
    int worst_x = 0, worst_y = 0;
    for (int y = 0; y < tiles.h; ++y)
        for (int x = 0; x < tiles.w; ++x) {
            float d = 0.0f;
            for (int c = 0; c < 3; ++c) d = std::max(d, std::fabs(tiles.at(x, y)[c] - want.at(x, y)[c]));
            sum += d;
            if (d > tol.tile) ++off;
            if (d > worst) {
                worst = d;
                worst_x = x;
                worst_y = y;
            }
        }
    const int n = tiles.w * tiles.h;
    const double share = double(off) / n, mean = sum / n;
    if (share > tol.off_share || mean > tol.mean_diff)
        return ::testing::AssertionFailure()
               << shot_path << " differs from golden " << golden << ": " << off << " of " << n
               << " tiles off by more than " << tol.tile << ", mean difference " << mean << ", worst "
               << worst << " at tile (" << worst_x << ", " << worst_y
               << "); if the change is meant, look at the shot and rerun with LINGXU_UPDATE_GOLDENS=1";
    return ::testing::AssertionSuccess();
}

}  // namespace lx_test

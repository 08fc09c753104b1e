/*
 * Checks FractalNoise through direct samples in two, three and four dimensions and through grey
 * images meant to tile. shared_noise() hands each test a fresh generator with the same settings,
 * so results differ only where a test changes the seed. The tiling test compares steps across the
 * image's edges with steps inside it, which grey() reads from the raw pixel bytes.
 */
#include "engine/resources/noise.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace lx;

namespace {

FractalNoise shared_noise(int seed = 20260888) {
    FractalNoise n;
    n.seed = seed;
    n.frequency = 0.028f;
    n.octaves = 4;
    return n;
}

int grey(const Image& img, int x, int y) {
    // Pixels are stored row by row with four bytes each, so in a 64 wide image (3, 2) starts at
    // byte (2 * 64 + 3) * 4 = 524. The first byte is enough, because the tiling test requires the
    // next two to equal it.
    return img.pixels[(size_t(y) * size_t(img.width) + size_t(x)) * 4];
}

}  // namespace

TEST(FractalNoise, ValuesStayInRangeAndVarySmoothly) {
    const FractalNoise n = shared_noise();
    float lo = 1, hi = -1;
    for (int i = 0; i < 4000; ++i) {
        const float x = float(i % 63) * 7.3f, y = float(i / 63) * 5.1f;
        for (float v : {n.get_noise_2d(x, y), n.get_noise_3d(x, y, 3.0f), n.get_noise_4d(x, y, 1.0f, 2.0f)}) {
            EXPECT_GE(v, -1.0f);
            EXPECT_LE(v, 1.0f);
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
        // a tenth of a pixel moves the value only a little
        EXPECT_LT(std::fabs(n.get_noise_2d(x + 0.1f, y) - n.get_noise_2d(x, y)), 0.05f);
    }
    // Constant noise would pass the range and smoothness checks; these extremes, pooled over all
    // three kinds of sample, rule it out.
    EXPECT_LT(lo, -0.3f);
    EXPECT_GT(hi, 0.3f);
}

TEST(FractalNoise, SameSeedSameImageOtherSeedOtherImage) {
    const Ref<Image> a = shared_noise().make_seamless_image(64, 48);
    const Ref<Image> b = shared_noise().make_seamless_image(64, 48);
    const Ref<Image> c = shared_noise(7).make_seamless_image(64, 48);
    EXPECT_EQ(a->pixels, b->pixels);
    EXPECT_NE(a->pixels, c->pixels);
    FractalNoise reused = shared_noise();
    reused.seed = 7;  // the tables follow a changed seed
    EXPECT_EQ(reused.make_seamless_image(64, 48)->pixels, c->pixels);
}

TEST(FractalNoise, SeamlessImageWrapsAcrossBothEdgePairs) {
    const Ref<Image> img = shared_noise().make_seamless_image(256, 256);
    ASSERT_EQ(img->width, 256);
    ASSERT_EQ(img->height, 256);
    int lo = 255, hi = 0, max_step = 0;
    double sum_step = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            const uint8_t* p = &img->pixels[(size_t(y) * 256 + size_t(x)) * 4];
            EXPECT_EQ(p[0], p[1]);
            EXPECT_EQ(p[0], p[2]);
            EXPECT_EQ(p[3], 255);
            lo = std::min(lo, int(p[0]));
            hi = std::max(hi, int(p[0]));
            if (x + 1 < 256) {
                const int d = std::abs(grey(*img, x + 1, y) - grey(*img, x, y));
                max_step = std::max(max_step, d);
                sum_step += d;
            }
        }
    EXPECT_EQ(lo, 0);  // stretched to the full range
    EXPECT_EQ(hi, 255);
    // The last column has no right neighbour, which leaves 255 steps in each of the 256 rows.
    // These horizontal steps are the yardstick for both seams.
    const double mean_step = sum_step / (255.0 * 256.0);
    // Stepping off one edge onto the other is like stepping between neighbours.
    double wrap_x = 0, wrap_y = 0;
    for (int i = 0; i < 256; ++i) {
        const int dx = std::abs(grey(*img, 255, i) - grey(*img, 0, i));
        const int dy = std::abs(grey(*img, i, 255) - grey(*img, i, 0));
        EXPECT_LE(dx, max_step);
        EXPECT_LE(dy, max_step);
        wrap_x += dx;
        wrap_y += dy;
    }
    // With a mean step of 4, a seam may average just under 6.5.
    EXPECT_LT(wrap_x / 256, mean_step * 1.5 + 0.5);
    EXPECT_LT(wrap_y / 256, mean_step * 1.5 + 0.5);
    // smooth at 0.028 cycles per pixel (white noise would step by about 85 on average)
    EXPECT_LT(max_step, 48);
    EXPECT_LT(mean_step, 8.0) << mean_step;
}

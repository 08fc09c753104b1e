// Trim strips for the flat decorative quads: eave tile ends, the painted dragon beam, bracket
// sets, railings, the marble balustrade, the plinth mouldings and an old mossy wall. Strips repeat
// along u (left edge meets right edge); the cut-outs carry real alpha.
#include <algorithm>

#include "tools/texgen/texgen_common.h"

namespace texgen {

namespace {

// Paints strips for roof edges, beams, railings and walls, in two ways that are often combined.
// Some compute colour and height per pixel from bands and repeated cells; others stack shapes with
// fill_sdf, where a later shape covers an earlier one, so the order of calls is the depth order.
// Shapes are signed distances in pixels, negative inside, and the colour callbacks often evaluate
// the same distance again to draw outlines. The gold parts share gilt and this palette. Three
// cut-outs start out fully transparent, and trim_jobs passes all painters on by name.
const Vec3 GOLD_DARK = rgb(0x8a5a14), GOLD = rgb(0xd6a640), GOLD_HI = rgb(0xfbe6a0);
const Vec3 AZURE = rgb(0x1f3f7a), AZURE_DEEP = rgb(0x142a58), MALACHITE = rgb(0x2f7a5e),
           MALACHITE_LT = rgb(0x5fae8a);
const Vec3 CINNABAR = rgb(0xa82a1a), CINNABAR_DK = rgb(0x6e1610);

// Gold with a soft gradient and a dark outline along the shape's edge (d: signed distance).
Vec3 gilt(float d, float shade) {
    const float outline = sstep(-2.2f, -0.6f, d);
    Vec3 g = mix3(GOLD_DARK, GOLD, clamp01(0.35f + shade * 0.65f));
    // Only a shade above 0.7 gets the bright tone: 0.9 mixes in 0.2 * 2.5 = 0.5 of it, and 1.0
    // mixes in 0.75.
    g = mix3(g, GOLD_HI, clamp01(shade - 0.7f) * 2.5f);
    return mix3(g, rgb(0x4a2e08), outline * 0.8f);
}

// ---- eave tile ends -----------------------------------------------------------------------------

// Jade-glazed barrel tile ends (round wadang with a lotus boss) alternating with pointed drip
// tiles, under a strip of tile courses. Transparent below the tiles.
Canvas eave_tiles() {
    const int W = 1024, H = 256, N = 8;
    Canvas c(W, H);
    TorusNoise n1(2001, 3);
    for (Vec4& p : c.px) p = Vec4(0, 0, 0, 0);
    const Vec3 glaze_dk = rgb(0x18493f), glaze = rgb(0x2b8068), glaze_hi = rgb(0x9fe6c8);
    // 128 pixels per barrel. W must remain a whole multiple of the pitch, or the last barrel would
    // be cut off at the seam.
    const float pitch = float(W) / N;
    Field hgt(W, H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float fx = x + 0.5f, fy = y + 0.5f;
            const float cell = fractf(fx / pitch);   // 0..1 across one barrel pitch
            // The centre of a barrel is at lx = 0 and the gaps at -64 and 64. The strip begins and
            // ends in a gap, so a drip tile there is drawn half on each side.
            const float lx = (cell - 0.5f) * pitch;  // pixels from the barrel's centre
            // Colour, alpha and height build up through three layers: courses, round end, drip
            // tile. Each layer blends over what the earlier ones left, and a pixel that none of
            // them reaches keeps alpha 0.
            float alpha = 0.0f, hv = 0.0f;
            Vec3 col(0.0f);
            // Upper courses: overlapping rows of barrel tiles seen end-on.
            if (fy < 96.0f) {
                const float across = std::fabs(lx) / (pitch * 0.5f);
                const float barrel = std::sqrt(std::max(0.0f, 1.0f - across * across));
                const float row = fractf(fy / 32.0f);
                col = mix3(glaze_dk, glaze, barrel * 0.9f) * (0.8f + 0.2f * row);
                col = mix3(col, glaze_hi, std::pow(barrel, 10.0f) * 0.5f);
                col = mix3(col, rgb(0x10201c), (1.0f - sstep(0.0f, 0.12f, row)) * 0.6f);
                alpha = 1.0f;
                hv = barrel * 3.0f + row;
            }
            // Round tile end under each barrel.
            const float cx = 0.0f, cy = 124.0f, R = 44.0f;
            const float dr = std::hypot(lx - cx, fy - cy);
            const float disc = dr - R;
            if (disc < 1.0f) {
                // Coverage falls from 1 to 0 over one pixel: disc = -0.5 gives 1, 0 gives 0.5 and
                // 0.5 gives 0. The outer test at 1.0 only skips pixels that would get nothing.
                const float cov = clamp01(0.5f - disc);
                const float a = std::atan2(fy - cy, lx - cx);
                // One wave per eighth of a turn, giving eight petals. The petal outline below
                // swings between radius 14 and 30, within the 12 to 32 zone that is left between
                // boss and rim.
                const float petals = 0.5f + 0.5f * std::cos(a * 8.0f);
                const float rim = 1.0f - sstep(3.0f, 6.0f, std::fabs(dr - (R - 6.0f)));
                const float boss = 1.0f - sstep(8.0f, 11.0f, dr);
                const float lotus = (dr < R - 12.0f && dr > 12.0f)
                                        ? (1.0f - sstep(0.0f, 6.0f, dr - (14.0f + petals * 16.0f)))
                                        : 0.0f;
                const float raised = std::max({rim, boss, lotus * 0.8f});
                Vec3 tc = mix3(glaze_dk, glaze, 0.45f + raised * 0.45f);
                // The second factor is positive only above the tile's centre, since y grows
                // downwards, so raised parts catch light from above.
                tc = mix3(tc, glaze_hi, raised * sstep(0.0f, 1.0f, -(fy - cy) / R) * 0.6f);
                col = mix3(col, tc, cov);
                // The max keeps the courses opaque where the antialiased edge of the disc crosses
                // them.
                alpha = std::max(alpha, cov);
                hv = mixf(hv, 2.0f + raised * 3.0f, cov);
            }
            // Drip tile between neighbouring ends: a pointed shield hanging lower.
            const float dx = std::fabs(std::fabs(lx) - pitch * 0.5f);  // from the gap between ends
            if (fy > 88.0f) {
                const float top = 92.0f, tip = 196.0f;
                const float t = clamp01((fy - top) / (tip - top));
                // Half width of the shield, from 32 pixels at the top to 0 at the tip. At y = 144,
                // t is 0.5 and the half width is 32 * (1 - 0.218), about 25, so the sides stay
                // full and close quickly near the tip.
                const float half = 32.0f * (1.0f - std::pow(t, 2.2f));
                const float dd = dx - half;
                if (dd < 1.0f && fy < tip + 1.0f) {
                    // The first factor softens the slanted sides and the second one the bottom end
                    // at y = 196.
                    const float cov = clamp01(0.5f - dd) * clamp01(tip + 0.5f - fy);
                    const float vein = 1.0f - sstep(1.0f, 3.0f, std::fabs(dx - half * 0.55f));
                    Vec3 tc = mix3(glaze, glaze_dk, t * 0.6f);
                    tc = mix3(tc, glaze_hi, (1.0f - sstep(0.0f, 8.0f, half - dx)) * 0.3f + vein * 0.2f);
                    // The drip tiles sit behind the round ends.
                    const float behind = disc < 0.0f ? 0.0f : 1.0f;
                    col = mix3(col, tc, cov * behind);
                    alpha = std::max(alpha, cov * behind);
                    hv = mixf(hv, 1.5f + vein, cov * behind);
                }
            }
            col *= 0.94f + 0.1f * n1.at01(fx / W, fy / H, 24.0f, 6.0f);
            c.at(x, y) = Vec4(col, alpha);
            hgt.at(x, y) = hv;
        }
    apply_relief(c, hgt, 1.2f);
    return c;
}

// ---- the gold dragon beam -------------------------------------------------------------------------

// Curve of the dragon's body across the central panel, head first.
std::vector<Vec2> dragon_spine(float x0, float x1, float cy, float amp) {
    std::vector<Vec2> pts;
    const int n = 64;
    for (int i = 0; i <= n; ++i) {
        const float t = float(i) / n;
        const float x = mixf(x0, x1, t);
        const float y = cy + amp * std::sin(t * TAU_F * 1.25f + 0.6f) * (0.6f + 0.4f * (1.0f - t));
        pts.emplace_back(x, y);
    }
    return pts;
}

// Joins three circles and a flat base by taking the smallest distance. The side lobes reach 1.55 r
// and the base 0.8 r, both inside the box that is filled.
void draw_cloud_scroll(Canvas& c, float cx, float cy, float r, const Vec3& col) {
    // Three lobes and a curl: a "ruyi" cloud.
    c.fill_sdf(
        int(cx - r * 2.2f), int(cy - r * 1.4f), int(cx + r * 2.2f), int(cy + r * 1.4f),
        [&](float x, float y) {
            float d = sd_circle(x, y, cx, cy, r * 0.75f);
            d = std::min(d, sd_circle(x, y, cx - r * 1.0f, cy + r * 0.25f, r * 0.55f));
            d = std::min(d, sd_circle(x, y, cx + r * 1.0f, cy + r * 0.25f, r * 0.55f));
            d = std::min(d, sd_box(x, y, cx, cy + r * 0.55f, r * 1.5f, r * 0.25f, r * 0.2f));
            return d;
        },
        [&](float x, float y) {
            const float rr = std::hypot(x - cx, y - cy) / r;
            // A spiral around the centre with arms half a radius apart. The jump of atan2 is one
            // whole unit after the division, so fractf hides it.
            const float curl = std::fabs(fractf(rr * 2.0f - std::atan2(y - cy, x - cx) / TAU_F) - 0.5f);
            return mix3(col, col * 0.55f, 1.0f - sstep(0.05f, 0.12f, curl));
        });
}

// Works from back to front: ground and rules, rosettes and studs, clouds, legs, fins, body, mane,
// horns, head, face, whiskers, pearl. Roots of legs, fins, mane and horns rely on being covered by
// the part painted next, so moving a call exposes them. It adds no relief; shading comes from
// gilt.
Canvas gold_dragon_beam() {
    const int W = 1024, H = 256;
    Canvas c(W, H);
    TorusNoise n1(2101, 3);
    // Ground: malachite ends, azure central panel (fangxin) framed by gold chevron brackets.
    const float p0 = 280.0f, p1 = 744.0f;  // panel span
    // Lays the opaque ground for the whole strip, so the shapes that follow need no alpha of their
    // own.
    c.each([&](float u, float v, Vec4& p) {
        const float x = u * W, y = v * H;
        const float mid = std::fabs(y - H * 0.5f);
        // Chevron boundary of the panel: its edges bow out like the "hexi" bracket.
        const float chevron = 34.0f * (1.0f - mid / (H * 0.5f - 18.0f));
        const bool in_panel = x > p0 - chevron && x < p1 + chevron;
        Vec3 col = in_panel ? mix3(AZURE_DEEP, AZURE, 0.5f + 0.5f * (1.0f - mid / (H * 0.5f)))
                            : mix3(MALACHITE, MALACHITE_LT, 0.3f + 0.4f * n1.at01(u, v, 6.0f, 2.0f));
        // Gold rules: borders top and bottom, and the chevron's double outline.
        const float d_chev = std::min(std::fabs(x - (p0 - chevron)), std::fabs(x - (p1 + chevron)));
        const float border = std::min(std::fabs(y - 9.0f), std::fabs(y - (H - 9.0f)));
        const float rule = std::min({border - 4.0f, d_chev - 3.0f, std::fabs(d_chev - 12.0f) - 1.5f});
        if (rule < 1.0f) col = mix3(col, gilt(rule, 0.7f), clamp01(0.5f - rule));
        // Comes after the gold, whose border covers y = 5 to 13, so the red edge begins exactly
        // where the gold ends.
        if (y < 5.0f || y > H - 5.0f) col = CINNABAR_DK;
        p = Vec4(col * (0.96f + 0.06f * n1.at01(u, v, 40.0f, 10.0f)), 1.0f);
    });
    // End zones: gold pearl rosettes ("xuanzi") across the wrap seam.
    for (float cx : {140.0f, 884.0f}) {
        c.fill_sdf(
            int(cx - 70), 40, int(cx + 70), H - 40,
            [&](float x, float y) {
                const float a = std::atan2(y - 128.0f, x - cx);
                // The radius swings between 38 and 54 for eight petals. The absolute value below
                // turns the outline into a ring 6 pixels thick, which reaches 57 at most and fits
                // the 70 pixel box.
                const float r = 46.0f + 8.0f * std::cos(a * 8.0f);
                return std::fabs(std::hypot(x - cx, y - 128.0f) - r) - 3.0f;
            },
            [&](float, float) { return GOLD; });
        c.fill_sdf(
            int(cx - 30), 98, int(cx + 30), 158,
            [&](float x, float y) { return sd_circle(x, y, cx, 128.0f, 18.0f); },
            [&](float x, float y) {
                // The brightest point is 6 pixels up and to the left of the centre, which makes
                // the flat disc look round.
                return gilt(sd_circle(x, y, cx, 128.0f, 18.0f),
                            1.0f - std::hypot(x - cx + 6, y - 122) / 24.0f);
            });
    }
    // The x positions mirror around 512 and the y positions around 128, so the studs stay
    // symmetrical on the beam.
    for (float cx : {20.0f, 260.0f, 764.0f, 1004.0f})
        for (float cy : {60.0f, 196.0f})
            c.fill_sdf(
                int(cx - 10), int(cy - 10), int(cx + 11), int(cy + 11),
                [&](float x, float y) { return sd_circle(x, y, cx, cy, 7.0f); },
                [&](float x, float y) { return gilt(sd_circle(x, y, cx, cy, 7.0f), 0.9f); });
    // Clouds behind the dragon.
    draw_cloud_scroll(c, 430.0f, 60.0f, 16.0f, rgb(0x8fb3d9));
    // These clouds must be drawn before the dragon, which covers them where they meet.
    draw_cloud_scroll(c, 600.0f, 200.0f, 15.0f, rgb(0x8fb3d9));
    draw_cloud_scroll(c, 700.0f, 62.0f, 13.0f, rgb(0x8fb3d9));
    draw_cloud_scroll(c, 350.0f, 205.0f, 12.0f, rgb(0x8fb3d9));

    // The dragon, head at the left, body and tail flowing right.
    const std::vector<Vec2> spine = dragon_spine(352.0f, 720.0f, 132.0f, 44.0f);
    // Body radius runs from 17 at the head to 3 at the tail. The two pointers also hand back the
    // position on the body; callers that need only the distance pass null.
    auto body_sdf = [&](float x, float y, float* along, float* across) {
        return sd_polyline(x, y, spine, 17.0f, 3.0f, along, across);
    };
    // Legs with three-toed claws, drawn first so the body overlaps their roots.
    const float leg_at[4] = {0.12f, 0.22f, 0.52f, 0.64f};
    for (int k = 0; k < 4; ++k) {
        // Turns a fraction of the body into a point index: 0.12 * 64 = 7.68 gives 7. The line
        // after next reads idx + 1, so the fractions must stay below 1.
        const size_t idx = size_t(leg_at[k] * (spine.size() - 1));
        const Vec2 root = spine[idx];
        const Vec2 dir = glm::normalize(spine[idx + 1] - spine[idx]);
        // With y growing downwards, this normal points down where the body runs to the right. Side
        // then alternates, so even legs go below and odd legs above.
        const Vec2 nrm(-dir.y, dir.x);
        const float side = (k % 2 == 0) ? 1.0f : -1.0f;
        const Vec2 knee = root + nrm * side * 24.0f - dir * 8.0f;
        const Vec2 foot = knee + nrm * side * 12.0f + dir * 14.0f;
        // Thigh, shin and three toes as one distance. The foot lies about 36.5 pixels from the
        // root and a toe adds 11.8, so the leg ends near 48, just inside the 50 pixel box below.
        // Longer legs need a larger box.
        auto leg = [&](float x, float y) {
            float d = std::min(sd_segment(x, y, root, knee, 6.0f), sd_segment(x, y, knee, foot, 4.5f));
            for (int t = -1; t <= 1; ++t) {
                // The sideways share is -0.15, 0.3 and 0.75 for the three toes, which spreads them
                // like a fan.
                const Vec2 toe_dir = glm::normalize(dir * 0.8f + nrm * side * (0.3f + 0.45f * t));
                d = std::min(d, sd_segment(x, y, foot, foot + toe_dir * 10.0f, 1.8f));
            }
            return d;
        };
        c.fill_sdf(int(root.x - 50), int(root.y - 50), int(root.x + 50), int(root.y + 50), leg,
                   [&](float x, float y) { return gilt(leg(x, y), 0.75f); });
    }
    // Spine fins: little flames along the back.
    for (int i = 2; i < int(spine.size()) - 6; i += 3) {
        const Vec2 a = spine[size_t(i)], b = spine[size_t(i + 1)];
        const Vec2 dir = glm::normalize(b - a), nrm(-dir.y, dir.x);
        const float t = float(i) / float(spine.size());
        // Uses the same radii as body_sdf, so a fin starts near the body's edge. If the body's
        // radii change, these must follow.
        const float r = mixf(17.0f, 3.0f, t);
        const Vec2 base = a - nrm * r, tipp = base - nrm * (8.0f * (1.0f - t) + 3.0f) + dir * 5.0f;
        auto fin = [&](float x, float y) { return sd_segment(x, y, base, tipp, 2.6f * (1.0f - t) + 1.0f); };
        c.fill_sdf(int(a.x - 30), int(a.y - 30), int(a.x + 30), int(a.y + 30), fin,
                   [&](float x, float y) { return mix3(CINNABAR, gilt(fin(x, y), 0.6f), 0.5f); });
    }
    // Body with scales.
    c.fill_sdf(
        330, 60, 740, 200, [&](float x, float y) { return body_sdf(x, y, nullptr, nullptr); },
        [&](float x, float y) {
            float along = 0.0f, across = 0.0f;
            const float d = body_sdf(x, y, &along, &across);
            // Adding part of |across| shifts the scale rows towards the edges, bending them into
            // chevrons. The abs makes both halves bend the same way.
            const float sc_u = fractf(along * 46.0f + std::fabs(across) * 0.5f);
            const float sc_v = std::fabs(fractf(across * 2.0f) - 0.5f);
            // A dark line appears where either the row term or the lengthwise term is close to 0,
            // so the smaller of the two decides.
            const float scale_line = 1.0f - sstep(0.0f, 0.12f, std::min(std::fabs(sc_u - 0.5f) * 0.9f, sc_v));
            const float belly = sstep(0.3f, 0.8f, across);
            // Brightest at across = -0.25, while the belly tone below begins at 0.3 on the other
            // side, so highlight and belly stay apart.
            Vec3 g = gilt(d, 0.95f - std::fabs(across + 0.25f) * 0.6f);
            g = mix3(g, GOLD_DARK, scale_line * 0.55f);
            g = mix3(g, rgb(0xf0d28a), belly * 0.5f);
            return g;
        });
    // Head: skull, long snout, open jaw, horns, a fiery mane, eye and whiskers.
    const Vec2 head(346.0f, 118.0f);
    // Skull, upper snout and jaw joined by the smallest distance. The jaw is a separate stroke
    // below the snout, which leaves the mouth between them. The same function gives both shape and
    // outline, so the parts read as one piece.
    auto head_sdf = [&](float x, float y) {
        float d = sd_ellipse_approx(x, y, head.x, head.y, 24.0f, 19.0f);
        d = std::min(d, sd_ellipse_approx(x, y, head.x - 26.0f, head.y - 2.0f, 20.0f, 10.0f));  // upper snout
        d = std::min(d, sd_segment(x, y, Vec2(head.x - 10.0f, head.y + 14.0f),
                                   Vec2(head.x - 38.0f, head.y + 18.0f), 5.0f));  // jaw
        return d;
    };
    c.fill_sdf(
        int(head.x - 70), int(head.y - 60), int(head.x + 50), int(head.y + 50),
        [&](float x, float y) {
            float d = 1e9f;
            for (int k = 0; k < 6; ++k) {  // mane flames streaming back
                // Six strands fan out from -0.9 to 1.1 radians, getting thinner from 4 to 2.5
                // pixels. They start inside the skull, which is painted later and hides the roots.
                const float a = -0.9f + 0.4f * k;
                const Vec2 b(head.x + 12.0f, head.y + 2.0f);
                const Vec2 e = b + Vec2(std::cos(a) * 34.0f + 10.0f, std::sin(a) * 30.0f);
                d = std::min(d, sd_segment(x, y, b, e, 4.0f - 0.3f * k));
            }
            return d;
        },
        [&](float, float) { return mix3(CINNABAR, rgb(0xe0642a), 0.4f); });
    for (int k = 0; k < 2; ++k) {  // antler horns
        const Vec2 b(head.x + 4.0f + 6.0f * k, head.y - 16.0f);
        // Each horn is a main beam with a bend at m, plus a short tine rising from the bend. The
        // base b lies inside the skull ellipse and is covered by it.
        const Vec2 m = b + Vec2(18.0f, -18.0f + 4.0f * k), e = m + Vec2(18.0f, -6.0f);
        auto horn = [&](float x, float y) {
            return std::min({sd_segment(x, y, b, m, 3.4f), sd_segment(x, y, m, e, 2.4f),
                             sd_segment(x, y, m, m + Vec2(2.0f, -13.0f), 2.0f)});
        };
        c.fill_sdf(int(b.x - 10), int(b.y - 40), int(b.x + 50), int(b.y + 10), horn,
                   [&](float x, float y) { return gilt(horn(x, y), 0.9f); });
    }
    c.fill_sdf(int(head.x - 70), int(head.y - 40), int(head.x + 40), int(head.y + 40), head_sdf,
               [&](float x, float y) {
                   // Light is centred 12 pixels left of and 8 above the head's centre and reaches
                   // 0 at 40 pixels, where gilt gives its darker gold.
                   return gilt(head_sdf(x, y), 1.0f - std::hypot(x - head.x + 12, y - head.y + 8) / 40.0f);
               });
    // Mouth line, teeth, eye, nostril.
    c.fill_sdf(
        int(head.x - 60), int(head.y), int(head.x), int(head.y + 20),
        [&](float x, float y) {
            return sd_segment(x, y, Vec2(head.x - 8.0f, head.y + 8.0f), Vec2(head.x - 44.0f, head.y + 8.0f),
                              1.6f);
        },
        [&](float, float) { return CINNABAR_DK; });
    c.fill_sdf(
        int(head.x), int(head.y - 20), int(head.x + 20), int(head.y),
        [&](float x, float y) { return sd_circle(x, y, head.x + 6.0f, head.y - 8.0f, 5.0f); },
        [&](float, float) { return rgb(0xfff4d0); });
    // The pupil sits one pixel to the right of the eye's centre and has to be drawn after it.
    c.fill_sdf(
        int(head.x), int(head.y - 20), int(head.x + 20), int(head.y),
        [&](float x, float y) { return sd_circle(x, y, head.x + 7.0f, head.y - 8.0f, 2.4f); },
        [&](float, float) { return rgb(0x2a0a06); });
    for (int k = 0; k < 2; ++k) {  // whiskers
        std::vector<Vec2> w;
        for (int i = 0; i <= 12; ++i) {
            const float t = float(i) / 12.0f;
            // The two whiskers start 16 pixels apart and use opposite signs for the sine, so one
            // mirrors the bend of the other. Both run 40 pixels to the left.
            w.emplace_back(head.x - 40.0f - t * 40.0f, head.y - 6.0f + (k ? 10.0f : -6.0f) +
                                                           std::sin(t * 5.0f) * 8.0f * (k ? 1.0f : -1.0f));
        }
        c.fill_sdf(
            int(head.x - 90), int(head.y - 30), int(head.x - 30), int(head.y + 30),
            [&](float x, float y) { return sd_polyline(x, y, w, 1.5f, 0.5f); },
            [&](float, float) { return GOLD_HI; });
    }
    // The flaming pearl the dragon chases.
    const Vec2 pearl(300.0f, 80.0f);
    c.fill_sdf(
        int(pearl.x - 30), int(pearl.y - 34), int(pearl.x + 30), int(pearl.y + 24),
        [&](float x, float y) {
            const float a = std::atan2(y - pearl.y, x - pearl.x);
            // Six licks of up to 5 pixels, plus 9 more for angles near -pi / 2, which is straight
            // up here. The top flame reaches 17 + 5 + 9 = 31 pixels, which is why the box extends
            // 34 upwards but only 24 down.
            const float r = 17.0f + 5.0f * std::pow(std::fabs(std::sin(a * 3.0f)), 3.0f) +
                            (a < -1.2f && a > -1.9f ? 9.0f : 0.0f);
            return std::hypot(x - pearl.x, y - pearl.y) - r;
        },
        [&](float x, float y) {
            return mix3(rgb(0xff9a3a), CINNABAR, clamp01(std::hypot(x - pearl.x, y - pearl.y) / 22.0f));
        });
    // Drawn over the flame, whose radius is never below 17, so a burning rim stays visible around
    // this 10 pixel pearl.
    c.fill_sdf(
        int(pearl.x - 14), int(pearl.y - 14), int(pearl.x + 14), int(pearl.y + 14),
        [&](float x, float y) { return sd_circle(x, y, pearl.x, pearl.y, 10.0f); },
        [&](float x, float y) {
            return mix3(rgb(0xfff6e0), rgb(0xf2b04a),
                        clamp01(std::hypot(x - pearl.x + 3, y - pearl.y + 3) / 12.0f));
        });
    return c;
}

// ---- bracket sets ---------------------------------------------------------------------------------

// Four bracket sets (dougong) per repeat: stacked arms on a bearing block, painted azure and
// malachite with white and gold edging, over cinnabar boards with gold flame medallions.
Canvas dougong_beam() {
    const int W = 1024, H = 256, N = 4;
    Canvas c(W, H);
    Field hgt(W, H);
    TorusNoise n1(2201, 3);
    const float pitch = float(W) / N;
    c.each([&](float u, float v, Vec4& p) {
        const float y = v * H;
        Vec3 col = mix3(CINNABAR_DK, CINNABAR, 0.6f + 0.3f * n1.at01(u, v, 10.0f, 3.0f));
        if (y < 26.0f) col = mix3(MALACHITE, MALACHITE_LT, 0.4f);  // beam above
        // The gold lines on the next line sit on the borders of these two bands. Both use the same
        // 26 and 22, so the values must change together.
        if (y > H - 22.0f) col = mix3(AZURE_DEEP, AZURE, 0.6f);    // architrave below
        if (std::fabs(y - 26.0f) < 2.5f || std::fabs(y - (H - 22.0f)) < 2.5f) col = GOLD;
        p = Vec4(col, 1.0f);
    });
    // Runs one set beyond each end. The medallion belonging to k = -1 is centred at x = 0 and the
    // one of k = 3 at x = 1024, so each border shows half of it and the halves meet when the strip
    // repeats.
    for (int k = -1; k <= N; ++k) {
        const float cx = (k + 0.5f) * pitch;
        // Medallion on the board between sets.
        const float mx = cx + pitch * 0.5f, my = 120.0f;
        c.fill_sdf(
            int(mx - 26), int(my - 30), int(mx + 26), int(my + 30),
            [&](float x, float y) {
                const float a = std::atan2(y - my, x - mx);
                // Five petals between radius 14 and 20, as the absolute cosine of 2.5 * a has five
                // peaks per turn.
                return std::hypot(x - mx, y - my) -
                       (14.0f + 6.0f * std::pow(std::fabs(std::cos(a * 2.5f)), 2.0f));
            },
            [&](float x, float y) { return gilt(std::hypot(x - mx, y - my) - 18.0f, 0.8f); });
        // Stack: bearing block (dou), three tiers of arms (gong) widening upwards, small blocks.
        struct Part {
            float y0, y1, half, round;
            Vec3 colour;
        };
        const Part parts[] = {
            {196.0f, 234.0f, 30.0f, 4.0f, MALACHITE},   // dou
            {166.0f, 190.0f, 62.0f, 11.0f, AZURE},      // lower arm
            {146.0f, 166.0f, 26.0f, 3.0f, MALACHITE},   // block
            {118.0f, 142.0f, 92.0f, 11.0f, MALACHITE},  // middle arm
            {98.0f, 118.0f, 26.0f, 3.0f, AZURE},        // block
            {70.0f, 94.0f, 112.0f, 11.0f, AZURE},       // upper arm
            {50.0f, 70.0f, 30.0f, 3.0f, MALACHITE},     // block
            {30.0f, 50.0f, 120.0f, 4.0f, MALACHITE},    // bearing beam end
        };
        // Paints and then raises each piece in turn, from the bearing block upwards.
        for (const Part& pt : parts) {
            const float pcx = cx, pcy = (pt.y0 + pt.y1) * 0.5f, hh = (pt.y1 - pt.y0) * 0.5f;
            auto sdf = [&](float x, float y) {
                // Arms taper to rounded ends; blocks narrow at the bottom like a dou.
                const float t = clamp01((y - pt.y0) / (pt.y1 - pt.y0));
                // A half width of 40 separates blocks from arms. Blocks lose a quarter of their
                // width towards the bottom, 30 becoming 22.5, while arms lose up to 10 pixels, 92
                // becoming 82. A new part with a half width of exactly 40 would get neither taper.
                const float half = pt.half * (pt.half < 40.0f ? (1.0f - 0.25f * t) : 1.0f) -
                                   (pt.half > 40.0f ? t * t * 10.0f : 0.0f);
                return sd_box(x, y, pcx, pcy, half, hh, pt.round);
            };
            c.fill_sdf(int(pcx - pt.half - 4), int(pt.y0 - 3), int(pcx + pt.half + 4), int(pt.y1 + 3), sdf,
                       [&](float x, float y) {
                           const float d = sdf(x, y);
                           // This is the weight of the paint, not of the white: 1 deep inside and
                           // 0 from 3 pixels within the edge. Going outwards, the order is paint,
                           // white, then gold over the last pixel or two.
                           const float edge_white = 1.0f - sstep(-4.5f, -3.0f, d);
                           const float edge_gold = sstep(-2.5f, -1.0f, d);
                           Vec3 cc = mix3(pt.colour * 0.75f, pt.colour * 1.25f,
                                          clamp01(1.0f - (y - pt.y0) / (pt.y1 - pt.y0)));
                           cc = mix3(rgb(0xf2efe6), cc, edge_white);
                           cc = mix3(cc, GOLD, edge_gold);
                           return cc;
                       });
            // Repeats the shape test at pixel centres to write the height: 3.0 at the edge, rising
            // to 4.0 six pixels inside. The max keeps a higher value that is already there.
            for (int yy = int(pt.y0); yy < int(pt.y1); ++yy)
                for (int xx = int(pcx - pt.half); xx < int(pcx + pt.half); ++xx)
                    if (sdf(xx + 0.5f, yy + 0.5f) < 0.0f)
                        hgt.at(xx, yy) =
                            std::max(hgt.at(xx, yy), 3.0f + clamp01(-sdf(xx + 0.5f, yy + 0.5f) / 6.0f));
        }
    }
    apply_relief(c, hgt, 1.0f, 0.6f);
    return c;
}

// ---- railings ---------------------------------------------------------------------------------

// Vermilion wooden railing: posts with gilded caps, hand rail, a meander band and balusters.
Canvas wood_railing() {
    const int W = 512, H = 256;
    Canvas c(W, H);
    TorusNoise n1(2301, 3);
    // Clears to transparent, so the openings between the bars stay see-through; only the shapes
    // filled below cover it.
    for (Vec4& p : c.px) p = Vec4(0, 0, 0, 0);
    auto lacquer = [&](float x, float y, float d) {
        Vec3 col = mix3(CINNABAR_DK, CINNABAR, 0.55f + 0.35f * n1.at01(x / W, y / H, 16.0f, 4.0f));
        col = mix3(col, rgb(0xd9573a), clamp01(-d / 5.0f) * 0.3f);
        return mix3(col * 0.6f, col,
                    sstep(-2.5f, -0.5f, -d - 1.0f) * 0.0f + 1.0f - sstep(-1.5f, 0.0f, d) * 0.4f);
    };
    // One distance for the complete railing, built by taking the minimum over its parts. It is
    // called for coverage and again for shading, so lacquer darkens along the joined outline, not
    // where parts overlap.
    auto solid = [&](float x, float y) {
        float d = 1e9f;
        // The rails are 300 to each side of 256, so they run from -44 to 556. Their rounded ends
        // fall outside the 512 pixel strip and do not show at the seam.
        d = std::min(d, sd_box(x, y, 256.0f, 36.0f, 300.0f, 10.0f, 4.0f));   // hand rail (wide: wraps)
        d = std::min(d, sd_box(x, y, 256.0f, 118.0f, 300.0f, 5.0f, 1.0f));   // mid rail
        d = std::min(d, sd_box(x, y, 256.0f, 226.0f, 300.0f, 12.0f, 2.0f));  // bottom rail
        // The posts at 0 and 512 are the same post, seen half at either border.
        for (float px : {0.0f, 256.0f, 512.0f}) {
            d = std::min(d, sd_box(x, y, px, 140.0f, 13.0f, 116.0f, 2.0f));  // posts
            d = std::min(d, sd_circle(x, y, px, 16.0f, 15.0f));              // post knob
        }
        // Meander band between hand rail and mid rail.
        if (y > 46.0f && y < 113.0f) {
            const float lx = fractf(x / 32.0f) * 32.0f;
            const float ly = y - 46.0f;
            const float bar = 3.0f;
            // Two uprights per 32 pixel cell, at 4 and 28, each 6 pixels thick. Eight cells fill
            // the 256 pixels from post to post, so the band meets each post in the same way.
            float m = std::min(std::fabs(lx - 4.0f), std::fabs(lx - 28.0f)) - bar;
            m = std::min(m, std::max(std::fabs(ly - 33.0f) - bar, lx < 4.0f || lx > 28.0f ? 99.0f : 0.0f));
            // A distance of 99 drops the band within 14 pixels of a post centre, one pixel more
            // than the post's half width, so no partial bar sticks out beside it.
            if (std::fmod(x, 256.0f) < 14.0f || std::fmod(x, 256.0f) > 242.0f) m = 99.0f;
            d = std::min(d, m);
        }
        // Balusters.
        if (y > 120.0f && y < 216.0f) {
            // Centres a baluster on each multiple of 32: x = 32 gives fractf(1.5) * 32 - 16 = 0.
            const float lx = fractf((x + 16.0f) / 32.0f) * 32.0f - 16.0f;
            // Half width grows from 4 at both ends to 6 in the middle of the 96 pixel span. That
            // span reaches into the rails above and below, so there is no gap at the joints.
            const float swell = 4.0f + 2.0f * std::sin((y - 120.0f) / 96.0f * PI_F);
            d = std::min(d, std::fabs(lx) - swell);
        }
        return d;
    };
    c.fill_sdf(0, 0, W, H, solid, [&](float x, float y) { return lacquer(x, y, solid(x, y)); });
    // Gilded caps on the posts.
    for (float px : {0.0f, 256.0f, 512.0f})
        c.fill_sdf(
            int(px - 18), 0, int(px + 18), 34,
            [&](float x, float y) { return sd_circle(x, y, px, 16.0f, 10.0f); },
            [&](float x, float y) {
                // The cap has radius 10 on a knob of 15, which leaves a ring of lacquer around the
                // gold.
                return gilt(sd_circle(x, y, px, 16.0f, 10.0f), 1.0f - std::hypot(x - px + 3, y - 12) / 14.0f);
            });
    return c;
}

// White marble balustrade: posts with cloud capitals, a rounded hand rail on vase-shaped
// supports, a carved panel below and a plinth strip.
Canvas marble_balustrade() {
    const int W = 512, H = 256;
    Canvas c(W, H);
    Field hgt(W, H);
    TorusNoise n1(2401, 4);
    for (Vec4& p : c.px) p = Vec4(0, 0, 0, 0);
    const Vec3 marble = rgb(0xeeeae0), marble_sh = rgb(0xb9b4aa);
    // Same method as in wood_railing: one distance for all the parts. It is used three times, for
    // coverage, for edge shading and for the height pass below, so the relief follows the painted
    // outline.
    auto solid = [&](float x, float y) {
        float d = 1e9f;
        for (float px : {0.0f, 256.0f, 512.0f}) {
            d = std::min(d, sd_box(x, y, px, 150.0f, 16.0f, 106.0f, 2.0f));  // post
            // Capital: a stacked cloud head.
            d = std::min(d, sd_circle(x, y, px, 30.0f, 17.0f));
            d = std::min(d, sd_box(x, y, px, 46.0f, 19.0f, 6.0f, 3.0f));
        }
        d = std::min(d, sd_box(x, y, 256.0f, 82.0f, 300.0f, 9.0f, 8.0f));    // rounded hand rail
        d = std::min(d, sd_box(x, y, 256.0f, 178.0f, 300.0f, 52.0f, 2.0f));  // panel
        d = std::min(d, sd_box(x, y, 256.0f, 244.0f, 300.0f, 12.0f, 1.0f));  // plinth
        // Vase supports between rail and panel, two per bay, with openings between.
        if (y > 88.0f && y < 128.0f) {
            for (float vx : {85.0f, 171.0f, 341.0f, 427.0f}) {
                const float t = (y - 88.0f) / 40.0f;
                // The lower half is fuller than the upper one: t = 0.25 gives a half width of
                // about 9.8 and t = 0.75 about 12.4.
                const float half = 6.0f + 9.0f * std::sin(t * PI_F) * (t < 0.5f ? 0.6f : 1.0f);
                d = std::min(d, std::fabs(x - vx) - half);
            }
            d = std::min(d, sd_box(x, y, 256.0f, 124.0f, 300.0f, 4.0f, 0.0f));
        }
        return d;
    };
    c.fill_sdf(0, 0, W, H, solid, [&](float x, float y) {
        const float d = solid(x, y);
        Vec3 col = mix3(marble_sh, marble, 0.75f + 0.25f * n1.at01(x / W, y / H, 10.0f, 5.0f));
        return mix3(col, marble_sh * 0.85f, sstep(-2.0f, 0.0f, d) * 0.6f);
    });
    // Carved recess in each panel bay, and a lotus roundel on the capital.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float fx = x + 0.5f, fy = y + 0.5f;
            const float d = solid(fx, fy);
            // Transparent parts get height 0 and marble 3, with a bevel of one more unit over the
            // first 4 pixels from the edge.
            float hv = d < 0.0f ? 3.0f + clamp01(-d / 4.0f) : 0.0f;
            const float bay = std::fmod(fx, 256.0f);
            const float rec = sd_box(bay, fy, 128.0f, 178.0f, 88.0f, 36.0f, 6.0f);
            // Cuts a groove along the outline of the recess, 1.5 deep on the line itself and
            // running out 3 pixels to each side.
            if (std::fabs(rec) < 3.0f && d < 0.0f) hv -= 1.5f * (1.0f - std::fabs(rec) / 3.0f);
            // Starting 6 pixels inside keeps the ribbon clear of that groove. It makes two waves
            // over the recess width of 176 pixels and is 8 pixels thick.
            if (rec < -6.0f) {
                // A cloud ribbon carved in the recess.
                const float wave =
                    std::fabs(fy - 178.0f - 12.0f * std::sin((bay - 40.0f) / 88.0f * TAU_F)) - 4.0f;
                if (wave < 0.0f) hv += 1.0f;
            }
            hgt.at(x, y) = hv;
        }
    apply_relief(c, hgt, 1.0f, 0.4f);
    return c;
}

// Sumeru plinth: fillets, a row of down-turned lotus petals, the recessed waist with carved
// cartouches and dwarf posts, up-turned petals and the base course.
Canvas sumeru_plinth() {
    const int W = 1024, H = 256;
    Canvas c(W, H);
    Field hgt(W, H);
    TorusNoise n1(2501, 4);
    const Vec3 stone = rgb(0xe3ddd0), stone_sh = rgb(0xa7a094), waist = rgb(0xc9c2b4);
    // Height is decided first, from the band that y falls in, and the colour is then derived from
    // it. Moving a band limit means adjusting the limits next to it and, in the petal rows, the
    // offsets 30 and 222 and the divisor 44.
    c.each([&](float u, float v, Vec4& p) {
        const float x = u * W, y = v * H;
        float hv = 0.0f;
        if (y < 22.0f)
            hv = 5.0f;  // top slab
        else if (y < 30.0f)
            hv = 4.0f;         // fillet
        else if (y < 74.0f) {  // down-turned lotus petals
            const float lx = fractf(x / 32.0f) - 0.5f, t = (y - 30.0f) / 44.0f;
            // Negative inside a petal. The half width is 0.46 of a cell at the root, where t = 0,
            // and about 0.06 at t = 1, which rounds the petal and narrows it to a tip.
            const float petal =
                std::fabs(lx) - 0.46f * std::sqrt(std::max(0.0f, 1.0f - t * t * 0.95f)) * (1.0f - t * 0.4f);
            hv = petal < 0.0f ? 3.0f + (1.0f - t) * 1.5f - std::fabs(lx) * 3.0f : 1.0f;
        } else if (y < 82.0f)
            hv = 2.5f;          // fillet
        else if (y < 170.0f) {  // waist
            // The waist repeats every 128 pixels, eight times over the strip. A post takes 12
            // pixels on either side of a repeat, so it is 24 wide and is cut in half by the seam.
            const float lx = std::fmod(x, 128.0f);
            const bool post = lx < 12.0f || lx > 116.0f;
            hv = post ? 2.2f : 0.6f;
            const float cart = sd_box(lx, y, 64.0f, 126.0f, 40.0f, 30.0f, 10.0f);
            if (!post && std::fabs(cart) < 2.5f) hv = 1.6f;
            if (!post && cart < -4.0f) {
                // Scaling y by 1.4 flattens the circle into an oval ring inside the cartouche.
                const float curl = std::fabs(std::hypot(lx - 64.0f, (y - 126.0f) * 1.4f) - 14.0f) - 3.0f;
                if (curl < 0.0f) hv = 1.5f;
            }
        } else if (y < 178.0f)
            hv = 2.5f;          // fillet
        else if (y < 222.0f) {  // up-turned lotus petals
            // Here t counts upwards from the band's lower end, so the petals point up. The added
            // 0.5 shifts them half a petal against the upper row.
            const float lx = fractf(x / 32.0f + 0.5f) - 0.5f, t = (222.0f - y) / 44.0f;
            const float petal =
                std::fabs(lx) - 0.46f * std::sqrt(std::max(0.0f, 1.0f - t * t * 0.95f)) * (1.0f - t * 0.4f);
            hv = petal < 0.0f ? 3.0f + (1.0f - t) * 1.5f - std::fabs(lx) * 3.0f : 1.0f;
        } else if (y < 230.0f)
            hv = 4.0f;
        else
            hv = 5.0f;  // base course
        const bool in_waist = y >= 82.0f && y < 170.0f;
        // Lower parts get darker: a waist height of 0.6 mixes in 0.47 of the light tone, the
        // slab's 5.0 all of it.
        Vec3 col = mix3(stone_sh, in_waist ? waist : stone, clamp01(hv / 5.0f) * 0.6f + 0.4f);
        col *= 0.9f + 0.12f * n1.at01(u, v, 16.0f, 4.0f);
        // Converts u and v back to a pixel index, so both must be below 1. apply_relief needs the
        // complete Field and therefore waits until the loop has ended.
        hgt.at(int(x), int(y)) = hv;
        p = Vec4(col, 1.0f);
    });
    apply_relief(c, hgt, 1.3f, 0.5f);
    return c;
}

// An old enclosure wall: uneven stone courses in lime mortar, moss climbing from the foot.
Canvas mossy_wall() {
    const int W = 512, H = 512;
    Canvas c(W, H);
    Field hgt(W, H);
    TorusNoise n1(2601, 4), n2(2602, 4);
    const Vec3 stone = rgb(0x8e8a80), stone_w = rgb(0xa39a88), mortar = rgb(0xcfc8b4), moss = rgb(0x4a7428),
               moss_hi = rgb(0x7fa33a);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const float u = (x + 0.5f) / W, v = (y + 0.5f) / H;
            const float row_f = v * 7.0f;
            const int row = int(std::floor(row_f));
            const float ly = fractf(row_f);
            const float off = hash01(uint32_t(row), 5u);
            // Each of the seven courses has its own number of stones, 3 to 5, and its own shift.
            // The count is whole, so a course still closes at the seam.
            const int nx = 3 + int(hash01(uint32_t(row), 6u) * 3.0f);
            const float gx = u * nx + off;
            // Gives the stone cut by the seam one number. With 4 stones and a shift of 0.6, u =
            // 0.95 gives 4.4, which floors to 4 and wraps to 0, the same stone as at u = 0.
            const int colu = ((int(std::floor(gx)) % nx) + nx) % nx;
            const float lx = fractf(gx);
            // Scales the sideways distance to course heights, so upright and level joints have
            // equal width in courses with different stone counts.
            const float ex = std::min(lx, 1.0f - lx) / float(nx) * 7.0f, ey = std::min(ly, 1.0f - ly);
            // Noise on the distance makes the stone outlines uneven. A course is about 73 pixels
            // high, so the joint fades out some 3 to 6 pixels from its centre.
            const float edge = std::min(ex, ey) + n1.at(u, v, 24.0f) * 0.03f;
            const float joint = 1.0f - sstep(0.04f, 0.08f, edge);
            const float tone = hash01(uint32_t(row), uint32_t(colu), 7u);
            Vec3 col = mix3(stone, stone_w, tone) * (0.8f + 0.25f * n1.at01(u, v, 20.0f));
            col = mix3(col, mortar, joint * 0.85f);
            // Moss: thickest in joints and in damp patches.
            const float damp = sstep(0.5f, 0.75f, n2.at01(u, v, 3.0f) + joint * 0.25f);
            col = mix3(col, mix3(moss, moss_hi, n2.at01(u, v, 50.0f)), damp * 0.85f);
            // Stones stand at least 2.5 above the mortar and swell by up to 1.5 towards the
            // middle; moss adds a little thickness on both.
            hgt.at(x, y) = (1.0f - joint) * (2.5f + sstep(0.0f, 0.2f, edge) * 1.5f) + damp * 0.8f;
            c.at(x, y) = Vec4(col, 1.0f);
        }
    apply_relief(c, hgt, 1.2f, 0.5f);
    return c;
}

}  // namespace

// Like surface_jobs, hands out names with uncalled painters. The strips differ in size, and each
// painter sets its own, so the list carries no dimensions.
std::vector<TextureJob> trim_jobs() {
    return {
        {"trim_eave_tiles.png", eave_tiles},
        {"trim_gold_dragon_beam.png", gold_dragon_beam},
        {"trim_dougong_beam.png", dougong_beam},
        {"trim_wood_railing.png", wood_railing},
        {"trim_marble_balustrade.png", marble_balustrade},
        {"trim_sumeru_plinth.png", sumeru_plinth},
        {"trim_mossy_wall.png", mossy_wall},
    };
}

}  // namespace texgen

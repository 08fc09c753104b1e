// Tiling surface textures: rock and grass of the mountain, the sect's stone, wood, metal and tiles.
#include <algorithm>

#include "tools/texgen/texgen_common.h"

namespace texgen {

namespace {

// Paints square surface textures in code, one function per material, and lists them as jobs. A
// painter works out colour and height pixel by pixel from u, v in 0..1, using noise, cell patterns
// and hashed tones. Where it keeps a height Field, it fills that Field completely before
// apply_relief combines it with the colours. Repeats are built from whole-number counts and
// wrapped ids, so opposite edges meet when the image is tiled. The painters share no state beyond
// the size S and the bond helper for block-laid stone, and surface_jobs is their only way out of
// the unnamed namespace.
constexpr int S = 512;

// Cliff rock in the manner of an ink-wash mountain: tall fractured columns cut by horizontal
// strata, cool blue-grey faces warmed with ochre, deep cracks, moss and lichen on the ledges.
Canvas cliff_rock() {
    // The canvas holds the colours and hgt a matching height per pixel. Both are written in the
    // same loop, so cracks, ledges and striations line up in tone and in relief.
    Canvas c(S, S);
    Field hgt(S, S);
    TorusNoise n1(101, 5), n2(102, 4), n3(103, 3);
    const Vec3 warm = rgb(0x9c8468), cool = rgb(0x66707a), dark = rgb(0x2c2b2e), moss = rgb(0x4f6e34),
               lichen = rgb(0xc0ae82), ochre = rgb(0xa8744a);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const float u = (x + 0.5f) / S, v = (y + 0.5f) / S;
            // One warp value bends the column cells in both directions, half as much in v, so the
            // cracks wander instead of running along a straight grid.
            const float warp = n1.at(u, v, 3.0f) * 0.05f;
            // Columns: tall narrow cells (8 across, 3 down) broken by the strata.
            const Cells col = voronoi(u + warp, v + warp * 0.5f, 8, 3, 11u, 0.7f);
            // Fracture is 1 on a cell border and fades to 0 by an edge distance of 0.022. It is
            // used twice: to cut the height and to darken the colour.
            const float fracture = 1.0f - sstep(0.0f, 0.022f, col.edge);
            // Strata: 6 bands down the tile, wobbling, each with its own tone.
            const float band = v * 6.0f + n2.at(u, v, 3.0f, 2.0f) * 0.35f;
            // The wobble can push band below 0 or past 6, and % keeps the sign of a negative
            // number, hence the second step. A band of -0.2 floors to -1, then -1 % 6 = -1, and
            // (-1 + 6) % 6 = 5, so the pixel takes the tone of the bottom stratum, which it
            // touches when the tile repeats.
            const int layer = ((int(std::floor(band)) % 6) + 6) % 6;
            const float lb = fractf(band);
            // Ledge is 1 through the body of a stratum and drops to 0 at both ends, so two
            // neighbouring strata meet in a recessed line.
            const float ledge = sstep(0.0f, 0.08f, lb) * (1.0f - sstep(0.9f, 1.0f, lb));
            // Vertical "axe-cut" striations down each column.
            const float stria = n3.at01(u, v, 48.0f, 3.0f);
            const float big = n1.at01(u, v, 2.0f);
            // Half of the tone comes from the column id and half from the stratum, so blocks
            // differ sideways and downwards while each stratum still reads as one layer.
            const float tone = hash01(uint32_t(col.id), 5u) * 0.5f + hash01(uint32_t(layer), 9u) * 0.5f;
            // Height adds the ledge, the column's bulge and the striations, then subtracts the
            // fracture. The fracture weight of 0.8 is larger than the ledge's 0.6, so a crack cuts
            // right through a ledge.
            float h = ledge * 0.6f + (1.0f - col.f1) * 0.5f + stria * 0.35f - fracture * 0.8f;
            hgt.at(x, y) = h * 7.0f;
            Vec3 colr = mix3(cool, warm, clamp01(tone * 0.9f + big * 0.4f - 0.15f));
            colr = mix3(colr, ochre, sstep(0.62f, 0.9f, n2.at01(u, v, 5.0f)) * 0.35f);
            colr *= 0.78f + stria * 0.36f;
            // Dark goes on before moss and lichen, so growth covers the shadowed joints. Swapping
            // the order would blacken the moss where strata meet.
            colr = mix3(colr, dark, clamp01(fracture * 0.7f + (1.0f - ledge) * 0.45f));
            // Moss gathers on top of each stratum and in damp patches.
            const float top = (1.0f - sstep(0.0f, 0.22f, lb)) * sstep(0.4f, 0.7f, n2.at01(u, v, 8.0f));
            colr = mix3(colr, moss, clamp01(top * 0.85f));
            // The u + 0.3 shift reads n3 at another place than the striations do. Multiplying by
            // ledge keeps lichen out of the recessed lines.
            colr = mix3(colr, lichen, sstep(0.8f, 0.92f, n3.at01(u + 0.3f, v, 11.0f)) * ledge * 0.35f);
            c.at(x, y) = Vec4(colr, 1.0f);
        }
    apply_relief(c, hgt, 1.3f, 0.55f);
    return c;
}

// Lush stylised grass: blade strokes in layered greens, sun-bleached tips, a few tiny blossoms.
Canvas mountain_grass() {
    // No height Field here: depth comes from overlapping strokes alone. The ground is laid first,
    // then the blades, then the blossoms, and each layer covers the one before.
    Canvas c(S, S);
    TorusNoise n1(201, 4), n2(202, 3);
    const Vec3 deep = rgb(0x2f4f22), mid = rgb(0x587c2e), light = rgb(0x9aae4e), dry = rgb(0xa89a58);
    c.each([&](float u, float v, Vec4& p) {
        const float patch = n1.at01(u, v, 5.0f);
        Vec3 col = mix3(deep, mid, patch);
        col = mix3(col, dry, sstep(0.65f, 0.85f, n2.at01(u, v, 3.0f)) * 0.45f);
        p = Vec4(col * (0.9f + 0.15f * n2.at01(u, v, 60.0f)), 1.0f);
    });
    // Blades: thin tapered strokes leaning a little, light at the tip.
    uint32_t seed = 7;
    for (int i = 0; i < 5200; ++i) {
        // Each property of a blade takes its own seed, 7 to 11, with the same index i. Reusing a
        // seed would tie two properties together, for example making blades on the right longer.
        const float bx = hash01(uint32_t(i), seed) * S, by = hash01(uint32_t(i), seed + 1) * S;
        const float len = 7.0f + hash01(uint32_t(i), seed + 2) * 13.0f;
        // Lean runs from -0.45 to 0.45 and is multiplied by the length, so a 20 pixel blade moves
        // at most 9 pixels sideways.
        const float lean = (hash01(uint32_t(i), seed + 3) - 0.5f) * 0.9f;
        // The root is a and the tip is b. y grows downwards, so subtracting len points the blade
        // up.
        const Vec2 a(bx, by), b(bx + lean * len, by - len);
        const float shade = hash01(uint32_t(i), seed + 4);
        // Reads the same noise at the same frequency as the ground, at the blade's root, so a
        // blade takes on the tone of the patch it grows from. Changing the 5.0 in one place only
        // would lose that match.
        const float patch = n1.at01(bx / S, by / S, 5.0f);
        const Vec3 base = mix3(deep, mid, patch) * 0.8f, tip = mix3(mid, light, 0.4f + shade * 0.6f);
        // The bounds must enclose the stroke and its soft edge, hence the few extra pixels. They
        // can pass the canvas border: a root at y = 2 with a length of 10 gives y0 = -10.
        const int x0 = int(std::min(a.x, b.x)) - 3, x1 = int(std::max(a.x, b.x)) + 4;
        const int y0 = int(b.y) - 2, y1 = int(a.y) + 3;
        c.fill_sdf(
            x0, y0, x1, y1,
            [&](float x, float y) {
                // t is 0 at the root and 1 at the tip, and the radius falls from 1.5 to 0.2 with
                // it. For a length of 10, a pixel 5 above the root has t = 0.5 and a radius of
                // 0.85.
                const float t = clamp01((a.y - y) / len);
                return sd_segment(x, y, a, b, 1.3f * (1.0f - t) + 0.2f);
            },
            [&](float, float y) { return mix3(base, tip, clamp01((a.y - y) / len)); }, 1.0f, 0.8f);
    }
    // Tiny pale blossoms.
    for (int i = 0; i < 70; ++i) {
        // Seeds 91 to 93 differ from those of the blades, so blossom positions don't repeat the
        // first 70 roots.
        const float bx = hash01(uint32_t(i), 91u) * S, by = hash01(uint32_t(i), 92u) * S;
        const Vec3 col = hash01(uint32_t(i), 93u) > 0.5f ? rgb(0xf3e9c8) : rgb(0xe9b4c0);
        c.fill_sdf(
            int(bx) - 3, int(by) - 3, int(bx) + 4, int(by) + 4,
            [&](float x, float y) { return sd_circle(x, y, bx, by, 1.6f); },
            [&](float, float) { return col; });
    }
    return c;
}

// Glazed barrel tiles in jade green: columns of convex tiles running down u, overlapping rows.
Canvas glazed_roof() {
    // Eight barrels make each one 64 pixels wide, and six rows make a tile about 85 pixels long.
    Canvas c(S, S);
    Field hgt(S, S);
    TorusNoise n1(301, 3);
    const int cols = 8, rows = 6;
    const Vec3 glaze_dark = rgb(0x1f5a4e), glaze = rgb(0x2f8a70), glaze_hi = rgb(0x8fe0c0),
               gap = rgb(0x1a2624);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const float u = (x + 0.5f) / S, v = (y + 0.5f) / S;
            // Adding 0.5 puts u = 0 at cu = 0.5, the middle of a barrel, so the image border cuts
            // a smooth crest and not a dark channel.
            const float cu = fractf(u * cols + 0.5f);  // across one column (the seam falls on a crest)
            const float rv = fractf(v * rows + 0.5f);  // down one tile
            // The barrel on the border is split in two, and both halves need one id. At u = 0.99,
            // u * 8 + 0.5 is 8.42, which truncates to 8 and wraps to 0, the id used at u = 0.
            const int col_id = int(u * cols + 0.5f) % cols, row_id = int(v * rows);
            // Barrel: convex across, brighter at the crest; the pan channel between barrels is dark.
            const float across = std::fabs(cu - 0.5f) * 2.0f;
            // Half-circle profile: across = 0 gives 1, 0.6 gives 0.8 and 1 gives 0. The max keeps
            // rounding from handing sqrt a negative number.
            const float barrel = std::sqrt(std::max(0.0f, 1.0f - across * across));
            const float channel = sstep(0.78f, 0.95f, across);
            // Each tile's lower lip overlaps the next: a bright rim then a shadow line.
            const float lip = sstep(0.86f, 0.95f, rv) * (1.0f - sstep(0.95f, 1.0f, rv));
            const float shadow = 1.0f - sstep(0.0f, 0.08f, rv);
            const float var = hash01(uint32_t(col_id), uint32_t(row_id), 5u);
            // The factor 0.6 + 0.4 * rv raises the barrel towards its lower end, so each tile
            // seems to lie on top of the next one. The lip adds to that end and the shadow cuts
            // into the start of the next.
            float hv = barrel * (0.6f + 0.4f * rv) + lip * 0.3f - shadow * 0.3f;
            hgt.at(x, y) = hv * 8.0f;
            Vec3 col = mix3(glaze_dark, glaze, barrel * 0.8f + var * 0.25f);
            // The eighth power narrows the gloss to the crest: a barrel value of 0.8 is down to
            // about 0.17.
            col = mix3(col, glaze_hi, std::pow(barrel, 8.0f) * 0.55f * (0.6f + rv * 0.4f));
            col = mix3(col, glaze_hi, lip * 0.35f);
            col = mix3(col, gap, channel * 0.85f + shadow * 0.5f);
            col *= 0.92f + 0.12f * n1.at01(u, v, 12.0f);
            c.at(x, y) = Vec4(col, 1.0f);
        }
    apply_relief(c, hgt, 0.8f, 0.3f);
    return c;
}

// Gilded ornament: gold leaf over a field of auspicious cloud scrolls in low relief.
Canvas gilded_ornament() {
    Canvas c(S, S);
    Field hgt(S, S);
    TorusNoise n1(401, 4);
    const Vec3 gold_dark = rgb(0x7a4f14), gold = rgb(0xc99a3a), gold_hi = rgb(0xf7dc8a);
    // Every odd row is shifted by half a motif, so k must stay even. With an odd k, the last row
    // and the first row of the next repeat would have the same shift, and the stagger would break
    // at the border.
    const int k = 4;  // scroll motifs per side
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const float u = (x + 0.5f) / S, v = (y + 0.5f) / S;
            // Offset rows of cloud scrolls: each a spiral curl ("ruyi" cloud head).
            const float gv = v * k;
            const int row = int(std::floor(gv));
            const float gu = u * k + (row & 1) * 0.5f;
            const float lx = fractf(gu) - 0.5f, ly = fractf(gv) - 0.5f;
            const float r = std::hypot(lx, ly);
            const float ang = std::atan2(ly, lx);
            // Spiral groove: distance to r = a + b*theta, folded.
            const float spiral = std::fabs(fractf((r * 9.0f - ang / TAU_F) + 0.5f) - 0.5f);
            // Ends the spiral just before the rim ring at r = 0.42, so the two don't run into each
            // other.
            const float inside = 1.0f - sstep(0.36f, 0.42f, r);
            const float ridge = (1.0f - sstep(0.08f, 0.2f, spiral)) * inside;
            const float rim = 1.0f - sstep(0.0f, 0.03f, std::fabs(r - 0.42f));
            // A ridge inside the motif reaches 0.8 + 0.2 = 1.0, the rim alone 0.6, and the ground
            // between motifs 0. Highlights start at 0.55, so they fall on raised parts only.
            const float hv = ridge * 0.8f + rim * 0.6f + inside * 0.2f;
            hgt.at(x, y) = hv * 6.0f;
            const float wear = n1.at01(u, v, 7.0f);
            Vec3 col = mix3(gold_dark, gold, 0.45f + hv * 0.5f + wear * 0.2f);
            col = mix3(col, gold_hi, clamp01(hv - 0.55f) * 1.2f);
            col = mix3(col, rgb(0x5a3a12), (1.0f - inside) * (1.0f - rim) * 0.35f);
            c.at(x, y) = Vec4(col, 1.0f);
        }
    apply_relief(c, hgt, 1.2f, 0.4f);
    return c;
}

// Cinnabar lacquer over wood: deep vermilion with faint flowing grain and fine age crackle.
Canvas vermilion_wood() {
    Canvas c(S, S);
    Field hgt(S, S);
    TorusNoise n1(501, 4), n2(502, 3);
    const Vec3 lacquer_dark = rgb(0x7c1a12), lacquer = rgb(0xb8321e), lacquer_hi = rgb(0xd9573a);
    c.each([&](float u, float v, Vec4& p) {
        // The warp uses a different frequency along each axis, which draws the bends out so that
        // they look like grain.
        const float warp = n1.at(u, v, 2.0f, 3.0f) * 0.8f;
        // TAU_F * 0.5 * 2 is one full turn, so this makes 26 whole waves across u. A fractional
        // count would show as a jump at the left and right edges.
        const float grain = 0.5f + 0.5f * std::sin((u * 26.0f + warp * 3.0f) * TAU_F * 0.5f * 2.0f);
        const float fine = n2.at01(u, v, 90.0f, 6.0f);
        const Cells crk = voronoi(u, v, 18, 18, 55u);
        // Cell borders give the crack lines, and the noise factor limits them to some patches,
        // leaving other areas of lacquer unbroken.
        const float crackle = (1.0f - sstep(0.0f, 0.025f, crk.edge)) * sstep(0.5f, 0.7f, n1.at01(u, v, 3.0f));
        Vec3 col = mix3(lacquer_dark, lacquer, 0.55f + grain * 0.25f + fine * 0.2f);
        col = mix3(col, lacquer_hi, sstep(0.6f, 0.9f, n2.at01(u, v, 4.0f)) * 0.35f);
        col = mix3(col, rgb(0x4a0f0a), crackle * 0.5f);
        p = Vec4(col, 1.0f);
    });
    // Height is the finished red channel, so it needs a second pass after the colours are
    // complete. Darker grain and cracks have less red and therefore sit lower. A change to the
    // palette changes the relief as well.
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) hgt.at(x, y) = c.at(x, y).x * 2.0f;
    apply_relief(c, hgt, 1.0f);
    return c;
}

// White marble (hanbaiyu): warm white with soft grey and faint jade veins.
Canvas white_marble() {
    // Kept flat, with no height Field and no relief pass: the veins are colour only.
    Canvas c(S, S);
    TorusNoise n1(601, 5), n2(602, 4);
    const Vec3 white = rgb(0xf1ede4), cream = rgb(0xe3dccd), vein = rgb(0x9a9c98), jade = rgb(0x9cc3b0);
    c.each([&](float u, float v, Vec4& p) {
        const float w1 = n1.at(u, v, 3.0f);
        // The absolute sine touches 0 twice per wave, and a vein is drawn where it is under 0.06.
        // The whole multipliers 2 and 3 keep veins continuous over the borders. Without warp, u =
        // 0 and v = 1/6 give sin(pi) = 0, so a vein passes there.
        const float vein_v = std::fabs(std::sin((u * 2.0f + v * 3.0f + w1 * 1.6f) * PI_F * 2.0f));
        // The minus sign makes this second set cross the first one, and its narrower threshold of
        // 0.03 gives thinner lines.
        const float fine =
            std::fabs(std::sin((u * 5.0f - v * 4.0f + n2.at(u, v, 5.0f) * 1.2f) * PI_F * 2.0f));
        Vec3 col = mix3(white, cream, n2.at01(u, v, 4.0f) * 0.8f);
        col = mix3(col, vein, (1.0f - sstep(0.0f, 0.06f, vein_v)) * 0.55f);
        col = mix3(col, jade, (1.0f - sstep(0.0f, 0.03f, fine)) * 0.35f);
        col *= 0.97f + 0.04f * n2.at01(u, v, 80.0f);
        p = Vec4(col, 1.0f);
    });
    return c;
}

// Helper for block-laid stone: running-bond bricks with mortar, each unit its own tone.
struct BondInfo {
    float edge;  // distance (0..0.5) to the nearest joint, in unit fractions
    // Equal for both parts of a unit that the image border cuts, so a tone hashed from it matches
    // across the border.
    int id;
    Vec2 local;  // 0..1 inside the unit
};
// Finds the unit at u, v in a grid of nx by ny, with odd rows shifted by offset. ny must be even,
// or the shift would not alternate across the top and bottom border; the callers use 4 and 6. u
// and v may pass 1, as the id wraps in both directions.
BondInfo bond(float u, float v, int nx, int ny, float offset) {
    const float gy = v * ny;
    const int row = int(std::floor(gy));
    const float gx = u * nx + (row & 1) * offset;
    const int colu = int(std::floor(gx));
    const float lx = fractf(gx), ly = fractf(gy);
    // Turns the sideways distance into row heights, so joints come out equally thick both ways.
    // With 3 by 6 units, the middle of a unit lies 0.5 / 3 * 6 = 1 row height from its side joint.
    const float ex = std::min(lx, 1.0f - lx) * 2.0f / float(nx) * float(ny);  // aspect-correct
    const float ey = std::min(ly, 1.0f - ly) * 2.0f;
    const int wrapped_row = ((row % ny) + ny) % ny;
    // Multiplying the row by 4096 keeps ids apart as long as nx is at most 4096: row 2, column 1
    // gives 8193.
    return {std::min(ex, ey) * 0.5f, wrapped_row * 4096 + (((colu % nx) + nx) % nx), Vec2(lx, ly)};
}

// Square grey courtyard bricks (fangzhuan), laid in a grid, with worn corners.
Canvas courtyard_brick() {
    Canvas c(S, S);
    Field hgt(S, S);
    TorusNoise n1(701, 4), n2(702, 3);
    const Vec3 brick = rgb(0x8b8c88), brick_warm = rgb(0x9c958a), mortar = rgb(0x5f5d58);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const float u = (x + 0.5f) / S, v = (y + 0.5f) / S;
            const BondInfo b = bond(u, v, 4, 4, 0.5f);
            // Noise added to the distance frays the joint line. A brick is 128 pixels high, so the
            // fade from 0.012 to 0.03 covers roughly 1.5 to 3.8 pixels from the joint's centre.
            const float joint = 1.0f - sstep(0.012f, 0.03f, b.edge + n1.at(u, v, 20.0f) * 0.006f);
            const float tone = hash01(uint32_t(b.id), 17u);
            const float wear = n2.at01(u, v, 10.0f);
            Vec3 col = mix3(brick, brick_warm, tone * 0.8f) * (0.88f + 0.18f * wear);
            col *= 0.94f + 0.08f * n1.at01(u, v, 70.0f);
            col = mix3(col, mortar, joint);
            // Mortar gets none of the 3.0 step and therefore lies below the bricks, while wear
            // roughens both.
            hgt.at(x, y) = (1.0f - joint) * 3.0f + wear * 0.6f;
            c.at(x, y) = Vec4(col, 1.0f);
        }
    apply_relief(c, hgt, 1.0f, 0.4f);
    return c;
}

// Warm red-brown stone pavers, the maple court's floor, with a few fallen leaves pressed in.
Canvas maple_stone() {
    Canvas c(S, S);
    Field hgt(S, S);
    TorusNoise n1(801, 4), n2(802, 3);
    const Vec3 stone = rgb(0xa88068), stone_dark = rgb(0x7e5a48), joint_c = rgb(0x4e3a30);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const float u = (x + 0.5f) / S, v = (y + 0.5f) / S;
            // The shifts move the pattern about 41 and 20 pixels, so no joint lies on the image
            // border. Here units are twice as wide as high, about 171 by 85 pixels.
            const BondInfo b = bond(u + 0.08f, v + 0.04f, 3, 6, 0.5f);
            const float joint = 1.0f - sstep(0.01f, 0.025f, b.edge);
            const float tone = hash01(uint32_t(b.id), 23u);
            Vec3 col = mix3(stone_dark, stone, 0.4f + tone * 0.5f + n1.at(u, v, 6.0f) * 0.2f);
            col *= 0.92f + 0.1f * n2.at01(u, v, 60.0f);
            col = mix3(col, joint_c, joint);
            hgt.at(x, y) = (1.0f - joint) * 3.0f + n1.at01(u, v, 14.0f) * 0.5f;
            c.at(x, y) = Vec4(col, 1.0f);
        }
    // Runs before the leaves are drawn, so they lie flat on the stone and get no relief of their
    // own.
    apply_relief(c, hgt, 1.0f, 0.4f);
    // Fallen maple leaves: five-lobed stars in faded reds.
    for (int i = 0; i < 9; ++i) {
        const float cx = hash01(uint32_t(i), 301u) * S, cy = hash01(uint32_t(i), 302u) * S;
        const float r = 9.0f + hash01(uint32_t(i), 303u) * 6.0f, rot = hash01(uint32_t(i), 304u) * TAU_F;
        const Vec3 col = mix3(rgb(0xb8321e), rgb(0xd97a2a), hash01(uint32_t(i), 305u)) * 0.85f;
        c.fill_sdf(
            int(cx - r - 2), int(cy - r - 2), int(cx + r + 3), int(cy + r + 3),
            [&](float x, float y) {
                const float a = std::atan2(y - cy, x - cx) + rot;
                // The absolute cosine of 2.5 * a peaks every 72 degrees, which gives five lobes.
                // One full turn adds 5 pi, which leaves the absolute value unchanged, so the
                // outline closes. The radius varies between 0.62 r and r, inside the box around
                // it.
                const float lobes = 0.62f + 0.38f * std::pow(std::fabs(std::cos(a * 2.5f)), 0.6f);
                return std::hypot(x - cx, y - cy) - r * lobes;
            },
            [&](float, float) { return col; }, 1.0f, 1.0f);
    }
    return c;
}

// Irregular flagstones with moss thick in the joints and creeping over the edges.
Canvas mossy_flagstone() {
    Canvas c(S, S);
    Field hgt(S, S);
    TorusNoise n1(901, 4), n2(902, 4);
    const Vec3 stone = rgb(0x8d8f86), stone_warm = rgb(0x9b9180), moss = rgb(0x4f7a2c),
               moss_hi = rgb(0x86a83e), dirt = rgb(0x3c3a2c);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const float u = (x + 0.5f) / S, v = (y + 0.5f) / S;
            // Swapping u and v in the second read gives a different shift for v from the same
            // noise.
            const float wu = u + n1.at(u, v, 4.0f) * 0.015f, wv = v + n1.at(v, u, 4.0f) * 0.015f;
            const Cells cell = voronoi(wu, wv, 5, 5, 77u, 0.75f);
            const float joint = 1.0f - sstep(0.03f, 0.09f, cell.edge);
            const float tone = hash01(uint32_t(cell.id), 41u);
            const float mossy = sstep(0.45f, 0.7f, n2.at01(u, v, 5.0f));
            Vec3 col = mix3(stone, stone_warm, tone) * (0.85f + 0.2f * n1.at01(u, v, 30.0f));
            // Moss fills a joint fully and, in damp patches, creeps over the stone until an edge
            // distance of 0.25. At edge 0 the sum is at least 1.4 and is clamped to 1; at 0.25
            // both terms are 0 and the stone stays bare.
            const float moss_edge = clamp01(joint * 1.4f + mossy * (1.0f - sstep(0.05f, 0.25f, cell.edge)));
            // Dirt comes before moss, so it shows only where moss is thin.
            col = mix3(col, dirt, joint * 0.6f);
            col = mix3(col, mix3(moss, moss_hi, n2.at01(u, v, 40.0f)), moss_edge * 0.9f);
            hgt.at(x, y) = (1.0f - joint) * 3.0f * (0.8f + tone * 0.3f) + n2.at01(u, v, 20.0f) * 0.5f;
            c.at(x, y) = Vec4(col, 1.0f);
        }
    apply_relief(c, hgt, 1.1f, 0.5f);
    return c;
}

// Large rusticated ashlar blocks of blue-grey granite for foundations and terraces.
Canvas foundation_stone() {
    Canvas c(S, S);
    Field hgt(S, S);
    TorusNoise n1(1001, 5), n2(1002, 3);
    const Vec3 granite = rgb(0x8a8c8e), granite_warm = rgb(0x9a9488), joint_c = rgb(0x45474a);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const float u = (x + 0.5f) / S, v = (y + 0.5f) / S;
            const BondInfo b = bond(u, v, 2, 4, 0.5f);
            const float joint = 1.0f - sstep(0.008f, 0.02f, b.edge);
            // Pillowed faces: raised centres, bevelled margins.
            const float pillow = sstep(0.0f, 0.09f, b.edge);
            const float tone = hash01(uint32_t(b.id), 61u);
            const float speck = sstep(0.7f, 0.8f, n2.at01(u, v, 120.0f));
            Vec3 col = mix3(granite, granite_warm, tone * 0.7f) * (0.82f + 0.22f * n1.at01(u, v, 8.0f));
            col = mix3(col, rgb(0x2f3032), speck * 0.3f);
            col = mix3(col, joint_c, joint);
            hgt.at(x, y) = pillow * 4.0f + n1.at01(u, v, 16.0f) * 1.2f;
            c.at(x, y) = Vec4(col, 1.0f);
        }
    apply_relief(c, hgt, 1.1f, 0.5f);
    return c;
}

// Antique bronze: dark metal with green-blue verdigris blooms and faint cast thunder-scroll bands.
Canvas antique_bronze() {
    Canvas c(S, S);
    Field hgt(S, S);
    TorusNoise n1(1101, 5), n2(1102, 4);
    const Vec3 bronze = rgb(0x6e5230), bronze_hi = rgb(0xb08a4e), verdigris = rgb(0x4f9a86),
               verd_light = rgb(0x8cc7b0);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const float u = (x + 0.5f) / S, v = (y + 0.5f) / S;
            // Leiwen (thunder scroll): square spirals on a grid.
            const float gu = fractf(u * 8.0f) - 0.5f, gv = fractf(v * 8.0f) - 0.5f;
            // The larger of the two offsets is constant along a square, so the rings made from it
            // are concentric squares.
            const float sq = std::max(std::fabs(gu), std::fabs(gv));
            const float ring = std::fabs(fractf(sq * 5.0f) - 0.5f);
            // Grooves fall where sq * 5 is halfway between whole numbers: 0.1, 0.3 and 0.5. The
            // second factor fades out the last one, which would lie on the cell border, leaving
            // two per cell.
            const float groove = (1.0f - sstep(0.12f, 0.22f, ring)) * (1.0f - sstep(0.42f, 0.5f, sq));
            // The 0.2 bonus lets verdigris start in a groove at a lower noise value than on the
            // open metal, so it gathers in the recesses first.
            const float patina = sstep(0.5f, 0.72f, n1.at01(u, v, 4.0f) + groove * 0.2f);
            Vec3 col = mix3(bronze, bronze_hi, n2.at01(u, v, 10.0f) * 0.6f + (1.0f - groove) * 0.2f);
            col = mix3(col, mix3(verdigris, verd_light, n2.at01(u, v, 30.0f)), patina * 0.85f);
            hgt.at(x, y) = (1.0f - groove) * 2.5f + patina * 0.8f;
            c.at(x, y) = Vec4(col, 1.0f);
        }
    apply_relief(c, hgt, 1.0f, 0.4f);
    return c;
}

// Lattice window: a vermilion frame of "square-in-square" muntins over warm rice paper.
Canvas lattice_window() {
    Canvas c(S, S);
    Field hgt(S, S);
    TorusNoise n1(1201, 3);
    const Vec3 paper = rgb(0xf3dfb0), paper_dim = rgb(0xe0c592), wood = rgb(0x8c2418),
               wood_hi = rgb(0xc2452c);
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const float u = (x + 0.5f) / S, v = (y + 0.5f) / S;
            // 4 x 4 lattice cells; in each, an outer square, an inner rotated square and links.
            const float gu = fractf(u * 4.0f) - 0.5f, gv = fractf(v * 4.0f) - 0.5f;
            const float bar = 0.035f;
            // Distance to the cell border. Each cell draws only its half of the bar, 0.0175 wide,
            // and the neighbour adds the rest, so the frame also joins across the image border.
            const float outer = std::min(0.5f - std::fabs(gu), 0.5f - std::fabs(gv));
            const float diamond = std::fabs(std::fabs(gu) + std::fabs(gv) - 0.34f);
            const float inner = std::fabs(std::max(std::fabs(gu), std::fabs(gv)) - 0.12f);
            // Here 0 means that the point lies on a link and 1 that it does not. The links are
            // short stubs that leave the inner square.
            const float cross_u =
                std::fabs(gu) < bar && std::fabs(gv) > 0.12f && std::fabs(gv) < 0.17f ? 0.0f : 1.0f;
            const float cross_v =
                std::fabs(gv) < bar && std::fabs(gu) > 0.12f && std::fabs(gu) < 0.17f ? 0.0f : 1.0f;
            // Negative d is wood, and the smallest of the three wins, which joins the shapes. The
            // links are added afterwards by forcing d to -0.01 or lower.
            float d = std::min({outer - bar * 0.5f, diamond - bar * 0.7f, inner - bar * 0.6f});
            if (cross_u == 0.0f || cross_v == 0.0f) d = std::min(d, -0.01f);
            const float woodm = 1.0f - sstep(0.0f, 0.006f, d);
            const float glow = 1.0f - std::hypot(gu, gv) * 0.6f;
            Vec3 col = mix3(paper_dim, paper, glow) * (0.96f + 0.06f * n1.at01(u, v, 50.0f));
            // Bars get lighter towards their middle: d = -0.01 mixes in 0.3 of the bright tone.
            const Vec3 w = mix3(wood, wood_hi, clamp01(-d * 30.0f));
            col = mix3(col, w, woodm);
            hgt.at(x, y) = woodm * 4.0f;
            c.at(x, y) = Vec4(col, 1.0f);
        }
    apply_relief(c, hgt, 0.8f, 0.6f);
    return c;
}

// Formation relief: a carved stone disc with concentric rings, eight trigrams and rune ticks.
Canvas array_relief() {
    Canvas c(S, S);
    Field hgt(S, S);
    TorusNoise n1(1301, 4);
    const Vec3 stone = rgb(0x9a968c), stone_dark = rgb(0x5c5a56), jade = rgb(0x6fbfa3);
    // The eight trigrams, bottom line first: 1 = solid, 0 = broken.
    const int trigram[8] = {7, 6, 5, 4, 3, 2, 1, 0};
    for (int y = 0; y < S; ++y)
        for (int x = 0; x < S; ++x) {
            const float u = (x + 0.5f) / S, v = (y + 0.5f) / S;
            const float px = u - 0.5f, py = v - 0.5f;
            const float r = std::hypot(px, py) * 2.0f;  // 0 centre, 1 at mid-edge
            const float a = std::atan2(py, px);
            // Carve collects the deepest cut of all motifs by max, from 0 for the untouched face
            // to 1, so overlapping motifs do not add up.
            float carve = 0.0f;
            // Rings.
            for (float rr : {0.18f, 0.22f, 0.56f, 0.6f, 0.88f, 0.92f})
                carve = std::max(carve, 1.0f - sstep(0.004f, 0.012f, std::fabs(r - rr)));
            // Yin-yang core.
            if (r < 0.18f) {
                const float s = std::sin(a) * r;
                const float yin = (px * 2.0f > 0.0f) ? 1.0f : 0.0f;
                const float lobe = std::hypot(px * 2.0f, py * 2.0f - 0.09f) < 0.09f ? 1.0f : 0.0f;
                const float lobe2 = std::hypot(px * 2.0f, py * 2.0f + 0.09f) < 0.09f ? 1.0f : 0.0f;
                // Half the core is filled, then one small circle is added and the other removed.
                // The clamp is needed because the sum can be 2 where the added circle overlaps the
                // filled half and -1 where the other lies on the empty half.
                carve = std::max(carve, clamp01(yin + lobe - lobe2) * 0.6f);
                (void)s;
            }
            // Trigrams between the rings.
            if (r > 0.26f && r < 0.52f) {
                const float sector = (a + PI_F) / (TAU_F / 8.0f);
                // An angle of exactly pi gives sector 8, and the mask turns it into 0, which keeps
                // the index inside the table.
                const int k = int(std::floor(sector)) & 7;
                const float sa = fractf(sector) - 0.5f;   // across the sector
                const float line_r = (r - 0.3f) / 0.18f;  // 0..1 across three lines
                const int li = int(std::floor(line_r * 3.0f));
                if (li >= 0 && li < 3 && std::fabs(sa) < 0.28f) {
                    const float in_line = std::fabs(fractf(line_r * 3.0f) - 0.5f);
                    const bool solid = (trigram[k] >> li) & 1;
                    const bool gapped = !solid && std::fabs(sa) < 0.05f;
                    if (in_line < 0.24f && !gapped) carve = std::max(carve, 1.0f);
                }
            }
            // Rune ticks in the outer band.
            if (r > 0.62f && r < 0.86f) {
                const float t = fractf((a + PI_F) / TAU_F * 32.0f);
                const float tick = 1.0f - sstep(0.05f, 0.1f, std::fabs(t - 0.5f));
                const float band = 1.0f - sstep(0.06f, 0.08f, std::fabs(r - 0.74f));
                // The hash of the tick's number, one of 32, picks full or half depth for the whole
                // tick.
                carve = std::max(
                    carve,
                    tick * band * (hash01(uint32_t((a + PI_F) / TAU_F * 32.0f), 9u) > 0.3f ? 1.0f : 0.5f));
            }
            const float weather = n1.at01(u, v, 6.0f);
            Vec3 col = mix3(stone_dark, stone, 0.7f + weather * 0.3f);
            col = mix3(col, mix3(stone_dark, jade, 0.55f), carve * 0.85f);
            // Carved parts lose up to 3.0 of height, so the motifs are sunk into the disc;
            // weathering roughens cut and face alike.
            hgt.at(x, y) = (1.0f - carve) * 3.0f + weather;
            c.at(x, y) = Vec4(col, 1.0f);
        }
    apply_relief(c, hgt, 1.0f, 0.5f);
    return c;
}

}  // namespace

// Pairs each output name with its painter. The functions are passed, not called, so building the
// list paints nothing. A new painter needs an entry here to be reachable.
std::vector<TextureJob> surface_jobs() {
    return {
        {"tex_cliff_rock.png", cliff_rock},           {"tex_mountain_grass.png", mountain_grass},
        {"tex_glazed_roof.png", glazed_roof},         {"tex_gilded_ornament.png", gilded_ornament},
        {"tex_vermilion_wood.png", vermilion_wood},   {"tex_white_marble.png", white_marble},
        {"tex_courtyard_brick.png", courtyard_brick}, {"tex_maple_stone.png", maple_stone},
        {"tex_mossy_flagstone.png", mossy_flagstone}, {"tex_foundation_stone.png", foundation_stone},
        {"tex_antique_bronze.png", antique_bronze},   {"tex_lattice_window.png", lattice_window},
        {"tex_array_relief.png", array_relief},
    };
}

}  // namespace texgen

// The architectural primitives: roof surface and mesh, ridges, railings, staircases, pedestals,
// valances and the octagonal pagoda roof, checked on the figures the buildings depend on.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/core/log.h"
#include "scripts/world/ancient_architecture.h"
#include "sect_test_util.h"

namespace lingxu {
namespace {

using lx::Vec3;
using SA = SectArchitecture;
using test::collect;
using test::near3;
using test::pieces_of_size;

// One absolute tolerance serves lengths, texture coordinates and dot products. The figures
// compared with it are at most a few tens, where float rounding stays far below a thousandth.
constexpr float EPS = 1e-3f;

// The fixture holds no nodes. Each test builds its pieces under a parent node of its own on the
// stack, so the counts of pieces and colliders start from nothing.
class SectPrimitives : public ::testing::Test {
  protected:
    void SetUp() override { lx::set_log_level(lx::LogLevel::Error); }
};

// ---- roof surface -------------------------------------------------------------------------------

TEST_F(SectPrimitives, HipRoofSurfaceHasItsRidgeEaveMiddlesAndLiftedCorners) {
    // Half-width and half-depth of the eave, ridge height above it, the ridge's half-length as a
    // fraction of the half-width, and the lift of the corners.
    const float hw = 15.2f, hd = 10.2f, rh = 2.4f, ratio = 0.46f, flare = 0.85f;
    struct Case {
        float tx, tz;
        Vec3 expect;
    };
    // tx and tz run from -1 to 1 across the plan. The ridge ends at 0.46 * 15.2 = 6.992, the eave
    // middles stay at height 0 on the plain outline, and a corner goes a tenth further out and up
    // by the flare: (16.72, 0.85, 11.22).
    const Case cases[] = {
        {0.0f, 0.0f, {0.0f, rh, 0.0f}},
        {ratio, 0.0f, {ratio * hw, rh, 0.0f}},
        {-ratio, 0.0f, {-ratio * hw, rh, 0.0f}},
        {0.0f, 1.0f, {0.0f, 0.0f, hd}},
        {0.0f, -1.0f, {0.0f, 0.0f, -hd}},
        {1.0f, 0.0f, {hw, 0.0f, 0.0f}},
        {-1.0f, 0.0f, {-hw, 0.0f, 0.0f}},
        {1.0f, 1.0f, {1.1f * hw, flare, 1.1f * hd}},
        {-1.0f, 1.0f, {-1.1f * hw, flare, 1.1f * hd}},
        {-1.0f, -1.0f, {-1.1f * hw, flare, -1.1f * hd}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "tx " << c.tx << " tz " << c.tz);
        const Vec3 p = SA::_eval_hip_roof_pt(c.tx, c.tz, hw, hd, rh, ratio, flare);
        EXPECT_NEAR(p.x, c.expect.x, EPS);
        EXPECT_NEAR(p.y, c.expect.y, EPS);
        EXPECT_NEAR(p.z, c.expect.z, EPS);
    }
    // Concave: halfway down the front slope the roof is below the straight line to the eave.
    EXPECT_LT(SA::_eval_hip_roof_pt(0.0f, 0.5f, hw, hd, rh, ratio, flare).y, 0.5f * rh);
}

TEST_F(SectPrimitives, HipRoofMeshHasTwoFacingLayersAndEaveParallelTiles) {
    const int segs = 12;
    const float hw = 4.5f, hd = 2.05f, rh = 1.65f;
    lx::Ref<lx::Mesh> roof = SA::build_hip_gable_roof_mesh(hw, hd, rh, 0.52f, 0.78f, segs);
    ASSERT_EQ(roof->surface_count(), 1u);
    // The grid has segs x segs cells, each with two triangles in either layer: 4 * 144 = 576 for
    // 12 segments.
    EXPECT_EQ(roof->triangle_count(), size_t(4 * segs * segs));
    EXPECT_FALSE(roof->primitive);
    const lx::SurfaceArrays& a = roof->surface(0).arrays;
    // The loop below indexes normals and UVs by position index, so a shorter array has to stop the
    // test here rather than be read past its end.
    ASSERT_EQ(a.uvs.size(), a.positions.size());
    ASSERT_EQ(a.normals.size(), a.positions.size());

    // Cells come in twelve vertices: six of the tiled layer, then six of the soffit 0.22 m below.
    int up = 0, down = 0;
    // The positions are read as a plain triangle list, three vertices at a time. t / 6 counts
    // layers within the cells: t = 0 and 3 give 0 (tiled), 6 and 9 give 1 (soffit), 12 starts the
    // next cell with 2.
    for (size_t t = 0; t < a.positions.size(); t += 3) {
        // The cross product shows which way the winding faces. The stored normal is checked apart
        // from it, because shading and face direction could disagree without either check noticing
        // the other.
        const Vec3 n = glm::cross(a.positions[t + 1] - a.positions[t], a.positions[t + 2] - a.positions[t]);
        const bool upper = (t / 6) % 2 == 0;
        if (upper) {
            EXPECT_GT(n.y, 0.0f) << "tiled layer faces up, triangle " << t / 3;
            EXPECT_GT(a.normals[t].y, 0.0f);
            ++up;
        } else {
            EXPECT_LT(n.y, 0.0f) << "soffit faces down, triangle " << t / 3;
            EXPECT_LT(a.normals[t].y, 0.0f);
            // Six vertices back is the matching triangle of the tiled layer in the same cell. The
            // first soffit triangle starts at t = 6, so the index cannot go below zero. Comparing
            // first vertices ties the builder to starting both triangles of a pair at the same
            // point.
            EXPECT_NEAR(a.positions[t].y, a.positions[t - 6].y - 0.22f, EPS);
            EXPECT_EQ(a.uvs[t], a.uvs[t - 6]);
            ++down;
        }
    }
    EXPECT_EQ(up, 2 * segs * segs);
    EXPECT_EQ(down, 2 * segs * segs);

    // The eave corner sits out and up; the ridge is the highest line.
    const lx::AABB box = roof->aabb();
    // The corners set the width and depth of the box, 1.1 * 4.5 = 4.95 and 1.1 * 2.05 = 2.255. Its
    // bottom is the soffit under the eave middles, 0.22 below height 0, not under the lifted
    // corners.
    EXPECT_NEAR(box.end().x, 1.1f * hw, EPS);
    EXPECT_NEAR(box.end().z, 1.1f * hd, EPS);
    EXPECT_NEAR(box.end().y, rh, EPS);
    EXPECT_NEAR(box.position.y, -0.22f, EPS);

    // Front-slope UVs follow x and |z| at 0.34 per metre; hip-end UVs follow z and |x|.
    const size_t first_cell = 0;  // tz = -1 .. -5/6, tx = -1 .. -5/6: a front/back cell (|tzm| >= ax)
    EXPECT_NEAR(a.uvs[first_cell].x, 0.34f * a.positions[first_cell].x, EPS);
    EXPECT_NEAR(a.uvs[first_cell].y, 0.34f * std::fabs(a.positions[first_cell].z), EPS);
    // Rows follow tz and cells within a row follow tx, twelve vertices each, so the row starts at
    // vertex 6 * 12 * 12 = 864. Its first cell lies much nearer the side eave than the front or
    // back one, which makes it a hip-end cell.
    const size_t mid_row =
        size_t(segs / 2) * size_t(segs) * 12;  // first cell of the row at tz = 0..1/6, tx = -1
    EXPECT_NEAR(a.uvs[mid_row].x, 0.34f * a.positions[mid_row].z, EPS);
    EXPECT_NEAR(a.uvs[mid_row].y, 0.34f * std::fabs(a.positions[mid_row].x), EPS);
}

TEST_F(SectPrimitives, RidgesHaveMainRidgeOrnamentsOnlyWhenLongAndStraightRibsToTheCorners) {
    struct Case {
        float hw, hd, rh, ratio, flare;
        float expect_ridge_len;
        int expect_ornaments;
    };
    // The ridge box is as long as the ridge line, 13.984 in the first case, but the pavilion's
    // 0.276 is raised to 0.45. That short ridge also carries no end ornaments.
    const Case cases[] = {
        {15.2f, 10.2f, 2.4f, 0.46f, 0.85f, 2.0f * 15.2f * 0.46f, 2},
        {3.45f, 3.45f, 2.25f, 0.04f, 0.72f, 0.45f, 0},  // the pavilion: 0.276 m ridge
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hw);
        lx::Node3D parent;
        lx::Node3D* g =
            SA::attach_golden_roof_ridges(&parent, Vec3(0.0f), c.hw, c.hd, c.rh, c.ratio, c.flare);
        ASSERT_NE(g, nullptr);
        // Ridges are for show: they must add no collision of their own to the roof.
        EXPECT_EQ(test::collect(g).colliders.size(), 0u);
        EXPECT_EQ(pieces_of_size(g, Vec3(c.expect_ridge_len, 0.36f, 0.3f)).size(), 1u);
        EXPECT_EQ(int(pieces_of_size(g, Vec3(0.32f, 0.74f, 0.34f)).size()), c.expect_ornaments);
        int ribs = 0;
        for (const test::Piece& p : test::pieces(g)) {
            // Ribs are told from the other pieces by their 0.16 by 0.16 cross-section, since their
            // length differs from roof to roof.
            const Vec3 s = p.mesh->aabb().size;
            if (std::fabs(s.x - 0.16f) > EPS || std::fabs(s.y - 0.16f) > EPS) continue;
            ++ribs;
            // A rib's local +z end is the one at the ridge and its -z end the one at the eave
            // corner.
            const Vec3 hi = p.xform.xform(Vec3(0.0f, 0.0f, s.z * 0.5f));
            const Vec3 lo = p.xform.xform(Vec3(0.0f, 0.0f, -s.z * 0.5f));
            // The upper end gives the side in x, with the lower end deciding if the upper one is
            // exactly on the centre line. The side in z has to come from the lower end, because
            // the ridge runs along z = 0.
            const float sx = hi.x < 0 ? -1.0f : (hi.x > 0 ? 1.0f : (lo.x < 0 ? -1.0f : 1.0f));
            const float sz = lo.z < 0 ? -1.0f : 1.0f;
            // The ends sit a little proud of the roof, 0.05 above the ridge line and 0.06 above
            // the corner point. For the pavilion the upper end is at x = 0.138 either way and y =
            // 2.30.
            EXPECT_TRUE(near3(hi, Vec3(sx * c.hw * c.ratio, c.rh + 0.05f, 0.0f)));
            EXPECT_TRUE(near3(
                lo, SA::_eval_hip_roof_pt(sx, sz, c.hw, c.hd, c.rh, c.ratio, c.flare) + Vec3(0, 0.06f, 0)));
            EXPECT_NEAR(glm::dot(p.xform.basis.x(), Vec3(0, 1, 0)), 0.0f, EPS);  // local x stays level
        }
        EXPECT_EQ(ribs, 4);
    }
}

// ---- railings -----------------------------------------------------------------------------------

TEST_F(SectPrimitives, BalustradePostsPanelAndItsOneSlab) {
    struct Case {
        Vec3 a, b;
        float spacing;
        bool wood;
        int expect_posts;  // 0: nothing built
    };
    const float s95 = 0.95f, s108 = 1.08f;
    // The number of intervals is rounded to the nearest whole one: 3.83 gives 4, while the last
    // run, 4.536 / 4.5 = 1.008, gives 1 and so two posts. Rounding down would break the first case
    // and rounding up the last.
    const Case cases[] = {
        {{-18.6f, 2.2f, 12.7f}, {-4.8f, 2.2f, 12.7f}, 3.6f, false, 5},  // 13.8 / 3.6 = 3.83 -> 4 intervals
        {{0.0f, 0.0f, 0.0f}, {0.39f, 0.0f, 0.0f}, 3.6f, false, 0},
        {{-2.1f * s95, 0.8f, -2.1f * s95}, {-2.1f * s95, 0.8f, 2.1f * s95}, 4.5f, true, 2},
        {{-2.1f, 0.85f, -2.1f}, {2.1f, 0.85f, -2.1f}, 4.5f, true, 2},
        {{2.1f * s108, 0.9f, -2.1f * s108}, {2.1f * s108, 0.9f, 2.1f * s108}, 4.5f, true, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "length " << glm::length(c.b - c.a));
        lx::Node3D parent;
        SA::add_white_stone_balustrade(&parent, c.a, c.b, nullptr, c.spacing, c.wood);
        // A run as short as 0.39 m must leave the parent untouched, with no post, panel or
        // collider, so the remaining checks have nothing to look at.
        if (c.expect_posts == 0) {
            EXPECT_EQ(parent.child_count(), 0u);
            continue;
        }
        const float L = glm::length(c.b - c.a);
        // The railing's height depends on the material, and its posts stand 0.16 higher: 1.14 for
        // stone, 1.18 for wood.
        const float h = c.wood ? 1.02f : 0.98f;
        const Vec3 mid = (c.a + c.b) * 0.5f;
        const auto posts = pieces_of_size(&parent, Vec3(0.28f, h + 0.16f, 0.28f));
        // This has to stop the test on a wrong count, because front() and back() below need a list
        // that isn't empty. They also rely on the posts being listed from a to b.
        ASSERT_EQ(int(posts.size()), c.expect_posts);
        EXPECT_TRUE(near3(posts.front().xform.origin, c.a + Vec3(0, (h + 0.16f) * 0.5f, 0)));
        EXPECT_TRUE(near3(posts.back().xform.origin, c.b + Vec3(0, (h + 0.16f) * 0.5f, 0)));

        // The panel's texture repeats once per 4.4 m.
        bool panel_found = false;
        // Posts and other plain boxes are primitives; the panel is a generated mesh, and that is
        // how it is found.
        for (const test::Piece& p : test::pieces(&parent)) {
            if (p.mesh->primitive) {
                continue;
            }
            panel_found = true;
            float umax = 0.0f;
            for (const lx::Vec2& uv : p.mesh->surface(0).arrays.uvs) umax = std::max(umax, uv.x);
            // The long stone run gets 13.8 / 4.4 = 3.14 repeats. Runs shorter than 4.4 m, such as
            // the 3.99 m one, still show one whole repeat.
            EXPECT_NEAR(umax, std::max(L / 4.4f, 1.0f), EPS);
            EXPECT_TRUE(near3(p.xform.origin, mid + Vec3(0, h * 0.5f, 0)));
        }
        EXPECT_TRUE(panel_found);

        // One slab is all the collision: 0.24 thick, as high as the railing, along it.
        const SectBatchItems items = collect(&parent);
        ASSERT_EQ(items.colliders.size(), 1u);
        const auto& slab = items.colliders[0];
        EXPECT_TRUE(near3(slab.shape->size(), Vec3(0.24f, h, L)));
        EXPECT_TRUE(near3(slab.xform.origin, mid + Vec3(0, h * 0.5f, 0)));
        // The slab's length lies along its local z. The absolute value accepts either direction,
        // since a slab turned end for end is the same collider.
        EXPECT_NEAR(std::fabs(glm::dot(glm::normalize(slab.xform.basis.z()), glm::normalize(c.b - c.a))),
                    1.0f, EPS);
    }
}

// ---- staircase ----------------------------------------------------------------------------------

TEST_F(SectPrimitives, StaircaseStepsAndInclinedSlab) {
    lx::Node3D parent;
    lx::Node3D* root = SA::add_grand_staircase(&parent, Vec3(0.0f), 8.6f, 2.2f, 4.5f, 8, true);
    ASSERT_NE(root, nullptr);
    // One riser and one tread of the flight: 2.2 / 8 and 4.5 / 8.
    const float step_h = 0.275f, step_d = 0.5625f;
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE(i);
        // Each block reaches from the ground to its own tread, so the third is 0.825 high, and the
        // differing heights make each size unique. The extra 0.05 of depth lets neighbouring
        // blocks overlap.
        const auto block = pieces_of_size(root, Vec3(8.6f, step_h * float(i + 1), step_d + 0.05f));
        ASSERT_EQ(block.size(), 1u);
        EXPECT_TRUE(near3(block[0].xform.origin,
                          Vec3(0.0f, step_h * float(i + 1) * 0.5f, -float(i) * step_d - step_d * 0.5f)));
    }
    // The first block's front is 2.5 cm ahead of the foot.
    EXPECT_NEAR(
        pieces_of_size(root, Vec3(8.6f, step_h, step_d + 0.05f))[0].xform.origin.z + (step_d + 0.05f) * 0.5f,
        0.025f, EPS);

    const SectBatchItems items = collect(root);
    ASSERT_EQ(items.colliders.size(), 3u);  // the slab and the two cheek walls
    const float slope_len = std::sqrt(2.2f * 2.2f + 4.5f * 4.5f);
    EXPECT_NEAR(slope_len, 5.009f, EPS);
    const auto& slab = items.colliders[0];
    EXPECT_TRUE(near3(slab.shape->size(), Vec3(8.6f, 0.35f, slope_len)));
    // A positive turn about x lowers the slab's +z end and raises its -z end, which matches a
    // flight climbing towards -z.
    const float pitch = float(lx::rad_to_deg(std::atan2(2.2, 4.5)));
    EXPECT_NEAR(pitch, 26.05f, 0.01f);
    EXPECT_NEAR(slab.xform.basis.get_euler_deg().x, pitch, 0.01f);
    // Its walked top face runs parallel to the flight from ground level to the top's floor level,
    // both ends 0.175 / sin(pitch) towards the foot, so neither end stands proud as a lip.
    const float ahead = 0.175f / std::sin(std::atan2(2.2f, 4.5f));
    // Local y 0.175 is the top face of the 0.35 thick slab. Here sin(pitch) = 2.2 / 5.009 = 0.439,
    // so the shift is 0.398 and the face runs from z = 0.398 to z = -4.102.
    EXPECT_TRUE(near3(slab.xform.xform(Vec3(0, 0.175f, slope_len * 0.5f)), Vec3(0.0f, 0.0f, ahead)));
    EXPECT_TRUE(near3(slab.xform.xform(Vec3(0, 0.175f, -slope_len * 0.5f)), Vec3(0.0f, 2.2f, -4.5f + ahead)));
    // Index 0 is the slab, so the cheek walls are 1 and 2. Their centres are at x = 4.5 on either
    // side; being 0.36 wide, they begin 0.02 beyond the steps' edge at 4.3.
    for (int k = 1; k <= 2; ++k) {
        EXPECT_TRUE(near3(items.colliders[k].shape->size(), Vec3(0.36f, 0.85f, slope_len + 0.4f)));
        EXPECT_NEAR(std::fabs(items.colliders[k].xform.origin.x), 8.6f * 0.5f + 0.2f, EPS);
    }
    // The imperial ramp strip and its relief.
    EXPECT_EQ(pieces_of_size(root, Vec3(8.6f * 0.34f, 0.24f, slope_len)).size(), 1u);
}

TEST_F(SectPrimitives, StaircaseTurnedClimbsAlongItsTurnedMinusZ) {
    lx::Node3D parent;
    lx::Node3D* root =
        SA::add_grand_staircase(&parent, Vec3(-5.2f, 0.0f, 3.0f), 4.2f, 0.9f, 1.5f, 4, false, 90.0f);
    // Collecting from the parent brings the staircase's own position and turn into the slab's
    // transform, which the expected points include.
    const SectBatchItems items = collect(&parent);
    ASSERT_GE(items.colliders.size(), 1u);
    const float L = std::sqrt(0.9f * 0.9f + 1.5f * 1.5f);
    const auto& slab = items.colliders[0];
    const float ahead = 0.175f / std::sin(std::atan2(0.9f, 1.5f));
    // A quarter turn about y carries -z to -x and +z to +x. The flight therefore climbs from x =
    // -5.2 to -6.7 at constant z, and the shift towards the foot, 0.340 here, is added to x.
    EXPECT_TRUE(near3(slab.xform.xform(Vec3(0, 0.175f, L * 0.5f)), Vec3(-5.2f + ahead, 0.0f, 3.0f)));
    EXPECT_TRUE(near3(slab.xform.xform(Vec3(0, 0.175f, -L * 0.5f)), Vec3(-6.7f + ahead, 0.9f, 3.0f)));
    EXPECT_EQ(root->name(), "GrandStaircase");
}

// ---- pedestal, valance, octagonal roof -----------------------------------------------------------

TEST_F(SectPrimitives, PedestalCoreBoxCollidesTrimQuadsFaceOutwards) {
    lx::Node3D parent;
    const Vec3 size(22.0f, 1.2f, 14.0f);
    SA::add_sumeru_pedestal_box(&parent, size, Vec3(0.0f, 5.45f, 50.5f),
                                AncientArchitecture::mat_courtyard_brick(),
                                AncientArchitecture::mat_trim_sumeru_plinth(), 5.5f);
    const SectBatchItems items = collect(&parent);
    ASSERT_EQ(items.colliders.size(), 1u);
    EXPECT_TRUE(near3(items.colliders[0].shape->size(), size));
    // The position passed in is the box's centre: 5.45 plus half of 1.2 puts the walked floor at
    // 6.05.
    EXPECT_NEAR(items.colliders[0].xform.origin.y + size.y * 0.5f, 6.05f, EPS);
    int quads = 0;
    for (const test::Piece& p : test::pieces(&parent)) {
        if (p.mesh->primitive) continue;
        ++quads;
        // A quad shows its local +z side. As it is single-sided, one turned inwards would vanish
        // from outside wherever back faces are culled.
        const Vec3 front = p.xform.basis.z();
        const Vec3 out = p.xform.origin - Vec3(0.0f, 5.45f, 50.5f);
        EXPECT_GT(glm::dot(front, out), 0.0f);
        EXPECT_EQ(p.mesh->triangle_count(), 2u);  // single-sided
        // Half of 22 and half of 14, plus 0.025 to keep the trim clear of the box's faces, where
        // coplanar surfaces would flicker. Adding both distances also demands that each quad be
        // centred along its side.
        EXPECT_NEAR(std::fabs(out.x) + std::fabs(out.z), std::fabs(out.x) > 1.0f ? 11.025f : 7.025f, EPS);
    }
    EXPECT_EQ(quads, 4);
    lx::Node3D none;
    // The final false turns the collider off, for pedestals that are only decoration.
    SA::add_sumeru_pedestal_box(&none, size, Vec3(0.0f), nullptr, nullptr, 6.0f, Vec3(0.0f), false);
    EXPECT_TRUE(collect(&none).colliders.empty());
}

// The same four bands must appear with and without a beam height; a positive one only adds the
// bracket band on top of them.
TEST_F(SectPrimitives, ValanceWithoutBeamHeightIsFourBandsOnly) {
    for (float beam_h : {0.0f, 0.82f}) {
        SCOPED_TRACE(beam_h);
        lx::Node3D parent;
        SA::attach_eave_valance_and_dougong(&parent, Vec3(0.0f, 8.8f, 0.0f), 15.2f, 10.2f, 12.1f, 7.0f,
                                            beam_h);
        const auto ps = test::pieces(&parent);
        int bands = 0;
        for (const test::Piece& p : ps) {
            // Four triangles mark a valance band. The bracket pedestal's trim quads have two each,
            // so they are not counted.
            if (p.mesh->primitive || p.mesh->triangle_count() != 4) continue;
            ++bands;
            const lx::AABB b = p.mesh->aabb();
            // The band is 0.46 high, with 0.0368 of it above the given eave height and 0.4232
            // below. Adding the mesh's own box to the origin measures the real edges wherever the
            // mesh has its centre.
            EXPECT_NEAR(p.xform.origin.y + b.position.y, 8.8f - 0.4232f, EPS);
            EXPECT_NEAR(p.xform.origin.y + b.end().y, 8.8f + 0.0368f, EPS);
        }
        EXPECT_EQ(bands, 4);
        EXPECT_EQ(ps.size(),
                  beam_h > 0.0f ? 4u + 5u : 4u);  // the bracket band is a pedestal: box and four quads
        // The bracket band is built without its pedestal collider, so nothing under the eaves can
        // stop a player.
        EXPECT_TRUE(collect(&parent).colliders.empty());
    }
}

TEST_F(SectPrimitives, OctagonalRoofRisesFromEaveRingToInnerRingFacingUp) {
    const float outer = 6.65f, inner = 0.42f * 4.65f, h = 1.85f, flare = 0.55f;
    lx::Ref<lx::Mesh> roof = SA::_build_octagonal_pagoda_roof(outer, inner, h, flare);
    // With four triangles to a cell, the 160 triangles make 40 cells, five for each of the eight
    // sides.
    EXPECT_EQ(roof->triangle_count(), 8u * 5u * 2u * 2u);
    const lx::SurfaceArrays& a = roof->surface(0).arrays;
    // Each cell: two triangles facing up, then two facing down 0.15 m below.
    for (size_t t = 0; t < a.positions.size(); t += 3) {
        const Vec3 n = glm::cross(a.positions[t + 1] - a.positions[t], a.positions[t + 2] - a.positions[t]);
        if ((t / 6) % 2 == 0) {
            EXPECT_GT(n.y, 0.0f);
        } else {
            EXPECT_LT(n.y, 0.0f);
        }
    }
    for (size_t i = 0; i < a.positions.size(); ++i) {
        // The lower layer hangs 0.15 beneath these heights, so its vertices are left out.
        if ((i / 6) % 2 == 1) continue;
        const Vec3& p = a.positions[i];
        const float rho = std::sqrt(p.x * p.x + p.z * p.z);
        // The distance from the axis tells which ring a vertex is on: radius 6.65 has to be at the
        // flare's height of 0.55, and radius 0.42 * 4.65 = 1.953 at the full 1.85. Vertices
        // between the rings are not held to a height.
        if (std::fabs(rho - outer) < EPS) {
            EXPECT_NEAR(p.y, flare, EPS);
        }
        if (std::fabs(rho - inner) < EPS) {
            EXPECT_NEAR(p.y, h, EPS);
        }
    }
}

}  // namespace
}  // namespace lingxu

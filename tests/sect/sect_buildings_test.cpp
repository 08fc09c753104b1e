// The sect's builders: burners and furnace, smoke plumes, medallions, the bridge, the pagoda's
// storeys, the Danqi sub-hall, the main hall, the gate and the wing halls, checked on their colliders
// and the figures the layout walks on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/scene/gpu_particles_3d.h"
#include "engine/scene/light_3d.h"
#include "scripts/world/ancient_architecture.h"
#include "sect_test_util.h"

namespace lingxu {
namespace {

using lx::Vec3;
using SA = SectArchitecture;
using test::collect;
using test::near3;
using test::pieces_of_size;

// Besides comparing figures, this tolerance picks parts out by their dimensions, so it must stay
// smaller than the difference between the sizes of unlike parts.
constexpr float EPS = 1e-3f;

class SectBuildings : public ::testing::Test {
  protected:
    void SetUp() override { lx::set_log_level(lx::LogLevel::Error); }
};

// Keeps the order in which collect() lists the colliders. The sub-hall test relies on this when it
// takes the first box as the platform.
std::vector<SectBatchItems::Collider> colliders_of_kind(lx::Node* root, lx::Shape3D::Kind kind) {
    std::vector<SectBatchItems::Collider> out;
    for (const auto& c : collect(root).colliders)
        if (c.shape->kind() == kind) out.push_back(c);
    return out;
}

// ---- burners, furnace, smoke --------------------------------------------------------------------

TEST_F(SectBuildings, FurnaceOnlyColliderIsItsRim) {
    auto furnace = SA::build_alchemy_furnace();
    EXPECT_EQ(furnace->name(), "BronzeIncenseBurner");
    const SectBatchItems items = collect(furnace.get());
    ASSERT_EQ(items.colliders.size(), 1u);
    const auto& rim = items.colliders[0];
    EXPECT_EQ(rim.shape->kind(), lx::Shape3D::Kind::Cylinder);
    // The rim's figures share the factor 1.45 with the plume's height below: 0.78 * 1.45 = 1.131
    // for the radius, 0.28 * 1.45 = 0.406 for the height and 1.82 * 1.45 = 2.639 for the centre.
    EXPECT_NEAR(rim.shape->radius(), 1.131f, EPS);
    EXPECT_NEAR(rim.shape->height(), 0.406f, EPS);
    EXPECT_NEAR(rim.xform.origin.y, 2.639f, EPS);
    ASSERT_EQ(items.effects.size(), 1u);  // the smoke plume
    EXPECT_NEAR(items.effects[0].xform.origin.y, 2.15f * 1.45f, EPS);
}

TEST_F(SectBuildings, BurnerWithoutSmokeHasNineSolidPiecesAndNoEmitter) {
    auto burner = SA::build_tripod_incense_burner(1.05f, false);
    EXPECT_TRUE(test::find_all<lx::GPUParticles3D>(burner.get()).empty());
    // 3 legs, belly, rim, lip, embers, 2 handles.
    EXPECT_EQ(test::pieces(burner.get()).size(), 9u);
    // Legs splay outwards: each foot lies further out than its top.
    int legs = 0;
    for (const test::Piece& p : test::pieces(burner.get())) {
        // Legs are recognised by their mesh height alone, 0.95 * 1.05 = 0.9975. Another piece of
        // that height would be counted as a leg and break the total of three.
        if (std::fabs(p.mesh->aabb().size.y - 0.95f * 1.05f) > EPS) continue;
        ++legs;
        // The ends lie half a leg's height above and below the middle in the leg's own frame, and
        // its transform carries them into the burner's. The comparison then drops y, so it
        // measures only the distance from the vertical axis.
        const Vec3 top = p.xform.xform(Vec3(0, 0.95f * 1.05f * 0.5f, 0));
        const Vec3 foot = p.xform.xform(Vec3(0, -0.95f * 1.05f * 0.5f, 0));
        EXPECT_GT(glm::length(Vec3(foot.x, 0, foot.z)), glm::length(Vec3(top.x, 0, top.z)));
    }
    EXPECT_EQ(legs, 3);
}

TEST_F(SectBuildings, SmokePlumesShareOneMeshAndMaterial) {
    auto a = SA::_create_alchemy_smoke_plume(Vec3(0.0f), 1.0f);
    auto b = SA::_create_alchemy_smoke_plume(Vec3(1.0f, 2.0f, 3.0f), 0.52f);
    ASSERT_TRUE(a->settings().draw_mesh);
    // These compare the handles and not the contents, so two equal but separate meshes would fail.
    EXPECT_EQ(a->settings().draw_mesh, b->settings().draw_mesh);
    EXPECT_EQ(a->settings().draw_mesh->surface_get_material(0),
              b->settings().draw_mesh->surface_get_material(0));
    auto mat =
        std::dynamic_pointer_cast<lx::StandardMaterial3D>(a->settings().draw_mesh->surface_get_material(0));
    ASSERT_TRUE(mat);
    EXPECT_EQ(mat->shading_mode, lx::ShadingMode::Unshaded);
    EXPECT_EQ(mat->transparency, lx::Transparency::Alpha);
    EXPECT_NEAR(mat->albedo_color.a, 0.36f, EPS);
    // The figures are read from the second plume because its scale is not 1. A value that ignored
    // the scale would fail: the sphere radius has to be 0.45 * 0.52 = 0.234.
    const lx::ParticlesSettings& s = b->settings();
    EXPECT_EQ(s.amount, 20);
    EXPECT_FLOAT_EQ(s.lifetime, 5.0f);
    EXPECT_NEAR(s.emission_sphere_radius, 0.45f * 0.52f, EPS);
    EXPECT_NEAR(s.initial_velocity_min, 1.4f * 0.52f, EPS);
    EXPECT_NEAR(s.initial_velocity_max, 2.4f * 0.52f, EPS);
    EXPECT_NEAR(s.scale_max, 2.25f * 0.52f, EPS);
    EXPECT_TRUE(s.emitting);
    EXPECT_TRUE(near3(b->position(), Vec3(1.0f, 2.0f, 3.0f)));
}

// ---- medallion ----------------------------------------------------------------------------------

TEST_F(SectBuildings, MedallionPiecesWithAndWithoutFrameAndReliefFacingUp) {
    struct Case {
        float radius;
        bool frame;
        size_t expect_pieces;
    };
    // The frame accounts for two more pieces, 13 instead of 11. One of them is the square slab
    // looked up below, 2.12 * 8.6 = 18.232 on each side.
    for (const Case& c : {Case{4.1f, false, 11u}, Case{8.6f, true, 13u}}) {
        SCOPED_TRACE(c.radius);
        auto m = SA::build_martial_array_medallion(c.radius, c.frame);
        EXPECT_EQ(m->name(), "MartialArrayMedallion");
        EXPECT_EQ(test::pieces(m.get()).size(), c.expect_pieces);
        EXPECT_TRUE(collect(m.get()).colliders.empty());
        EXPECT_EQ(pieces_of_size(m.get(), Vec3(2.12f * c.radius, 0.06f, 2.12f * c.radius)).size(),
                  c.frame ? 1u : 0u);
        // The eight bars may have their long side along x or along z, so both orders are looked up
        // and added. For a radius of 4.1 the long side is 0.16 * 4.1 = 0.656, well clear of the
        // 0.24 width even with the wider tolerance.
        EXPECT_EQ(pieces_of_size(m.get(), Vec3(0.16f * c.radius, 0.14f, 0.24f), 2e-2f).size() +
                      pieces_of_size(m.get(), Vec3(0.24f, 0.14f, 0.16f * c.radius), 2e-2f).size(),
                  8u);
        // The checks on the disc sit inside a filter, so without this flag they would pass when no
        // disc is found at all.
        bool disc = false;
        for (const test::Piece& p : test::pieces(m.get())) {
            if (p.mesh->primitive || p.mesh->triangle_count() != 36) continue;
            disc = true;
            const lx::SurfaceArrays& a = p.mesh->surface(0).arrays;
            // Positions are taken three at a time as separate triangles. A positive y in the cross
            // product means that the triangle is wound to face up, which the stored normal alone
            // would not show.
            for (size_t t = 0; t < a.positions.size(); t += 3) {
                const Vec3 n =
                    glm::cross(a.positions[t + 1] - a.positions[t], a.positions[t + 2] - a.positions[t]);
                EXPECT_GT(n.y, 0.0f);
                EXPECT_EQ(a.normals[t], Vec3(0, 1, 0));
            }
            EXPECT_EQ(a.uvs[0], lx::Vec2(0.5f, 0.5f));
            EXPECT_NEAR(p.mesh->aabb().size.x, 2.0f * 0.88f * c.radius, 1e-2f);
        }
        EXPECT_TRUE(disc);
    }
}

// ---- bridge -------------------------------------------------------------------------------------

TEST_F(SectBuildings, BridgePiersTopsArchRadiiAndDeckEnds) {
    const float L = 25.0f, W = 5.2f, rise = 2.3f, drop = 13.5f;
    auto bridge = SA::build_three_arch_stone_bridge(L, W, rise, drop);
    EXPECT_EQ(bridge->name(), "ThreeArchStoneBridge");
    std::vector<std::pair<float, float>> piers;  // x, top
    for (const auto& c : colliders_of_kind(bridge.get(), lx::Shape3D::Kind::Box)) {
        // The piers are told from the other boxes by their size of 1.85 along x.
        if (std::fabs(c.shape->size().x - 1.85f) > EPS) continue;
        piers.push_back({c.xform.origin.x, c.xform.origin.y + c.shape->size().y * 0.5f});
        EXPECT_NEAR(c.xform.origin.y - c.shape->size().y * 0.5f, -drop, EPS);  // every pier reaches the drop
    }
    // Pairs sort by x first, so the piers run from one end of the bridge to the other, as in the
    // tables below.
    std::sort(piers.begin(), piers.end());
    ASSERT_EQ(piers.size(), 4u);
    const float expect_x[4] = {-11.0f, -3.75f, 3.75f, 11.0f};
    // Each top lies 0.4 below the deck's curve, rise * cos(pi * x / L). At x = 3.75 the curve is
    // at 2.049, giving 1.649, and at x = 11 it is at 0.431, giving 0.031.
    const float expect_top[4] = {0.031f, 1.649f, 1.649f, 0.031f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(piers[i].first, expect_x[i], EPS);
        EXPECT_NEAR(piers[i].second, expect_top[i], EPS);
    }

    // Voussoirs: eight per ring; the ring's radius from its outermost stones.
    std::vector<float> xs;
    // The stones are not sorted: the indexing below needs them ring by ring, eight at a time, with
    // x growing within each ring.
    for (const test::Piece& p : pieces_of_size(bridge.get(), Vec3(0.95f, 0.75f, 0.86f * W)))
        xs.push_back(p.xform.origin.x);
    ASSERT_EQ(xs.size(), 24u);
    // Each radius is half the clear gap between two piers plus 0.325. In the middle that is (7.5 -
    // 1.85) / 2 + 0.325 = 3.15, and at the sides (7.25 - 1.85) / 2 + 0.325 = 3.025.
    const float expect_r[3] = {3.025f, 3.15f, 3.025f};
    for (int ring = 0; ring < 3; ++ring) {
        // Eight stones share a half circle, so each covers pi / 8 and the first one's centre sits
        // pi / 16 above the springing line. The first and last centres are therefore 2 * r *
        // cos(pi / 16) apart, and dividing by that factor gives r.
        const float r = (xs[ring * 8 + 7] - xs[ring * 8]) / (2.0f * std::cos(float(lx::PI) / 16.0f));
        EXPECT_NEAR(r, expect_r[ring], EPS);
    }

    // 16 deck slabs, 32 handrails, 4 piers and the 2 approach slabs collide; the deck's centre
    // line starts and ends at height 0.
    const auto boxes = colliders_of_kind(bridge.get(), lx::Shape3D::Kind::Box);
    EXPECT_EQ(boxes.size(), 16u + 32u + 4u + 2u);
    for (const auto& c : boxes) {
        // The approach slabs are the boxes 0.5 narrower than the deck, 4.7 for this width.
        if (std::fabs(c.shape->size().z - (W - 0.5f)) > EPS) continue;
        // An approach slab's top face runs from 0.35 below the ends' level, 1.5 m out, up to the
        // deck's surface.
        const float hl = c.shape->size().x * 0.5f;
        Vec3 a = c.xform.xform(Vec3(-hl, 0.15f, 0.0f)), b = c.xform.xform(Vec3(hl, 0.15f, 0.0f));
        // The slabs at the two ends slope opposite ways, so either local end may be the outer one.
        // After the swap, a is the foot at 12.5 + 1.5 = 14 from the centre and b the upper end at
        // 12.4.
        if (std::fabs(a.x) < std::fabs(b.x)) std::swap(a, b);
        EXPECT_NEAR(std::fabs(a.x), L * 0.5f + 1.5f, EPS);
        EXPECT_NEAR(a.y, -0.35f, EPS);
        EXPECT_NEAR(std::fabs(b.x), L * 0.5f - 0.1f, EPS);
        // The end deck slab is 0.65 thick and centred 0.25 below the deck line, so its top is
        // about 0.325 - 0.25 = 0.075 above that line. The line starts at 0 and has already risen a
        // little where b lies.
        EXPECT_GT(b.y, 0.075f);
    }
    const float l = L / 16.0f;
    // The deck is cut into 16 straight segments, and this is the curve's height at the end of the
    // first one: 2.3 * cos(78.75 degrees) = 0.449 after 1.5625 along x. The slab's length is the
    // slanted distance, 1.626, plus 0.14.
    const float y1 = rise * std::cos(float(lx::PI) * (1.0f / 16.0f - 0.5f));
    const auto first_slab = pieces_of_size(bridge.get(), Vec3(std::sqrt(l * l + y1 * y1) + 0.14f, 0.65f, W));
    ASSERT_EQ(first_slab.size(), 2u);  // the two end segments are mirror images
    for (const test::Piece& p : first_slab) {
        EXPECT_NEAR(std::fabs(p.xform.origin.x), (0.5f - 1.0f / 32.0f) * L, EPS);
        EXPECT_NEAR(p.xform.origin.y, 0.5f * (0.0f + y1) - 0.25f, EPS);
    }
    // The 32 railing panels share one mesh.
    std::vector<const lx::Mesh*> panels;
    // The railing panels are the bridge's only meshes that are not primitives, so this test is
    // enough to find them.
    for (const test::Piece& p : test::pieces(bridge.get()))
        if (!p.mesh->primitive) panels.push_back(p.mesh.get());
    ASSERT_EQ(panels.size(), 32u);
    EXPECT_EQ(std::count(panels.begin(), panels.end(), panels[0]), 32);
}

// ---- pagoda -------------------------------------------------------------------------------------

TEST_F(SectBuildings, PagodaStoreysMatchTheirTable) {
    struct Storey {
        float f, drum_r, h, floor_y, drum_top, roof_outer, roof_h, roof_base, eave_lift;
    };
    // The radii, eave lifts and first four roof heights are f times the first storey's, such as
    // 0.885 * 4.65 = 4.115. Each roof base is 0.15 below its drum's top, and each next floor is
    // 0.62 of the roof's height above that top: 5.65 + 0.62 * 1.85 = 6.797. The last roof is
    // taller than its factor would give.
    const Storey table[5] = {
        {1.0f, 4.65f, 3.65f, 2.0f, 5.65f, 6.65f, 1.85f, 5.5f, 0.55f},
        {0.885f, 4.115f, 2.928f, 6.797f, 9.725f, 5.885f, 1.637f, 9.575f, 0.487f},
        {0.77f, 3.581f, 2.806f, 10.74f, 13.546f, 5.121f, 1.425f, 13.396f, 0.424f},
        {0.655f, 3.046f, 2.684f, 14.429f, 17.113f, 4.356f, 1.212f, 16.963f, 0.36f},
        {0.54f, 2.511f, 2.562f, 17.865f, 20.427f, 3.591f, 1.863f, 20.277f, 0.297f},
    };
    auto pagoda = SA::build_scripture_pagoda_5story();
    EXPECT_EQ(pagoda->name(), "ScripturePagoda5Story");
    std::vector<SectBatchItems::Collider> drums;
    // The lowest drum stands on 2.0 and has its centre at 3.825, so this limit keeps all the drums
    // and drops cylinders centred at or below that floor.
    for (const auto& c : colliders_of_kind(pagoda.get(), lx::Shape3D::Kind::Cylinder))
        if (c.xform.origin.y > 2.0f) drums.push_back(c);
    std::sort(drums.begin(), drums.end(),
              [](const auto& a, const auto& b) { return a.xform.origin.y < b.xform.origin.y; });
    ASSERT_EQ(drums.size(), 5u);

    std::vector<test::Piece> roofs;
    for (auto* mi : test::find_all<lx::MeshInstance3D>(pagoda.get()))
        if (mi->name() == "PagodaRoof") roofs.push_back({mi->mesh(), mi->transform()});
    // Unlike the drums, the roofs are not sorted. They have to be found from the lowest storey
    // upwards to match the table's rows, and their own transforms have to give the height within
    // the pagoda, without an offset from a parent.
    ASSERT_EQ(roofs.size(), 5u);

    const float tol = 1.5e-3f;  // the table is rounded to three decimals
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        const Storey& s = table[i];
        EXPECT_NEAR(drums[i].shape->radius(), s.drum_r, tol);
        EXPECT_NEAR(drums[i].shape->height(), s.h, tol);
        EXPECT_NEAR(drums[i].xform.origin.y - s.h * 0.5f, s.floor_y, tol);
        EXPECT_NEAR(drums[i].xform.origin.y + s.h * 0.5f, s.drum_top, tol);
        EXPECT_NEAR(roofs[i].xform.origin.y, s.roof_base, tol);
        float max_r = 0.0f, min_r = 1e9f, top = -1e9f, eave_y = 0.0f;
        for (const Vec3& p : roofs[i].mesh->surface(0).arrays.positions) {
            // The distance from the pagoda's axis, ignoring height. The farthest vertex gives both
            // the roof's outer radius and the height of its raised eave corner, and the nearest
            // gives the opening in the middle.
            const float rho = std::sqrt(p.x * p.x + p.z * p.z);
            if (rho > max_r) {
                max_r = rho;
                eave_y = p.y;
            }
            min_r = std::min(min_r, rho);
            top = std::max(top, p.y);
        }
        EXPECT_NEAR(max_r, s.roof_outer, tol);
        EXPECT_NEAR(top, s.roof_h, tol);
        EXPECT_NEAR(eave_y, s.eave_lift, tol);
        // The lower roofs leave a hole inside the drum, 0.42 * 4.65 = 1.953 wide in radius for the
        // first, while the last narrows to 0.08.
        EXPECT_NEAR(min_r, i < 4 ? 0.42f * s.drum_r : 0.08f, tol);  // the top roof is closed
    }
    // The spire's tip.
    float tip = 0.0f;
    // Adding the mesh's own top to the origin ignores rotation, so the sum is exact for upright
    // pieces such as the one that has to form the tip.
    for (const test::Piece& p : test::pieces(pagoda.get()))
        tip = std::max(tip, p.xform.origin.y + p.mesh->aabb().end().y);
    EXPECT_NEAR(tip, 25.99f, tol);
}

// ---- Danqi halls --------------------------------------------------------------------------------

TEST_F(SectBuildings, DanqiSubhallAPlatformAndColumns) {
    auto hall = SA::_build_single_danqi_subhall(12.6f, 8.2f);
    EXPECT_EQ(hall->name(), "Node3D");  // a plain, unnamed group
    const auto boxes = colliders_of_kind(hall.get(), lx::Shape3D::Kind::Box);
    ASSERT_FALSE(boxes.empty());
    // The platform reaches 0.9 beyond the hall on every side: 12.6 + 1.8 = 14.4 and 8.2 + 1.8 =
    // 10. Its centre is at half its height, so it stands on 0.
    EXPECT_TRUE(near3(boxes[0].shape->size(), Vec3(14.4f, 1.1f, 10.0f)));
    EXPECT_NEAR(boxes[0].xform.origin.y + 0.55f, 1.1f, EPS);
    std::vector<float> xs;
    for (const auto& c : colliders_of_kind(hall.get(), lx::Shape3D::Kind::Cylinder)) {
        EXPECT_NEAR(c.shape->radius(), 0.25f, EPS);
        EXPECT_NEAR(std::fabs(c.xform.origin.z), 0.46f * 8.2f, EPS);
        xs.push_back(c.xform.origin.x);
    }
    std::sort(xs.begin(), xs.end());
    ASSERT_EQ(xs.size(), 8u);
    // The columns stand at 0.46 and 0.16 of the hall's width from the middle, 5.796 and 2.016 for
    // 12.6. The front and back rows share these x values, so sorting puts equal ones side by side,
    // and entries 2 * i and 2 * i + 1 belong together.
    const float expect[4] = {-5.796f, -2.016f, 2.016f, 5.796f};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(xs[2 * i], expect[i], EPS);
        EXPECT_NEAR(xs[2 * i + 1], expect[i], EPS);
    }
    EXPECT_EQ(test::find_all<lx::GPUParticles3D>(hall.get()).size(), 2u);
    auto complex = SA::build_danqi_hall_complex();
    EXPECT_EQ(complex->name(), "DanQiHallComplex");
    // Two sub-halls bring two emitters each, and three more stand elsewhere in the complex, seven
    // in all.
    EXPECT_EQ(test::find_all<lx::GPUParticles3D>(complex.get()).size(), 2u * 2u + 3u);
}

// ---- main hall ----------------------------------------------------------------------------------

TEST_F(SectBuildings, MainHallStairsEndOnTheirTerracesAndOnlyTheUpperRoofCollides) {
    auto hall = SA::build_lingxu_main_hall();
    EXPECT_EQ(hall->name(), "LingXuMainHall");
    const SectBatchItems items = collect(hall.get());
    // The stair slabs: width 8.6 (front) and 6.2 (upper).
    struct StairCase {
        float width, top_z, top_y;
    };
    for (const StairCase& c : {StairCase{8.6f, 12.7f, 2.2f}, StairCase{6.2f, 7.0f, 3.6f}}) {
        SCOPED_TRACE(c.width);
        bool found = false;
        for (const auto& col : items.colliders) {
            if (col.shape->kind() != lx::Shape3D::Kind::Box ||
                std::fabs(col.shape->size().x - c.width) > EPS ||
                std::fabs(col.shape->size().y - 0.35f) > EPS)
                continue;
            found = true;
            // The middle of the slab's upper edge: half of its 0.35 thickness up, at the end
            // towards -z.
            const Vec3 top = col.xform.xform(Vec3(0, 0.175f, -col.shape->size().z * 0.5f));
            // The front stair climbs from 0 to 2.2 over a run of 4.5, the upper one from 2.2 to
            // 3.6 over 2.8.
            const float pitch =
                std::atan2(c.top_y - (c.width > 8.0f ? 0.0f : 2.2f), c.width > 8.0f ? 4.5f : 2.8f);
            // The slab's centre plane passes through the stair's top point, and its upper face
            // lies 0.175 off that plane. At the same height the face is therefore 0.175 /
            // sin(pitch) further out along z, about 0.398 for the front stair, so its edge is at
            // 13.098.
            EXPECT_NEAR(top.z, c.top_z + 0.175f / std::sin(pitch), EPS);
            EXPECT_NEAR(top.y, c.top_y, EPS);
        }
        EXPECT_TRUE(found);
    }
    int trimeshes = 0;
    for (const auto& col : items.colliders) {
        if (col.shape->kind() != lx::Shape3D::Kind::Trimesh) continue;
        ++trimeshes;
        EXPECT_EQ(col.shape->triangle_count(), size_t(4 * 16 * 16));  // both layers of the upper roof
        EXPECT_TRUE(near3(col.xform.origin, Vec3(0.0f, 12.3f, -1.4f)));
    }
    // Exactly one mesh collider is allowed, so the lower roof must not add one.
    EXPECT_EQ(trimeshes, 1);
    const auto lights = test::find_all<lx::OmniLight3D>(hall.get());
    ASSERT_EQ(lights.size(), 1u);
    EXPECT_TRUE(near3(lights[0]->position(), Vec3(0.0f, 7.2f, -1.0f)));
    EXPECT_FLOAT_EQ(lights[0]->energy(), 2.5f);
    EXPECT_FLOAT_EQ(lights[0]->range(), 22.0f);
    EXPECT_TRUE(test::find_all<lx::GPUParticles3D>(hall.get()).empty());  // its burners have no smoke
}

TEST_F(SectBuildings, MountainGatePassagesAreWideAndHighEnough) {
    auto gate = SA::build_mountain_gate_archway();
    EXPECT_EQ(gate->name(), "LingXuMountainGate");
    std::vector<std::pair<float, float>> bases;  // x-extents of the pillar bases
    // The large starting values make the checks at the end fail if no lintel of the given width is
    // found. Several boxes may share a width, so the lowest underside counts.
    float central_lintel_bottom = 1e9f, side_lintel_bottom = 1e9f;
    for (const auto& c : colliders_of_kind(gate.get(), lx::Shape3D::Kind::Box)) {
        const Vec3 s = c.shape->size(), o = c.xform.origin;
        if (near3(s, Vec3(1.38f, 1.08f, 2.18f))) bases.push_back({o.x - s.x * 0.5f, o.x + s.x * 0.5f});
        if (std::fabs(s.x - 6.8f) < EPS)
            central_lintel_bottom = std::min(central_lintel_bottom, o.y - s.y * 0.5f);
        if (std::fabs(s.x - 4.5f) < EPS) side_lintel_bottom = std::min(side_lintel_bottom, o.y - s.y * 0.5f);
    }
    std::sort(bases.begin(), bases.end());
    ASSERT_EQ(bases.size(), 4u);
    // Once sorted by x, bases 1 and 2 flank the central passage, and 0 and 1 the side passage at
    // lower x. The gaps are measured between faces, so the centres are 4.82 + 1.38 = 6.2 and 2.72
    // + 1.38 = 4.1 apart.
    EXPECT_NEAR(bases[2].first - bases[1].second, 4.82f, EPS);
    EXPECT_NEAR(bases[1].first - bases[0].second, 2.72f, EPS);
    EXPECT_NEAR(central_lintel_bottom, 5.79f, EPS);
    EXPECT_NEAR(side_lintel_bottom, 5.11f, EPS);
}

// ---- wing halls ---------------------------------------------------------------------------------

TEST_F(SectBuildings, WingHallsAreMirrorImagesFacingThePlaza) {
    auto west = SA::build_l_shaped_wing_hall(-1.0f);
    auto east = SA::build_l_shaped_wing_hall(1.0f);
    EXPECT_EQ(west->name(), "WingHall_West");
    EXPECT_EQ(east->name(), "WingHall_East");
    const SectBatchItems w = collect(west.get()), e = collect(east.get());
    ASSERT_EQ(w.colliders.size(), e.colliders.size());
    for (size_t i = 0; i < w.colliders.size(); ++i) {
        const Vec3 a = w.colliders[i].xform.origin;
        // A partner is searched for among all the east colliders, so the two halls need not list
        // their parts in the same order. It must have x negated, the same y and z, and the same
        // size.
        const bool mirrored = std::any_of(e.colliders.begin(), e.colliders.end(), [&](const auto& c) {
            return near3(c.xform.origin, Vec3(-a.x, a.y, a.z)) &&
                   near3(c.shape->size(), w.colliders[i].shape->size());
        });
        EXPECT_TRUE(mirrored) << i;
    }
    // The west colonnade stands at +x (towards the plaza), and its arm runs towards +x.
    int columns = 0;
    for (const auto& c : w.colliders)
        if (c.shape->kind() == lx::Shape3D::Kind::Cylinder && std::fabs(c.shape->radius() - 0.23f) < EPS) {
            ++columns;
            EXPECT_NEAR(c.xform.origin.x, 2.8f, EPS);
        }
    EXPECT_EQ(columns, 9);
    // With a length of 18.5 centred on 11.05, the arm's slab runs from x = 1.8 to 20.3.
    EXPECT_NEAR(pieces_of_size(west.get(), Vec3(18.5f, 0.9f, 6.4f)).front().xform.origin.x, 11.05f, EPS);
    // Bay panels face the plaza.
    for (const test::Piece& p : test::pieces(west.get())) {
        if (p.mesh->primitive || std::fabs(p.xform.origin.x - 2.04f) > EPS) continue;
        // The third basis axis is the direction in which a panel's local +z points, and for the
        // west hall the plaza is towards +x.
        EXPECT_NEAR(p.xform.basis.z().x, 1.0f, EPS);
    }
}

TEST_F(SectBuildings, WingHallLongRoofRidgeRunsAlongTheHallUnderTheGildedBeam) {
    auto west = SA::build_l_shaped_wing_hall(-1.0f);
    const test::Piece* roof = nullptr;
    // Held in a named vector because roof points at one of its elements and is used until the end
    // of the test.
    std::vector<test::Piece> ps = test::pieces(west.get());
    for (const test::Piece& p : ps)
        if (!p.mesh->primitive && p.mesh->triangle_count() == 4 * 20 * 20 &&
            std::fabs(p.xform.origin.z) < EPS && std::fabs(p.xform.origin.y - 4.8f) < EPS)
            roof = &p;
    ASSERT_NE(roof, nullptr);
    // Eave extents in the hall's frame: 4.6 across, 19.2 along (plus the corners' 10%).
    float min_z = 1e9f, max_z = -1e9f, max_x = 0.0f, ridge_min_z = 1e9f, ridge_max_z = -1e9f, top = -1e9f;
    // The highest point has to be known before the second pass can tell which vertices belong to
    // the ridge, so the positions are read twice.
    for (const Vec3& lp : roof->mesh->surface(0).arrays.positions) top = std::max(top, lp.y);
    for (const Vec3& lp : roof->mesh->surface(0).arrays.positions) {
        const Vec3 p = roof->xform.xform(lp);
        min_z = std::min(min_z, p.z);
        max_z = std::max(max_z, p.z);
        max_x = std::max(max_x, std::fabs(p.x));
        if (lp.y > top - 1e-4f) {
            EXPECT_NEAR(p.x, 0.0f, EPS);
            ridge_min_z = std::min(ridge_min_z, p.z);
            ridge_max_z = std::max(ridge_max_z, p.z);
        }
    }
    // The corners push the eaves out to 1.1 * 19.2 = 21.12 along the hall and 1.1 * 4.6 = 5.06
    // across it. If the roof were not turned with the hall, the two figures would be swapped.
    EXPECT_NEAR(max_z, 1.1f * 19.2f, EPS);
    EXPECT_NEAR(min_z, -1.1f * 19.2f, EPS);
    EXPECT_NEAR(max_x, 1.1f * 4.6f, EPS);
    EXPECT_NEAR(roof->xform.origin.y + top, 7.18f, EPS);
    // The beam, centred on the ridge, rests on it over its whole length.
    const auto beam = pieces_of_size(west.get(), Vec3(0.3f, 0.34f, 34.5f));
    ASSERT_EQ(beam.size(), 1u);
    // The beam is 0.34 tall and centred on the ridge line, so it covers heights from 7.01 to 7.35.
    EXPECT_NEAR(beam[0].xform.origin.y, 7.18f, EPS);
    // The beam reaches 17.25 to each side of the middle, and the level part of the ridge must go
    // at least that far or the beam's ends would hang free.
    EXPECT_LE(ridge_min_z, -34.5f * 0.5f);
    EXPECT_GE(ridge_max_z, 34.5f * 0.5f);
}

}  // namespace
}  // namespace lingxu

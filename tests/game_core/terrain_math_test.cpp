#include "scripts/world/terrain_math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "engine/physics/physics_server.h"

namespace {

using lingxu::TerrainMath;

double noise_n(double x, double z) {
    return (TerrainMath::fbm(x * 0.045 + 2.3, z * 0.045 - 4.1, 4) - 0.48) * 6.5;
}

TEST(TerrainMath, NoiseBuildingBlocksStayInRange) {
    for (double x = -300.0; x <= 300.0; x += 7.31) {
        for (double z = -300.0; z <= 300.0; z += 5.17) {
            const double h = TerrainMath::hash2(x, z);
            EXPECT_GE(h, 0.0);
            EXPECT_LT(h, 1.0);
            const double v = TerrainMath::value_noise(x * 0.37, z * 0.37);
            EXPECT_GE(v, 0.0);
            EXPECT_LT(v, 1.0);
            const double f = TerrainMath::fbm(x, z);
            EXPECT_GE(f, 0.0);
            EXPECT_LE(f, 0.9375);
        }
    }
    // At integer corners the noise is the corner hash itself.
    EXPECT_DOUBLE_EQ(TerrainMath::value_noise(3.0, -5.0), TerrainMath::hash2(3.0, -5.0));
    EXPECT_EQ(TerrainMath::smoothstep_f(2.0, 2.0, 2.0), 0.0);  // zero width: no division by zero
    EXPECT_EQ(TerrainMath::smoothstep_f(0.0, 1.0, 0.5), 0.5);
    EXPECT_EQ(TerrainMath::smooth_box_mask(3.0, 4.0, 0.0, 0.0, 5.0, 5.0, 2.0), 1.0);
    EXPECT_EQ(TerrainMath::smooth_box_mask(8.0, 0.0, 0.0, 0.0, 5.0, 5.0, 2.0), 0.0);
    EXPECT_EQ(TerrainMath::smooth_disk(0.0, 3.0, 0.0, 0.0, 4.0, 6.0), 1.0);
    EXPECT_DOUBLE_EQ(TerrainMath::gaussian_peak(10.0, 0.0, 0.0, 0.0, 50.0, 10.0), 50.0 * std::exp(-1.0));
}

// fbm reuses the corner hashes of the cells it visited last; the sum must be the plain one exactly,
// whatever order the points come in.
TEST(TerrainMath, FbmIsThePlainOctaveSumInAnyQueryOrder) {
    auto plain = [](double x, double z, int octaves) {
        double sum = 0.0, amp = 0.5, freq = 1.0;
        for (int i = 0; i < octaves; ++i, freq *= 2.03, amp *= 0.5)
            sum += amp * TerrainMath::value_noise(x * freq, z * freq);
        return sum;
    };
    uint64_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) / 9007199254740992.0;
    };
    for (int i = 0; i < 4000; ++i) {
        // Mix small steps (cell reuse and neighbours) with jumps.
        const double x = i % 3 == 0 ? next() * 40.0 - 20.0 : -3.0 + 0.11 * i;
        const double z = i % 5 == 0 ? next() * 40.0 - 20.0 : 1.0 + 0.07 * (i % 50);
        ASSERT_EQ(TerrainMath::fbm(x, z), plain(x, z, 4)) << x << "," << z;
        ASSERT_EQ(TerrainMath::fbm(x, z, 9), plain(x, z, 9)) << x << "," << z;
    }
}

TEST(TerrainMath, ReferenceHeights) {
    struct Case {
        double x, z, h;
    };
    for (const Case& c : {Case{0, 20, 6.0}, Case{0, -36.5, 13.8}, Case{-66, -26, 14.0}, Case{-92, -62, 20.0},
                          Case{70, -24, 14.0}, Case{69, 13, 8.2}}) {
        SCOPED_TRACE(::testing::Message() << c.x << "," << c.z);
        EXPECT_EQ(TerrainMath::sample_height(c.x, c.z), c.h);
    }
    EXPECT_LE(TerrainMath::sample_height(0, -10), 5.85);
    EXPECT_NEAR(TerrainMath::sample_height(49, -4), -1.2, 0.25);  // the stream cut through the lowland
}

TEST(TerrainMath, PlateausAreExactlyFlat) {
    for (double x = -33.0; x <= 33.0; x += 0.5) {
        for (double z = -7.0; z <= 47.0; z += 0.5) {
            const bool cut = std::fabs(x) < 7.2 && z <= -3.0;
            ASSERT_EQ(TerrainMath::sample_height(x, z), cut ? 5.85 : 6.0) << x << "," << z;
        }
    }
    for (double x = -28.0; x <= 28.0; x += 0.5)
        for (double z = -54.0; z <= -19.0; z += 0.5)
            ASSERT_EQ(TerrainMath::sample_height(x, z), 13.8) << x << "," << z;
}

TEST(TerrainMath, StaircaseCutBoundsAreInclusiveAndStopAtTheSides) {
    for (double x = -7.1; x <= 7.1; x += 0.2)
        for (double z = -16.5; z <= -3.0; z += 0.25)
            ASSERT_LE(TerrainMath::sample_height(x, z), 5.85) << x << "," << z;
    EXPECT_EQ(TerrainMath::sample_height(7.2, -5.0), 6.0);
    EXPECT_EQ(TerrainMath::sample_height(-7.2, -5.0), 6.0);
    EXPECT_EQ(TerrainMath::sample_height(7.19, -5.0), 5.85);
    EXPECT_EQ(TerrainMath::sample_height(0.0, -3.0), 5.85);
    EXPECT_EQ(TerrainMath::sample_height(0.0, -2.99), 6.0);
}

TEST(TerrainMath, StreamTermOnlyStrictlyInsideItsBand) {
    // Just inside the band the channel cuts the lowland to near its bed; on the bound it does not.
    struct Case {
        double x, z_on_bound, z_inside;
    };
    for (const Case& c : {Case{43.0, -54.0, -53.99}, Case{66.0, 44.0, 43.99}}) {
        SCOPED_TRACE(c.z_on_bound);
        const double on = TerrainMath::sample_height(c.x, c.z_on_bound);
        const double lowland = -24.0 + 0.8 * noise_n(c.x, c.z_on_bound);
        EXPECT_DOUBLE_EQ(on, lowland);
        EXPECT_GT(TerrainMath::sample_height(c.x, c.z_inside), -5.0);
    }
}

TEST(TerrainMath, StreamInfoAtVerticesAndBetween) {
    for (int i = 0; i < TerrainMath::STREAM_POINT_COUNT; ++i) {
        const lx::DVec2 p = TerrainMath::STREAM_POINTS[i];
        const lingxu::StreamInfo s = TerrainMath::sample_stream_info(p.x, p.y);
        EXPECT_EQ(s.dist, 0.0) << i;
        EXPECT_DOUBLE_EQ(s.t, i / 4.0) << i;
    }
    const lingxu::StreamInfo mid = TerrainMath::sample_stream_info(40.0, -39.0);  // beside the first segment
    EXPECT_DOUBLE_EQ(mid.dist, 3.0);
    EXPECT_DOUBLE_EQ(mid.t, 0.5 / 4.0);
    // A polyline with a degenerate segment and none at all.
    const lx::DVec2 pts[] = {{0, 0}, {0, 0}, {10, 0}};
    EXPECT_DOUBLE_EQ(TerrainMath::_point_to_polyline_dist({5, 2}, pts, 3).dist, 2.0);
    EXPECT_EQ(TerrainMath::_point_to_polyline_dist({5, 2}, pts, 1).dist, 9999.0);
}

TEST(TerrainMath, PeaksCountOnlyBeyond88MetresAndAboveOne) {
    auto peaks = [](double x, double z) {
        double p = 0.0;
        for (auto& pk : TerrainMath::PEAKS)
            p += TerrainMath::gaussian_peak(x, z, pk.x, pk.z, pk.height, pk.radius);
        return p;
    };
    // (30, -80) lies 85 m out with a peak sum above 1: plain lowland. (30, -84) lies 89 m out.
    ASSERT_GT(peaks(30, -80), 1.0);
    EXPECT_DOUBLE_EQ(TerrainMath::sample_height(30, -80), -24.0 + 0.8 * noise_n(30, -80));
    const double n = noise_n(30, -84);
    EXPECT_DOUBLE_EQ(TerrainMath::sample_height(30, -84),
                     std::fmax(-24.0 + 0.8 * n, -22.0 + peaks(30, -84) + 0.9 * n));
    // Far from every peak the sum is below 1 and the lowland stays.
    ASSERT_LT(peaks(0, 200), 1.0);
    EXPECT_DOUBLE_EQ(TerrainMath::sample_height(0, 200), -24.0 + 0.8 * noise_n(0, 200));

    double best = -1e9, bx = 0, bz = 0;
    for (double x = -205; x <= 205; x += 1.0)
        for (double z = -205; z <= 205; z += 1.0)
            if (double h = TerrainMath::sample_height(x, z); h > best) best = h, bx = x, bz = z;
    EXPECT_NEAR(best, 98.0, 2.0);
    EXPECT_NEAR(bx, -14.0, 4.0);
    EXPECT_NEAR(bz, -136.0, 4.0);
}

TEST(TerrainMath, NormalPointsUpAndIsUnit) {
    for (auto [x, z] : {std::pair{0.0, 20.0}, {-14.0, -120.0}, {49.0, -4.0}}) {
        const lx::Vec3 n = TerrainMath::sample_normal(x, z);
        EXPECT_NEAR(glm::length(n), 1.0f, 1e-5f);
        EXPECT_GT(n.y, 0.0f);
    }
    const lx::Vec3 flat = TerrainMath::sample_normal(0.0, 20.0);
    EXPECT_EQ(flat, lx::Vec3(0, 1, 0));
}

TEST(TerrainMesh, GridTrianglesUvsAndSmoothNormals) {
    const lx::SurfaceArrays a = TerrainMath::build_terrain_arrays();
    ASSERT_EQ(a.positions.size(), 169344u);
    ASSERT_EQ(a.normals.size(), a.positions.size());
    ASSERT_EQ(a.uvs.size(), a.positions.size());
    EXPECT_TRUE(a.indices.empty());
    // Corners of the square, heights from the field, UVs spanning 0..1.
    EXPECT_EQ(a.positions[0],
              lx::Vec3(-210.0f, static_cast<float>(TerrainMath::sample_height(-210, -210)), -210.0f));
    EXPECT_EQ(a.uvs[0], lx::Vec2(0, 0));
    lx::Vec2 uv_max(0.0f);
    for (size_t i = 0; i < a.positions.size(); i += 3) {
        const lx::Vec3 face =
            glm::cross(a.positions[i + 1] - a.positions[i], a.positions[i + 2] - a.positions[i]);
        ASSERT_GT(face.y, 0.0f) << "triangle " << i / 3 << " faces down";
        for (size_t k = i; k < i + 3; ++k) {
            ASSERT_NEAR(glm::length(a.normals[k]), 1.0f, 1e-4f);
            uv_max = glm::max(uv_max, a.uvs[k]);
        }
    }
    EXPECT_EQ(uv_max, lx::Vec2(1, 1));
    EXPECT_EQ(a.positions.back(),
              lx::Vec3(210.0f, static_cast<float>(TerrainMath::sample_height(210, 210)), 210.0f));

    // A vertex's normal is the normalised sum of the unit normals of every face at its position.
    for (size_t probe : {size_t(6 * (168 * 60 + 77)), size_t(6 * (168 * 100 + 20) + 4)}) {
        const lx::Vec3 p = a.positions[probe];
        lx::Vec3 sum(0.0f);
        for (size_t i = 0; i < a.positions.size(); i += 3) {
            if (a.positions[i] != p && a.positions[i + 1] != p && a.positions[i + 2] != p) continue;
            sum += glm::normalize(
                glm::cross(a.positions[i + 1] - a.positions[i], a.positions[i + 2] - a.positions[i]));
        }
        const lx::Vec3 expected = glm::normalize(sum);
        EXPECT_NEAR(glm::distance(a.normals[probe], expected), 0.0f, 1e-5f);
    }
}

TEST(TerrainMesh, MeshHasOneSurfaceAndBadSizesGiveAnEmptyOne) {
    lx::Ref<lx::Mesh> mesh = TerrainMath::build_terrain_mesh(10.0, 4);
    ASSERT_EQ(mesh->surface_count(), 1u);
    EXPECT_EQ(mesh->surface(0).arrays.positions.size(), 96u);
    EXPECT_TRUE(TerrainMath::build_terrain_arrays(10.0, 0).positions.empty());
    EXPECT_TRUE(TerrainMath::build_terrain_arrays(-1.0, 8).positions.empty());
}

TEST(TerrainCollider, TheHeightFieldIsTheDrawnSurface) {
    // The collider the world uses (a height field of the mesh's grid) against the drawn triangles
    // themselves: rays straight down meet both at the same height and with the same normal.
    constexpr double HALF = 210.0;
    constexpr int SUB = 168;
    lx::PhysicsServer ps;
    const lx::SurfaceArrays a = TerrainMath::build_terrain_arrays(HALF, SUB);
    const lx::BodyId mesh_body = ps.body_create_static(1, 1);
    ps.body_add_shape(mesh_body, ps.shape_trimesh(a.positions));
    const lx::BodyId field_body = ps.body_create_static(2, 2);
    ps.body_add_shape(field_body, ps.shape_heightfield(SUB + 1, SUB + 1, float(2.0 * HALF / SUB),
                                                       TerrainMath::build_terrain_heights(HALF, SUB)));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> at(-205.0f, 205.0f);
    for (int i = 0; i < 400; ++i) {
        const float x = at(rng), z = at(rng);
        const lx::Vec3 from(x, 400.0f, z), to(x, -400.0f, z);
        const lx::RayHit m = ps.ray_cast(from, to, 1), f = ps.ray_cast(from, to, 2);
        ASSERT_TRUE(m.hit && f.hit) << x << ", " << z;
        EXPECT_NEAR(f.position.y, m.position.y, 2e-3f) << x << ", " << z;
        EXPECT_GT(glm::dot(f.normal, m.normal), 0.9999f) << x << ", " << z;
    }
}

}  // namespace

// The terrain's tiles: near, every cell of the whole mesh; far, fewer triangles, all facing up, whose
// edges along the tile's outline are the grid's own segments, so any two tiles meet without a crack.
TEST(TerrainTiles, FarTilesFaceUpAndMeetTheirNeighboursOnTheFullGrid) {
    const std::vector<lingxu::TerrainTile> tiles = lingxu::TerrainMath::build_terrain_tiles(210.0, 168, 6, 4);
    ASSERT_EQ(tiles.size(), 36u);
    const double step = 420.0 / 168.0;
    size_t near_tris = 0;
    for (size_t i = 0; i < tiles.size(); ++i) {
        SCOPED_TRACE("tile " + std::to_string(i));
        const lx::SurfaceArrays& n = tiles[i].near;
        const lx::SurfaceArrays& f = tiles[i].far;
        near_tris += n.triangle_count();
        EXPECT_EQ(n.triangle_count(), size_t(28 * 28 * 2));
        EXPECT_EQ(f.triangle_count(), size_t(4 * 10 + 20 * 7 + 25 * 2));
        const lx::AABB box = n.aabb();
        const float x0 = box.position.x, x1 = box.end().x, z0 = box.position.z, z1 = box.end().z;
        // every edge of a far triangle that lies on the outline spans one grid step, and they add
        // up to the outline's length
        double outline = 0.0;
        for (size_t t = 0; t < f.triangle_count(); ++t) {
            const lx::Vec3 p[3] = {f.positions[t * 3], f.positions[t * 3 + 1], f.positions[t * 3 + 2]};
            EXPECT_GT(glm::cross(p[1] - p[0], p[2] - p[0]).y, 0.0f);
            for (int e = 0; e < 3; ++e) {
                const lx::Vec3 a = p[e], b = p[(e + 1) % 3];
                auto on = [](float u, float v, float w) {
                    return std::fabs(u - w) < 1e-3f && std::fabs(v - w) < 1e-3f;
                };
                if (on(a.x, b.x, x0) || on(a.x, b.x, x1) || on(a.z, b.z, z0) || on(a.z, b.z, z1)) {
                    const float len = glm::length(lx::Vec2(a.x - b.x, a.z - b.z));
                    EXPECT_NEAR(len, step, 1e-3);
                    outline += len;
                }
            }
        }
        EXPECT_NEAR(outline, 4.0 * 28.0 * step, 1e-2);
        // the far tile's points are grid points of the whole mesh, with its normals
        for (size_t v = 0; v < f.positions.size(); v += 7)
            EXPECT_NEAR(f.positions[v].y, TerrainMath::sample_height(f.positions[v].x, f.positions[v].z),
                        1e-3);
    }
    EXPECT_EQ(near_tris, size_t(168 * 168 * 2));
    EXPECT_TRUE(TerrainMath::build_terrain_tiles(210.0, 168, 5, 4).empty());  // 168 / 5 is no whole tile
}

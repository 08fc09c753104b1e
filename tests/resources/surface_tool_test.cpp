/*
 * Feeds triangles, arrays and whole meshes into SurfaceTool and checks the arrays or mesh that
 * come out. Each test calls begin() first, then adds geometry, then optionally runs
 * generate_normals() or index() over what has been gathered, and commits last where it needs a
 * result. add_tent() supplies a shape whose correct normals are known by hand, and
 * expect_winding_matches_normals() is the common check for geometry appended under a transform.
 */
#include <gtest/gtest.h>

#include <map>

#include "engine/core/log.h"
#include "engine/resources/mesh.h"

using namespace lx;

namespace {

// A tent: two slopes of equal area meeting at a ridge along z at x = 0.
void add_tent(SurfaceTool& st, float ridge_offset = 0.0f) {
    const Vec3 l0(-1, 0, 0), l1(-1, 0, 1), r0(1, 0, 0), r1(1, 0, 1);
    const Vec3 t0(0, 1, 0), t1(0, 1, 1);
    // Only the right slope's copy of the ridge moves, so the offset sets how far apart two
    // vertices are that may or may not count as one position. The left slope stays as it is.
    const Vec3 t0b = t0 + Vec3(ridge_offset, 0, 0), t1b = t1 + Vec3(ridge_offset, 0, 0);
    st.add_triangle(l0, l1, t1);
    st.add_triangle(l0, t1, t0);
    st.add_triangle(r0, t0b, t1b);
    st.add_triangle(r0, t1b, r1);
}

void expect_winding_matches_normals(const SurfaceArrays& a) {
    // The loop takes each three consecutive positions as one triangle, which holds only while
    // there are no indices.
    ASSERT_TRUE(a.indices.empty());
    for (size_t t = 0; t + 2 < a.positions.size(); t += 3) {
        // The face direction comes from the vertex order alone, so a stored normal that points the
        // other way gives a dot product of -1 and fails.
        const Vec3 f = glm::normalize(
            glm::cross(a.positions[t + 1] - a.positions[t], a.positions[t + 2] - a.positions[t]));
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(glm::dot(f, a.normals[t + size_t(k)]), 1.0f, 1e-4f) << "triangle " << t / 3;
    }
}

}  // namespace

TEST(SurfaceTool, AddTriangleTakesItsNormalFromTheWinding) {
    SurfaceTool st;
    st.begin();
    st.set_uv({0.5f, 0.25f});
    // The edges are (0, 0, 1) and (1, 0, 0), and their cross product is (0, 1, 0). No normal is
    // set by hand, so the one checked below can only come from this order.
    st.add_triangle({0, 0, 0}, {0, 0, 1}, {1, 0, 0});
    const SurfaceArrays a = st.commit_to_arrays();
    ASSERT_EQ(a.positions.size(), 3u);
    for (const Vec3& n : a.normals) EXPECT_EQ(n, Vec3(0, 1, 0));
    // One set_uv() call before the triangle must reach its third vertex too.
    EXPECT_EQ(a.uvs[2], Vec2(0.5f, 0.25f));
    EXPECT_EQ(a.format_code(), FORMAT_POSITION | FORMAT_NORMAL | FORMAT_UV);
}

TEST(SurfaceTool, GeneratedNormalsAverageOverSharedPositions) {
    struct Case {
        const char* name;
        float ridge_offset;  // the right slope's ridge is this far from the left one's
        bool welded;
    };
    // The offsets of 4e-6 on either side of zero test a lookup that sorts positions into cells:
    // equal distances must weld even when the two points fall into different cells. The last
    // offset is 250 times larger and must stay split.
    for (const Case& c : {Case{"exact", 0.0f, true}, Case{"within tolerance", 4e-6f, true},
                          Case{"across a grid wall", -4e-6f, true}, Case{"apart", 1e-3f, false}}) {
        SCOPED_TRACE(c.name);
        SurfaceTool st;
        st.begin();
        add_tent(st, c.ridge_offset);
        st.generate_normals();
        const SurfaceArrays a = st.commit_to_arrays();
        const Vec3 left = glm::normalize(Vec3(-1, 1, 0)), right = glm::normalize(Vec3(1, 1, 0));
        for (size_t i = 0; i < a.positions.size(); ++i) {
            const Vec3 p = a.positions[i], n = a.normals[i];
            if (p.y < 0.5f) {
                EXPECT_NEAR(glm::dot(n, p.x < 0 ? left : right), 1.0f, 1e-5f);  // eaves keep their slope
            } else if (c.welded) {
                // The slopes' normals (-1, 1, 0) and (1, 1, 0) cancel in x when added. Each ridge
                // point touches as many triangles on the left as on the right, so neither side
                // outweighs the other.
                EXPECT_NEAR(n.y, 1.0f, 1e-5f);  // the ridge shares the average of both slopes
            } else {
                // The halfway point separates the two ridges: x = 0 belongs to the left slope and
                // x = 0.001 to the right one.
                EXPECT_NEAR(glm::dot(n, p.x < c.ridge_offset * 0.5f ? left : right), 1.0f, 1e-5f);
            }
        }
    }
}

TEST(SurfaceTool, GeneratedNormalsOnAWavyGridAreSmoothAndUp) {
    const int cells = 24;
    // The surface climbs by at most 0.3 * 0.5 = 0.15 per unit along i and 0.3 * 0.4 = 0.12 along
    // j, so correct normals stay far above the 0.5 limit checked below.
    auto h = [](int i, int j) { return 0.3f * std::sin(i * 0.5f) * std::cos(j * 0.4f); };
    SurfaceTool st;
    st.begin();
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) {
            auto p = [&](int a, int b) { return Vec3(float(a), h(a, b), float(b)); };
            // Both triangles of a cell share the diagonal from (i + 1, j) to (i, j + 1), and both
            // are ordered so that their cross product points up.
            st.add_triangle(p(i, j), p(i, j + 1), p(i + 1, j));
            st.add_triangle(p(i + 1, j), p(i, j + 1), p(i + 1, j + 1));
        }
    st.generate_normals();
    SurfaceArrays a = st.commit_to_arrays();
    // Generating normals must not merge vertices: 24 * 24 cells with six corners each remain 3456
    // positions.
    ASSERT_EQ(a.positions.size(), size_t(cells * cells * 6));
    // Every copy of a grid point carries the same normal, pointing up.
    std::map<std::pair<int, int>, Vec3> seen;
    for (size_t i = 0; i < a.positions.size(); ++i) {
        EXPECT_GT(a.normals[i].y, 0.5f);
        // Grid points have whole x and z values, which floats hold exactly here, so the conversion
        // gives back the grid indices.
        const auto key = std::make_pair(int(a.positions[i].x), int(a.positions[i].z));
        // emplace() keeps the first normal found for a point and leaves it in place for later
        // copies, which are then compared with it.
        auto ins = seen.emplace(key, a.normals[i]);
        if (!ins.second) {
            EXPECT_LT(glm::length(ins.first->second - a.normals[i]), 1e-6f);
        }
    }
    EXPECT_EQ(seen.size(), size_t((cells + 1) * (cells + 1)));
}

TEST(SurfaceTool, AppendUnderTransformMovesBoundsAndTurnsNormals) {
    Ref<Mesh> box = make_box_mesh({2, 4, 6});
    SurfaceTool st;
    st.begin();
    // A quarter turn about y swaps the box's x and z sizes. The 6 long side now lies along x,
    // giving 10 - 3 = 7 to 10 + 3 = 13, and the 2 wide side gives z from -1 to 1.
    const Transform3D xf(Basis::from_euler_deg({0, 90, 0}), Vec3(10, 0, 0));
    st.append_from(*box, 0, xf);
    const SurfaceArrays a = st.commit_to_arrays();
    ASSERT_EQ(a.positions.size(), 36u);  // the box's indexed faces arrive as plain triangles
    const AABB b = a.aabb();
    EXPECT_NEAR(b.position.x, 7.0f, 1e-5f);
    EXPECT_NEAR(b.end().x, 13.0f, 1e-5f);
    EXPECT_NEAR(b.position.z, -1.0f, 1e-5f);
    EXPECT_NEAR(b.end().z, 1.0f, 1e-5f);
    expect_winding_matches_normals(a);
    // The +x face now faces -z.
    size_t facing_minus_z = 0;
    for (size_t i = 0; i < a.positions.size(); ++i)
        if (glm::length(a.normals[i] - Vec3(0, 0, -1)) < 1e-5f) {
            EXPECT_NEAR(a.positions[i].z, -1.0f, 1e-5f);
            ++facing_minus_z;
        }
    EXPECT_EQ(facing_minus_z, 6u);
}

TEST(SurfaceTool, NormalsStayPerpendicularUnderSkewedAndMirroringTransforms) {
    Ref<Mesh> prism = make_prism_mesh({0.42f, 1.85f, 0.14f});
    struct Case {
        const char* name;
        Transform3D xf;
    };
    // Under an uneven scale, normals turned like ordinary directions no longer stand upright on
    // their faces. The mirror has a determinant of -1 * 2 * 1 = -2, which reverses the winding of
    // the moved positions, so the vertex order has to be turned round as well to match the outward
    // normals.
    const Case cases[] = {
        {"stretched and turned",
         Transform3D(Basis::from_euler_deg({-90, 20, 0}) * Basis::from_scale({3, 1, 0.5f}), Vec3(1, 2, 3))},
        {"mirrored", Transform3D(Basis::from_scale({-1, 2, 1}), Vec3(0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SurfaceTool st;
        st.begin();
        st.append_from(*prism, 0, c.xf);
        expect_winding_matches_normals(st.commit_to_arrays());
    }
}

TEST(SurfaceTool, AppendPadsAttributesOnlyOnePartHas) {
    SurfaceTool st;
    st.begin();
    st.add_triangle({0, 0, 0}, {0, 0, 1}, {1, 0, 0});  // normals only
    SurfaceArrays coloured;
    coloured.positions = {{0, 1, 0}, {0, 1, 1}, {1, 1, 0}};
    coloured.colors = {Color(1, 0, 0), Color(0, 1, 0), Color(0, 0, 1)};
    st.append_arrays(coloured, Transform3D());
    const SurfaceArrays a = st.commit_to_arrays();
    ASSERT_EQ(a.positions.size(), 6u);
    EXPECT_EQ(a.normals.size(), 6u);
    ASSERT_EQ(a.colors.size(), 6u);
    // The first three vertices came in before there were any colours, so they have to be filled in
    // afterwards, with white. Index 4 is the appended part's second vertex, 3 + 1, and keeps its
    // own colour.
    EXPECT_EQ(a.colors[0], Color(1, 1, 1));
    EXPECT_EQ(a.colors[4], Color(0, 1, 0));
    EXPECT_EQ(a.format_code(), FORMAT_POSITION | FORMAT_NORMAL | FORMAT_COLOR);
}

TEST(SurfaceTool, IndexMergesIdenticalVerticesAndCommitKeepsTheMaterial) {
    SurfaceTool st;
    st.begin();
    st.append_from(*make_box_mesh({1, 1, 1}), 0, Transform3D());
    st.index();
    auto mat = std::make_shared<StandardMaterial3D>();
    st.set_material(mat);
    Ref<Mesh> m = st.commit();
    const SurfaceArrays& a = m->surface(0).arrays;
    EXPECT_EQ(a.positions.size(), 24u);  // corners stay split per face by their normals and UVs
    EXPECT_EQ(a.indices.size(), 36u);
    EXPECT_EQ(m->surface_get_material(0), mat);
    EXPECT_FALSE(m->primitive);
    // Committing into an existing mesh adds a surface to it and returns the same mesh. The tool
    // still holds its geometry after the first commit, so the count goes from one to two.
    Ref<Mesh> same = st.commit(m);
    EXPECT_EQ(same, m);
    EXPECT_EQ(m->surface_count(), 2u);
}

TEST(SurfaceTool, AppendingAMissingSurfaceIsIgnored) {
    // Hides messages below Error while the bad surface index is passed in; the last line sets the
    // level to Info again, because the setting outlasts this test.
    set_log_level(LogLevel::Error);
    SurfaceTool st;
    st.begin();
    st.append_from(*make_box_mesh({1, 1, 1}), 3, Transform3D());
    EXPECT_EQ(st.vertex_count(), 0u);
    set_log_level(LogLevel::Info);
}

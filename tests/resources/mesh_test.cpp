/*
 * Checks the geometry of the generated primitive meshes and the bookkeeping of a mesh put together
 * from surfaces. A table pairs each shape with its expected counts and bounds, and one test runs
 * the same geometric checks over every row. Further tests look closer at the torus, the frustum
 * and the hemisphere, where those general checks say too little. Everything is built in memory, so
 * the tests need no fixture and no order.
 */
#include "engine/resources/mesh.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

using namespace lx;

namespace {

struct PrimitiveCase {
    std::string name;
    std::function<Ref<Mesh>()> make;
    size_t vertices, triangles;
    Vec3 lo, hi;       // expected bounds
    float bounds_tol;  // a sphere's rings need not reach the equator exactly
    // False for the torus, whose inner wall faces its own centre, and for the plane, whose normals
    // are at right angles to its positions and give a dot product of 0.
    bool convex;       // normals point away from the centre at every vertex
};

// The cone has corners every 60 degrees from +z, so x reaches only sin 60 = 0.866 while z reaches
// -1. The sphere's ten rows, if evenly spread, miss the equator, the nearest reaching sin 80 =
// 0.985, hence the looser tolerance; the spheroid's nine rows have one on it.
std::vector<PrimitiveCase> cases() {
    return {
        {"box",
         [] {
             // Six faces of 4 vertices make 24: each corner is stored three times so that every
             // face keeps its own flat normal.
             return make_box_mesh({2, 4, 6});
         },
         24,
         12,
         {-1, -2, -3},
         {1, 2, 3},
         1e-6f,
         true},
        // rows: (rings + 2) x (n + 1) on the side, each cap a centre and n + 1 rim vertices
        {"frustum8",
         [] { return make_cylinder_mesh(1, 2, 3, 8, 4); },
         6 * 9 + 2 * 10,
         5 * 8 * 2 + 2 * 8,
         {-2, -1.5f, -2},
         {2, 1.5f, 2},
         1e-5f,
         true},
        {"cone_no_top_cap",
         [] { return make_cylinder_mesh(0, 1, 2, 6, 0); },
         2 * 7 + 8,
         1 * 6 * 2 + 6,
         {-std::sin(float(PI) / 3), -1, -1},
         {std::sin(float(PI) / 3), 1, 1},
         1e-5f,
         true},
        {"sphere",
         [] { return make_sphere_mesh(1, 2, 16, 8); },
         10 * 17,
         9 * 16 * 2,
         {-1, -1, -1},
         {1, 1, 1},
         0.02f,
         true},
        {"spheroid",
         [] { return make_sphere_mesh(0.5f, 3, 12, 7); },
         9 * 13,
         8 * 12 * 2,
         {-0.5f, -1.5f, -0.5f},
         {0.5f, 1.5f, 0.5f},
         1e-5f,
         true},
        {"torus",
         [] { return make_torus_mesh(1, 2, 16, 8); },
         17 * 9,
         16 * 8 * 2,
         {-2, -0.5f, -2},
         {2, 0.5f, 2},
         1e-5f,
         false},
        {"prism",
         [] {
             // Two triangular ends and three four-cornered sides give 2 * 3 + 3 * 4 = 18 vertices
             // and 2 + 3 * 2 = 8 triangles.
             return make_prism_mesh({2, 3, 4}, 0.25f);
         },
         18,
         8,
         {-1, -1.5f, -2},
         {1, 1.5f, 2},
         1e-6f,
         true},
        {"plane",
         [] {
             // Two and three subdivisions cut the plane into 3 x 4 cells, which need 4 x 5
             // vertices.
             return make_plane_mesh({4, 6}, 2, 3);
         },
         4 * 5,
         3 * 4 * 2,
         {-2, 0, -3},
         {2, 0, 3},
         1e-6f,
         false},
    };
}

// Corner k (0 to 2) of triangle t, looked up through the index buffer; the surface must be
// indexed, and nothing is range-checked.
Vec3 tri_corner(const SurfaceArrays& a, size_t t, int k) { return a.positions[a.indices[t * 3 + size_t(k)]]; }

}  // namespace

TEST(PrimitiveMesh, CountsBoundsWindingAndOutwardNormals) {
    for (const PrimitiveCase& c : cases()) {
        SCOPED_TRACE(c.name);
        Ref<Mesh> m = c.make();
        ASSERT_EQ(m->surface_count(), 1u);
        EXPECT_TRUE(m->primitive);
        const SurfaceArrays& a = m->surface(0).arrays;
        EXPECT_EQ(a.positions.size(), c.vertices);
        EXPECT_EQ(m->triangle_count(), c.triangles);
        EXPECT_EQ(a.normals.size(), a.positions.size());
        EXPECT_EQ(a.uvs.size(), a.positions.size());
        // An exact match, so an additional vertex array would fail here too.
        EXPECT_EQ(m->surface_format_code(0), FORMAT_POSITION | FORMAT_NORMAL | FORMAT_UV | FORMAT_INDEX);

        const AABB box = m->aabb();
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(box.position[k], c.lo[k], c.bounds_tol) << "axis " << k;
            EXPECT_NEAR(box.end()[k], c.hi[k], c.bounds_tol) << "axis " << k;
        }
        for (size_t i = 0; i < a.positions.size(); ++i) {
            EXPECT_NEAR(glm::length(a.normals[i]), 1.0f, 1e-4f);
            for (float uv : {a.uvs[i].x, a.uvs[i].y}) {
                EXPECT_GE(uv, 0.0f);
                EXPECT_LE(uv, 1.0f);
            }
            if (c.convex) {
                // The position serves as the direction from the centre, which works because these
                // shapes are centred on the origin.
                EXPECT_GT(glm::dot(a.normals[i], a.positions[i]), 0.0f) << "vertex " << i;
            }
        }
        // Counter-clockwise from the front: the winding's normal agrees with the vertex normals.
        size_t faces = 0;
        for (size_t t = 0; t < a.triangle_count(); ++t) {
            const Vec3 p0 = tri_corner(a, t, 0), p1 = tri_corner(a, t, 1), p2 = tri_corner(a, t, 2);
            const Vec3 f = glm::cross(p1 - p0, p2 - p0);
            if (glm::length(f) < 1e-7f) continue;  // pole triangles collapse to a point's fan
            // The sum is not normalised, since only the sign of the dot product matters.
            const Vec3 n = a.normals[a.indices[t * 3]] + a.normals[a.indices[t * 3 + 1]] +
                           a.normals[a.indices[t * 3 + 2]];
            EXPECT_GT(glm::dot(f, n), 0.0f) << "triangle " << t;
            ++faces;
        }
        // Keeps the skip above from hiding a broken mesh: if every triangle were degenerate, the
        // loop would check nothing. The cone may lose its 6 collapsed tip triangles and still has
        // 12 of 18.
        EXPECT_GT(faces, c.triangles / 2);
    }
}

TEST(PrimitiveMesh, TorusNormalsPointAwayFromTheTubeCentreLine) {
    const float inner = 3.4f, outer = 3.85f;
    Ref<Mesh> m = make_torus_mesh(inner, outer, 32, 12);
    const SurfaceArrays& a = m->surface(0).arrays;
    // For these radii the centre line lies at 3.625 and the tube is 0.225 thick from centre to
    // surface.
    const float centre_radius = (inner + outer) * 0.5f, tube = (outer - inner) * 0.5f;
    for (size_t i = 0; i < a.positions.size(); ++i) {
        const Vec3 p = a.positions[i];
        // The nearest point on the centre line: the vertex flattened to y = 0 and moved to the
        // centre radius. The inner radius is above zero, so no vertex lies on the axis and the
        // normalising is defined.
        const Vec3 q = glm::normalize(Vec3(p.x, 0, p.z)) * centre_radius;
        EXPECT_NEAR(glm::length(p - q), tube, 1e-4f);
        EXPECT_NEAR(glm::dot(a.normals[i], glm::normalize(p - q)), 1.0f, 1e-4f);
    }
}

TEST(PrimitiveMesh, FrustumCornersSitAtMultiplesOfTheSegmentAngleStartingOnPlusZ) {
    struct Case {
        int n;
        float top, bottom;
    };
    for (const Case& c : {Case{4, 1.0f, 1.0f}, Case{6, 2.85f, 2.55f}, Case{8, 0.22f, 0.44f}}) {
        SCOPED_TRACE(c.n);
        Ref<Mesh> m = make_cylinder_mesh(c.top, c.bottom, 2.0f, c.n, 0);
        const SurfaceArrays& a = m->surface(0).arrays;
        bool plus_z_top = false;
        for (size_t i = 0; i < a.positions.size(); ++i) {
            const Vec3 p = a.positions[i];
            const float r = std::hypot(p.x, p.z);
            if (r < 1e-6f) continue;  // cap centres
            // The mesh is centred and has no rings in between, so the sign of y tells the top rim
            // from the bottom one.
            EXPECT_NEAR(r, p.y > 0 ? c.top : c.bottom, 1e-5f);
            // the corner's angle from +z, turning towards +x, is a whole number of segments
            const double steps = std::atan2(p.x, p.z) / (TAU / c.n);
            // With n = 4 a segment is 90 degrees, so a corner on +x gives atan2(1, 0) / 90 degrees
            // = 1 step.
            EXPECT_NEAR(steps, std::round(steps), 1e-5);
            if (p.y > 0 && std::fabs(p.x) < 1e-6f && p.z > 0) plus_z_top = true;
        }
        EXPECT_TRUE(plus_z_top);
    }
}

TEST(PrimitiveMesh, HemisphereKeepsTheUpperHalfOnAFlatBase) {
    // Height equals radius here, so the dome fills the whole height and the base sits at y = 0
    // instead of half a height below the origin.
    Ref<Mesh> m = make_sphere_mesh(1.0f, 1.0f, 16, 8, true);
    const AABB box = m->aabb();
    EXPECT_NEAR(box.position.y, 0.0f, 1e-6f);
    EXPECT_NEAR(box.end().y, 1.0f, 1e-6f);
    const SurfaceArrays& a = m->surface(0).arrays;
    for (size_t i = 0; i < a.positions.size(); ++i)
        if (a.positions[i].y == 0.0f && a.normals[i].y < 0) {
            // The downward normal picks out the base's vertices; the dome's own rim shares y = 0
            // but does not face down.
            EXPECT_EQ(a.normals[i], Vec3(0, -1, 0));
        }
}

TEST(Mesh, SurfacesMaterialsBoundsAndVersion) {
    auto m = std::make_shared<Mesh>();
    const uint64_t v0 = m->version();
    SurfaceArrays one;
    // Positions alone, without indices: the three points count as one triangle and the format has
    // a single flag.
    one.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    SurfaceArrays two = make_box_mesh({2, 2, 2})->surface(0).arrays;
    // Moves the box to x = 4..6, clear of the triangle, so the joint bounds must come from both
    // surfaces.
    for (Vec3& p : two.positions) p += Vec3(5, 0, 0);
    m->add_surface(one);
    auto mat = std::make_shared<StandardMaterial3D>();
    m->add_surface(two, mat);
    EXPECT_GT(m->version(), v0);
    EXPECT_EQ(m->surface_format_code(0), uint32_t(FORMAT_POSITION));
    EXPECT_EQ(m->surface_get_material(1), mat);
    EXPECT_EQ(m->surface_get_material(7), nullptr);
    m->surface_set_material(7, mat);  // logged and ignored
    EXPECT_EQ(m->triangle_count(), 1u + 12u);
    const AABB b = m->aabb();
    // The low x comes from the triangle and the low y and z from the box.
    EXPECT_EQ(b.position, Vec3(0, -1, -1));
    EXPECT_EQ(b.end(), Vec3(6, 1, 1));
    m->clear_surfaces();
    EXPECT_EQ(m->surface_count(), 0u);
    // With no surfaces the bounds fall back to zero size.
    EXPECT_EQ(m->aabb().size, Vec3(0));
}

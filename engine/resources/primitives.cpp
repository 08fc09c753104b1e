// Primitive meshes with the layout of the common scene-tree engines: rows of vertices from the top
// down, a duplicated seam column for the UVs, indexed triangles, counter-clockwise seen from outside.
#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/resources/mesh.h"

namespace lx {

namespace {

// Collects one indexed surface.
struct Builder {
    SurfaceArrays a;
    // Only this method appends to the three vertex arrays, so they stay equally long and the
    // returned index is valid in each. Nothing is merged: a corner that needs a second normal or
    // UV is simply added again.
    uint32_t add(const Vec3& p, const Vec3& n, const Vec2& uv) {
        a.positions.push_back(p);
        a.normals.push_back(n);
        a.uvs.push_back(uv);
        return uint32_t(a.positions.size() - 1);
    }
    // Corners given counter-clockwise as seen from the front.
    void tri(uint32_t i0, uint32_t i1, uint32_t i2) {
        a.indices.push_back(i0);
        a.indices.push_back(i1);
        a.indices.push_back(i2);
    }
    // Moves the arrays out of the builder, so it has to be the last call on it.
    Ref<Mesh> finish() {
        auto m = std::make_shared<Mesh>();
        m->primitive = true;
        m->add_surface(std::move(a));
        return m;
    }
};

// Bad counts are raised to the minimum with a warning, so the caller still gets a usable mesh: 2
// radial segments become 3.
int at_least(const char* what, int v, int lo) {
    if (v < lo) {
        LX_LOG_WARN("mesh", "%s %d is too few, using %d", what, v, lo);
        return lo;
    }
    return v;
}

float non_negative(const char* what, float v) {
    // Written as a negated comparison so that NaN, which fails every comparison, is also replaced
    // by 0.
    if (!(v >= 0.0f)) {
        LX_LOG_WARN("mesh", "%s %g is negative, using 0", what, double(v));
        return 0.0f;
    }
    return v;
}

const float TAU_F = float(TAU);
const float PI_F = float(PI);

}  // namespace

// Each face gets four vertices of its own, 24 in all, because a corner shared by three faces needs
// three different normals. A negative size gives the same box as its absolute value.
Ref<Mesh> make_box_mesh(const Vec3& size_in) {
    const Vec3 s = glm::abs(size_in) * 0.5f;
    Builder b;
    // Faces: outward normal, the face's right and up directions as seen from outside, and its cell
    // in a 3 x 2 UV atlas (front, right, back / left, top, bottom).
    struct Face {
        // right × up must equal n; otherwise the corner order below would turn the face inside
        // out.
        Vec3 n, right, up;
        float u0, v0;
    };
    const float third = 1.0f / 3.0f;
    const Face faces[6] = {
        {{0, 0, 1}, {1, 0, 0}, {0, 1, 0}, 0.0f, 0.0f},         // front +z
        {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}, third, 0.0f},       // right +x
        {{0, 0, -1}, {-1, 0, 0}, {0, 1, 0}, 2 * third, 0.0f},  // back -z
        {{-1, 0, 0}, {0, 0, 1}, {0, 1, 0}, 0.0f, 0.5f},        // left -x
        {{0, 1, 0}, {1, 0, 0}, {0, 0, -1}, third, 0.5f},       // top +y
        {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}, 2 * third, 0.5f},   // bottom -y
    };
    for (const Face& f : faces) {
        // The products are per component, so each direction picks up the half extent of its own
        // axis. For size (2, 4, 6), s is (1, 2, 3); the right face gets c = (1, 0, 0), r = (0, 0,
        // -3), u = (0, 2, 0), and its first corner c - r - u is (1, -2, 3).
        const Vec3 c = f.n * s, r = f.right * s, u = f.up * s;
        // UV v grows downwards (image rows top first).
        const uint32_t i0 = b.add(c - r - u, f.n, {f.u0, f.v0 + 0.5f});
        const uint32_t i1 = b.add(c + r - u, f.n, {f.u0 + third, f.v0 + 0.5f});
        const uint32_t i2 = b.add(c + r + u, f.n, {f.u0 + third, f.v0});
        const uint32_t i3 = b.add(c - r + u, f.n, {f.u0, f.v0});
        b.tri(i0, i1, i2);
        b.tri(i0, i2, i3);
    }
    return b.finish();
}

// Builds the side as a grid of rows and then each cap as a fan with vertices of its own, since the
// cap normals point straight up or down. Different radii give a frustum, and one zero radius gives
// a cone.
Ref<Mesh> make_cylinder_mesh(float top_radius, float bottom_radius, float height, int radial_segments,
                             int rings, bool cap_top, bool cap_bottom) {
    top_radius = non_negative("cylinder top radius", top_radius);
    bottom_radius = non_negative("cylinder bottom radius", bottom_radius);
    height = non_negative("cylinder height", height);
    const int n = at_least("cylinder radial segments", radial_segments, 3);
    rings = at_least("cylinder rings", rings, 0);
    Builder b;
    // Slope of the side: the normal leans up by this much per unit outwards on a frustum.
    const float side_normal_y = height > 0.0f ? (bottom_radius - top_radius) / height : 0.0f;
    uint32_t prevrow = 0, thisrow = 0;
    // rings counts the rows between the two edges: 0 still gives a top and a bottom row, and the
    // divisor rings + 1 is never zero.
    for (int j = 0; j <= rings + 1; ++j) {
        const float v = float(j) / float(rings + 1);
        const float radius = top_radius + (bottom_radius - top_radius) * v;
        const float y = height * 0.5f - height * v;
        // Taken before the row's vertices are added, so it is the index of the row's first vertex.
        thisrow = uint32_t(b.a.positions.size());
        for (int i = 0; i <= n; ++i) {
            const float u = float(i) / float(n);
            // Exact corners on the axes for the prism-like low segment counts.
            const float x = (i == n) ? 0.0f : std::sin(u * TAU_F);
            // The last column repeats the position of column 0 exactly, where sin and cos of a
            // rounded full turn could leave a hairline gap. Only its u differs, 1 instead of 0.
            const float z = (i == n) ? 1.0f : std::cos(u * TAU_F);
            // With bottom radius 2, top radius 1 and height 2 the slope is 0.5, so the normal at x
            // = 1, z = 0 is (1, 0.5, 0) normalised. The side uses the upper half of the texture (v
            // up to 0.5); the caps share the lower half.
            b.add({x * radius, y, z * radius}, glm::normalize(Vec3(x, side_normal_y, z)), {u, v * 0.5f});
            if (i > 0 && j > 0) {
                // Each cell is split into two triangles once a previous row and column exist. On a
                // row of zero radius one of the two collapses to no area, which keeps the index
                // arithmetic uniform.
                b.tri(prevrow + i - 1, thisrow + i - 1, prevrow + i);
                b.tri(prevrow + i, thisrow + i - 1, thisrow + i);
            }
        }
        prevrow = thisrow;
    }
    // A cone's tip has zero radius and therefore no cap to fill.
    if (cap_top && top_radius > 0.0f) {
        const float y = height * 0.5f;
        const uint32_t centre = b.add({0, y, 0}, {0, 1, 0}, {0.25f, 0.75f});
        for (int i = 0; i <= n; ++i) {
            const float r = float(i) / float(n);
            const float x = (i == n) ? 0.0f : std::sin(r * TAU_F);
            const float z = (i == n) ? 1.0f : std::cos(r * TAU_F);
            // The cap's UVs form a circle of radius 0.25 around (0.25, 0.75), so the first rim
            // vertex (x = 0, z = 1) lands on (0.25, 1).
            const uint32_t k = b.add({x * top_radius, y, z * top_radius}, {0, 1, 0},
                                     {(x + 1.0f) * 0.25f, 0.5f + (z + 1.0f) * 0.25f});
            if (i > 0) b.tri(centre, k - 1, k);
        }
    }
    if (cap_bottom && bottom_radius > 0.0f) {
        const float y = -height * 0.5f;
        const uint32_t centre = b.add({0, y, 0}, {0, -1, 0}, {0.75f, 0.75f});
        for (int i = 0; i <= n; ++i) {
            const float r = float(i) / float(n);
            const float x = (i == n) ? 0.0f : std::sin(r * TAU_F);
            const float z = (i == n) ? 1.0f : std::cos(r * TAU_F);
            const uint32_t k = b.add({x * bottom_radius, y, z * bottom_radius}, {0, -1, 0},
                                     {0.5f + (x + 1.0f) * 0.25f, 1.0f - (z + 1.0f) * 0.25f});
            // The rim runs the same way as on the top cap, but this cap is seen from below, so the
            // last two corners are swapped.
            if (i > 0) b.tri(centre, k, k - 1);
        }
    }
    return b.finish();
}

// Radius and height are independent, so the result is a spheroid: radius 1 with height 2 is round,
// other heights stretch or flatten it. At least one inner row is required, because the first and
// last rows are both collapsed to poles.
Ref<Mesh> make_sphere_mesh(float radius, float height, int radial_segments, int rings, bool is_hemisphere) {
    radius = non_negative("sphere radius", radius);
    height = non_negative("sphere height", height);
    const int n = at_least("sphere radial segments", radial_segments, 3);
    rings = at_least("sphere rings", rings, 1);
    // A hemisphere keeps the upper half (0..height) and folds the lower rows flat into its base.
    const float scale = height * (is_hemisphere ? 1.0f : 0.5f);
    Builder b;
    uint32_t prevrow = 0, thisrow = 0;
    for (int j = 0; j <= rings + 1; ++j) {
        const float v = float(j) / float(rings + 1);
        // w is the row's relative radius and c its relative height. Both are set exactly at the
        // poles, since sin of a rounded pi is not quite 0 and would leave a tiny hole.
        const float w = (j == 0 || j == rings + 1) ? 0.0f : std::sin(PI_F * v);
        const float c = (j == 0) ? 1.0f : (j == rings + 1 ? -1.0f : std::cos(PI_F * v));
        const float y = scale * c;
        thisrow = uint32_t(b.a.positions.size());
        for (int i = 0; i <= n; ++i) {
            const float u = float(i) / float(n);
            const float x = (i == n) ? 0.0f : std::sin(u * TAU_F);
            const float z = (i == n) ? 1.0f : std::cos(u * TAU_F);
            // The folded rows keep their radius but move to y = 0, so they shrink towards the
            // centre and form a flat disc facing down.
            if (is_hemisphere && y < 0.0f) {
                b.add({x * radius * w, 0.0f, z * radius * w}, {0, -1, 0}, {u, v});
            } else {
                // Gradient of the spheroid (semi-axes radius, scale) at this point.
                Vec3 nn(x * w * scale, radius * c, z * w * scale);
                const float len = glm::length(nn);
                // The gradient is scaled through by both semi-axes, so a zero radius or height
                // causes no division. It vanishes at the poles when the radius is 0, and the
                // normal then points straight up or down.
                nn = len > 0.0f ? nn / len : Vec3(0, c >= 0.0f ? 1.0f : -1.0f, 0);
                b.add({x * radius * w, y, z * radius * w}, nn, {u, v});
            }
            if (i > 0 && j > 0) {
                b.tri(prevrow + i - 1, thisrow + i - 1, prevrow + i);
                b.tri(prevrow + i, thisrow + i - 1, thisrow + i);
            }
        }
        prevrow = thisrow;
    }
    return b.finish();
}

// The radii are the nearest and farthest distances of the tube from the y axis, accepted in either
// order. For 0.5 and 1, the tube radius is 0.25 and its centre line lies at 0.75.
Ref<Mesh> make_torus_mesh(float inner_radius, float outer_radius, int rings, int ring_segments) {
    float lo = non_negative("torus inner radius", inner_radius);
    float hi = non_negative("torus outer radius", outer_radius);
    if (lo > hi) std::swap(lo, hi);
    if (hi - lo < 1e-6f) {
        LX_LOG_WARN("mesh", "torus inner and outer radius are equal (%g): the tube has no thickness",
                    double(lo));
    }
    rings = at_least("torus rings", rings, 3);
    ring_segments = at_least("torus ring segments", ring_segments, 3);
    const float tube = (hi - lo) * 0.5f;
    const float centre = lo + tube;
    Builder b;
    for (int i = 0; i <= rings; ++i) {
        // For i = 0 this wraps to a meaningless index, which is never used because triangles start
        // at i = 1.
        const uint32_t prevrow = uint32_t((i - 1) * (ring_segments + 1));
        const uint32_t thisrow = uint32_t(i * (ring_segments + 1));
        const float inci = float(i) / float(rings);
        const float angi = (i == rings) ? 0.0f : inci * TAU_F;
        // Direction from the y axis to the tube's centre line.
        const Vec2 di(-std::sin(angi), -std::cos(angi));
        for (int j = 0; j <= ring_segments; ++j) {
            const float incj = float(j) / float(ring_segments);
            const float angj = (j == ring_segments) ? 0.0f : incj * TAU_F;
            const Vec2 dj(-std::cos(angj), std::sin(angj));  // around the tube: (outwards, up)
            // At j = 0 dj is (-1, 0), so each ring starts on the inner edge, at r = lo.
            const float r = centre + dj.x * tube;
            // di and dj are unit vectors, so the normal built from them already has length 1.
            b.add({di.x * r, dj.y * tube, di.y * r}, {di.x * dj.x, dj.y, di.y * dj.x}, {inci, incj});
            if (i > 0 && j > 0) {
                b.tri(thisrow + j - 1, prevrow + j - 1, prevrow + j);
                b.tri(thisrow + j - 1, prevrow + j, thisrow + j);
            }
        }
    }
    return b.finish();
}

Ref<Mesh> make_prism_mesh(const Vec3& size_in, float left_to_right) {
    const Vec3 s = glm::abs(size_in);
    const float l = clampv(left_to_right, 0.0f, 1.0f);
    const float x0 = -s.x * 0.5f, x1 = s.x * 0.5f, y0 = -s.y * 0.5f, y1 = s.y * 0.5f;
    const float z0 = -s.z * 0.5f, z1 = s.z * 0.5f;
    // l slides the ridge from above the left edge (0) to above the right edge (1). With width 2
    // and l = 0.25, ax is -1 + 0.5 = -0.5.
    const float ax = x0 + s.x * l;  // apex ridge
    Builder b;
    const float third = 1.0f / 3.0f;
    // Front and back triangles.
    {
        const Vec3 n(0, 0, 1);
        const uint32_t i0 = b.add({x0, y0, z1}, n, {0.0f, 0.5f});
        const uint32_t i1 = b.add({x1, y0, z1}, n, {third, 0.5f});
        const uint32_t i2 = b.add({ax, y1, z1}, n, {third * l, 0.0f});
        b.tri(i0, i1, i2);
    }
    {
        const Vec3 n(0, 0, -1);
        const uint32_t i0 = b.add({x1, y0, z0}, n, {third, 0.5f});
        const uint32_t i1 = b.add({x0, y0, z0}, n, {2 * third, 0.5f});
        // Seen from behind, left and right swap, so the apex sits at 1 - l across its UV cell.
        const uint32_t i2 = b.add({ax, y1, z0}, n, {third + third * (1.0f - l), 0.0f});
        b.tri(i0, i1, i2);
    }
    // Slopes and base as quads: corners counter-clockwise from outside, with UV cells.
    auto quad = [&](const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, float u0, float v0) {
        // The slopes lean differently with l, so the normal comes from the corners; their
        // counter-clockwise order makes it point outwards. A zero size can leave no area, and the
        // normal then falls back to up.
        Vec3 n = glm::cross(p1 - p0, p2 - p0);
        const float len = glm::length(n);
        n = len > 0.0f ? n / len : Vec3(0, 1, 0);
        const uint32_t i0 = b.add(p0, n, {u0, v0 + 0.5f});
        const uint32_t i1 = b.add(p1, n, {u0 + third, v0 + 0.5f});
        const uint32_t i2 = b.add(p2, n, {u0 + third, v0});
        const uint32_t i3 = b.add(p3, n, {u0, v0});
        b.tri(i0, i1, i2);
        b.tri(i0, i2, i3);
    };
    quad({x1, y0, z1}, {x1, y0, z0}, {ax, y1, z0}, {ax, y1, z1}, 2 * third, 0.0f);  // right slope
    quad({x0, y0, z0}, {x0, y0, z1}, {ax, y1, z1}, {ax, y1, z0}, 0.0f, 0.5f);       // left slope
    quad({x0, y0, z0}, {x1, y0, z0}, {x1, y0, z1}, {x0, y0, z1}, third, 0.5f);      // base
    return b.finish();
}

// The plane is centred on the origin at y = 0 and faces up; size_in.y is its depth along z. The
// subdivisions count inner cuts, so a width subdivision of 1 gives two cells and three vertex
// columns.
Ref<Mesh> make_plane_mesh(const Vec2& size_in, int subdivide_width, int subdivide_depth) {
    const Vec2 s = glm::abs(size_in);
    const int sw = at_least("plane width subdivisions", subdivide_width, 0);
    const int sd = at_least("plane depth subdivisions", subdivide_depth, 0);
    Builder b;
    const int cols = sw + 2;
    for (int j = 0; j <= sd + 1; ++j) {
        const float v = float(j) / float(sd + 1);
        for (int i = 0; i <= sw + 1; ++i) {
            const float u = float(i) / float(sw + 1);
            b.add({-s.x * 0.5f + s.x * u, 0.0f, -s.y * 0.5f + s.y * v}, {0, 1, 0}, {u, v});
            if (i > 0 && j > 0) {
                // a0 and a1 are in the previous row, b0 and b1 in the current one. With three
                // columns, the first cell uses 0, 1 and 3, 4.
                const uint32_t a0 = uint32_t((j - 1) * cols + i - 1), a1 = a0 + 1;
                const uint32_t b0 = uint32_t(j * cols + i - 1), b1 = b0 + 1;
                // Seen from above (+y), +x to the right and +z towards the viewer.
                b.tri(a0, b0, a1);
                b.tri(a1, b0, b1);
            }
        }
    }
    return b.finish();
}

}  // namespace lx

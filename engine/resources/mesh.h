// Meshes built in code: surfaces of indexed triangles with normals, one UV set and optional vertex
// colours, each with its own material; the vertex-format code tells which arrays a surface carries
// (static batching groups surfaces by material and format). Primitive builders, the surface builder
// and instanced meshes live here too; the renderer uploads a mesh when its version changes.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/math.h"
#include "engine/resources/material.h"
#include "engine/resources/resource.h"

namespace lx {

// Bits of the vertex-format code.
enum VertexFormatBits : uint32_t {
    FORMAT_POSITION = 1u << 0,
    FORMAT_NORMAL = 1u << 1,
    FORMAT_UV = 1u << 2,
    FORMAT_COLOR = 1u << 3,
    FORMAT_INDEX = 1u << 4,
};

struct SurfaceArrays {
    std::vector<Vec3> positions;
    std::vector<Vec3> normals;      // empty or one per position
    std::vector<Vec2> uvs;          // empty or one per position
    std::vector<Color> colors;      // empty or one per position
    std::vector<uint32_t> indices;  // empty: positions are a plain triangle list

    uint32_t format_code() const;
    size_t triangle_count() const { return (indices.empty() ? positions.size() : indices.size()) / 3; }
    AABB aabb() const;
};

class Mesh : public Resource {
  public:
    struct Surface {
        SurfaceArrays arrays;
        Ref<Material> material;
    };

    void add_surface(SurfaceArrays arrays, Ref<Material> material = nullptr);
    size_t surface_count() const { return surfaces_.size(); }
    const Surface& surface(size_t i) const { return surfaces_[i]; }
    Surface& surface_mut(size_t i) {
        changed();
        return surfaces_[i];
    }
    void surface_set_material(size_t i, Ref<Material> material);
    Ref<Material> surface_get_material(size_t i) const;
    uint32_t surface_format_code(size_t i) const { return surfaces_[i].arrays.format_code(); }
    void clear_surfaces();
    AABB aabb() const;
    size_t triangle_count() const;

    // True for meshes made by the make_*_mesh builders (static batching keeps them apart from
    // surface-built meshes).
    bool primitive = false;

  private:
    std::vector<Surface> surfaces_;
};

// ---- primitives (one surface each; UVs on every face) -------------------------------------------
Ref<Mesh> make_box_mesh(const Vec3& size);
// Frustum or cylinder along y, centred; radial corner edges at k*360/n degrees, one of them on +z.
Ref<Mesh> make_cylinder_mesh(float top_radius, float bottom_radius, float height, int radial_segments = 64,
                             int rings = 4, bool cap_top = true, bool cap_bottom = true);
// Sphere or spheroid centred on the origin: `height` is the full vertical extent.
Ref<Mesh> make_sphere_mesh(float radius, float height, int radial_segments = 64, int rings = 32,
                           bool is_hemisphere = false);
Ref<Mesh> make_torus_mesh(float inner_radius, float outer_radius, int rings = 64, int ring_segments = 32);
// Triangular prism: apex at `left_to_right` (0..1) across x at the top, size x/y/z.
Ref<Mesh> make_prism_mesh(const Vec3& size, float left_to_right = 0.5f);
// Plane in x/z facing +y, `size` x by z, subdivided.
Ref<Mesh> make_plane_mesh(const Vec2& size, int subdivide_width = 0, int subdivide_depth = 0);

// ---- the surface builder ---------------------------------------------------------------------
// Collects triangles with per-vertex normal and UV, can generate smooth normals (vertices at the
// same position share an averaged normal), can append another mesh's surface under a transform, and
// commits to a surface of a mesh.
class SurfaceTool {
  public:
    void begin();
    void set_normal(const Vec3& n) {
        normal_ = n;
        has_normal_ = true;
    }
    void set_uv(const Vec2& uv) {
        uv_ = uv;
        has_uv_ = true;
    }
    void set_color(const Color& c) {
        color_ = c;
        has_color_ = true;
    }
    void add_vertex(const Vec3& p);
    void add_triangle(const Vec3& a, const Vec3& b, const Vec3& c);  // normal from the winding (CCW front)
    void append_from(const Mesh& mesh, size_t surface, const Transform3D& xform);
    void append_arrays(const SurfaceArrays& arrays, const Transform3D& xform);
    // Replaces normals by area-weighted averages over vertices sharing a position.
    void generate_normals();
    // Merges identical vertices into an index buffer.
    void index();
    void set_material(Ref<Material> m) { material_ = std::move(m); }
    SurfaceArrays commit_to_arrays() const { return arrays_; }
    // Adds the collected surface to `into` (a new mesh when null) and returns it.
    Ref<Mesh> commit(Ref<Mesh> into = nullptr) const;
    size_t vertex_count() const { return arrays_.positions.size(); }

  private:
    SurfaceArrays arrays_;
    Vec3 normal_{0, 1, 0};
    Vec2 uv_{0, 0};
    Color color_;
    bool has_normal_ = false, has_uv_ = false, has_color_ = false;
    Ref<Material> material_;
};

// ---- instancing --------------------------------------------------------------------------------
// One mesh drawn at many transforms in one call.
class MultiMesh : public Resource {
  public:
    Ref<Mesh> mesh;
    void set_instance_count(size_t n) {
        transforms_.resize(n);
        changed();
    }
    size_t instance_count() const { return transforms_.size(); }
    void set_instance_transform(size_t i, const Transform3D& t) {
        transforms_[i] = t;
        changed();
    }
    const Transform3D& instance_transform(size_t i) const { return transforms_[i]; }
    const std::vector<Transform3D>& transforms() const { return transforms_; }

  private:
    std::vector<Transform3D> transforms_;
};

}  // namespace lx

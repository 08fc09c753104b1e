// Mesh surfaces and the surface builder. Builders keep a plain triangle list until index() is asked
// for; merging an indexed surface expands it first, so every operation sees one layout.
#include "engine/resources/mesh.h"

#include <cmath>
#include <cstring>
#include <unordered_map>

#include "engine/core/log.h"

namespace lx {

// ---- SurfaceArrays / Mesh ------------------------------------------------------------------------

uint32_t SurfaceArrays::format_code() const {
    // Each bit reflects whether an array holds data now, so the code changes as soon as an
    // attribute gains its first entry or is emptied.
    uint32_t code = 0;
    if (!positions.empty()) code |= FORMAT_POSITION;
    if (!normals.empty()) code |= FORMAT_NORMAL;
    if (!uvs.empty()) code |= FORMAT_UV;
    if (!colors.empty()) code |= FORMAT_COLOR;
    if (!indices.empty()) code |= FORMAT_INDEX;
    return code;
}

AABB SurfaceArrays::aabb() const {
    if (positions.empty()) return {};
    Vec3 lo = positions[0], hi = positions[0];
    for (const Vec3& p : positions) {
        lo = glm::min(lo, p);
        hi = glm::max(hi, p);
    }
    // The box is stored as corner and size, not as two corners. Points (1,0,0) and (3,2,0) give
    // position (1,0,0) and size (2,2,0).
    return {lo, hi - lo};
}

void Mesh::add_surface(SurfaceArrays arrays, Ref<Material> material) {
    surfaces_.push_back({std::move(arrays), std::move(material)});
    changed();
}

// A bad index is logged and leaves the mesh as it was, without a call to changed().
void Mesh::surface_set_material(size_t i, Ref<Material> material) {
    if (i >= surfaces_.size()) {
        LX_LOG_WARN("mesh", "surface_set_material: surface %zu of %zu does not exist", i, surfaces_.size());
        return;
    }
    surfaces_[i].material = std::move(material);
    changed();
}

// Null means either that the surface has no material or that the index is out of range; the caller
// cannot tell the two apart.
Ref<Material> Mesh::surface_get_material(size_t i) const {
    return i < surfaces_.size() ? surfaces_[i].material : nullptr;
}

void Mesh::clear_surfaces() {
    surfaces_.clear();
    changed();
}

AABB Mesh::aabb() const {
    bool any = false;
    Vec3 lo(0.0f), hi(0.0f);
    for (const Surface& s : surfaces_) {
        // The box of an empty surface sits at the origin, so merging it would stretch the result
        // to there. If no surface has positions, the result is a zero-sized box at the origin.
        if (s.arrays.positions.empty()) continue;
        const AABB b = s.arrays.aabb();
        lo = any ? glm::min(lo, b.position) : b.position;
        hi = any ? glm::max(hi, b.end()) : b.end();
        any = true;
    }
    return {lo, hi - lo};
}

size_t Mesh::triangle_count() const {
    size_t n = 0;
    for (const Surface& s : surfaces_) n += s.arrays.triangle_count();
    return n;
}

// ---- SurfaceTool ---------------------------------------------------------------------------------

namespace {

// Expands an indexed surface to a plain triangle list.
void deindex(SurfaceArrays& a) {
    if (a.indices.empty()) return;
    SurfaceArrays out;
    out.positions.reserve(a.indices.size());
    if (!a.normals.empty()) out.normals.reserve(a.indices.size());
    if (!a.uvs.empty()) out.uvs.reserve(a.indices.size());
    if (!a.colors.empty()) out.colors.reserve(a.indices.size());
    for (uint32_t i : a.indices) {
        if (i >= a.positions.size()) continue;  // bad index: drop it rather than read past the end
        out.positions.push_back(a.positions[i]);
        if (!a.normals.empty()) out.normals.push_back(a.normals[i]);
        if (!a.uvs.empty()) out.uvs.push_back(a.uvs[i]);
        if (!a.colors.empty()) out.colors.push_back(a.colors[i]);
    }
    // Cuts the list to whole triangles, so 8 corners become 6, and the attributes are then cut to
    // the same length.
    out.positions.resize(out.positions.size() / 3 * 3);
    if (!out.normals.empty()) out.normals.resize(out.positions.size());
    if (!out.uvs.empty()) out.uvs.resize(out.positions.size());
    if (!out.colors.empty()) out.colors.resize(out.positions.size());
    a = std::move(out);
}

// Keeps an optional attribute either empty or one per position once any vertex has it.
template <class T>
void push_attr(std::vector<T>& v, size_t count_before, bool has, const T& value, const T& fallback) {
    // An attribute no vertex has set stays empty, which keeps it out of the surface's format.
    if (!has && v.empty()) return;
    // Earlier vertices get the fallback when the attribute first appears. If the third vertex is
    // the first with a colour, count_before is 2, so two fallbacks go in ahead of it.
    if (v.size() < count_before) v.resize(count_before, fallback);
    v.push_back(has ? value : fallback);
}

struct CellKey {
    int32_t x, y, z;
    bool operator==(const CellKey& o) const { return x == o.x && y == o.y && z == o.z; }
};
struct CellHash {
    size_t operator()(const CellKey& k) const {
        // The casts through uint32_t keep a negative cell from being sign-extended across the
        // upper 32 bits.
        uint64_t h = uint64_t(uint32_t(k.x)) * 0x9E3779B185EBCA87ull;
        h ^= uint64_t(uint32_t(k.y)) * 0xC2B2AE3D27D4EB4Full + (h << 6) + (h >> 2);
        h ^= uint64_t(uint32_t(k.z)) * 0x165667B19E3779F9ull + (h << 6) + (h >> 2);
        // Folds the high bits down, because the table in generate_normals picks a slot from the
        // low bits only.
        return size_t(h ^ (h >> 29));
    }
};

// Positions closer than this count as one for smooth shading.
constexpr float WELD_EPS = 1e-5f;
// Grid cells are much wider than the weld distance, so only points near a cell wall need a look
// into the neighbouring cell.
constexpr double WELD_CELL = 1e-3;

int32_t cell_of(float v) {
    // floor rather than truncation keeps all cells equally wide across zero: 0.0025 falls in cell
    // 2 and -0.0005 in cell -1.
    const double c = std::floor(double(v) / WELD_CELL);
    // The limit stays inside the int32_t range with room to spare, so stepping to a neighbouring
    // cell by adding or subtracting 1 cannot overflow.
    return int32_t(clampv(c, -2.0e9, 2.0e9));
}

// -1, 0 or +1: the side of its cell whose wall `v` is within WELD_EPS of.
int near_wall(float v, int32_t cell) {
    // Cell 2 spans 0.002 to 0.003, so 0.002005 gives -1, 0.002998 gives +1 and 0.0025 gives 0.
    const double lo = double(cell) * WELD_CELL;
    if (double(v) - lo <= WELD_EPS) return -1;
    if (lo + WELD_CELL - double(v) <= WELD_EPS) return 1;
    return 0;
}

const Color WHITE{1, 1, 1, 1};

}  // namespace

// Drops the geometry and the pending vertex attributes, but leaves material_ as it is, so the next
// commit uses the same one unless it is changed.
void SurfaceTool::begin() {
    arrays_ = SurfaceArrays();
    normal_ = Vec3(0, 1, 0);
    uv_ = Vec2(0, 0);
    color_ = Color();
    has_normal_ = has_uv_ = has_color_ = false;
}

void SurfaceTool::add_vertex(const Vec3& p) {
    // After index() the arrays hold shared vertices, and a bare position added to them would
    // belong to no triangle. On a plain list this returns at once.
    deindex(arrays_);
    // Taken before the position is pushed, since push_attr needs the number of vertices that came
    // before this one.
    const size_t n = arrays_.positions.size();
    push_attr(arrays_.normals, n, has_normal_, normal_, Vec3(0, 1, 0));
    push_attr(arrays_.uvs, n, has_uv_, uv_, Vec2(0, 0));
    push_attr(arrays_.colors, n, has_color_, color_, WHITE);
    arrays_.positions.push_back(p);
}

void SurfaceTool::add_triangle(const Vec3& a, const Vec3& b, const Vec3& c) {
    // The winding decides the side: a=(0,0,0), b=(0,0,1), c=(1,0,0) gives (0,1,0). A triangle with
    // no area gets the up vector instead of a division by zero.
    Vec3 n = glm::cross(b - a, c - a);
    const float len = glm::length(n);
    n = len > 0.0f ? n / len : Vec3(0, 1, 0);
    // The face normal replaces the pending one for these three vertices only, so later add_vertex
    // calls see the state the caller set. Pending UV and colour apply to all three corners.
    const Vec3 saved = normal_;
    const bool saved_has = has_normal_;
    normal_ = n;
    has_normal_ = true;
    add_vertex(a);
    add_vertex(b);
    add_vertex(c);
    normal_ = saved;
    has_normal_ = saved_has;
}

void SurfaceTool::append_from(const Mesh& mesh, size_t surface, const Transform3D& xform) {
    if (surface >= mesh.surface_count()) {
        LX_LOG_WARN("mesh", "append_from: surface %zu of %zu does not exist", surface, mesh.surface_count());
        return;
    }
    append_arrays(mesh.surface(surface).arrays, xform);
}

void SurfaceTool::append_arrays(const SurfaceArrays& in, const Transform3D& xform) {
    // Works on a copy, because expanding the indices rewrites the arrays and the caller's surface
    // must stay as it is.
    SurfaceArrays src = in;
    deindex(src);
    deindex(arrays_);
    const size_t np = src.positions.size() / 3 * 3;
    if (np != src.positions.size())
        LX_LOG_WARN("mesh", "append_arrays: %zu positions is not a whole number of triangles",
                    src.positions.size());
    // An attribute counts only if it covers every corner used; a shorter array is treated as
    // absent, so src.normals[i] below stays in range.
    const bool src_normals = src.normals.size() >= np && !src.normals.empty();
    const bool src_uvs = src.uvs.size() >= np && !src.uvs.empty();
    const bool src_colors = src.colors.size() >= np && !src.colors.empty();

    // The inverse transpose keeps normals perpendicular under uneven scale. With x doubled, the
    // normal (1,1,0) becomes (0.5,1,0), still at right angles to the edge (1,-1,0), which has
    // become (2,-1,0).
    const Mat3 normal_m = glm::transpose(glm::inverse(xform.basis.m));
    // A mirroring transform turns triangles inside out; swapping two corners keeps fronts outside.
    const bool mirrored = glm::determinant(xform.basis.m) < 0.0f;
    for (size_t t = 0; t < np; t += 3) {
        for (size_t k = 0; k < 3; ++k) {
            // When mirrored, corners 0, 1, 2 are read as 0, 2, 1. The position and all attributes
            // use the same i, so they move together.
            const size_t i = t + (mirrored && k > 0 ? 3 - k : k);
            const size_t n = arrays_.positions.size();
            Vec3 nn(0, 1, 0);
            if (src_normals) {
                nn = normal_m * src.normals[i];
                // Scale in the transform changes the normal's length, so it is made unit length
                // again.
                const float len = glm::length(nn);
                nn = len > 0.0f ? nn / len : Vec3(0, 1, 0);
            }
            push_attr(arrays_.normals, n, src_normals, nn, Vec3(0, 1, 0));
            push_attr(arrays_.uvs, n, src_uvs, src_uvs ? src.uvs[i] : Vec2(0), Vec2(0, 0));
            push_attr(arrays_.colors, n, src_colors, src_colors ? src.colors[i] : WHITE, WHITE);
            arrays_.positions.push_back(xform.xform(src.positions[i]));
        }
    }
    // Attributes only the earlier part had: pad the appended part with defaults.
    const size_t n = arrays_.positions.size();
    if (!arrays_.normals.empty()) arrays_.normals.resize(n, Vec3(0, 1, 0));
    if (!arrays_.uvs.empty()) arrays_.uvs.resize(n, Vec2(0, 0));
    if (!arrays_.colors.empty()) arrays_.colors.resize(n, WHITE);
}

// Replaces any normals with smooth ones: positions are welded into groups, face vectors are summed
// per group, and each vertex takes its group's direction. Only position decides the weld, so
// shading stays smooth across vertices that differ in UV or colour. Indices are kept.
void SurfaceTool::generate_normals() {
    SurfaceArrays& a = arrays_;
    const size_t nv = a.positions.size();
    const bool indexed = !a.indices.empty();
    const size_t ncorner = indexed ? a.indices.size() / 3 * 3 : nv / 3 * 3;
    auto vert = [&](size_t corner) -> uint32_t { return indexed ? a.indices[corner] : uint32_t(corner); };

    // Weld positions into groups over a hash grid: a position joins the first group within WELD_EPS,
    // looked for in its own cell and, near a cell wall, in the cells across it.
    std::vector<uint32_t> group(nv);
    std::vector<Vec3> rep;               // a representative position per group
    std::vector<uint32_t> next_in_cell;  // groups chained per cell
    // Open addressing over a power-of-two table at most half full: one probe run per lookup.
    const uint32_t NONE = 0xFFFFFFFFu;
    // A power of two lets a mask stand in for the modulo: 100 vertices give 256 slots. Each vertex
    // claims at most one slot, so free ones always remain and the probe loop ends.
    size_t cap = 16;
    while (cap < nv * 2) cap <<= 1;
    struct Slot {
        CellKey key;
        uint32_t head;
    };
    std::vector<Slot> cells(cap, Slot{{0, 0, 0}, NONE});
    const CellHash hasher;
    // Returns the cell's slot, or the free slot where it would go; head == NONE tells them apart,
    // and the caller fills in a free one.
    auto slot_of = [&](const CellKey& key) -> Slot& {
        size_t i = hasher(key) & (cap - 1);
        while (cells[i].head != NONE && !(cells[i].key == key)) i = (i + 1) & (cap - 1);
        return cells[i];
    };
    const float eps2 = WELD_EPS * WELD_EPS;
    auto find_in = [&](const CellKey& key, const Vec3& p) -> uint32_t {
        const Slot& slot = slot_of(key);
        for (uint32_t g = slot.head; g != NONE; g = next_in_cell[g]) {
            const Vec3 d = rep[g] - p;
            if (glm::dot(d, d) <= eps2) return g;
        }
        return NONE;
    };
    for (size_t i = 0; i < nv; ++i) {
        const Vec3& p = a.positions[i];
        const CellKey key{cell_of(p.x), cell_of(p.y), cell_of(p.z)};
        // Distance is measured to the group's first position, which never moves. Along a line,
        // points at 0, 0.000008 and 0.000016 make two groups: the second joins the first, the
        // third is too far from it.
        uint32_t g = find_in(key, p);
        const int wx = near_wall(p.x, key.x), wy = near_wall(p.y, key.y), wz = near_wall(p.z, key.z);
        // Each near wall doubles the cells to consider, so one, two or three walls mean 1, 3 or 7
        // extra lookups. The cell itself, with all offsets zero, has already been searched.
        if (g == NONE && (wx || wy || wz)) {
            for (int dx = 0; g == NONE && dx <= (wx ? 1 : 0); ++dx)
                for (int dy = 0; g == NONE && dy <= (wy ? 1 : 0); ++dy)
                    for (int dz = 0; g == NONE && dz <= (wz ? 1 : 0); ++dz)
                        if (dx || dy || dz)
                            g = find_in({key.x + dx * wx, key.y + dy * wy, key.z + dz * wz}, p);
        }
        if (g == NONE) {
            g = uint32_t(rep.size());
            rep.push_back(p);
            Slot& slot = slot_of(key);
            // The old head must be linked before slot.head is overwritten, or the cell's earlier
            // groups would be lost. This list grows in step with rep, so both are indexed by
            // group.
            next_in_cell.push_back(slot.head);
            slot.key = key;
            slot.head = g;
        }
        group[i] = g;
    }

    // The cross product's length is twice the triangle's area, so summing it weights by area.
    std::vector<Vec3> sum(rep.size(), Vec3(0.0f));
    std::vector<Vec3> face(ncorner / 3);
    for (size_t c = 0; c < ncorner; c += 3) {
        const uint32_t i0 = vert(c), i1 = vert(c + 1), i2 = vert(c + 2);
        if (i0 >= nv || i1 >= nv || i2 >= nv) continue;
        const Vec3 f = glm::cross(a.positions[i1] - a.positions[i0], a.positions[i2] - a.positions[i0]);
        face[c / 3] = f;
        sum[group[i0]] += f;
        sum[group[i1]] += f;
        sum[group[i2]] += f;
    }
    // The up vector remains for vertices that no triangle uses, or whose triangles have no area.
    a.normals.assign(nv, Vec3(0, 1, 0));
    // Vertices whose neighbourhood cancels out (a knife edge) fall back to their own face.
    std::vector<Vec3> own(nv, Vec3(0.0f));
    // Summed per vertex, not per group, so the two sides of a thin sheet with separate vertices
    // keep opposite normals even though their group's sum is zero.
    for (size_t c = 0; c < ncorner; ++c) {
        const uint32_t v = vert(c);
        if (v < nv) own[v] += face[c / 3];
    }
    for (size_t i = 0; i < nv; ++i) {
        const Vec3& s = sum[group[i]];
        const float len = glm::length(s);
        if (len > 1e-20f) {
            a.normals[i] = s / len;
        } else {
            const float l2 = glm::length(own[i]);
            if (l2 > 1e-20f) a.normals[i] = own[i] / l2;
        }
    }
}

// Merges only vertices whose attributes are all exactly equal, with no weld distance. A cube with
// flat normals goes from 36 corners to 24 vertices, as each corner keeps one vertex per face.
void SurfaceTool::index() {
    deindex(arrays_);
    SurfaceArrays& a = arrays_;
    const size_t nv = a.positions.size();
    // Attributes the surface lacks keep these defaults in every vertex, so they never stop two
    // vertices from matching.
    struct Vertex {
        Vec3 p{0.0f}, n{0.0f};
        Vec2 uv{0.0f};
        Color c;
    };
    auto vertex_at = [&](size_t i) {
        Vertex v;
        v.p = a.positions[i];
        if (!a.normals.empty()) v.n = a.normals[i];
        if (!a.uvs.empty()) v.uv = a.uvs[i];
        if (!a.colors.empty()) v.c = a.colors[i];
        return v;
    };
    struct VHash {
        size_t operator()(const Vertex& v) const {
            // Twelve 32-bit words: 3 for position, 3 for normal, 2 for UV and 4 for colour. A new
            // field in Vertex has to be added here and in VEq.
            uint32_t w[12];
            std::memcpy(w, &v.p, 12);
            std::memcpy(w + 3, &v.n, 12);
            std::memcpy(w + 6, &v.uv, 8);
            std::memcpy(w + 8, &v.c, 16);
            uint64_t h = 1469598103934665603ull;
            for (uint32_t x : w) h = (h ^ x) * 1099511628211ull;
            return size_t(h ^ (h >> 32));
        }
    };
    struct VEq {
        bool operator()(const Vertex& x, const Vertex& y) const {
            return x.p == y.p && x.n == y.n && x.uv == y.uv && x.c == y.c;
        }
    };
    std::unordered_map<Vertex, uint32_t, VHash, VEq> seen;
    seen.reserve(nv);
    SurfaceArrays out;
    out.indices.reserve(nv);
    for (size_t i = 0; i < nv; ++i) {
        const Vertex v = vertex_at(i);
        // The offered index is the next free one, and emplace ignores it if the vertex is known. A
        // quad of two triangles thus gives 4 vertices and indices such as 0,1,2,0,2,3.
        auto ins = seen.emplace(v, uint32_t(out.positions.size()));
        if (ins.second) {
            out.positions.push_back(a.positions[i]);
            if (!a.normals.empty()) out.normals.push_back(a.normals[i]);
            if (!a.uvs.empty()) out.uvs.push_back(a.uvs[i]);
            if (!a.colors.empty()) out.colors.push_back(a.colors[i]);
        }
        out.indices.push_back(ins.first->second);
    }
    a = std::move(out);
}

Ref<Mesh> SurfaceTool::commit(Ref<Mesh> into) const {
    if (!into) into = std::make_shared<Mesh>();
    // Adds a surface after those already in the mesh. The arrays are copied, so the tool keeps its
    // geometry and can be extended or committed again.
    into->add_surface(arrays_, material_);
    return into;
}

}  // namespace lx

#include "scripts/world/terrain_math.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/core/log.h"

namespace lingxu {

const std::array<lx::DVec2, TerrainMath::STREAM_POINT_COUNT> TerrainMath::STREAM_POINTS = {
    {{43.0, -52.0}, {43.0, -26.0}, {49.0, -4.0}, {56.0, 18.0}, {66.0, 40.0}}};

const std::array<GaussianPeak, TerrainMath::PEAK_COUNT> TerrainMath::PEAKS = {{
    {-12.0, -138.0, 118.0, 28.0},
    {-44.0, -112.0, 74.0, 22.0},
    {46.0, -126.0, 82.0, 24.0},
    {-142.0, -18.0, 86.0, 26.0},
    {148.0, -32.0, 92.0, 27.0},
    {-125.0, 75.0, 68.0, 24.0},
}};

namespace {

// At t == 1 the target itself, so full-weight plateaus are exact rather than off by a rounding.
inline double lerp(double a, double b, double t) { return t == 1.0 ? b : a + (b - a) * t; }
// floor without the library call (the default x86-64 target has no rounding instruction); the
// same value as std::floor for every finite input.
inline double fast_floor(double v) {
    if (!(std::fabs(v) < 4.0e15)) return std::floor(v);
    const double t = static_cast<double>(static_cast<int64_t>(v));
    return t > v ? t - 1.0 : t;
}
inline double fract(double s) { return s - fast_floor(s); }
inline double clamp01(double v) { return v < 0.0 ? 0.0 : (v > 1.0 ? 1.0 : v); }

// Squared distance beyond which a peak adds less than 1/6 (with a margin): when every peak is that
// far, their sum cannot pass 1 and the six exponentials are skipped without changing any result.
struct PeakReach {
    std::array<double, TerrainMath::PEAK_COUNT> d2;
    PeakReach() {
        for (int i = 0; i < TerrainMath::PEAK_COUNT; ++i) {
            const GaussianPeak& p = TerrainMath::PEAKS[i];
            d2[i] = p.radius * p.radius * (std::log(6.0 * p.height) + 1e-6);
        }
    }
};

bool peaks_may_count(double x, double z) {
    static const PeakReach reach;
    for (int i = 0; i < TerrainMath::PEAK_COUNT; ++i) {
        const GaussianPeak& p = TerrainMath::PEAKS[i];
        const double dx = x - p.x, dz = z - p.z;
        if (dx * dx + dz * dz <= reach.d2[i]) return true;
    }
    return false;
}

}  // namespace

double TerrainMath::hash2(double x, double z) { return fract(std::sin(x * 127.1 + z * 311.7) * 43758.5453); }

double TerrainMath::value_noise(double x, double z) {
    const double ix = fast_floor(x), iz = fast_floor(z);
    double fx = x - ix, fz = z - iz;
    fx = fx * fx * (3.0 - 2.0 * fx);
    fz = fz * fz * (3.0 - 2.0 * fz);
    const double a = hash2(ix, iz);
    const double b = hash2(ix + 1.0, iz);
    const double c = hash2(ix, iz + 1.0);
    const double d = hash2(ix + 1.0, iz + 1.0);
    const double ab = a + (b - a) * fx;
    const double cd = c + (d - c) * fx;
    return ab + (cd - ab) * fz;
}

namespace {
// The corner hashes of the last cell each octave visited. Neighbouring queries (a mesh row, an
// enemy following the ground) mostly stay in a cell or step into the next one, so most sines are
// reused; the values are the very same hash2 results, only not recomputed.
struct OctaveCell {
    double ix = 0.5, iz = 0.5;  // not an integer: no cell yet
    double a = 0, b = 0, c = 0, d = 0;
};
constexpr int CACHED_OCTAVES = 8;
thread_local OctaveCell t_cells[CACHED_OCTAVES];

double cached_value_noise(OctaveCell& cell, double x, double z) {
    const double ix = fast_floor(x), iz = fast_floor(z);
    if (ix != cell.ix || iz != cell.iz) {
        if (iz == cell.iz && ix == cell.ix + 1.0) {
            cell.a = cell.b;
            cell.c = cell.d;
            cell.b = TerrainMath::hash2(ix + 1.0, iz);
            cell.d = TerrainMath::hash2(ix + 1.0, iz + 1.0);
        } else if (ix == cell.ix && iz == cell.iz + 1.0) {
            cell.a = cell.c;
            cell.b = cell.d;
            cell.c = TerrainMath::hash2(ix, iz + 1.0);
            cell.d = TerrainMath::hash2(ix + 1.0, iz + 1.0);
        } else {
            cell.a = TerrainMath::hash2(ix, iz);
            cell.b = TerrainMath::hash2(ix + 1.0, iz);
            cell.c = TerrainMath::hash2(ix, iz + 1.0);
            cell.d = TerrainMath::hash2(ix + 1.0, iz + 1.0);
        }
        cell.ix = ix;
        cell.iz = iz;
    }
    double fx = x - ix, fz = z - iz;
    fx = fx * fx * (3.0 - 2.0 * fx);
    fz = fz * fz * (3.0 - 2.0 * fz);
    const double ab = cell.a + (cell.b - cell.a) * fx;
    const double cd = cell.c + (cell.d - cell.c) * fx;
    return ab + (cd - ab) * fz;
}
}  // namespace

double TerrainMath::fbm(double x, double z, int octaves) {
    double sum = 0.0, amplitude = 0.5, frequency = 1.0;
    for (int i = 0; i < octaves; ++i) {
        const double vx = x * frequency, vz = z * frequency;
        const double v = i < CACHED_OCTAVES ? cached_value_noise(t_cells[i], vx, vz) : value_noise(vx, vz);
        sum += amplitude * v;
        frequency *= 2.03;
        amplitude *= 0.5;
    }
    return sum;
}

double TerrainMath::smoothstep_f(double edge0, double edge1, double value) {
    const double span = edge1 - edge0 > 0.0001 ? edge1 - edge0 : 0.0001;
    const double t = clamp01((value - edge0) / span);
    return t * t * (3.0 - 2.0 * t);
}

double TerrainMath::smooth_box_mask(double px, double pz, double cx, double cz, double half_w, double half_d,
                                    double falloff) {
    const double dx = std::fmax(std::fabs(px - cx) - half_w, 0.0);
    const double dz = std::fmax(std::fabs(pz - cz) - half_d, 0.0);
    return 1.0 - smoothstep_f(0.0, falloff, std::sqrt(dx * dx + dz * dz));
}

double TerrainMath::smooth_disk(double px, double pz, double cx, double cz, double inner_r, double outer_r) {
    const double dx = px - cx, dz = pz - cz;
    return 1.0 - smoothstep_f(inner_r, outer_r, std::sqrt(dx * dx + dz * dz));
}

double TerrainMath::gaussian_peak(double px, double pz, double cx, double cz, double height, double radius) {
    const double dx = px - cx, dz = pz - cz;
    return height * std::exp(-(dx * dx + dz * dz) / (radius * radius));
}

StreamInfo TerrainMath::_point_to_polyline_dist(const lx::DVec2& p, const lx::DVec2* points, int count) {
    StreamInfo best;  // dist 9999, t 0
    const int segments = count - 1;
    for (int i = 0; i < segments; ++i) {
        const lx::DVec2 a = points[i], b = points[i + 1];
        const lx::DVec2 ab = b - a;
        const double len2 = std::fmax(ab.x * ab.x + ab.y * ab.y, 0.0001);
        const double t = clamp01(((p.x - a.x) * ab.x + (p.y - a.y) * ab.y) / len2);
        const double qx = a.x + ab.x * t - p.x, qz = a.y + ab.y * t - p.y;
        const double d = std::sqrt(qx * qx + qz * qz);
        if (d < best.dist) {  // strictly closer: on a tie the earlier segment stays
            best.dist = d;
            best.t = (i + t) / segments;
        }
    }
    return best;
}

StreamInfo TerrainMath::sample_stream_info(double x, double z) {
    return _point_to_polyline_dist(lx::DVec2(x, z), STREAM_POINTS.data(), STREAM_POINT_COUNT);
}

double TerrainMath::sample_height(double x, double z) {
    // A blend by weight 0 leaves h exactly as it is, so terms whose mask is 0 are skipped.
    const double n = (fbm(x * 0.045 + 2.3, z * 0.045 - 4.1, 4) - 0.48) * 6.5;
    double h = -24.0 + 0.8 * n;

    // Lower mesa: plaza, wing ledges and gate apron.
    {
        const double plaza = smooth_box_mask(x, z, 0.0, 20.0, 35.5, 29.0, 13.5);
        const double west = smooth_disk(x, z, -43.0, 22.0, 8.0, 18.0);
        const double east = smooth_disk(x, z, 41.0, 22.0, 6.5, 15.0);
        const double apron = smooth_box_mask(x, z, 0.0, 56.0, 10.5, 12.0, 11.0);
        const double m = clamp01(std::fmax(std::fmax(plaza, west), std::fmax(east, apron)));
        if (m > 0.0) {
            const double rim = n * (1.0 - smooth_box_mask(x, z, 0.0, 20.0, 33.0, 27.0, 3.0)) * 0.55;
            h = lerp(h, 6.0 + rim, m);
        }
    }
    // Upper terrace of the main hall with the hill behind it.
    {
        const double mesa = smooth_box_mask(x, z, 0.0, -36.5, 29.5, 18.0, 6.5);
        const double hill = smooth_disk(x, z, 0.0, -56.0, 12.0, 25.0);
        const double m = clamp01(std::fmax(mesa, 0.92 * hill));
        if (m > 0.0) {
            const double core = smooth_box_mask(x, z, 0.0, -36.5, 28.0, 17.5, 2.0);
            h = lerp(h, lerp(14.6 + 0.4 * n, 13.8, core), m);
        }
    }
    // The staircase between the two levels.
    if (std::fabs(x) < 7.2 && z >= -16.5 && z <= -3.0) h = std::fmin(h, 5.85);
    // The entrance stairway falls from the forecourt (6.05 at z 57) to 0.2 at z 70.5, right through
    // the gate apron, which stays near 6 m to z 68: the ground there would bury the flight up to
    // 3.5 m deep. Under the flight and its side walls the ground is held just below its slope, and
    // it eases back to the apron a few metres to each side. At both ends of the band the apron is
    // already below the slope, so the cut starts and ends without a step.
    if (z >= 56.0 && z <= 72.0) {
        const double slope_y =
            ENTRANCE_STAIR_FOOT_Y + (ENTRANCE_STAIR_FOOT_Z - z) * ENTRANCE_STAIR_RISE_PER_M - 0.05;
        const double w = 1.0 - smoothstep_f(ENTRANCE_STAIR_HALF_W, ENTRANCE_STAIR_HALF_W + 3.6, std::fabs(x));
        if (w > 0.0 && h > slope_y) h = lerp(h, slope_y, w);
    }

    // Crags: pagoda, north-west pavilion, Danqi hall.
    {
        const double m = smooth_disk(x, z, -66.0, -26.0, 13.5, 24.0);
        if (m > 0.0) h = lerp(h, lerp(13.2 + 0.7 * n, 14.0, smooth_disk(x, z, -66.0, -26.0, 11.5, 14.0)), m);
    }
    {
        const double m = smooth_disk(x, z, -92.0, -62.0, 8.5, 19.0);
        if (m > 0.0) h = lerp(h, lerp(19.0 + 0.6 * n, 20.0, smooth_disk(x, z, -92.0, -62.0, 6.8, 9.0)), m);
    }
    const double danqi = smooth_disk(x, z, 70.0, -24.0, 17.5, 29.0);
    if (danqi > 0.0)
        h = lerp(h, lerp(13.4 + 0.65 * n, 14.0, smooth_disk(x, z, 70.0, -24.0, 15.5, 18.0)), danqi);
    // East stream pavilion ledge, kept off the Danqi crag.
    if (danqi < 0.45) {
        const double m = smooth_disk(x, z, 69.0, 13.0, 7.5, 17.5);
        if (m > 0.0) h = lerp(h, lerp(7.8 + 0.5 * n, 8.2, smooth_disk(x, z, 69.0, 13.0, 6.2, 8.0)), m);
    }
    // Stream channel: keeps 8 % of the height it cuts through.
    if (z > -54.0 && z < 44.0) {
        const StreamInfo s = sample_stream_info(x, z);
        if (s.dist < 11.5) {
            const double bank = 1.0 - smoothstep_f(3.8, 11.5, s.dist);
            h = lerp(h, lerp(1.4, 0.2, s.t), 0.92 * bank);
        }
    }
    // Peaks around the valley.
    if (x * x + z * z > PEAK_MIN_RADIUS * PEAK_MIN_RADIUS && peaks_may_count(x, z)) {
        double p = 0.0;
        for (const GaussianPeak& pk : PEAKS) p += gaussian_peak(x, z, pk.x, pk.z, pk.height, pk.radius);
        if (p > 1.0) h = std::fmax(h, -22.0 + p + 0.9 * n);
    }
    return h;
}

lx::Vec3 TerrainMath::sample_normal(double x, double z) {
    const double e = 0.65;
    const double hl = sample_height(x - e, z), hr = sample_height(x + e, z);
    const double hd = sample_height(x, z - e), hu = sample_height(x, z + e);
    const lx::DVec3 v(hl - hr, 2.0 * e, hd - hu);
    return lx::Vec3(glm::normalize(v));
}

std::vector<float> TerrainMath::build_terrain_heights(double half_extent, int subdivisions) {
    if (subdivisions < 1 || !(half_extent > 0.0)) return {};
    const int side = subdivisions + 1;
    const double step = 2.0 * half_extent / subdivisions;
    std::vector<float> heights(static_cast<size_t>(side) * side);
    for (int iz = 0; iz < side; ++iz) {
        const double zc = -half_extent + iz * step;
        for (int ix = 0; ix < side; ++ix)
            heights[static_cast<size_t>(iz) * side + ix] =
                static_cast<float>(sample_height(-half_extent + ix * step, zc));
    }
    return heights;
}

namespace {

// The terrain's grid: its points and smooth normals (per point, the sum of the unit normals of its
// faces), the same for the whole mesh and for its tiles.
struct TerrainGrid {
    int subdivisions = 0, side = 0;
    double half_extent = 0.0, step = 0.0;
    std::vector<float> heights;
    std::vector<lx::Vec3> normals;

    lx::Vec3 point(int ix, int iz) const {
        return lx::Vec3(static_cast<float>(-half_extent + ix * step),
                        heights[static_cast<size_t>(iz) * side + ix],
                        static_cast<float>(-half_extent + iz * step));
    }
    const lx::Vec3& normal(int ix, int iz) const { return normals[static_cast<size_t>(iz) * side + ix]; }
    lx::Vec2 uv(int ix, int iz) const {
        const float inv = 1.0f / static_cast<float>(subdivisions);
        return lx::Vec2(ix * inv, iz * inv);
    }
};

TerrainGrid make_grid(double half_extent, int subdivisions) {
    TerrainGrid g;
    g.subdivisions = subdivisions;
    g.side = subdivisions + 1;
    g.half_extent = half_extent;
    g.step = 2.0 * half_extent / subdivisions;
    g.heights = TerrainMath::build_terrain_heights(half_extent, subdivisions);
    g.normals.assign(g.heights.size(), lx::Vec3(0.0f));
    auto add_face = [&](int i0, int i1, int i2, const lx::Vec3& p0, const lx::Vec3& p1, const lx::Vec3& p2) {
        lx::Vec3 nrm = glm::cross(p1 - p0, p2 - p0);
        const float len = glm::length(nrm);
        if (len <= 0.0f) return;
        nrm /= len;
        g.normals[i0] += nrm;
        g.normals[i1] += nrm;
        g.normals[i2] += nrm;
    };
    for (int iz = 0; iz < subdivisions; ++iz) {
        for (int ix = 0; ix < subdivisions; ++ix) {
            const lx::Vec3 a = g.point(ix, iz), b = g.point(ix + 1, iz), c = g.point(ix, iz + 1),
                           d = g.point(ix + 1, iz + 1);
            const int ia = iz * g.side + ix, ib = ia + 1, ic = ia + g.side, id = ic + 1;
            add_face(ia, ic, ib, a, c, b);
            add_face(ib, ic, id, b, c, d);
        }
    }
    for (lx::Vec3& s : g.normals) {
        const float len = glm::length(s);
        s = len > 0.0f ? s / len : lx::Vec3(0.0f, 1.0f, 0.0f);
    }
    return g;
}

void emit(lx::SurfaceArrays& a, const TerrainGrid& g, int ix, int iz) {
    a.positions.push_back(g.point(ix, iz));
    a.normals.push_back(g.normal(ix, iz));
    a.uvs.push_back(g.uv(ix, iz));
}

// The grid's cells [x0, x1) x [z0, z1) at full resolution: triangles A-B-C and B-D-C of each cell,
// listed counter-clockwise seen from above (the engine's front-face order) so their fronts point up.
void emit_cells(lx::SurfaceArrays& a, const TerrainGrid& g, int x0, int z0, int x1, int z1) {
    const size_t n = a.positions.size() + size_t(x1 - x0) * size_t(z1 - z0) * 6;
    a.positions.reserve(n);
    a.normals.reserve(n);
    a.uvs.reserve(n);
    for (int iz = z0; iz < z1; ++iz) {
        for (int ix = x0; ix < x1; ++ix) {
            emit(a, g, ix, iz);
            emit(a, g, ix, iz + 1);
            emit(a, g, ix + 1, iz);
            emit(a, g, ix + 1, iz);
            emit(a, g, ix, iz + 1);
            emit(a, g, ix + 1, iz + 1);
        }
    }
}

// The same cells from every `k`-th grid point, their outer edge kept at full resolution so the tile
// meets any neighbour, near or far, without a crack: inner coarse cells are two triangles, the ones
// on the edge a fan from their middle point round their outline (every grid point along the tile's
// edge, the corners elsewhere).
void emit_coarse_cells(lx::SurfaceArrays& a, const TerrainGrid& g, int x0, int z0, int x1, int z1, int k) {
    for (int cz = z0; cz < z1; cz += k) {
        for (int cx = x0; cx < x1; cx += k) {
            const int ex = cx + k, ez = cz + k;
            const bool west = cx == x0, east = ex == x1, south = cz == z0, north = ez == z1;
            if (!(west || east || south || north)) {
                emit(a, g, cx, cz);
                emit(a, g, cx, ez);
                emit(a, g, ex, cz);
                emit(a, g, ex, cz);
                emit(a, g, cx, ez);
                emit(a, g, ex, ez);
                continue;
            }
            // The outline in the same turning sense as the corners A, C, D, B above.
            std::vector<std::pair<int, int>> ring;
            for (int i = 0; i < k; i += west ? 1 : k) ring.push_back({cx, cz + i});   // A to C along x = cx
            for (int i = 0; i < k; i += north ? 1 : k) ring.push_back({cx + i, ez});  // C to D
            for (int i = 0; i < k; i += east ? 1 : k) ring.push_back({ex, ez - i});   // D to B
            for (int i = 0; i < k; i += south ? 1 : k) ring.push_back({ex - i, cz});  // B to A
            const int mx = cx + k / 2, mz = cz + k / 2;
            for (size_t i = 0; i < ring.size(); ++i) {
                const auto& p = ring[i];
                const auto& q = ring[(i + 1) % ring.size()];
                emit(a, g, mx, mz);
                emit(a, g, p.first, p.second);
                emit(a, g, q.first, q.second);
            }
        }
    }
}

}  // namespace

lx::SurfaceArrays TerrainMath::build_terrain_arrays(double half_extent, int subdivisions) {
    lx::SurfaceArrays arrays;
    if (subdivisions < 1 || !(half_extent > 0.0)) {
        LX_LOG_WARN("TerrainMath", "terrain mesh needs subdivisions >= 1 and a positive size (got %d, %g)",
                    subdivisions, half_extent);
        return arrays;
    }
    const TerrainGrid g = make_grid(half_extent, subdivisions);
    emit_cells(arrays, g, 0, 0, subdivisions, subdivisions);
    return arrays;
}

std::vector<TerrainTile> TerrainMath::build_terrain_tiles(double half_extent, int subdivisions, int tiles,
                                                          int far_step) {
    std::vector<TerrainTile> out;
    if (subdivisions < 1 || !(half_extent > 0.0) || tiles < 1 || subdivisions % tiles != 0 || far_step < 2 ||
        far_step % 2 != 0 || (subdivisions / tiles) % far_step != 0) {
        LX_LOG_WARN("TerrainMath", "terrain tiles need whole tiles of whole far cells (got %d, %d, %d)",
                    subdivisions, tiles, far_step);
        return out;
    }
    const TerrainGrid g = make_grid(half_extent, subdivisions);
    const int n = subdivisions / tiles;
    for (int tz = 0; tz < tiles; ++tz)
        for (int tx = 0; tx < tiles; ++tx) {
            TerrainTile t;
            emit_cells(t.near, g, tx * n, tz * n, (tx + 1) * n, (tz + 1) * n);
            emit_coarse_cells(t.far, g, tx * n, tz * n, (tx + 1) * n, (tz + 1) * n, far_step);
            out.push_back(std::move(t));
        }
    return out;
}

lx::Ref<lx::Mesh> TerrainMath::build_terrain_mesh(double half_extent, int subdivisions) {
    auto mesh = std::make_shared<lx::Mesh>();
    mesh->resource_name = "TerrainMesh";
    mesh->add_surface(build_terrain_arrays(half_extent, subdivisions));
    return mesh;
}

}  // namespace lingxu

// TerrainMath: the world's ground as a height field y = h(x, z) and the terrain mesh built from it.
// Stateless and deterministic (64-bit arithmetic throughout), so gameplay asks it for ground height
// and stream distance directly instead of casting rays against the terrain.
#pragma once

#include <array>
#include <vector>

#include "engine/core/math.h"
#include "engine/resources/mesh.h"

namespace lingxu {

// Distance from a point to the stream polyline and the progress along it (0 at the source, 1 at the
// mouth, counted in segments).
struct StreamInfo {
    double dist = 9999.0;
    double t = 0.0;
};

// One square of the terrain mesh: its cells as the whole mesh has them, and the same ground from a
// coarser grid whose outer edge keeps every point (so it meets any neighbour without a crack).
struct TerrainTile {
    lx::SurfaceArrays near, far;
};

struct GaussianPeak {
    double x, z, height, radius;
};

class TerrainMath {
  public:
    static constexpr int STREAM_POINT_COUNT = 5;
    static const std::array<lx::DVec2, STREAM_POINT_COUNT> STREAM_POINTS;  // (x, z), source to mouth
    static constexpr int PEAK_COUNT = 6;
    static const std::array<GaussianPeak, PEAK_COUNT> PEAKS;
    static constexpr double PEAK_MIN_RADIUS = 88.0;  // peaks count only beyond this from the origin
    // The entrance stairway the ground must stay under: its foot, its rise per metre towards -z
    // (5.85 over 13.5 m) and the half-width of the flight with its side walls.
    static constexpr double ENTRANCE_STAIR_FOOT_Y = 0.2;
    static constexpr double ENTRANCE_STAIR_FOOT_Z = 70.5;
    static constexpr double ENTRANCE_STAIR_TOP_Z = 57.0;
    static constexpr double ENTRANCE_STAIR_RISE_PER_M = 5.85 / 13.5;
    static constexpr double ENTRANCE_STAIR_HALF_W = 5.4;

    static double hash2(double x, double z);
    static double value_noise(double x, double z);
    static double fbm(double x, double z, int octaves = 4);
    static double smoothstep_f(double edge0, double edge1, double value);
    static double smooth_box_mask(double px, double pz, double cx, double cz, double half_w, double half_d,
                                  double falloff);
    static double smooth_disk(double px, double pz, double cx, double cz, double inner_r, double outer_r);
    static double gaussian_peak(double px, double pz, double cx, double cz, double height, double radius);
    static StreamInfo _point_to_polyline_dist(const lx::DVec2& p, const lx::DVec2* points, int count);
    static StreamInfo sample_stream_info(double x, double z);
    static double sample_height(double x, double z);
    static lx::Vec3 sample_normal(double x, double z);
    // One surface of 6 x subdivisions^2 vertices (no index list), smooth normals, UVs 0..1 over the
    // whole square. Front faces point up.
    static lx::Ref<lx::Mesh> build_terrain_mesh(double half_extent = 210.0, int subdivisions = 168);
    // The same arrays without the mesh object (tests, collision).
    static lx::SurfaceArrays build_terrain_arrays(double half_extent = 210.0, int subdivisions = 168);
    // The mesh cut into tiles x tiles squares (rows along z from -half_extent), each also from every
    // far_step-th grid point (even, dividing the tile's cells); empty (logged) when they do not fit.
    static std::vector<TerrainTile> build_terrain_tiles(double half_extent = 210.0, int subdivisions = 168,
                                                        int tiles = 6, int far_step = 4);
    // The heights at the mesh's grid points, (subdivisions + 1)^2 of them, rows along z from -half_extent:
    // the terrain's collider as a height field, the very surface that is drawn.
    static std::vector<float> build_terrain_heights(double half_extent = 210.0, int subdivisions = 168);
};

}  // namespace lingxu

// Landscape: the two world start-up stages that dress the height field. Stage 2 lays the collidable
// terrain, the turquoise mountain stream, the waterfall with its mist and the sunset cloud sea;
// stage 4 plants the red maples and ancient pines as four instanced batches. Everything is built
// once under the world root and never touched again: all motion lives in the shaders.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/resources/material.h"
#include "engine/resources/mesh.h"

namespace lx {
class Node;
}

namespace lingxu {

struct CrownPuff {
    lx::Vec3 centre;
    float radius;
};

class Landscape {
  public:
    // ---- fixed data --------------------------------------------------------------------------
    static constexpr int STREAM_POINT_COUNT = 5;
    static const std::array<lx::Vec3, STREAM_POINT_COUNT> STREAM_CENTRE_LINE;  // source to mouth
    static constexpr float STREAM_HALF_WIDTH = 6.8f;
    static constexpr int STREAM_STEPS = 12;              // per segment
    static const std::vector<lx::Vec2> MAPLE_POSITIONS;  // (x, z), 15
    static const std::vector<lx::Vec2> PINE_POSITIONS;   // (x, z), 17
    static const std::array<CrownPuff, 5> CROWN_PUFFS;
    static constexpr float PINE_FLATTEN = 0.36f;
    static constexpr float MAPLE_FLATTEN = 0.68f;
    static constexpr float TERRACE_TOP = 10.25f;  // raised terraces beside the grand staircase
    static constexpr double TERRAIN_HALF = 210.0;
    static constexpr int TERRAIN_SUBDIVISIONS = 168;
    // The terrain is drawn as TERRAIN_TILES^2 tiles, each from every TERRAIN_FAR_STEP-th grid point
    // once the camera is TERRAIN_FAR_FROM metres (times the tier's distance factor) off its bounds.
    static constexpr int TERRAIN_TILES = 3;
    static constexpr int TERRAIN_FAR_STEP = 4;
    static constexpr float TERRAIN_FAR_FROM = 90.0f;

    // ---- the two stages (root: the world root; null does nothing) ---------------------------
    static void _build_cliff_terrain_cloudsea_and_river(lx::Node* root);
    static void _build_red_maple_and_ancient_pine_groves(lx::Node* root);

    // ---- builders the stages are made of ------------------------------------------------------
    static lx::Ref<lx::Mesh> _build_stream_mesh();
    static lx::Ref<lx::Mesh> _create_layered_cloud_crown_mesh(bool is_pine);
    // Appends one ellipsoid's triangles (fronts outward) to a surface being built.
    static void _append_ellipsoid_to_st(lx::SurfaceTool& st, const lx::Vec3& centre, const lx::Vec3& radii,
                                        int lon_segs, int lat_segs);
    // Adds "<group>_Trunks" and "<group>_Crowns" under root, one instance per coordinate.
    static void _populate_tree_multimesh(lx::Node* root, const std::string& group_name,
                                         const std::vector<lx::Vec2>& coords,
                                         const lx::Ref<lx::Mesh>& trunk_mesh,
                                         const lx::Ref<lx::Mesh>& crown_mesh,
                                         const lx::Ref<lx::Material>& bark_mat,
                                         const lx::Ref<lx::Material>& leaf_mat, float base_scale);
    // Ground under a tree: the height field, or the terrace top where the terraces stand.
    static double _tree_ground_height(double x, double z);
    // Scale of tree number i of a species with this base scale.
    static float _tree_scale(int i, float base_scale);

    // ---- the materials made here (each once per stage run, not pooled) -----------------------
    static lx::Ref<lx::Material> _make_water_material();
    static lx::Ref<lx::Material> _make_waterfall_material();
    static lx::Ref<lx::Material> _make_mist_material();
    static lx::Ref<lx::Material> _make_cloud_material();
    static lx::Ref<lx::Material> _make_foliage_material(bool is_pine);
    static lx::Ref<lx::Material> _make_bark_material();
};

}  // namespace lingxu

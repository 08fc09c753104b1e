// SectArchitecture: the sect-building half of the AncientArchitecture library — mouldings, roofs,
// railings and stairs, the props, pavilion and bridge, the halls, gate and pagoda, and the static
// batching that turns the finished sect into a handful of meshes and one compound collider.
// Stateless static operations; everything is built once while the world is made.
//
// Index of this half's files:
//   sect_architecture.h   this header (every operation)
//   sect_primitives.cpp   [SECTION] pedestals, valances, windows, hip-gable roofs, ridges, railings,
//                         staircases, the octagonal pagoda roof
//   sect_props.cpp        [SECTION] smoke plume, burners and furnace, medallion, sword island,
//                         cliff pavilion, three-arch bridge
//   sect_halls.cpp        [SECTION] main hall, mountain gate, pagoda, Danqi halls, wing halls
//   static_batching.cpp   [SECTION] the batching walk and merge
//   sect_layout.cpp       [SECTION] the whole sect laid out in world coordinates (stage 3)
//
// Conventions are the library's: metres, y up, a builder's front is +z, Euler degrees compose
// Ry * Rx * Rz, faces are counter-clockwise seen from their front. Parent-taking operations add their
// pieces under `parent` and do nothing when it is null; builders return a new, unplaced node.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/resources/material.h"
#include "engine/resources/mesh.h"

namespace lx {
class Node;
class Node3D;
class MeshInstance3D;
class GPUParticles3D;
class Shape3D;
}  // namespace lx

namespace lingxu {

// What the batching walk gathers from a static tree, in the order it was met.
struct SectBatchItems {
    struct Item {
        lx::Ref<lx::Mesh> mesh;
        size_t surface = 0;
        lx::Transform3D xform;
    };
    struct Bucket {
        std::string key;  // "<material identity>_<vertex-format code>"
        lx::Ref<lx::Material> material;
        std::vector<Item> items;
    };
    struct Collider {
        lx::Ref<lx::Shape3D> shape;
        lx::Transform3D xform;
    };
    struct Effect {
        lx::Node3D* node = nullptr;
        lx::Transform3D xform;
    };
    std::vector<Bucket> buckets;  // in first-met key order
    std::vector<Collider> colliders;
    std::vector<Effect> effects;

    // The bucket for `key`, created (with `material`) when new.
    Bucket& bucket_for(const std::string& key, const lx::Ref<lx::Material>& material);
};

// A part of the sect that switches to its far version as a whole: the pieces whose middle lies in
// `box` (the first zone that holds it), drawn in full within `far_from` metres of their bounds
// (scaled by the tier's distance factor) and as their far versions beyond.
struct SectLodZone {
    std::string name;
    lx::AABB box;
    float far_from = 80.0f;
};

class SectArchitecture {
  public:
    // ---- primitives and roof meshes -----------------------------------------------------------
    // A moulded plinth: a solid box showing `top_mat`, its four sides covered 2.5 cm out by trim
    // quads in `side_trim_mat` repeated every `tile_len` metres. Returns its group node.
    static lx::Node3D* add_sumeru_pedestal_box(lx::Node* parent, const lx::Vec3& size, const lx::Vec3& pos,
                                               const lx::Ref<lx::Material>& top_mat,
                                               const lx::Ref<lx::Material>& side_trim_mat,
                                               float tile_len = 6.0f,
                                               const lx::Vec3& rot_deg = lx::Vec3(0.0f),
                                               bool with_col = true);
    // Hanging eave tiles round the eave rectangle and, when beam_height > 0.05, the bracket band
    // under it. Added straight to the parent.
    static void attach_eave_valance_and_dougong(lx::Node* parent, const lx::Vec3& eave_pos, float eave_half_w,
                                                float eave_half_d, float beam_half_w, float beam_half_d,
                                                float beam_height = 0.82f);
    // A lattice window (or door panel) quad, double-sided, no collision.
    static void add_wall_window_or_door(lx::Node* parent, float width, float height, const lx::Vec3& pos,
                                        float yaw_deg, bool is_window = true, float u_rep = 1.0f);
    // The hip-gable roof: a concave tiled upper layer and a soffit 0.22 m below, ridge along local x
    // at ridge_h, eave base at the origin; 4 * segs^2 triangles.
    static lx::Ref<lx::Mesh> build_hip_gable_roof_mesh(float half_w, float half_d, float ridge_h,
                                                       float ridge_ratio = 0.48f, float flare_up = 0.75f,
                                                       int segs = 12);
    static constexpr int FAR_ROOF_SEGMENTS = 4;  // fewest segments of a roof's far version
    // The roof surface at normalised (tx, tz) in [-1, 1]^2.
    static lx::Vec3 _eval_hip_roof_pt(float tx, float tz, float half_w, float half_d, float ridge_h,
                                      float ridge_ratio, float flare_up);
    // Gilded main ridge, ridge-end ornaments and four straight hip ribs. Returns their group.
    static lx::Node3D* attach_golden_roof_ridges(lx::Node* parent, const lx::Vec3& base_pos, float half_w,
                                                 float half_d, float ridge_h, float ridge_ratio = 0.48f,
                                                 float flare_up = 0.75f);
    // A railing from start_pt to end_pt on the floor they lie on: one panel, a handrail, posts
    // and caps, and one collision slab. The material slot is kept for callers and ignored.
    static void add_white_stone_balustrade(lx::Node* parent, const lx::Vec3& start_pt, const lx::Vec3& end_pt,
                                           const lx::Ref<lx::Material>& unused_mat = nullptr,
                                           float post_spacing = 3.6f, bool use_wood_railing = false);
    // A flight of steps from the root's origin climbing towards local -z, walked on as one
    // inclined slab. Returns its root node.
    static lx::Node3D* add_grand_staircase(lx::Node* parent, const lx::Vec3& pos, float width, float total_h,
                                           float total_run, int steps, bool with_imperial_ramp = false,
                                           float yaw_deg = 0.0f, bool mossy_steps = false);
    // A concave octagonal roof skirt from the inner ring at `height` to the eave ring at
    // corner_flare, with an underside 0.15 m below so it shows from beneath.
    static lx::Ref<lx::Mesh> _build_octagonal_pagoda_roof(float outer_r, float inner_r, float height,
                                                          float corner_flare);

    // ---- props, pavilion and bridge -----------------------------------------------------------
    // A continuous smoke emitter at `pos`; every plume draws the one shared smoke mesh.
    static std::unique_ptr<lx::GPUParticles3D> _create_alchemy_smoke_plume(const lx::Vec3& pos,
                                                                           float scale_mult = 1.0f);
    // The shared smoke mesh with its own unshaded, translucent material (made on first use).
    static lx::Ref<lx::Mesh> _get_shared_smoke_mesh();
    static std::unique_ptr<lx::Node3D> build_tripod_incense_burner(float scale_f = 1.0f,
                                                                   bool with_smoke = true);
    static std::unique_ptr<lx::Node3D> build_alchemy_furnace();
    static std::unique_ptr<lx::Node3D> build_martial_array_medallion(float radius = 9.0f,
                                                                     bool with_square_frame = true);
    // Origin at the top of the cliff cap; the monument stands on the floor disc 0.36 above it.
    static std::unique_ptr<lx::Node3D> build_floating_sword_island(float radius, float cone_depth);
    static std::unique_ptr<lx::Node3D> build_square_cliff_pavilion(float scale_mult = 1.0f);
    // Runs along local x from -length/2 to +length/2, its crest arch_rise above the ends.
    static std::unique_ptr<lx::Node3D> build_three_arch_stone_bridge(float length = 24.0f, float width = 5.4f,
                                                                     float arch_rise = 2.2f,
                                                                     float pier_drop = 12.0f);

    // ---- halls, gate and pagoda ---------------------------------------------------------------
    static std::unique_ptr<lx::Node3D> build_lingxu_main_hall();
    static std::unique_ptr<lx::Node3D> build_mountain_gate_archway();
    static std::unique_ptr<lx::Node3D> build_scripture_pagoda_5story();
    static std::unique_ptr<lx::Node3D> build_danqi_hall_complex();
    // w, d: nominal width and depth (the body is 0.6 smaller, the platform 1.8 larger).
    static std::unique_ptr<lx::Node3D> _build_single_danqi_subhall(float w, float d);
    // side_sign -1: the west wing, colonnade towards +x; +1: its mirror image in the east.
    static std::unique_ptr<lx::Node3D> build_l_shaped_wing_hall(float side_sign);
    // Centre of the wing hall's arm along the hall (its platform is 6.4 deep).
    static constexpr float WING_ARM_CENTRE_Z = 17.7f;

    // ---- static batching ----------------------------------------------------------------------
    // Merges the static tree under `source_root` (a direct child of `output_parent`) into
    // "BatchedLingXuArchitecture" under `output_parent`: one "SectBatch_%d" mesh per material and
    // vertex layout, one "SectCompoundCollider" holding every enabled shape, and the particle
    // emitters and lights moved over. The source root is freed at the end of the frame.
    // With zones, the pieces that have a far stand-in (see set_far_mesh) are merged per zone twice
    // over: as they are ("SectBatch_%d", drawn within the zone's far_from) and as their stand-ins
    // ("SectFar_%d", beyond), with the zone's pieces of the same materials that are smaller than
    // FAR_MIN_EXTENT, which are left out far off. Everything else is merged once and always drawn:
    // a handful of materials carry the far savings, so the batches drawn at once stay few.
    static void batch_static_hierarchy(lx::Node* source_root, lx::Node* output_parent,
                                       const std::vector<SectLodZone>& zones = {});
    static constexpr float FAR_MIN_EXTENT = 1.2f;  // metres

    // ---- far versions -------------------------------------------------------------------------
    // A builder that makes a detailed mesh names a cheaper stand-in for the far sets (null: the
    // piece is left out of them); kept while `near` lives. Thread-safe.
    static void set_far_mesh(const lx::Ref<lx::Mesh>& near, lx::Ref<lx::Mesh> far);
    // The stand-in named for `near`, or `near` itself when none was.
    static lx::Ref<lx::Mesh> far_mesh(const lx::Ref<lx::Mesh>& near);
    static void _collect_batch_items_recursive(lx::Node* node, const lx::Transform3D& acc_xform,
                                               SectBatchItems& items);

    // ---- shared helpers -----------------------------------------------------------------------
    // A mesh instance with `mesh` and `mat` at pos / rot_deg under parent, without collision.
    static lx::MeshInstance3D* _add_mesh_piece(lx::Node* parent, const lx::Ref<lx::Mesh>& mesh,
                                               const lx::Ref<lx::Material>& mat, const lx::Vec3& pos,
                                               const lx::Vec3& rot_deg = lx::Vec3(0.0f));
    // A straight thickness x thickness bar from `low` to `high`, its local z running from low to
    // high, local x level; no collision.
    static lx::MeshInstance3D* _add_rib_bar(lx::Node* parent, const lx::Vec3& low, const lx::Vec3& high,
                                            float thickness, const lx::Ref<lx::Material>& mat);
};

}  // namespace lingxu

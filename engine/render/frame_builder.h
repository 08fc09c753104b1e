// The CPU half of a frame, the same whatever draws it: the camera's matrices, the sun, the nearest
// omni lights, the CPU twin of the sky and the ambient light it gives, the shadow splits (their
// matrices and culling volumes), the reflection probes as draws see them, and the draw lists: every
// visible surface culled, given a sort key, sorted and cut into instanced batches, with the frame's
// figures counted. No GL here: the backend turns meshes and materials into its own objects through
// FrameResources, and its passes walk the batches this leaves behind.
#pragma once

#include <array>
#include <cmath>
#include <unordered_map>
#include <vector>

#include "engine/render/draw_program.h"
#include "engine/render/render_state.h"
#include "engine/render/sky_model.h"

namespace lx {

Vec3 srgb_to_linear(const Color& c);

struct Plane {
    Vec3 n;
    float d;
};
std::array<Plane, 6> frustum_planes(const Mat4& vp);

// The culling tests run for every object and split of a frame: defined here so they inline.
inline bool aabb_visible(const std::array<Plane, 6>& planes, const AABB& box) {
    const Vec3 c = box.center(), e = box.size * 0.5f;
    for (const Plane& p : planes) {
        const float r = e.x * std::fabs(p.n.x) + e.y * std::fabs(p.n.y) + e.z * std::fabs(p.n.z);
        if (glm::dot(p.n, c) + p.d < -r) return false;
    }
    return true;
}

// Culling volume of a shadow split: the light's box, and those planes of the split's view slice
// that still bound the slice swept towards the sun (a caster can only shade the slice from there).
struct SplitCull {
    std::array<Plane, 6> box;
    std::array<Plane, 6> sweep;
    int sweep_count = 0;
};
inline bool split_visible(const SplitCull& c, const AABB& box) {
    if (!aabb_visible(c.box, box)) return false;
    const Vec3 ctr = box.center(), e = box.size * 0.5f;
    for (int i = 0; i < c.sweep_count; ++i) {
        const Plane& p = c.sweep[i];
        const float r = e.x * std::fabs(p.n.x) + e.y * std::fabs(p.n.y) + e.z * std::fabs(p.n.z);
        if (glm::dot(p.n, ctr) + p.d < -r) return false;
    }
    return true;
}

// A mesh surface as the backend uploaded it. The builder reads the serial and the triangle count;
// the other fields are the backend's own names for its vertex arrays and buffers, carried through
// to its passes.
// A patch of a big surface: its triangles are one run of the index buffer, with their bounds.
struct Cluster {
    AABB box;                       // in the mesh's space
    uint32_t first = 0, count = 0;  // indices
};

struct GpuSurface {
    uint32_t vao = 0, vbo = 0, ibo = 0;
    uint32_t inst_vao = 0;  // the same vertices plus transforms from the frame's instance buffer
    int32_t count = 0;
    bool indexed = false;
    int triangles = 0;
    uint32_t serial = 0;            // for sort keys
    std::vector<Cluster> clusters;  // big surfaces only: each view draws the patches it sees
};

// The backend's copy of a mesh (count 0: nothing to draw).
struct MeshView {
    const GpuSurface* surfaces = nullptr;
    size_t count = 0;
    AABB aabb;
};

// The backend's copy of a multimesh: its mesh's surfaces, each with a vertex array that adds the
// instance transforms (instances 0: nothing to draw).
struct MultiMeshView {
    MeshView mesh;
    const uint32_t* vaos = nullptr;
    size_t instances = 0;
    AABB aabb;  // all instances, in the multimesh's space
};

// What the builder asks of the backend while it lists the draws.
class FrameResources {
  public:
    virtual ~FrameResources() = default;
    // Made or remade when the resource is new or has changed.
    virtual MeshView mesh(const Ref<Mesh>& mesh) = 0;
    virtual MultiMeshView multimesh(const Ref<MultiMesh>& mm) = 0;
    // The program a material draws with in a pass variant; never null (a broken one is the fallback).
    virtual ProgramInfo* program(const Material* m, uint32_t variant) = 0;
    // The box the sky is drawn on, and the material that stands for the sky's program.
    virtual const Ref<Mesh>& sky_box() = 0;
    virtual const Material* sky_material() = 0;
};

enum class DrawKind : uint8_t { Mesh, Multi, Particles, Sky };

// Fixed-function state of a draw, worked out once when the draw lists are built.
struct RasterState {
    int8_t blend = -1;  // -1 off, 0 mix, 1 add, 2 multiply
    int8_t cull = 0;    // 0 back, 1 front, 2 none
    bool depth_test = true;
    bool depth_write = true;
    bool operator==(const RasterState& o) const {
        return blend == o.blend && cull == o.cull && depth_test == o.depth_test &&
               depth_write == o.depth_write;
    }
};
RasterState raster_state(const ProgramInfo* p, const Material* m);

// A mesh instance, emitter or multimesh seen this frame.
struct FrameObject {
    Mat4 model{1.0f};
    AABB box;              // world space
    uint64_t content = 0;  // its mesh's or multimesh's version: a kept shadow shows one of them
};

// One surface of one visible object in one pass, before sorting and batching. Kept small: the
// model matrix and box live in the frame's object table.
struct DrawItem {
    uint64_t key = 0;  // sort order of the pass (see the key helpers)
    ProgramInfo* program = nullptr;
    const Material* material = nullptr;  // null for plain shadow casters: no material state needed
    const GpuSurface* surface = nullptr;
    uint32_t vao = 0;  // multimeshes, emitters and the sky; meshes go through surface->inst_vao
    int32_t instances = 1;
    DrawKind kind = DrawKind::Mesh;
    uint16_t probe = 0;  // index into the frame's probes (0: none)
    RasterState state;
    bool settled = false;  // a shadow caster that has kept still: drawn into the kept shadow map
    uint32_t object = 0;   // index into the frame's objects
    const ParticlesState* particles = nullptr;
};

// A run of draw items sent as one draw call. Meshes that share program, material, surface and
// state are drawn instanced, their transforms packed into the frame's instance buffer.
struct Batch {
    const DrawItem* item = nullptr;  // the first of the run
    uint32_t first = 0;              // meshes: first transform in the instance buffer
    uint32_t count = 1;              // instances
    // A clustered surface seen in part: its index runs in the frame's range lists (0: all of it)
    uint32_t range_first = 0, range_count = 0;
    int triangles = 0;  // of one instance as drawn (0: the whole surface)
};

// Where a pass looks from: the player's camera, or one capture of a reflection probe (all around a
// point, so culled by distance and drawn six times).
struct DrawView {
    std::array<Plane, 6> planes{};  // the camera's frustum
    bool capture = false;           // all around `eye` within `far`; no particles, no screen reads
    Vec3 eye{0.0f};
    Vec3 fwd{0, 0, -1};
    float far = 1000.0f;
    bool sky = true;
};

// A reflection probe as this frame's draws use it: the box, the capture and the uniforms for them.
struct FrameProbe {
    Mat4 to_box{1.0f};  // world -> box space
    AABB world_box;     // bounds of the box in world space, for picking
    float volume = 0.0f;
    bool interior = false;
    uint32_t cube = 0;                                          // the backend's cubemap
    Vec4 box{0.0f}, origin{0.0f}, params{0.0f}, ambient{0.0f};  // see lx_probe_* in the prelude
};

// One frame's CPU work and what it leaves for the passes. The storage is kept across frames.
class FrameBuilder {
  public:
    // The camera's matrices, the lights, the sky and the ambient light for an output of w x h.
    void setup(const StatefulRenderServer& scene, int out_w, int out_h);
    // The split matrices and their culling planes for the sun (none without its shadows).
    void setup_shadows(const StatefulRenderServer& scene, int out_w, int out_h);
    // One orthogonal split round a sphere: what a probe's capture needs so a roofed room stays dark.
    void setup_probe_shadow(const Vec3& center, float radius, int shadow_size);
    // The probes of the scene as draws see them (slot 0: none).
    void setup_probes(const StatefulRenderServer& scene);
    FrameProbe frame_probe(const ProbeState& pr) const;
    // The player's view from the camera matrices set up last.
    DrawView main_view(const CameraState& camera) const;
    // Lists, sorts and batches every surface seen from `view`, and counts the figures.
    void build_draws(const DrawView& view, const StatefulRenderServer& scene, FrameResources& res);

    uint64_t index = 0;  // frames drawn so far; the program figures count per frame

    // camera and lights
    Mat4 view{1.0f}, proj{1.0f}, vp{1.0f};
    Vec3 cam_pos{0.0f};
    const Environment* env = nullptr;
    SkyParams sky{};
    bool sky_bg = false;
    Vec3 bg_color{0.0f};
    Vec3 amb_up{0.0f}, amb_side{0.0f}, amb_down{0.0f};
    float amb_energy = 1.0f;
    const LightState* sun = nullptr;
    int omni_count = 0;
    Vec4 omni_pos[8], omni_color[8];

    // shadow splits
    int shadow_count = 0;
    int shadow_tile = 0;
    Mat4 shadow_mats[4];
    Mat4 shadow_vps[4];
    Vec4 shadow_splits{0.0f}, shadow_texel{0.0f}, shadow_bias{0.0f};
    std::array<SplitCull, 4> shadow_cull{};

    // The lower tiers' single shadow map is kept between frames. Casters that have not moved for a
    // while (settled) are drawn into a kept map only when what it shows changes: the split moved
    // (it sits on a coarse grid, so small turns and steps keep it) or a settled caster came, went
    // or changed. Each frame the rest (the cultivator, foes, swaying trees) is drawn on a copy of it.
    bool shadow_still_animated = false;   // a setting: what moves by itself settles too (see
                                          // RenderServer::set_still_shadows)
    bool shadow_keepable = false;         // this frame's single split sits on the kept map's grid
    bool shadow_kept = false;             // ... and is drawn from the kept map (it held still since the last)
    uint64_t shadow_settled_key = 0;      // what the kept map must show this frame
    uint64_t shadow_settled_drawn = 0;    // set by the backend: what its kept map shows (0: nothing)
    bool shadow_settled_current = false;  // the kept map already shows it: not drawn this frame

    // draw lists
    std::vector<FrameObject> objects;
    std::vector<DrawItem> opaque, transparent, shadow_casters;
    std::vector<DrawItem> shadow_movers;  // casters drawn every frame over a kept map
    std::vector<Batch> opaque_batches, transparent_batches, shadow_batches[4], sky_batch;
    std::vector<Batch> shadow_mover_batches;
    std::vector<Mat4> inst_data;
    std::vector<int32_t> range_counts;       // index runs of clustered surfaces seen in part
    std::vector<const void*> range_offsets;  // (byte offsets into their index buffers)
    std::vector<FrameProbe> probes;          // [0]: none
    bool need_copy = false;                  // a transparent surface reads the screen or its depth
    bool need_screen_copy = false;           // ... the screen's colour: the copy's colour is made only then

    RenderStats stats;
    bool default_material_counted = false;

  private:
    void list_draws(const DrawView& view, const StatefulRenderServer& scene, FrameResources& res);
    void add_object(const DrawView& view, FrameResources& res, ProgramInfo* plain_depth, const Mesh& mesh,
                    const MeshView& gm, const Ref<Material>& ovr, const Mat4& model, DrawKind kind,
                    int32_t count, const uint32_t* vaos, const ParticlesState* ps, const AABB& world_box,
                    ShadowCasting cast, uint64_t content, bool still);
    SplitCull kept_cull() const;
    bool kept_still(InstanceId id, const Mat4& model, uint64_t content);
    uint64_t settled_key() const;
    uint16_t probe_for(const AABB& box) const;
    void sort_draws();
    void batch_draws();
    void add_sky(const DrawView& view, FrameResources& res);
    void build_batches(const std::vector<DrawItem>& items, std::vector<Batch>& out, const SplitCull* cull);
    void count_batches(const std::vector<Batch>& batches, bool main_pass);
    void cull_clusters(std::vector<Batch>& batches, const std::array<Plane, 6>* planes,
                       const SplitCull* split);
    uint32_t material_index(const Material* m);

    struct NearOmni {
        float d;
        const LightState* l;
    };
    std::vector<NearOmni> omnis_;
    std::unordered_map<const Material*, uint32_t> material_ids_;
    DrawItem sky_item_;
    uint32_t order_ = 0;  // submission order of transparent draws

    // How long each instance has kept still, by its handle's slot, for the kept shadow map.
    struct Stillness {
        Mat4 model{1.0f};
        uint64_t content = 0;
        uint32_t generation = 0;
        uint64_t since = 0;  // frame it last moved or changed
    };
    std::vector<Stillness> stillness_;
    Mat4 kept_last_vp_{0.0f};  // the single split's matrix in the frame before
};

// Frames a caster must keep still before it goes into the kept shadow map: one that moves now and
// then is not worth drawing the whole map again each time it stops.
constexpr uint64_t SHADOW_SETTLE_FRAMES = 30;

}  // namespace lx

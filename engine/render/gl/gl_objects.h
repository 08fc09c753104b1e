// Internal to the GL backend: the GPU object cache. It owns every GL object the renderer makes:
// the copies of meshes, multimeshes and textures, the programs built from shader files and the
// renderer's own ones, the render targets, samplers, built-in textures and the frame's instance
// buffer. It is what the frame builder asks for meshes and programs (FrameResources).
//
// Copies of resources are cached by resource pointer, each entry holding a weak reference and the
// version it was built from; an expired or changed resource is rebuilt, unused entries are dropped
// every few hundred frames. Programs are keyed by the parse of the shader file they came from, so a
// shader made where a freed one lived is built anew.
#pragma once

#include <epoxy/gl.h>

#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/render/frame_builder.h"
#include "engine/render/gl/gl_shader.h"

namespace lx::gl {

// Where a surface's attributes sit in its vertex buffer: each array after the other.
struct VertexLayout {
    size_t vertices = 0;
    bool normals = false, uvs = false, colors = false;
};

struct GpuMesh {
    std::weak_ptr<Mesh> owner;
    uint64_t version = 0;
    std::vector<GpuSurface> surfaces;
    std::vector<VertexLayout> layouts;  // per surface
    AABB aabb;
    uint64_t last_used = 0;
};

struct GpuMultiMesh {
    std::weak_ptr<MultiMesh> owner;
    uint64_t version = 0;
    std::weak_ptr<Mesh> mesh;  // not a bare pointer: a new mesh may be made where this one lived
    uint64_t mesh_version = 0;
    GLuint inst_vbo = 0;
    std::vector<GLuint> vaos;  // per surface: the mesh's buffers plus the instance transforms
    size_t count = 0;
    AABB aabb;  // all instances, in the multimesh's space
    uint64_t last_used = 0;
};

struct GpuTexture {
    std::weak_ptr<Texture2D> owner;
    std::weak_ptr<Image> image;  // the texture's image may be swapped for another of the same version
    uint64_t version = 0, image_version = 0;
    GLuint tex = 0;
    uint64_t last_used = 0;
};

struct ParsedEntry {
    std::weak_ptr<Shader> owner;
    uint64_t version = 0;
    uint64_t serial = 0;            // unique per parse: the key of the programs built from it
    bool mode_reported = false;     // used in the wrong mode: said once per parse, not every draw
    bool failure_reported = false;  // does not build: said once per parse, not once per variant
    ParsedShader parsed;
};

struct ProgramKey {
    const void* src;
    uint64_t version;
    uint32_t bits;
    uint32_t variant;
    bool operator==(const ProgramKey& o) const {
        return src == o.src && version == o.version && bits == o.bits && variant == o.variant;
    }
};
struct ProgramKeyHash {
    size_t operator()(const ProgramKey& k) const {
        return std::hash<const void*>()(k.src) ^ (k.version * 0x9e3779b97f4a7c15ull) ^
               (uint64_t(k.bits) << 20) ^ (uint64_t(k.variant) << 40);
    }
};

// What the CPU makes of a surface before its upload: the welded copy (when worth it) and the
// index order by patch (surfaces big enough to be cut).
struct PreparedSurface {
    std::unique_ptr<SurfaceArrays> weld;
    std::vector<uint32_t> clustered;
    std::vector<Cluster> clusters;
};

struct RenderTarget {
    GLuint fbo = 0, color = 0, depth = 0;  // textures or renderbuffers as the target needs
    int w = 0, h = 0;
};

constexpr int PROBE_SIZE = 128;  // cubemap face side of a capture

class GpuObjects final : public FrameResources {
  public:
    // The built-in textures, samplers, buffers and the renderer's own programs (context current).
    void init();
    // Gives back every GL object (context current).
    void destroy();

    // FrameResources
    MeshView mesh(const Ref<Mesh>& mesh) override;
    MultiMeshView multimesh(const Ref<MultiMesh>& mm) override;
    ProgramInfo* program(const Material* m, uint32_t variant) override { return program_for(m, variant); }
    const Ref<Mesh>& sky_box() override { return sky_box_; }
    const Material* sky_material() override { return sky_marker_.get(); }

    GpuMesh* gpu_mesh(const Ref<Mesh>& mesh);
    GpuMultiMesh* gpu_multimesh(const Ref<MultiMesh>& mm);
    // `mips`: the levels below the image's own, made ahead (else made here).
    GLuint gpu_texture(const Ref<Texture2D>& tex, const std::vector<std::vector<uint8_t>>* mips = nullptr);
    // Makes the GPU copies of the textures these draws read before any of them is drawn: an upload
    // between two draws makes the driver finish what it has queued first. Their mipmaps are made
    // side by side on worker threads. `globals` holds the shader parameters shared by all materials.
    void upload_textures(const std::vector<const std::vector<DrawItem>*>& lists, const RenderServer& globals);
    // The copy of the scene that transparent surfaces read (its colour only when `with_color`), and
    // the canvas's copy of the picture: made when the first reader comes.
    void ensure_scene_copy(bool with_color);
    void ensure_screen_copy();
    Program* program_for(const Material* m, uint32_t variant);
    // With a material, its switches are folded into the program (see fold_id).
    Program* program_for_shader(const Ref<Shader>& shader, uint32_t variant, ShaderMode want,
                                const ShaderMaterial* material = nullptr);
    // Per-draw caches of the programs hold object indices and probe slots of one draw list.
    void forget_program_caches();
    // Drops what has not been used for a while, every few hundred frames.
    void collect_garbage();
    // (Re)makes the targets whose size, scale or sample count changed.
    void ensure_targets(int out_w, int out_h, float render_scale, int msaa, int shadow_size);
    static void make_shadow_map(int size, GLuint& tex, GLuint& fbo);
    // Fills the frame's instance buffer with the batches' transforms.
    void upload_instances(const std::vector<Mat4>& inst_data);

    // Why the renderer cannot draw the game (see RenderServer::broken), or empty.
    const std::string& broken() const { return broken_; }
    // One of the renderer's own programs (the standard material, the sky, the fallback, the canvas
    // or a post pass) does not build on this driver: without it nothing can be drawn right, so the
    // run is to end with the reason rather than show a black or magenta world.
    void own_program_failed(const char* what);

    uint64_t frame = 0;         // the frame being drawn, for the idle counts
    bool lite_shading = false;  // programs take the cheaper lighting variant
    // The renderer-wide shader values: a switch one of them may feed is not folded.
    const std::map<std::string, ShaderValue>* globals = nullptr;

    // targets
    int out_w = 0, out_h = 0, rw = 0, rh = 0, samples = -1;
    GLuint msaa_fbo = 0, msaa_color = 0, msaa_depth = 0;
    RenderTarget hdr;          // resolved scene (colour texture + depth texture)
    RenderTarget copy;         // screen/depth copy for transparent reads
    RenderTarget out;          // tone-mapped picture plus canvas (RGBA8)
    RenderTarget screen_copy;  // canvas SCREEN_TEXTURE
    std::vector<RenderTarget> glow_a, glow_b;
    GLuint shadow_fbo = 0, shadow_tex = 0;
    int shadow_tex_size = 0;
    // The kept shadow map of the single-split tiers (see FrameBuilder::shadow_kept); made on demand.
    GLuint kept_shadow_fbo = 0, kept_shadow_tex = 0;
    int kept_shadow_size = 0;
    bool ensure_kept_shadow(int size);  // true when it was (re)made: it shows nothing yet
    void free_kept_shadow();
    GLuint capture_fbo = 0, capture_depth = 0;  // probe captures

    // built-in objects
    GLuint empty_vao = 0, white_tex = 0, black_tex = 0, black_cube = 0;
    GLuint inst_vbo = 0;  // per-frame transforms of auto-instanced meshes
    size_t inst_vbo_bytes = 0;
    GLuint canvas_vao = 0, canvas_vbo = 0, canvas_ibo = 0;
    GLuint samplers[5][2] = {};  // [filter][repeat]
    GLuint prog_down = 0, prog_blur = 0, prog_canvas = 0, prog_present = 0;

    // The tone-map pass as a frame's environment wants it (see TONEMAP_FS): each combination is
    // compiled when first asked for, with its samplers on units 0 (the scene) and 1-7 (glow levels).
    struct ToneMapVariant {
        int curve = 0;         // ToneMapper
        int glow_mode = -1;    // GlowBlendMode, -1 without glow
        int glow_levels = 0;   // bit i: level i blended in
        bool sharpen = false;  // the scene is upscaled
        bool adjust = false;   // colour adjustment on
    };
    GLuint tonemap_program(const ToneMapVariant& v);

  private:
    bool texture_current(const Texture2D& tex, const GpuTexture& g) const;
    // The name to fill for a texture whose copy is missing or out of date (its pixels restored and
    // its entry brought up to date), else 0.
    GLuint claim_texture(const Ref<Texture2D>& tex);
    // Copies an image into texture `id`, with the levels below (`mips`, or made here), its binding
    // left as it was.
    static void fill_texture(GLuint id, const Image& img, bool mipmaps,
                             const std::vector<std::vector<uint8_t>>* mips);
    void destroy_target(RenderTarget& t);
    void release_programs(const void* src, uint64_t version);
    uint32_t fold_id(const ShaderMaterial& m, const ParsedShader& ps, uint64_t parse_serial);
    // A program to build. `own` names one of the renderer's own programs (the run cannot go on
    // without it); otherwise a failure is reported once per parse of `entry` and replaced by the
    // fallback when `may_fall_back`.
    struct ProgramOrder {
        ProgramKey key;
        ParsedShader parsed;
        uint32_t variant = 0;
        std::string path, defines;
        const char* own = nullptr;
        ParsedEntry* entry = nullptr;
        bool may_fall_back = false;
    };
    Program* make_program(ProgramOrder order);
    // A build that failed: reported as `order` asks and replaced by the fallback where it may be.
    Program failed_program(const ProgramOrder& order, const std::string& error);

    std::unordered_map<const Mesh*, GpuMesh> meshes_;
    std::unordered_map<const MultiMesh*, GpuMultiMesh> multimeshes_;
    std::unordered_map<const Texture2D*, GpuTexture> textures_gpu_;
    std::unordered_map<const Shader*, ParsedEntry> parsed_;
    std::unordered_map<ProgramKey, Program, ProgramKeyHash> programs_;
    // Switch values folded into programs: a set's id is the programs' key bits (0: none folded).
    struct FoldEntry {
        std::weak_ptr<void> token;  // the material's life: a new one at the same address differs
        uint64_t version = 0, parse = 0;
        uint32_t id = 0;
    };
    std::unordered_map<const ShaderMaterial*, FoldEntry> folds_;
    std::unordered_map<std::string, uint32_t> fold_ids_;
    std::unordered_map<uint32_t, GLuint> tonemap_programs_;
    std::vector<std::vector<FoldedUniform>> fold_sets_{{}};
    int program_serial_ = 0;
    uint64_t parse_serial_ = 0;
    uint32_t surface_serial_ = 0;
    ParsedShader standard_parsed_, fallback_parsed_, sky_parsed_;
    Ref<Mesh> sky_box_;
    Ref<Material> sky_marker_;
    bool anisotropic_ = false;
    float max_aniso_ = 1.0f;
    std::string broken_;
};

}  // namespace lx::gl

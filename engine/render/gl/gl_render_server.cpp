// The OpenGL 3.3 core forward renderer.
//
// A frame: directional shadow splits into one 16-bit depth atlas; the sky (a box around the camera
// drawn with the procedural sky function); opaque surfaces sorted by program, material and then
// front to back; transparent ones back to front; all into a multisampled half-float target. Then
// MSAA resolve, a glow chain of half-size blurred levels, tone mapping with glow blending into the
// output buffer at window size (so render scale is an upscale here), the canvas layers on top, and
// a blit to the window. The output buffer is kept, so a screenshot reads exactly what was shown.
//
// GPU objects for meshes, multimeshes, textures and programs are cached by resource pointer, each
// entry holding a weak reference and the version it was built from; an expired or changed resource
// is rebuilt, unused entries are dropped every few hundred frames. Programs are keyed by the parse
// of the shader file they came from, so a shader made where a freed one lived is built anew.
//
// [SECTION] index: caches, targets, frame set-up, shadows, draw lists, passes, post, canvas, screenshot

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "engine/core/log.h"
#include "engine/render/gl/gl_post.h"
#include "engine/render/gl/gl_shader.h"
#include "engine/render/render_state.h"

namespace lx {

namespace {

using namespace lx::gl;

Vec3 srgb_to_linear(const Color& c) {
    auto f = [](float v) { return v <= 0.0f ? 0.0f : std::pow(v, 2.2f); };
    return {f(c.r), f(c.g), f(c.b)};
}

// The same sky as the shader's lx_sky_color (without the disc), for integrating ambient light.
struct SkyParams {
    Vec3 top, horizon, gbottom, ghorizon;
    float sky_curve, ground_curve, sky_energy, ground_energy;
    float sun_max, sun_curve, sun_size;
    bool sun = false;
    Vec3 sun_dir, sun_color;
};

float sky_curve_fn(float c, float k) {
    return clampv(1.0f - std::pow(std::max(1.0f - c, 0.0f), 1.0f / std::max(k, 1e-4f)), 0.0f, 1.0f);
}

Vec3 sky_cpu(const SkyParams& s, const Vec3& d) {
    const float v = std::acos(clampv(d.y, -1.0f, 1.0f));
    Vec3 sky =
        glm::mix(s.horizon, s.top, sky_curve_fn(1.0f - v / float(PI * 0.5), s.sky_curve)) * s.sky_energy;
    if (s.sun) {
        const float a = std::acos(clampv(glm::dot(s.sun_dir, d), -1.0f, 1.0f));
        if (a < s.sun_max) {
            const float c2 = (a - s.sun_size) / std::max(s.sun_max - s.sun_size, 1e-4f);
            sky = glm::mix(s.sun_color * 0.25f, sky, sky_curve_fn(std::max(c2, 0.0f), s.sun_curve));
        }
    }
    const Vec3 ground = glm::mix(s.ghorizon, s.gbottom,
                                 sky_curve_fn((v - float(PI * 0.5)) / float(PI * 0.5), s.ground_curve)) *
                        s.ground_energy;
    return d.y >= 0 ? sky : ground;
}

// Cosine-weighted mean of the sky around `n` (irradiance / pi).
Vec3 sky_irradiance(const SkyParams& s, const Vec3& n) {
    const Vec3 t = std::fabs(n.y) < 0.9f ? glm::normalize(glm::cross(n, Vec3(0, 1, 0))) : Vec3(1, 0, 0);
    const Vec3 b = glm::cross(n, t);
    Vec3 sum(0.0f);
    const int N = 96;
    for (int i = 0; i < N; ++i) {
        const float u = (i + 0.5f) / N;
        const float phi = float(i) * 2.39996323f;
        const float r = std::sqrt(u);
        const Vec3 d = t * (r * std::cos(phi)) + b * (r * std::sin(phi)) + n * std::sqrt(1.0f - u);
        sum += sky_cpu(s, glm::normalize(d));
    }
    return sum / float(N);
}

struct Plane {
    Vec3 n;
    float d;
};

std::array<Plane, 6> frustum_planes(const Mat4& vp) {
    std::array<Plane, 6> p;
    const Mat4 m = glm::transpose(vp);
    const Vec4 rows[6] = {m[3] + m[0], m[3] - m[0], m[3] + m[1], m[3] - m[1], m[3] + m[2], m[3] - m[2]};
    for (int i = 0; i < 6; ++i) {
        const float len = glm::length(Vec3(rows[i]));
        p[i] = {Vec3(rows[i]) / len, rows[i].w / len};
    }
    return p;
}

AABB transform_aabb(const AABB& box, const Mat4& m) {
    Vec3 lo(1e30f), hi(-1e30f);
    for (int i = 0; i < 8; ++i) {
        const Vec3 c(i & 1 ? box.size.x : 0.0f, i & 2 ? box.size.y : 0.0f, i & 4 ? box.size.z : 0.0f);
        const Vec3 w = Vec3(m * Vec4(box.position + c, 1.0f));
        lo = glm::min(lo, w);
        hi = glm::max(hi, w);
    }
    return {lo, hi - lo};
}

// Culling volume of a shadow split: the light's box, and those planes of the split's view slice
// that still bound the slice swept towards the sun (a caster can only shade the slice from there).
struct SplitCull {
    std::array<Plane, 6> box;
    std::array<Plane, 6> sweep;
    int sweep_count = 0;
};

bool aabb_visible(const std::array<Plane, 6>& planes, const AABB& box) {
    const Vec3 c = box.center(), e = box.size * 0.5f;
    for (const Plane& p : planes) {
        const float r = e.x * std::fabs(p.n.x) + e.y * std::fabs(p.n.y) + e.z * std::fabs(p.n.z);
        if (glm::dot(p.n, c) + p.d < -r) return false;
    }
    return true;
}

// A patch of a big surface: its triangles are one run of the index buffer, with their bounds.
struct Cluster {
    AABB box;                       // in the mesh's space
    uint32_t first = 0, count = 0;  // indices
};

struct GpuSurface {
    GLuint vao = 0, vbo = 0, ibo = 0;
    GLuint inst_vao = 0;  // the same vertices plus transforms from the frame's instance buffer
    GLsizei count = 0;
    bool indexed = false;
    int triangles = 0;
    uint32_t serial = 0;            // for sort keys
    std::vector<Cluster> clusters;  // big surfaces only: each view draws the patches it sees
};
void delete_surface(GpuSurface& s);

struct GpuMesh {
    std::weak_ptr<Mesh> owner;
    uint64_t version = 0;
    std::vector<GpuSurface> surfaces;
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

// Standard material switches that change the program (the rest are uniforms).
enum StdBits : uint32_t {
    STD_ALBEDO_TEX = 1u << 0,
    STD_EMISSION_TEX = 1u << 1,
    STD_UNSHADED = 1u << 2,
    STD_TRANSPARENT = 1u << 3,
    STD_VERTEX_COLOR = 1u << 4,
    STD_TRIPLANAR = 1u << 5,
    STD_BILLBOARD = 1u << 6,
};

struct RenderTarget {
    GLuint fbo = 0, color = 0, depth = 0;  // textures or renderbuffers as the target needs
    int w = 0, h = 0;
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

// A mesh instance, emitter or multimesh seen this frame.
struct FrameObject {
    Mat4 model{1.0f};
    AABB box;  // world space
};

// One surface of one visible object in one pass, before sorting and batching. Kept small: the
// model matrix and box live in the frame's object table.
struct DrawItem {
    uint64_t key = 0;  // sort order of the pass (see the key helpers)
    Program* program = nullptr;
    const Material* material = nullptr;  // null for plain shadow casters: no material state needed
    const GpuSurface* surface = nullptr;
    GLuint vao = 0;  // multimeshes, emitters and the sky; meshes go through surface->inst_vao
    GLsizei instances = 1;
    DrawKind kind = DrawKind::Mesh;
    uint16_t probe = 0;  // index into the frame's probes (0: none)
    RasterState state;
    uint32_t object = 0;  // index into the frame's objects
    const ParticlesState* particles = nullptr;
};

// A run of draw items sent as one GL call. Meshes that share program, material, surface and state
// are drawn instanced, their transforms packed into the frame's instance buffer.
struct Batch {
    const DrawItem* item = nullptr;  // the first of the run
    uint32_t first = 0;              // meshes: first transform in the instance buffer
    uint32_t count = 1;              // instances
    // A clustered surface seen in part: its index runs in the frame's range lists (0: all of it)
    uint32_t range_first = 0, range_count = 0;
    int triangles = 0;  // of one instance as drawn
};

constexpr uint32_t MODEL_IDENTITY = 0xffffffffu;  // cache_model of auto-instanced draws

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
    GLuint cube = 0;
    Vec4 box{0.0f}, origin{0.0f}, params{0.0f}, ambient{0.0f};  // see lx_probe_* in the prelude
};

constexpr int PROBE_SIZE = 128;  // cubemap face side of a capture

class GlRenderServer final : public StatefulRenderServer {
  public:
    GlRenderServer(SDL_Window* window, SDL_GLContext ctx) : window_(window), ctx_(ctx) { init(); }
    ~GlRenderServer() override;

    const char* renderer_class() const override { return "forward_gl33"; }
    std::string device_name() const override {
        const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        return name ? name : "";
    }
    bool is_null() const override { return false; }
    void draw_frame() override;
    const std::string& broken() const override { return broken_; }
    bool save_screenshot_png(const std::string& path) override;
    void set_record_only(bool on) override { record_only_ = on; }
    void set_profile_passes(bool on) override { profile_passes_ = on; }

  protected:
    void _texture_created(TextureState& t, const void* pixels) override;
    void _texture_updated(TextureState& t, int x, int y, int w, int h, const void* pixels) override;
    void _texture_freed(TextureState& t) override;
    void _probe_freed(ProbeState& p) override;

  private:
    void init();
    // One of the renderer's own programs (the standard material, the sky, the fallback, the canvas
    // or a post pass) does not build on this driver: without it nothing can be drawn right, so the
    // run is to end with the reason rather than show a black or magenta world.
    void own_program_failed(const char* what);
    bool context_current() const { return SDL_GL_GetCurrentContext() == ctx_; }
    void ensure_targets(int out_w, int out_h);
    void destroy_target(RenderTarget& t);
    GpuMesh* gpu_mesh(const Ref<Mesh>& mesh);
    GpuMultiMesh* gpu_multimesh(const Ref<MultiMesh>& mm);
    GLuint gpu_texture(const Ref<Texture2D>& tex);
    Program* program_for(const Material* m, uint32_t variant);
    // With a material, its switches are folded into the program (see fold_id).
    Program* program_for_shader(const Ref<Shader>& shader, uint32_t variant, ShaderMode want,
                                const ShaderMaterial* material = nullptr);
    uint32_t fold_id(const ShaderMaterial& m, const ParsedShader& ps, uint64_t parse_serial);
    void release_programs(const void* src, uint64_t version);
    void setup_frame_data();
    void setup_shadows();
    void bind_pass_inputs();
    void build_draws(const DrawView& view);
    DrawView main_view() const;
    FrameProbe frame_probe(const ProbeState& pr) const;
    void setup_probes();
    void setup_probe_shadow(const Vec3& center, float radius);
    void capture_probes();
    void capture_probe(ProbeState& pr);
    void forget_draw_caches();
    void bind_probe(Program* p, uint16_t probe);
    void build_batches(const std::vector<DrawItem>& items, std::vector<Batch>& out, const SplitCull* cull);
    void count_batches(const std::vector<Batch>& batches, bool main_pass);
    void cull_clusters(std::vector<Batch>& batches, const std::array<Plane, 6>* planes,
                       const SplitCull* split);
    uint32_t material_index(const Material* m);
    void render_shadows();
    void run_batches(const std::vector<Batch>& batches, bool shadow_pass);
    void draw_sky();
    void bind_program(Program* p, bool shadow_pass);
    void upload_shared(Program* p, bool shadow_pass);
    void bind_material(Program* p, const Material* m);
    void copy_scene_for_reads();
    void post_process();
    void draw_canvas();
    void collect_garbage();
    void set_blend(int mode);
    void set_cull(int mode);
    void set_depth(bool test, bool write);

    SDL_Window* window_;
    SDL_GLContext ctx_;
    uint64_t frame_ = 0;
    uint64_t pass_ = 0;
    bool presented_ = false;
    bool record_only_ = false;
    bool profile_passes_ = false;
    // Closes the pass that ran since the last mark (profiling only).
    void mark_pass(int pass);
    // Resolves the multisampled scene into hdr_ (its depth too when `with_depth`), leaving hdr_ bound.
    void resolve_msaa(bool with_depth);
    double mark_cpu_ = 0, mark_wall_ = 0;
    bool anisotropic_ = false;
    float max_aniso_ = 1.0f;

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
    std::vector<std::vector<FoldedUniform>> fold_sets_{{}};
    int program_serial_ = 0;
    uint64_t parse_serial_ = 0;
    ParsedShader standard_parsed_, fallback_parsed_, sky_parsed_;
    Ref<Mesh> sky_box_;
    Ref<Material> sky_marker_;

    // targets
    int out_w_ = 0, out_h_ = 0, rw_ = 0, rh_ = 0, samples_ = -1;
    GLuint msaa_fbo_ = 0, msaa_color_ = 0, msaa_depth_ = 0;
    RenderTarget hdr_;          // resolved scene (colour texture + depth texture)
    RenderTarget copy_;         // screen/depth copy for transparent reads
    RenderTarget out_;          // tone-mapped picture plus canvas (RGBA8)
    RenderTarget screen_copy_;  // canvas SCREEN_TEXTURE
    std::vector<RenderTarget> glow_a_, glow_b_;
    GLuint shadow_fbo_ = 0, shadow_tex_ = 0;
    int shadow_tex_size_ = 0;
    GLuint empty_vao_ = 0, white_tex_ = 0, black_tex_ = 0;
    GLuint inst_vbo_ = 0;  // per-frame transforms of auto-instanced meshes
    size_t inst_vbo_bytes_ = 0;
    uint32_t surface_serial_ = 0;
    GLuint canvas_vao_ = 0, canvas_vbo_ = 0, canvas_ibo_ = 0;
    GLuint samplers_[5][2] = {};  // [filter][repeat]
    GLuint prog_down_ = 0, prog_blur_ = 0, prog_tonemap_ = 0, prog_canvas_ = 0, prog_blit_ = 0;

    // frame data
    Mat4 view_{1.0f}, proj_{1.0f}, vp_{1.0f};
    Vec3 cam_pos_{0.0f};
    const Environment* env_ = nullptr;
    SkyParams sky_;
    bool sky_bg_ = false;
    Vec3 bg_color_{0.0f};
    Vec3 amb_up_{0.0f}, amb_side_{0.0f}, amb_down_{0.0f};
    float amb_energy_ = 1.0f;
    const LightState* sun_ = nullptr;
    int shadow_count_ = 0;
    Mat4 shadow_mats_[4];
    Mat4 shadow_vps_[4];
    Vec4 shadow_splits_{0.0f}, shadow_texel_{0.0f}, shadow_bias_{0.0f};
    int omni_count_ = 0;
    Vec4 omni_pos_[8], omni_color_[8];
    int shadow_tile_ = 0;
    std::array<SplitCull, 4> shadow_cull_{};

    // draw lists, rebuilt each frame in storage kept across frames
    std::vector<FrameObject> objects_;
    std::vector<DrawItem> opaque_, transparent_, shadow_casters_;
    std::vector<Batch> opaque_batches_, transparent_batches_, shadow_batches_[4];
    std::vector<Mat4> inst_data_;
    std::vector<GLsizei> range_counts_;       // index runs of clustered surfaces seen in part
    std::vector<const void*> range_offsets_;  // (byte offsets into their index buffers)
    std::vector<FrameProbe> frame_probes_;    // [0]: none
    GLuint capture_fbo_ = 0, capture_depth_ = 0, black_cube_ = 0, bound_cube_ = 0;
    struct NearOmni {
        float d;
        const LightState* l;
    };
    std::vector<NearOmni> omnis_;
    std::unordered_map<const Material*, uint32_t> material_ids_;
    DrawItem sky_item_;
    std::vector<Batch> sky_batch_;
    bool need_copy_ = false;
    RenderStats frame_stats_;
    std::string broken_;

    // state cache
    Program* cur_prog_ = nullptr;
    const Material* cur_mat_ = nullptr;
    bool mat_bound_ = false;
    bool default_material_counted_ = false;
    int cur_blend_ = -1, cur_cull_ = -1, cur_depth_test_ = -1, cur_depth_write_ = -1;
};

// ---- set-up ----------------------------------------------------------------------------------------

// Tests: LINGXU_TEST_BREAK_PROGRAM names one of the renderer's own programs ("standard material",
// "sky", "fallback", "canvas", "tone map", ...) whose source is then spoilt, to show how a driver that
// refuses it is reported.
namespace {
bool broken_by_test(const char* what) {
    const char* name = std::getenv("LINGXU_TEST_BREAK_PROGRAM");
    return name && std::strcmp(name, what) == 0;
}
constexpr const char* BREAK_SOURCE = "\nthis does not compile\n";
}  // namespace

void GlRenderServer::own_program_failed(const char* what) {
    if (!broken_.empty()) return;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    char text[512];
    std::snprintf(text, sizeof text, "the renderer's own %s program does not build on %s (OpenGL %s)", what,
                  renderer ? renderer : "an unnamed renderer", version ? version : "of unknown version");
    broken_ = text;
    LX_LOG_ERROR("render", "%s", broken_.c_str());
}

void GlRenderServer::init() {
    standard_parsed_ = parse_shader(standard_shader_source(), "standard material");
    fallback_parsed_ = parse_shader(fallback_shader_source(), "fallback");
    for (auto [parsed, what] :
         {std::pair{&standard_parsed_, "standard material"}, {&fallback_parsed_, "fallback"}})
        if (broken_by_test(what)) parsed->fragment += BREAK_SOURCE;
    sky_parsed_ = parse_shader(
        "// @render unshaded, fog_disabled, depth_draw_never, cull_disabled, shadows_disabled\n"
        "// @fragment\nvoid fragment() {\n"
        "    vec3 dir = -VIEW;\n"
        "    vec3 c = lx_sky_color_ex(dir, true);\n"
        "    vec4 f = lx_fog_amount(CAMERA_POSITION + dir * 100000.0);\n"
        "    ALBEDO = mix(c, f.rgb, f.a * lx_fog_params.w);\n"
        "}\n",
        "sky");
    if (broken_by_test("sky")) sky_parsed_.fragment += BREAK_SOURCE;
    sky_box_ = make_box_mesh(Vec3(2.0f));
    sky_marker_ = std::make_shared<ShaderMaterial>();  // no shader: its programs come from sky_parsed_

    anisotropic_ = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic");
    if (anisotropic_) glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_aniso_);

    glGenVertexArrays(1, &empty_vao_);
    glGenBuffers(1, &inst_vbo_);
    const uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255};
    for (GLuint* t : {&white_tex_, &black_tex_}) {
        glGenTextures(1, t);
        glBindTexture(GL_TEXTURE_2D, *t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     t == &white_tex_ ? white : black);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    // what draws outside any probe's box read from their (unused) probe unit
    glGenTextures(1, &black_cube_);
    glBindTexture(GL_TEXTURE_CUBE_MAP, black_cube_);
    for (int f = 0; f < 6; ++f)
        glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0, GL_RGBA8, 1, 1, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, black);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 0);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);  // rough levels filter across face edges (always so on GLES 3)
    // samplers per TextureFilter and repeat
    for (int f = 0; f < 5; ++f)
        for (int r = 0; r < 2; ++r) {
            GLuint s;
            glGenSamplers(1, &s);
            const bool nearest = f == 0 || f == 2;
            const GLint mag = nearest ? GL_NEAREST : GL_LINEAR;
            GLint min = mag;
            if (f == 2) min = GL_NEAREST_MIPMAP_LINEAR;
            if (f >= 3) min = GL_LINEAR_MIPMAP_LINEAR;
            glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, min);
            glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, mag);
            const GLint wrap = r ? GL_REPEAT : GL_CLAMP_TO_EDGE;
            glSamplerParameteri(s, GL_TEXTURE_WRAP_S, wrap);
            glSamplerParameteri(s, GL_TEXTURE_WRAP_T, wrap);
            if (f == 4 && anisotropic_)
                glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(8.0f, max_aniso_));
            samplers_[f][r] = s;
        }

    struct Own {
        GLuint* prog;
        const char *vs, *fs, *what;
    };
    for (const Own& o : {Own{&prog_down_, FULLSCREEN_VS, GLOW_DOWN_FS, "glow downsample"},
                         Own{&prog_blur_, FULLSCREEN_VS, GLOW_BLUR_FS, "glow blur"},
                         Own{&prog_tonemap_, FULLSCREEN_VS, TONEMAP_FS, "tone map"},
                         Own{&prog_canvas_, CANVAS_VS, CANVAS_DEFAULT_FS, "canvas"},
                         Own{&prog_blit_, FULLSCREEN_VS, BLIT_FS, "blit"}}) {
        const std::string fs = broken_by_test(o.what) ? std::string(o.fs) + BREAK_SOURCE : std::string(o.fs);
        *o.prog = build_raw_program(o.vs, fs.c_str(), o.what);
        if (!*o.prog) own_program_failed(o.what);
    }
    // What a game shader that does not build is drawn with: known good before anything needs it.
    Program fallback = build_program(fallback_parsed_, 0, "fallback");
    if (!fallback.ok) own_program_failed("fallback");
    fallback.serial = ++program_serial_;
    programs_.emplace(ProgramKey{&fallback_parsed_, 0, 0, 0}, std::move(fallback));
    glUseProgram(prog_tonemap_);
    const char* names[8] = {"scene", "glow0", "glow1", "glow2", "glow3", "glow4", "glow5", "glow6"};
    for (int i = 0; i < 8; ++i) glUniform1i(glGetUniformLocation(prog_tonemap_, names[i]), i);

    glGenVertexArrays(1, &canvas_vao_);
    glGenBuffers(1, &canvas_vbo_);
    glGenBuffers(1, &canvas_ibo_);
    glBindVertexArray(canvas_vao_);
    glBindBuffer(GL_ARRAY_BUFFER, canvas_vbo_);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, canvas_ibo_);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(CanvasVertex), (void*)offsetof(CanvasVertex, pos));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(CanvasVertex), (void*)offsetof(CanvasVertex, uv));
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(CanvasVertex),
                          (void*)offsetof(CanvasVertex, color));
    glBindVertexArray(0);
    LX_LOG_INFO("render", "GL %s on %s", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
}

GlRenderServer::~GlRenderServer() {
    // When the window went first, SDL has already released the context: the GL objects went with
    // it and there is nothing left to delete (nor a context to call into).
    if (!context_current()) return;
    for (auto& [k, m] : meshes_)
        for (auto& s : m.surfaces) delete_surface(s);
    glDeleteBuffers(1, &inst_vbo_);
    for (auto& [k, m] : multimeshes_) {
        glDeleteBuffers(1, &m.inst_vbo);
        glDeleteVertexArrays(GLsizei(m.vaos.size()), m.vaos.data());
    }
    for (auto& [k, t] : textures_gpu_) glDeleteTextures(1, &t.tex);
    for (auto& [k, p] : programs_) glDeleteProgram(p.id);
    probes_.for_each([](ProbeId, ProbeState& p) {
        if (p.gl) glDeleteTextures(1, &p.gl);
        p.gl = 0;
    });
    glDeleteTextures(1, &black_cube_);
    if (capture_fbo_) glDeleteFramebuffers(1, &capture_fbo_);
    if (capture_depth_) glDeleteRenderbuffers(1, &capture_depth_);
    SDL_GL_DeleteContext(ctx_);
}

void GlRenderServer::destroy_target(RenderTarget& t) {
    if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
    if (t.color) glDeleteTextures(1, &t.color);
    if (t.depth) glDeleteTextures(1, &t.depth);
    t = RenderTarget{};
}

RenderTarget make_target(int w, int h, GLenum color_fmt, bool depth) {
    RenderTarget t;
    t.w = std::max(w, 1);
    t.h = std::max(h, 1);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glGenTextures(1, &t.color);
    glBindTexture(GL_TEXTURE_2D, t.color);
    const GLenum type = color_fmt == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_HALF_FLOAT;
    glTexImage2D(GL_TEXTURE_2D, 0, GLint(color_fmt), t.w, t.h, 0, GL_RGBA, type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
    if (depth) {
        glGenTextures(1, &t.depth);
        glBindTexture(GL_TEXTURE_2D, t.depth);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, t.w, t.h, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                     nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, t.depth, 0);
    }
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        LX_LOG_ERROR("render", "incomplete %dx%d frame buffer", t.w, t.h);
    return t;
}

void GlRenderServer::ensure_targets(int out_w, int out_h) {
    const int rw = std::max(1, int(std::lround(out_w * render_scale_)));
    const int rh = std::max(1, int(std::lround(out_h * render_scale_)));
    if (out_w != out_w_ || out_h != out_h_ || rw != rw_ || rh != rh_ || msaa_ != samples_) {
        out_w_ = out_w;
        out_h_ = out_h;
        rw_ = rw;
        rh_ = rh;
        samples_ = msaa_;
        destroy_target(hdr_);
        destroy_target(copy_);
        destroy_target(out_);
        destroy_target(screen_copy_);
        for (auto& t : glow_a_) destroy_target(t);
        for (auto& t : glow_b_) destroy_target(t);
        glow_a_.clear();
        glow_b_.clear();
        auto drop_msaa = [this] {
            if (msaa_fbo_) glDeleteFramebuffers(1, &msaa_fbo_);
            if (msaa_color_) glDeleteRenderbuffers(1, &msaa_color_);
            if (msaa_depth_) glDeleteRenderbuffers(1, &msaa_depth_);
            msaa_fbo_ = msaa_color_ = msaa_depth_ = 0;
        };
        drop_msaa();
        hdr_ = make_target(rw, rh, GL_RGBA16F, true);
        copy_ = make_target(rw, rh, GL_RGBA16F, true);
        out_ = make_target(out_w, out_h, GL_RGBA8, false);
        screen_copy_ = make_target(out_w, out_h, GL_RGBA8, false);
        if (msaa_ > 0) {
            GLint max_samples = 0;
            glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
            const int s = std::min(msaa_, int(max_samples));
            glGenFramebuffers(1, &msaa_fbo_);
            glBindFramebuffer(GL_FRAMEBUFFER, msaa_fbo_);
            glGenRenderbuffers(1, &msaa_color_);
            glBindRenderbuffer(GL_RENDERBUFFER, msaa_color_);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, s, GL_RGBA16F, rw, rh);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaa_color_);
            glGenRenderbuffers(1, &msaa_depth_);
            glBindRenderbuffer(GL_RENDERBUFFER, msaa_depth_);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, s, GL_DEPTH_COMPONENT24, rw, rh);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, msaa_depth_);
            if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
                LX_LOG_WARN("render", "%dx MSAA unavailable, drawing without it", s);
                drop_msaa();
            }
        }
        int gw = rw, gh = rh;
        for (int i = 0; i < 7 && gw > 1 && gh > 1; ++i) {
            gw = std::max(1, gw / 2);
            gh = std::max(1, gh / 2);
            glow_a_.push_back(make_target(gw, gh, GL_RGBA16F, false));
            glow_b_.push_back(make_target(gw, gh, GL_RGBA16F, false));
        }
    }
    if (shadow_tex_size_ != shadow_size_) {
        if (shadow_tex_) glDeleteTextures(1, &shadow_tex_);
        if (!shadow_fbo_) glGenFramebuffers(1, &shadow_fbo_);
        glGenTextures(1, &shadow_tex_);
        glBindTexture(GL_TEXTURE_2D, shadow_tex_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, shadow_size_, shadow_size_, 0,
                     GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
        glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, shadow_tex_, 0);
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
        shadow_tex_size_ = shadow_size_;
    }
}

// ---- caches ------------------------------------------------------------------------------------------

// Points attributes 0..3 of the bound vertex array at a surface's buffer (positions, then normals,
// UVs and colours where the surface has them, one after the other).
void point_vertex_attribs(const SurfaceArrays& a, GLuint vbo) {
    const size_t n = a.positions.size();
    const bool has_n = a.normals.size() == n, has_uv = a.uvs.size() == n, has_c = a.colors.size() == n;
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    size_t off = 0;
    auto put = [&](GLuint loc, GLint comps, bool has, size_t size) {
        if (!has) {
            glDisableVertexAttribArray(loc);
            return;
        }
        glEnableVertexAttribArray(loc);
        glVertexAttribPointer(loc, comps, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<void*>(off));
        off += size;
    };
    put(0, 3, true, n * sizeof(Vec3));
    put(1, 3, has_n, n * sizeof(Vec3));
    put(2, 2, has_uv, n * sizeof(Vec2));
    put(3, 4, has_c, n * sizeof(Color));
}

// Attributes 4..7: a mat4 per instance from `vbo` (the offset is set per draw for the frame buffer).
void point_instance_attribs(GLuint vbo) {
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    for (int c = 0; c < 4; ++c) {
        glEnableVertexAttribArray(GLuint(4 + c));
        glVertexAttribPointer(GLuint(4 + c), 4, GL_FLOAT, GL_FALSE, sizeof(Mat4),
                              reinterpret_cast<void*>(sizeof(Vec4) * c));
        glVertexAttribDivisor(GLuint(4 + c), 1);
    }
}

void delete_surface(GpuSurface& s) {
    glDeleteVertexArrays(1, &s.vao);
    glDeleteVertexArrays(1, &s.inst_vao);
    glDeleteBuffers(1, &s.vbo);
    glDeleteBuffers(1, &s.ibo);
    s = GpuSurface{};
}

// Surfaces this big are cut into patches that each view culls on its own: one mesh for a whole
// terrain or a whole batched sect is otherwise drawn in full, behind the camera and outside every
// shadow split too, and a software rasteriser shades every vertex of it on one thread.
constexpr size_t CLUSTER_MIN_TRIANGLES = 16384;
constexpr int CLUSTER_GRID = 8;  // patches per side, over the surface's ground plan

// Index order grouping the triangles by patch, and the patches (in a serpentine order, so the ones a
// view sees tend to run on and merge into fewer ranges).
std::vector<uint32_t> cluster_indices(const SurfaceArrays& a, std::vector<Cluster>& clusters) {
    const size_t tris = a.triangle_count();
    auto vertex = [&](size_t t, int k) -> uint32_t {
        return a.indices.empty() ? uint32_t(t * 3 + size_t(k)) : a.indices[t * 3 + size_t(k)];
    };
    const AABB box = a.aabb();
    const float sx = std::max(box.size.x, 1e-3f) / CLUSTER_GRID,
                sz = std::max(box.size.z, 1e-3f) / CLUSTER_GRID;
    auto cell_of = [&](size_t t) {
        Vec3 c(0.0f);
        for (int k = 0; k < 3; ++k) c += a.positions[vertex(t, k)];
        c /= 3.0f;
        const int cx = clampv(int((c.x - box.position.x) / sx), 0, CLUSTER_GRID - 1);
        const int cz = clampv(int((c.z - box.position.z) / sz), 0, CLUSTER_GRID - 1);
        return cz * CLUSTER_GRID + (cz % 2 ? CLUSTER_GRID - 1 - cx : cx);
    };
    std::vector<int> cell(tris);
    std::vector<uint32_t> start(CLUSTER_GRID * CLUSTER_GRID + 1, 0);
    for (size_t t = 0; t < tris; ++t) ++start[size_t((cell[t] = cell_of(t))) + 1];
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<uint32_t> order(tris * 3);
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    std::vector<Vec3> lo(fill.size(), Vec3(1e30f)), hi(fill.size(), Vec3(-1e30f));
    for (size_t t = 0; t < tris; ++t) {
        const size_t c = size_t(cell[t]);
        const uint32_t at = fill[c]++;
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = vertex(t, k);
            order[size_t(at) * 3 + size_t(k)] = v;
            lo[c] = glm::min(lo[c], a.positions[v]);
            hi[c] = glm::max(hi[c], a.positions[v]);
        }
    }
    clusters.clear();
    for (size_t c = 0; c + 1 < start.size(); ++c) {
        if (start[c + 1] == start[c]) continue;
        clusters.push_back(Cluster{AABB{lo[c], hi[c] - lo[c]}, start[c] * 3, (start[c + 1] - start[c]) * 3});
    }
    return order;
}

void upload_surface(GpuSurface& g, const SurfaceArrays& a, GLuint inst_vbo) {
    const size_t n = a.positions.size();
    const bool has_n = a.normals.size() == n, has_uv = a.uvs.size() == n, has_c = a.colors.size() == n;
    const size_t bytes = n * (sizeof(Vec3) + (has_n ? sizeof(Vec3) : 0) + (has_uv ? sizeof(Vec2) : 0) +
                              (has_c ? sizeof(Color) : 0));
    if (!g.vao) {
        glGenVertexArrays(1, &g.vao);
        glGenVertexArrays(1, &g.inst_vao);
        glGenBuffers(1, &g.vbo);
        glGenBuffers(1, &g.ibo);
    }
    glBindVertexArray(g.vao);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW);
    size_t off = 0;
    auto put = [&](const void* data, size_t size) {
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(off), GLsizeiptr(size), data);
        off += size;
    };
    put(a.positions.data(), n * sizeof(Vec3));
    if (has_n) put(a.normals.data(), n * sizeof(Vec3));
    if (has_uv) put(a.uvs.data(), n * sizeof(Vec2));
    if (has_c) put(a.colors.data(), n * sizeof(Color));
    point_vertex_attribs(a, g.vbo);
    g.clusters.clear();
    std::vector<uint32_t> clustered;
    if (a.triangle_count() >= CLUSTER_MIN_TRIANGLES) clustered = cluster_indices(a, g.clusters);
    const std::vector<uint32_t>& indices = clustered.empty() ? a.indices : clustered;
    g.indexed = !indices.empty();
    if (g.indexed) {
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                     GL_STATIC_DRAW);
        g.count = GLsizei(indices.size());
    } else {
        g.count = GLsizei(n);
    }
    glBindVertexArray(g.inst_vao);
    point_vertex_attribs(a, g.vbo);
    if (g.indexed) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
    point_instance_attribs(inst_vbo);
    g.triangles = int(a.triangle_count());
    glBindVertexArray(0);
}

GpuMesh* GlRenderServer::gpu_mesh(const Ref<Mesh>& mesh) {
    if (!mesh) return nullptr;
    GpuMesh& g = meshes_[mesh.get()];
    g.last_used = frame_;
    if (g.owner.lock() == mesh && g.version == mesh->version()) return &g;
    g.owner = mesh;
    g.version = mesh->version();
    for (size_t i = mesh->surface_count(); i < g.surfaces.size(); ++i) delete_surface(g.surfaces[i]);
    g.surfaces.resize(mesh->surface_count());
    for (size_t i = 0; i < mesh->surface_count(); ++i) {
        upload_surface(g.surfaces[i], mesh->surface(i).arrays, inst_vbo_);
        g.surfaces[i].serial = ++surface_serial_;
    }
    g.aabb = mesh->aabb();
    return &g;
}

GpuMultiMesh* GlRenderServer::gpu_multimesh(const Ref<MultiMesh>& mm) {
    if (!mm || !mm->mesh) return nullptr;
    GpuMesh* gm = gpu_mesh(mm->mesh);
    GpuMultiMesh& g = multimeshes_[mm.get()];
    g.last_used = frame_;
    if (g.owner.lock() == mm && g.version == mm->version() && g.mesh.lock() == mm->mesh &&
        g.mesh_version == mm->mesh->version())
        return &g;
    g.owner = mm;
    g.version = mm->version();
    g.mesh = mm->mesh;
    g.mesh_version = mm->mesh->version();
    g.count = mm->instance_count();
    std::vector<Mat4> mats;
    mats.reserve(g.count);
    Vec3 lo(1e30f), hi(-1e30f);
    for (const Transform3D& t : mm->transforms()) {
        mats.push_back(t.to_mat4());
        const AABB b = transform_aabb(gm->aabb, mats.back());
        lo = glm::min(lo, b.position);
        hi = glm::max(hi, b.end());
    }
    g.aabb = g.count ? AABB{lo, hi - lo} : AABB{};
    if (!g.inst_vbo) glGenBuffers(1, &g.inst_vbo);
    glBindBuffer(GL_ARRAY_BUFFER, g.inst_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mats.size() * sizeof(Mat4)), mats.data(), GL_STATIC_DRAW);
    glDeleteVertexArrays(GLsizei(g.vaos.size()), g.vaos.data());
    g.vaos.assign(gm->surfaces.size(), 0);
    for (size_t i = 0; i < gm->surfaces.size(); ++i) {
        const SurfaceArrays& a = mm->mesh->surface(i).arrays;
        glGenVertexArrays(1, &g.vaos[i]);
        glBindVertexArray(g.vaos[i]);
        point_vertex_attribs(a, gm->surfaces[i].vbo);
        if (gm->surfaces[i].indexed) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gm->surfaces[i].ibo);
        point_instance_attribs(g.inst_vbo);
        glBindVertexArray(0);
    }
    return &g;
}

GLuint GlRenderServer::gpu_texture(const Ref<Texture2D>& tex) {
    if (!tex || !tex->image || tex->image->width <= 0 || tex->image->height <= 0) return 0;
    GpuTexture& g = textures_gpu_[tex.get()];
    g.last_used = frame_;
    if (g.owner.lock() == tex && g.version == tex->version() && g.image.lock() == tex->image &&
        g.image_version == tex->image->version())
        return g.tex;
    g.owner = tex;
    g.image = tex->image;
    g.version = tex->version();
    g.image_version = tex->image->version();
    Image& img = *tex->image;
    img.restore_pixels();  // given up after an earlier upload; the file has them
    const size_t need = size_t(img.width) * size_t(img.height) * size_t(img.channels());
    if (img.pixels.size() < need) {
        LX_LOG_WARN("render", "texture '%s': %zu bytes for %dx%d, drawing white", tex->resource_path.c_str(),
                    img.pixels.size(), img.width, img.height);
        return 0;
    }
    if (!g.tex) glGenTextures(1, &g.tex);
    glBindTexture(GL_TEXTURE_2D, g.tex);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (img.format == ImageFormat::R8) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, img.width, img.height, 0, GL_RED, GL_UNSIGNED_BYTE,
                     img.pixels.data());
        const GLint swz[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swz);
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     img.pixels.data());
    }
    if (tex->mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, tex->mipmaps ? 1000 : 0);
    img.release_pixels();  // a file's pixels now live on the GPU (in llvmpipe's memory, a second copy)
    return g.tex;
}

void GlRenderServer::_texture_created(TextureState& t, const void* pixels) {
    if (!context_current()) return;
    glGenTextures(1, &t.gl);
    glBindTexture(GL_TEXTURE_2D, t.gl);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (t.format == TextureFormat::R8)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, t.width, t.height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t.width, t.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (t.mipmaps && pixels) glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, t.mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void GlRenderServer::_texture_updated(TextureState& t, int x, int y, int w, int h, const void* pixels) {
    if (!context_current() || !t.gl) return;
    glBindTexture(GL_TEXTURE_2D, t.gl);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, t.format == TextureFormat::R8 ? GL_RED : GL_RGBA,
                    GL_UNSIGNED_BYTE, pixels);
    if (t.mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
}

void GlRenderServer::_texture_freed(TextureState& t) {
    if (t.gl && context_current()) glDeleteTextures(1, &t.gl);
    t.gl = 0;
}

void GlRenderServer::_probe_freed(ProbeState& p) {
    if (p.gl && context_current()) glDeleteTextures(1, &p.gl);
    p.gl = 0;
}

Program* GlRenderServer::program_for_shader(const Ref<Shader>& shader, uint32_t variant, ShaderMode want,
                                            const ShaderMaterial* material) {
    const ParsedShader* ps = &fallback_parsed_;
    const void* src = &fallback_parsed_;
    uint64_t version = 0;
    std::string path = "fallback";
    if (shader && !shader->code.empty()) {
        ParsedEntry& e = parsed_[shader.get()];
        if (e.owner.lock() != shader || e.version != shader->version()) {
            if (e.serial) release_programs(shader.get(), e.serial);  // built from code that is gone
            e.owner = shader;
            e.version = shader->version();
            e.serial = ++parse_serial_;
            e.mode_reported = false;
            e.failure_reported = false;
            e.parsed = parse_shader(shader->code, shader->resource_path);
        }
        if (e.parsed.mode == want) {
            ps = &e.parsed;
            src = shader.get();
            version = e.serial;
            path = shader->resource_path.empty() ? "shader" : shader->resource_path;
        } else if (!e.mode_reported) {
            e.mode_reported = true;
            LX_LOG_WARN("render", "%s: a %s shader used as %s", shader->resource_path.c_str(),
                        e.parsed.mode == ShaderMode::Canvas ? "canvas" : "spatial",
                        want == ShaderMode::Canvas ? "canvas" : "spatial");
        }
    }
    if (want == ShaderMode::Canvas && ps == &fallback_parsed_) return nullptr;
    const uint32_t fold = material && ps != &fallback_parsed_ ? fold_id(*material, *ps, version) : 0;
    const ProgramKey key{src, version, fold, variant};
    auto it = programs_.find(key);
    if (it == programs_.end()) {
        // a program that does not build is kept as it failed (a canvas one) or as the fallback, so
        // it is compiled and reported once, not every frame
        ParsedEntry* entry = ps != &fallback_parsed_ && shader ? &parsed_[shader.get()] : nullptr;
        ParsedShader folded;
        if (fold) folded = fold_uniforms(*ps, fold_sets_[fold]);
        Program p = build_program(fold ? folded : *ps, variant, path, "", entry && entry->failure_reported);
        if (!p.ok && entry) entry->failure_reported = true;
        if (!p.ok && ps != &fallback_parsed_ && want == ShaderMode::Spatial)
            p = build_program(fallback_parsed_, variant, "fallback");
        if (!p.ok && want == ShaderMode::Spatial) own_program_failed("fallback");
        p.serial = ++program_serial_;
        it = programs_.emplace(key, std::move(p)).first;
    }
    if (want == ShaderMode::Canvas && !it->second.ok) return nullptr;
    return &it->second;
}

// Deletes the programs built from one parse of a shader file (all its variants).
void GlRenderServer::release_programs(const void* src, uint64_t version) {
    for (auto it = programs_.begin(); it != programs_.end();) {
        if (it->first.src == src && it->first.version == version) {
            if (it->second.id) glDeleteProgram(it->second.id);
            it = programs_.erase(it);
        } else {
            ++it;
        }
    }
}

Program* GlRenderServer::program_for(const Material* m, uint32_t variant) {
    if (lite_shading_ && !(variant & VARIANT_DEPTH_ONLY)) variant |= VARIANT_LITE;
    if (m == sky_marker_.get()) {
        const ProgramKey key{&sky_parsed_, 0, 0, variant};
        auto it = programs_.find(key);
        if (it != programs_.end()) return &it->second;
        Program p = build_program(sky_parsed_, variant, "sky", "#define LX_SKY\n");
        if (!p.ok) own_program_failed("sky");
        p.serial = ++program_serial_;
        return &programs_.emplace(key, std::move(p)).first->second;
    }
    if (m && m->kind() == Material::Kind::Shader)
        return program_for_shader(static_cast<const ShaderMaterial*>(m)->shader, variant, ShaderMode::Spatial,
                                  static_cast<const ShaderMaterial*>(m));
    static const StandardMaterial3D default_material;
    const StandardMaterial3D* s = m && m->kind() == Material::Kind::Standard
                                      ? static_cast<const StandardMaterial3D*>(m)
                                      : &default_material;
    uint32_t bits = 0;
    if (s->albedo_texture) bits |= STD_ALBEDO_TEX;
    if (s->emission_enabled && s->emission_texture) bits |= STD_EMISSION_TEX;
    if (s->shading_mode == ShadingMode::Unshaded) bits |= STD_UNSHADED;
    if (s->transparency == Transparency::Alpha || s->transparency == Transparency::AlphaDepthPrepass)
        bits |= STD_TRANSPARENT;
    if (s->vertex_color_use_as_albedo) bits |= STD_VERTEX_COLOR;
    if (s->uv1_triplanar) bits |= STD_TRIPLANAR;
    if (s->billboard) bits |= STD_BILLBOARD;
    if (variant & VARIANT_DEPTH_ONLY) bits &= (STD_ALBEDO_TEX | STD_TRIPLANAR | STD_BILLBOARD);
    const ProgramKey key{&standard_parsed_, 0, bits, variant};
    auto it = programs_.find(key);
    if (it != programs_.end()) return &it->second;
    ParsedShader ps = standard_parsed_;
    ps.modes.unshaded = bits & STD_UNSHADED;
    ps.modes.transparent = bits & STD_TRANSPARENT;
    std::string defs;
    if (bits & STD_ALBEDO_TEX) defs += "#define STD_ALBEDO_TEX\n";
    if (bits & STD_EMISSION_TEX) defs += "#define STD_EMISSION_TEX\n";
    if (bits & STD_VERTEX_COLOR) defs += "#define STD_VERTEX_COLOR\n";
    if (bits & STD_TRIPLANAR) defs += "#define STD_TRIPLANAR\n";
    if (bits & STD_BILLBOARD) defs += "#define STD_BILLBOARD\n";
    Program p = build_program(ps, variant, "standard material", defs);
    if (!p.ok) own_program_failed("standard material");
    p.serial = ++program_serial_;
    return &programs_.emplace(key, std::move(p)).first->second;
}

// Drops the GPU copies whose resource is gone or has not been drawn for CACHE_IDLE_FRAMES;
// `release` gives back the entry's GL objects first.
constexpr uint64_t CACHE_IDLE_FRAMES = 600;
template <class Map, class Release>
void evict_idle(Map& cache, uint64_t frame, Release release) {
    for (auto it = cache.begin(); it != cache.end();) {
        if (it->second.owner.expired() || frame - it->second.last_used > CACHE_IDLE_FRAMES) {
            release(it->second);
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}

void GlRenderServer::collect_garbage() {
    if (frame_ % 300 != 0) return;
    evict_idle(meshes_, frame_, [](GpuMesh& m) {
        for (auto& s : m.surfaces) delete_surface(s);
    });
    evict_idle(multimeshes_, frame_, [](GpuMultiMesh& mm) {
        glDeleteBuffers(1, &mm.inst_vbo);
        glDeleteVertexArrays(GLsizei(mm.vaos.size()), mm.vaos.data());
    });
    evict_idle(textures_gpu_, frame_, [](GpuTexture& t) { glDeleteTextures(1, &t.tex); });
    for (auto it = folds_.begin(); it != folds_.end();)
        it = it->second.token.expired() ? folds_.erase(it) : std::next(it);
    for (auto it = parsed_.begin(); it != parsed_.end();) {
        if (it->second.owner.expired()) {
            release_programs(it->first, it->second.serial);
            it = parsed_.erase(it);
        } else {
            ++it;
        }
    }
}

// ---- frame data --------------------------------------------------------------------------------------

void GlRenderServer::setup_frame_data() {
    const float aspect = float(out_w_) / float(std::max(out_h_, 1));
    proj_ = camera_projection(camera_, aspect);
    const Transform3D cam(camera_.transform.basis.orthonormalized(), camera_.transform.origin);
    view_ = cam.affine_inverse().to_mat4();
    vp_ = proj_ * view_;
    cam_pos_ = cam.origin;
    env_ = current_environment();

    // the sun: the strongest visible directional light
    sun_ = nullptr;
    lights_.for_each([&](LightId, const LightState& l) {
        if (l.type == LightType::Directional && l.visible && l.settings.energy > 0.0f &&
            (!sun_ || l.settings.energy > sun_->settings.energy))
            sun_ = &l;
    });
    // omni lights: the nearest few that reach the view
    std::vector<NearOmni>& omnis = omnis_;
    omnis.clear();
    lights_.for_each([&](LightId, const LightState& l) {
        if (l.type != LightType::Omni || !l.visible || l.settings.energy <= 0.0f) return;
        omnis.push_back({glm::length(l.xform.origin - cam_pos_) - l.settings.range, &l});
    });
    std::sort(omnis.begin(), omnis.end(), [](const NearOmni& a, const NearOmni& b) { return a.d < b.d; });
    omni_count_ = int(std::min<size_t>(omnis.size(), 8));
    for (int i = 0; i < omni_count_; ++i) {
        const LightState& l = *omnis[i].l;
        omni_pos_[i] = Vec4(l.xform.origin, l.settings.range);
        omni_color_[i] = Vec4(srgb_to_linear(l.settings.color) * l.settings.energy, l.settings.attenuation);
    }

    // sky
    const ProceduralSkyMaterial* psky = nullptr;
    if (env_ && env_->sky_material && env_->sky_material->kind() == Material::Kind::Sky)
        psky = static_cast<const ProceduralSkyMaterial*>(env_->sky_material.get());
    sky_bg_ = env_ && env_->background_mode == BackgroundMode::Sky && psky;
    bg_color_ =
        env_ ? srgb_to_linear(env_->background_color) * env_->background_energy_multiplier : Vec3(0.05f);
    if (psky) {
        sky_.top = srgb_to_linear(psky->sky_top_color);
        sky_.horizon = srgb_to_linear(psky->sky_horizon_color);
        sky_.gbottom = srgb_to_linear(psky->ground_bottom_color);
        sky_.ghorizon = srgb_to_linear(psky->ground_horizon_color);
        sky_.sky_curve = psky->sky_curve;
        sky_.ground_curve = psky->ground_curve;
        sky_.sky_energy = psky->sky_energy_multiplier;
        sky_.ground_energy = psky->ground_energy_multiplier;
        sky_.sun_max = float(deg_to_rad(psky->sun_angle_max));
        sky_.sun_curve = psky->sun_curve;
    } else {
        sky_.top = sky_.horizon = sky_.gbottom = sky_.ghorizon = bg_color_;
        sky_.sky_curve = sky_.ground_curve = 0.1f;
        sky_.sky_energy = sky_.ground_energy = 1.0f;
        sky_.sun_max = 0.5f;
        sky_.sun_curve = 0.15f;
    }
    sky_.sun_size = float(deg_to_rad(0.75));
    sky_.sun = sun_ != nullptr && psky != nullptr;
    if (sun_) {
        sky_.sun_dir = glm::normalize(sun_->xform.basis.z());  // the light shines along -z
        sky_.sun_color = srgb_to_linear(sun_->settings.color) * sun_->settings.energy;
    }
    // ambient light
    Vec3 up(0.0f), side(0.0f), down(0.0f);
    const AmbientSource src = env_ ? env_->ambient_light_source : AmbientSource::Color;
    const Vec3 flat = env_ ? srgb_to_linear(env_->ambient_light_color) : Vec3(0.05f);
    if (src == AmbientSource::Color) {
        up = side = down = flat;
    } else if (src != AmbientSource::Disabled) {
        const Vec3 iu = sky_irradiance(sky_, Vec3(0, 1, 0)), idn = sky_irradiance(sky_, Vec3(0, -1, 0));
        Vec3 is(0.0f);
        for (const Vec3& d : {Vec3(1, 0, 0), Vec3(-1, 0, 0), Vec3(0, 0, 1), Vec3(0, 0, -1)})
            is += sky_irradiance(sky_, d);
        is *= 0.25f;
        const float k = env_ ? clampv(env_->ambient_light_sky_contribution, 0.0f, 1.0f) : 1.0f;
        up = glm::mix(flat, iu, k);
        side = glm::mix(flat, is, k);
        down = glm::mix(flat, idn, k);
    }
    amb_up_ = up;
    amb_side_ = side;
    amb_down_ = down;
    amb_energy_ = env_ ? env_->ambient_light_energy : 1.0f;
}

// ---- shadows -----------------------------------------------------------------------------------------

// The split matrices and their culling planes; no GL here, so a recorded frame has them too.
void GlRenderServer::setup_shadows() {
    shadow_count_ = 0;
    for (int i = 0; i < 4; ++i) shadow_splits_[i] = 1e9f;
    if (!sun_ || !sun_->settings.shadow_enabled) return;
    const LightSettings& ls = sun_->settings;
    const int count = ls.shadow_mode == ShadowMode::Orthogonal        ? 1
                      : ls.shadow_mode == ShadowMode::Parallel2Splits ? 2
                                                                      : 4;
    const float max_d = std::min(ls.shadow_max_distance, camera_.far);
    float ends[4] = {max_d, max_d, max_d, max_d};
    if (count == 2) ends[0] = max_d * ls.shadow_split_offsets.x;
    if (count == 4) {
        ends[0] = max_d * ls.shadow_split_offsets.x;
        ends[1] = max_d * ls.shadow_split_offsets.y;
        ends[2] = max_d * ls.shadow_split_offsets.z;
    }
    const int tile = count == 1 ? shadow_size_ : shadow_size_ / 2;
    shadow_tile_ = tile;
    const Vec3 L = sky_.sun_dir;
    const Vec3 up = std::fabs(L.y) > 0.99f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
    const Mat4 light_rot = glm::lookAt(Vec3(0.0f), -L, up);
    const float aspect = float(out_w_) / float(std::max(out_h_, 1));
    const float tan_y = std::tan(float(deg_to_rad(camera_.fov)) * 0.5f), tan_x = tan_y * aspect;
    const Transform3D cam(camera_.transform.basis.orthonormalized(), camera_.transform.origin);
    float prev = camera_.near;
    for (int i = 0; i < count; ++i) {
        const float n = prev, f = ends[i];
        prev = f;
        // bounding sphere of the view slice: stable under camera rotation
        Vec3 corners[8];
        int k = 0;
        for (float z : {n, f})
            for (int sy : {-1, 1})
                for (int sx : {-1, 1}) corners[k++] = cam.xform(Vec3(sx * tan_x * z, sy * tan_y * z, -z));
        Vec3 center(0.0f);
        for (const Vec3& c : corners) center += c;
        center /= 8.0f;
        float radius = 0.0f;
        for (const Vec3& c : corners) radius = std::max(radius, glm::length(c - center));
        radius = std::ceil(radius * 16.0f) / 16.0f;
        // snap the centre to whole texels in light space so edges do not crawl
        const float texel = 2.0f * radius / float(tile);
        Vec3 lc = Vec3(light_rot * Vec4(center, 1.0f));
        lc.x = std::floor(lc.x / texel) * texel;
        lc.y = std::floor(lc.y / texel) * texel;
        const float back = 250.0f;  // casters behind the slice (towards the sun) still cast
        const Mat4 ortho = glm::ortho(lc.x - radius, lc.x + radius, lc.y - radius, lc.y + radius,
                                      -lc.z - radius - back, -lc.z + radius);
        const Mat4 light_vp = ortho * light_rot;
        shadow_vps_[i] = light_vp;
        SplitCull& sc_cull = shadow_cull_[i];
        sc_cull.box = frustum_planes(light_vp);
        const auto slice =
            frustum_planes(glm::perspective(float(deg_to_rad(camera_.fov)), aspect, std::max(n, 1e-3f), f) *
                           cam.affine_inverse().to_mat4());
        sc_cull.sweep_count = 0;
        // widened by a few texels: receivers look up a normal-offset point through a PCF kernel
        for (const Plane& p : slice)
            if (glm::dot(p.n, L) >= 0.0f)
                sc_cull.sweep[sc_cull.sweep_count++] = Plane{p.n, p.d + 4.0f * texel};
        const float tx = count == 1 ? 0.0f : float(i % 2) * 0.5f,
                    ty = count == 1 ? 0.0f : float(i / 2) * 0.5f;
        const float sc = count == 1 ? 1.0f : 0.5f;
        Mat4 bias(1.0f);
        bias = glm::translate(bias, Vec3(tx, ty, 0.0f));
        bias = glm::scale(bias, Vec3(sc, sc, 1.0f));
        bias = glm::translate(bias, Vec3(0.5f, 0.5f, 0.5f));
        bias = glm::scale(bias, Vec3(0.5f, 0.5f, 0.5f));
        shadow_mats_[i] = bias * light_vp;
        shadow_splits_[i] = f;
        shadow_texel_[i] = texel;
        const float depth_range = 2.0f * radius + back;
        shadow_bias_[i] = ls.shadow_bias * texel * 2.0f / depth_range;
    }
    shadow_count_ = count;
}

void GlRenderServer::render_shadows() {
    if (shadow_count_ == 0) return;
    glBindFramebuffer(GL_FRAMEBUFFER, shadow_fbo_);
    glViewport(0, 0, shadow_size_, shadow_size_);
    set_depth(true, true);
    glClear(GL_DEPTH_BUFFER_BIT);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1.5f, 2.0f);
    for (int i = 0; i < shadow_count_; ++i) {
        const int vx = shadow_count_ == 1 ? 0 : (i % 2) * shadow_tile_,
                  vy = shadow_count_ == 1 ? 0 : (i / 2) * shadow_tile_;
        glViewport(vx, vy, shadow_tile_, shadow_tile_);
        vp_ = shadow_vps_[i];  // the depth pass draws with the light's view-projection
        ++pass_;
        run_batches(shadow_batches_[i], true);
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    vp_ = proj_ * view_;
}

// ---- reflection probes ---------------------------------------------------------------------------
//
// A probe is captured once: six 90-degree views from its capture point into a small half-float
// cubemap (sky, opaque and transparent surfaces, one shadow map round the probe; no particles, no
// post), mipmapped so rough surfaces read blurred levels. Draws then sample it through lx_probe_*.

FrameProbe GlRenderServer::frame_probe(const ProbeState& pr) const {
    const ReflectionProbeSettings& s = pr.settings;
    FrameProbe fp;
    const Transform3D box(pr.xform.basis.orthonormalized(), pr.xform.origin);
    fp.to_box = box.affine_inverse().to_mat4();
    const Vec3 half = glm::max(s.size * 0.5f, Vec3(1e-3f));
    fp.world_box = transform_aabb(AABB{-half, half * 2.0f}, box.to_mat4());
    fp.volume = half.x * half.y * half.z;
    fp.interior = s.interior;
    fp.cube = pr.captured ? pr.gl : 0;
    fp.box = Vec4(half, s.blend_distance);
    fp.origin = Vec4(glm::clamp(s.origin_offset, -half, half), s.box_projection ? 1.0f : 0.0f);
    fp.params = Vec4(s.intensity, fp.cube ? 2.0f : 1.0f, float(std::max(pr.mips - 1, 0)), 0.0f);
    if (s.interior) {
        Vec3 c(0.0f);  // the stand-in until the capture exists: half the sky's light from the side
        float mode = 1.0f;
        if (s.ambient_mode == ProbeAmbientMode::Color)
            c = srgb_to_linear(s.ambient_color) * s.ambient_color_energy;
        else if (s.ambient_mode == ProbeAmbientMode::Environment) {
            c = (amb_up_ + amb_side_) * 0.25f * s.intensity * amb_energy_;
            mode = 2.0f;
        }
        fp.ambient = Vec4(c, mode);
    }
    return fp;
}

void GlRenderServer::setup_probes() {
    frame_probes_.assign(1, FrameProbe{});
    probes_.for_each([&](ProbeId, const ProbeState& pr) { frame_probes_.push_back(frame_probe(pr)); });
}

// One orthogonal split round a sphere: what a capture needs so a roofed room stays dark. The split
// reaches further than any surface a 90-degree face sees nearer than `radius` in view depth.
void GlRenderServer::setup_probe_shadow(const Vec3& center, float radius) {
    shadow_count_ = 0;
    for (int i = 0; i < 4; ++i) shadow_splits_[i] = 1e9f;
    if (!sun_ || !sun_->settings.shadow_enabled) return;
    const float r = radius * 1.7320508f;
    const Vec3 L = sky_.sun_dir;
    const Vec3 up = std::fabs(L.y) > 0.99f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
    const Mat4 light_rot = glm::lookAt(Vec3(0.0f), -L, up);
    const Vec3 lc = Vec3(light_rot * Vec4(center, 1.0f));
    const float back = 250.0f;
    const Mat4 light_vp =
        glm::ortho(lc.x - r, lc.x + r, lc.y - r, lc.y + r, -lc.z - r - back, -lc.z + r) * light_rot;
    const float texel = 2.0f * r / float(shadow_size_);
    shadow_tile_ = shadow_size_;
    shadow_vps_[0] = light_vp;
    shadow_cull_[0].box = frustum_planes(light_vp);
    shadow_cull_[0].sweep_count = 0;
    Mat4 bias(1.0f);
    bias = glm::translate(bias, Vec3(0.5f));
    bias = glm::scale(bias, Vec3(0.5f));
    shadow_mats_[0] = bias * light_vp;
    shadow_splits_[0] = radius;
    shadow_texel_[0] = texel;
    shadow_bias_[0] = sun_->settings.shadow_bias * texel * 2.0f / (2.0f * r + back);
    shadow_count_ = 1;
}

// Per-draw caches hold object indices and probe slots of one draw list; a capture builds others.
void GlRenderServer::forget_draw_caches() {
    for (auto& [k, p] : programs_) {
        p.cache_frame = 0;
        p.frame_uploaded = 0;
        p.seen_frame = 0;
    }
    cur_prog_ = nullptr;
    cur_mat_ = nullptr;
    mat_bound_ = false;
    bound_cube_ = 0;
}

void GlRenderServer::capture_probes() {
    bool any = false;
    probes_.for_each([&](ProbeId, ProbeState& pr) {
        if (pr.captured == pr.version) return;
        capture_probe(pr);
        any = true;
    });
    if (!any) return;
    forget_draw_caches();
    frame_stats_ = RenderStats{};  // the figures are the player's view only
    default_material_counted_ = false;
}

void GlRenderServer::capture_probe(ProbeState& pr) {
    const ReflectionProbeSettings& s = pr.settings;
    forget_draw_caches();  // a capture before this one left its own lists behind
    if (!pr.gl) {
        glGenTextures(1, &pr.gl);
        glBindTexture(GL_TEXTURE_CUBE_MAP, pr.gl);
        int levels = 0;
        for (int size = PROBE_SIZE; size >= 1; size /= 2, ++levels)
            for (int f = 0; f < 6; ++f)
                glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), levels, GL_RGBA16F, size, size, 0,
                             GL_RGBA, GL_HALF_FLOAT, nullptr);
        pr.mips = levels;
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, levels - 1);
        for (GLenum w : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            glTexParameteri(GL_TEXTURE_CUBE_MAP, w, GL_CLAMP_TO_EDGE);
    }
    if (!capture_fbo_) {
        glGenFramebuffers(1, &capture_fbo_);
        glGenRenderbuffers(1, &capture_depth_);
        glBindRenderbuffer(GL_RENDERBUFFER, capture_depth_);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, PROBE_SIZE, PROBE_SIZE);
        glBindFramebuffer(GL_FRAMEBUFFER, capture_fbo_);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, capture_depth_);
    }

    // what the capture itself draws with: an interior's own ambient inside its box, no reflections
    // of any capture (this one does not exist yet)
    FrameProbe self = frame_probe(pr);
    self.cube = 0;
    self.params.y = 1.0f;
    frame_probes_.assign(1, FrameProbe{});
    if (s.interior) frame_probes_.push_back(self);

    const Transform3D box(pr.xform.basis.orthonormalized(), pr.xform.origin);
    const Vec3 eye = box.xform(Vec3(self.origin));
    DrawView v;
    v.capture = true;
    v.eye = eye;
    v.far = s.max_distance > 0.0f ? s.max_distance : std::max(camera_.far, 1.0f);
    v.sky = sky_bg_ && !s.interior;  // an interior's walls and openings only: the sky is not its light
    const float near = clampv(v.far * 1e-4f, 0.02f, 0.5f);

    const Mat4 keep_view = view_, keep_proj = proj_;
    const Vec3 keep_eye = cam_pos_;
    cam_pos_ = eye;
    const Vec3 half = Vec3(self.box);
    setup_probe_shadow(eye, std::max(glm::length(half), 20.0f));
    build_draws(v);
    glBindBuffer(GL_ARRAY_BUFFER, inst_vbo_);
    const size_t inst_bytes = inst_data_.size() * sizeof(Mat4);
    if (inst_bytes > inst_vbo_bytes_) inst_vbo_bytes_ = std::max(inst_bytes, inst_vbo_bytes_ * 2);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(inst_vbo_bytes_), nullptr, GL_STREAM_DRAW);
    if (inst_bytes) glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(inst_bytes), inst_data_.data());
    proj_ = glm::perspective(float(PI * 0.5), 1.0f, near, v.far);
    view_ = glm::lookAt(eye, eye + Vec3(0, 0, -1), Vec3(0, 1, 0));  // for the shadow split's depth only
    render_shadows();

    // faces in the cubemap's own orientation (+x, -x, +y, -y, +z, -z)
    const Vec3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const Vec3 ups[6] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};
    Vec3 clear = sky_bg_ ? sky_.horizon : bg_color_;
    if (s.interior) clear = Vec3(self.ambient);
    glBindFramebuffer(GL_FRAMEBUFFER, capture_fbo_);
    glViewport(0, 0, PROBE_SIZE, PROBE_SIZE);
    bind_pass_inputs();  // the probe sees black, not the cubemap drawn into
    for (int f = 0; f < 6; ++f) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                               GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), pr.gl, 0);
        if (f == 0 && glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            LX_LOG_ERROR("render", "reflection probe: incomplete capture target, reflecting the sky");
            break;
        }
        view_ = glm::lookAt(eye, eye + dirs[f], ups[f]);
        vp_ = proj_ * view_;
        set_depth(true, true);
        glClearColor(clear.x, clear.y, clear.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ++pass_;
        run_batches(opaque_batches_, false);
        draw_sky();
        run_batches(transparent_batches_, false);
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, pr.gl);
    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, black_cube_);
    pr.captured = pr.version;
    view_ = keep_view;
    proj_ = keep_proj;
    vp_ = proj_ * view_;
    cam_pos_ = keep_eye;
    shadow_count_ = 0;
    LX_LOG_INFO("render", "reflection probe captured at (%.1f, %.1f, %.1f), %d draws", double(eye.x),
                double(eye.y), double(eye.z),
                int(opaque_batches_.size() + transparent_batches_.size() + sky_batch_.size()) * 6);
}

void GlRenderServer::bind_probe(Program* p, uint16_t probe) {
    const BuiltinLocs& l = p->loc;
    if (p->cache_probe == probe || l.probe_params < 0) return;
    p->cache_probe = probe;
    const FrameProbe& fp = frame_probes_[probe < frame_probes_.size() ? probe : 0];
    glUniform4fv(l.probe_params, 1, glm::value_ptr(fp.params));
    if (l.probe_ambient >= 0) glUniform4fv(l.probe_ambient, 1, glm::value_ptr(fp.ambient));
    if (probe == 0) return;  // the rest is only read inside a box
    if (l.probe_xform >= 0) glUniformMatrix4fv(l.probe_xform, 1, GL_FALSE, glm::value_ptr(fp.to_box));
    if (l.probe_box >= 0) glUniform4fv(l.probe_box, 1, glm::value_ptr(fp.box));
    if (l.probe_origin >= 0) glUniform4fv(l.probe_origin, 1, glm::value_ptr(fp.origin));
    const GLuint cube = fp.cube ? fp.cube : black_cube_;
    if (l.probe_map >= 0 && cube != bound_cube_) {
        glActiveTexture(GL_TEXTURE0 + UNIT_PROBE);
        glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
        glBindSampler(UNIT_PROBE, 0);
        bound_cube_ = cube;
    }
}

bool split_visible(const SplitCull& c, const AABB& box) {
    if (!aabb_visible(c.box, box)) return false;
    const Vec3 ctr = box.center(), e = box.size * 0.5f;
    for (int i = 0; i < c.sweep_count; ++i) {
        const Plane& p = c.sweep[i];
        const float r = e.x * std::fabs(p.n.x) + e.y * std::fabs(p.n.y) + e.z * std::fabs(p.n.z);
        if (glm::dot(p.n, ctr) + p.d < -r) return false;
    }
    return true;
}

// ---- draw lists --------------------------------------------------------------------------------------
//
// Every visible surface becomes a DrawItem with a 64-bit sort key; the sorted lists are cut into
// batches (runs of the same program, material, surface and state drawn as one instanced call).
// Keys, high bits first:
//   opaque:      priority 8 | depth 12 (front to back) | program 12 | material 14 | surface 14 | probe 4
//                (depth first: on a GPU where pixels cost most, shading each pixel once beats fewer
//                state changes, and batching is by object anyway)
//   transparent: priority 8 | depth 32 (back to front) | order of submission 24
//   shadow:      program 12 | material 14 | cull 2 | surface 14 | object 22
// Bits that wrap (serials past their width) only cost batching, never correctness: runs are cut on
// the real fields.

uint64_t priority_bits(int priority) { return uint64_t(clampv(priority + 128, 0, 255)) << 56; }

// Float bits that sort as the floats do.
uint32_t sortable_float(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

uint32_t GlRenderServer::material_index(const Material* m) {
    if (!m) return 0;
    auto it = material_ids_.find(m);
    if (it != material_ids_.end()) return it->second;
    const uint32_t id = uint32_t(material_ids_.size()) + 1;
    material_ids_.emplace(m, id);
    return id;
}

RasterState raster_state(const Program* p, const Material* m) {
    RasterState r;
    r.cull = int8_t(p->modes.cull);
    r.depth_test = p->modes.depth_test;
    r.depth_write = p->modes.depth_write;
    r.blend = int8_t(p->modes.transparent ? p->modes.blend : -1);
    if (m && m->kind() == Material::Kind::Standard) {
        const auto* s = static_cast<const StandardMaterial3D*>(m);
        r.cull = int8_t(s->cull_mode == CullMode::Back ? 0 : s->cull_mode == CullMode::Front ? 1 : 2);
        r.depth_test = !s->no_depth_test;
        const bool transparent =
            s->transparency == Transparency::Alpha || s->transparency == Transparency::AlphaDepthPrepass;
        r.depth_write = !transparent && !s->no_depth_test;
        const int8_t mode = int8_t(s->blend_mode == BlendMode::Add        ? 1
                                   : s->blend_mode == BlendMode::Multiply ? 2
                                                                          : 0);
        r.blend = transparent || s->no_depth_test ? mode : -1;
        if (!transparent && s->blend_mode != BlendMode::Mix) r.blend = mode;
    }
    return r;
}

// A caster whose depth does not depend on its material: every such surface of a mesh shares one
// depth program and one batch per split, whatever its colour.
bool plain_caster(const Material* m) {
    if (!m) return true;
    if (m->kind() != Material::Kind::Standard) return false;
    const auto* s = static_cast<const StandardMaterial3D*>(m);
    return s->transparency != Transparency::AlphaScissor && !s->billboard;
}

DrawView GlRenderServer::main_view() const {
    DrawView v;
    v.planes = frustum_planes(vp_);
    v.eye = cam_pos_;
    v.fwd = -camera_.transform.basis.orthonormalized().z();
    v.far = std::max(camera_.far, 1e-3f);
    v.sky = sky_bg_;
    return v;
}

// The nearest point of `box` to `p` (p itself when inside).
Vec3 nearest_point(const AABB& box, const Vec3& p) { return glm::clamp(p, box.position, box.end()); }

bool aabb_overlap(const AABB& a, const AABB& b) {
    const Vec3 alo = a.position, ahi = a.end(), blo = b.position, bhi = b.end();
    return alo.x <= bhi.x && blo.x <= ahi.x && alo.y <= bhi.y && blo.y <= ahi.y && alo.z <= bhi.z &&
           blo.z <= ahi.z;
}

void GlRenderServer::build_draws(const DrawView& view) {
    opaque_.clear();
    transparent_.clear();
    shadow_casters_.clear();
    objects_.clear();
    inst_data_.clear();
    material_ids_.clear();
    opaque_batches_.clear();
    transparent_batches_.clear();
    range_counts_.clear();
    range_offsets_.clear();
    for (auto& b : shadow_batches_) b.clear();
    need_copy_ = false;
    const auto& planes = view.planes;
    const Vec3 fwd = view.fwd;
    const Vec3 eye = view.eye;
    const bool shadows = shadow_count_ > 0;
    const float far = std::max(view.far, 1e-3f);
    uint32_t order = 0;
    Program* plain_depth =
        shadows ? program_for(nullptr, VARIANT_INSTANCED | VARIANT_DEPTH_ONLY | VARIANT_DEPTH_PLAIN)
                : nullptr;

    // the probe of an object: the smallest box holding its centre, else the smallest it reaches into
    // (its fragments outside fade to the sky by themselves)
    auto probe_for = [&](const AABB& box) -> uint16_t {
        const Vec3 c = box.center();
        uint16_t best = 0;
        bool best_holds = false;
        for (size_t i = 1; i < frame_probes_.size(); ++i) {
            const FrameProbe& fp = frame_probes_[i];
            if (!aabb_overlap(fp.world_box, box)) continue;
            const Vec3 l = Vec3(fp.to_box * Vec4(c, 1.0f));
            const bool holds =
                std::fabs(l.x) <= fp.box.x && std::fabs(l.y) <= fp.box.y && std::fabs(l.z) <= fp.box.z;
            if (best && (best_holds && !holds)) continue;
            if (best && holds == best_holds && fp.volume >= frame_probes_[best].volume) continue;
            best = uint16_t(i);
            best_holds = holds;
        }
        return best;
    };

    auto add = [&](const Mesh& mesh, const GpuMesh& gm, const Ref<Material>& ovr, const Mat4& model,
                   DrawKind kind, GLsizei count, const std::vector<GLuint>* vaos, const ParticlesState* ps,
                   const AABB& world_box, ShadowCasting cast) {
        const bool in_view = cast != ShadowCasting::ShadowsOnly &&
                             (view.capture ? glm::length(nearest_point(world_box, eye) - eye) <= far
                                           : aabb_visible(planes, world_box));
        const bool casts_any = shadows && cast != ShadowCasting::Off && kind != DrawKind::Particles;
        if (!in_view && !casts_any) return;
        const uint32_t object = uint32_t(objects_.size());
        objects_.push_back({model, world_box});
        const float depth = glm::dot(world_box.center() - eye, fwd);
        const uint64_t depth_q = uint64_t(std::sqrt(clampv(depth / far, 0.0f, 1.0f)) * 4095.0f);
        // transparent ones go back to front by their nearest point: a wide cloud layer centred far
        // off still covers what lies beyond it and never what lies under it near the eye
        const uint32_t depth_s = sortable_float(glm::length(nearest_point(world_box, eye) - eye));
        const uint16_t probe = frame_probes_.size() > 1 ? probe_for(world_box) : 0;
        const uint32_t variant =
            kind == DrawKind::Particles ? uint32_t(VARIANT_PARTICLES) : uint32_t(VARIANT_INSTANCED);
        for (size_t i = 0; i < gm.surfaces.size(); ++i) {
            const Material* m = ovr ? ovr.get() : mesh.surface(i).material.get();
            const GpuSurface* surf = &gm.surfaces[i];
            DrawItem d;
            d.surface = surf;
            d.vao = vaos ? (*vaos)[i] : surf->vao;
            d.instances = count;
            d.kind = kind;
            d.particles = ps;
            d.object = object;
            d.probe = probe;
            if (in_view) {
                for (const Material* pass = m;;) {
                    DrawItem dp = d;
                    dp.material = pass;
                    dp.program = program_for(pass, variant);
                    dp.state = raster_state(dp.program, pass);
                    bool transparent = dp.program->modes.transparent;
                    if (pass && pass->kind() == Material::Kind::Standard &&
                        static_cast<const StandardMaterial3D*>(pass)->no_depth_test)
                        transparent = true;
                    const int priority = pass ? pass->render_priority : 0;
                    if (transparent) {
                        const bool reads = dp.program->modes.needs_screen || dp.program->modes.needs_depth;
                        if (reads && view.capture) break;  // no screen to read in a capture
                        need_copy_ = need_copy_ || reads;
                        dp.key = priority_bits(priority) | uint64_t(~depth_s) << 24 | (order++ & 0xffffffu);
                        transparent_.push_back(dp);
                    } else {
                        dp.key = priority_bits(priority) | depth_q << 44 |
                                 (uint64_t(dp.program->serial) & 0xfff) << 32 |
                                 (uint64_t(material_index(pass)) & 0x3fff) << 18 |
                                 (uint64_t(surf->serial) & 0x3fff) << 4 | (uint64_t(probe) & 0xf);
                        opaque_.push_back(dp);
                    }
                    if (!pass || !pass->next_pass) break;
                    pass = pass->next_pass.get();
                }
            }
            if (casts_any) {
                const bool plain = plain_caster(m);
                Program* dp = plain ? plain_depth : program_for(m, variant | VARIANT_DEPTH_ONLY);
                bool casts = dp->modes.shadows && !dp->modes.transparent;
                if (m && m->kind() == Material::Kind::Standard) {
                    const auto* s = static_cast<const StandardMaterial3D*>(m);
                    casts = s->transparency != Transparency::Alpha && !s->no_depth_test;
                }
                if (casts) {
                    DrawItem sd = d;
                    sd.program = dp;
                    sd.material = plain ? nullptr : m;
                    const int8_t cull = raster_state(dp, m).cull;
                    sd.state = RasterState{};
                    sd.state.cull = cull == 0 ? 2 : cull;  // two-sided casters close gaps at contact
                    sd.probe = 0;
                    sd.key = (uint64_t(dp->serial) & 0xfff) << 52 |
                             (uint64_t(material_index(sd.material)) & 0x3fff) << 38 |
                             uint64_t(sd.state.cull) << 36 | (uint64_t(surf->serial) & 0x3fff) << 22 |
                             (object & 0x3fffff);
                    shadow_casters_.push_back(sd);
                }
            }
        }
    };

    instances_.for_each([&](InstanceId, const InstanceState& in) {
        if (!in.visible) return;
        if (in.mesh) {
            GpuMesh* gm = gpu_mesh(in.mesh);
            if (!gm || gm->surfaces.empty()) return;
            const Mat4 model = in.xform.to_mat4();
            add(*in.mesh, *gm, in.material_override, model, DrawKind::Mesh, 1, nullptr, nullptr,
                transform_aabb(gm->aabb, model), in.cast_shadows);
        } else if (in.multimesh) {
            GpuMultiMesh* g = gpu_multimesh(in.multimesh);
            if (!g || g->count == 0) return;
            GpuMesh* gm = gpu_mesh(in.multimesh->mesh);
            const Mat4 model = in.xform.to_mat4();
            add(*in.multimesh->mesh, *gm, in.material_override, model, DrawKind::Multi, GLsizei(g->count),
                &g->vaos, nullptr, transform_aabb(g->aabb, model), in.cast_shadows);
        }
    });
    particles_.for_each([&](ParticlesId, const ParticlesState& p) {
        if (view.capture) return;  // passing sparks have no place in a picture kept for good
        if (!p.visible || !p.settings.emitting || p.settings.amount <= 0 || !p.settings.draw_mesh) return;
        GpuMesh* gm = gpu_mesh(p.settings.draw_mesh);
        if (!gm || gm->surfaces.empty()) return;
        const Mat4 model = p.xform.to_mat4();
        add(*p.settings.draw_mesh, *gm, p.settings.material_override, model, DrawKind::Particles,
            GLsizei(p.settings.amount), nullptr, &p, transform_aabb(p.settings.visibility_aabb, model),
            ShadowCasting::Off);
    });

    auto by_key = [](const DrawItem& a, const DrawItem& b) { return a.key < b.key; };
    std::sort(opaque_.begin(), opaque_.end(), by_key);
    std::sort(transparent_.begin(), transparent_.end(), by_key);
    std::sort(shadow_casters_.begin(), shadow_casters_.end(), by_key);

    build_batches(opaque_, opaque_batches_, nullptr);
    build_batches(transparent_, transparent_batches_, nullptr);
    for (int i = 0; i < shadow_count_; ++i)
        build_batches(shadow_casters_, shadow_batches_[i], &shadow_cull_[i]);
    if (!view.capture) {  // a capture sees all around: whole surfaces
        cull_clusters(opaque_batches_, &planes, nullptr);
        for (int i = 0; i < shadow_count_; ++i) cull_clusters(shadow_batches_[i], nullptr, &shadow_cull_[i]);
    }

    // the sky: a box around the camera on the far plane, drawn after the opaque world
    sky_batch_.clear();
    if (view.sky) {
        GpuMesh* box = gpu_mesh(sky_box_);
        const float sc = far * 0.5f;
        objects_.push_back({glm::scale(glm::translate(Mat4(1.0f), eye), Vec3(sc)), AABB{}});
        sky_item_ = DrawItem{};
        sky_item_.kind = DrawKind::Sky;
        sky_item_.material = sky_marker_.get();
        sky_item_.program = program_for(sky_marker_.get(), 0);
        sky_item_.state = raster_state(sky_item_.program, nullptr);
        sky_item_.surface = &box->surfaces[0];
        sky_item_.vao = box->surfaces[0].vao;
        sky_item_.object = uint32_t(objects_.size() - 1);
        sky_batch_.push_back({&sky_item_, 0, 1});
    }

    count_batches(opaque_batches_, true);
    count_batches(transparent_batches_, true);
    for (int i = 0; i < shadow_count_; ++i) count_batches(shadow_batches_[i], false);
}

void GlRenderServer::build_batches(const std::vector<DrawItem>& items, std::vector<Batch>& out,
                                   const SplitCull* cull) {
    for (const DrawItem& d : items) {
        if (!d.program->ok) continue;
        if (cull && !split_visible(*cull, objects_[d.object].box)) continue;
        if (d.kind != DrawKind::Mesh) {
            out.push_back({&d, 0, uint32_t(d.instances)});
            continue;
        }
        const DrawItem* last = out.empty() ? nullptr : out.back().item;
        if (last && last->kind == DrawKind::Mesh && last->program == d.program &&
            last->material == d.material && last->surface == d.surface && last->probe == d.probe &&
            last->state == d.state && out.back().first + out.back().count == inst_data_.size()) {
            ++out.back().count;
        } else {
            out.push_back({&d, uint32_t(inst_data_.size()), 1});
        }
        inst_data_.push_back(objects_[d.object].model);
    }
}

// A lone mesh with a clustered surface draws the patches this view sees, as one call over their
// index runs; seen whole it stays one plain draw, and seen not at all it is dropped.
void GlRenderServer::cull_clusters(std::vector<Batch>& batches, const std::array<Plane, 6>* planes,
                                   const SplitCull* split) {
    size_t kept = 0;
    for (Batch& b : batches) {
        const DrawItem& d = *b.item;
        const std::vector<Cluster>& clusters = d.surface->clusters;
        b.triangles = d.surface->triangles;
        if (d.kind == DrawKind::Mesh && b.count == 1 && !clusters.empty()) {
            const Mat4& model = objects_[d.object].model;
            const size_t start = range_counts_.size();
            size_t seen = 0;
            uint32_t end = ~0u, indices = 0;
            for (const Cluster& c : clusters) {
                const AABB box = transform_aabb(c.box, model);
                if (split ? !split_visible(*split, box) : !aabb_visible(*planes, box)) continue;
                ++seen;
                indices += c.count;
                if (range_counts_.size() > start && end == c.first) {
                    range_counts_.back() += GLsizei(c.count);
                } else {
                    range_counts_.push_back(GLsizei(c.count));
                    range_offsets_.push_back(
                        reinterpret_cast<const void*>(size_t(c.first) * sizeof(uint32_t)));
                }
                end = c.first + c.count;
            }
            if (seen < clusters.size()) {
                if (seen == 0) {
                    range_counts_.resize(start);
                    range_offsets_.resize(start);
                    continue;
                }
                b.range_first = uint32_t(start);
                b.range_count = uint32_t(range_counts_.size() - start);
                b.triangles = int(indices / 3);
            } else {
                range_counts_.resize(start);
                range_offsets_.resize(start);
            }
        }
        batches[kept++] = b;
    }
    batches.resize(kept);
}

void GlRenderServer::count_batches(const std::vector<Batch>& batches, bool main_pass) {
    for (const Batch& b : batches) {
        const int tris = (b.triangles ? b.triangles : b.item->surface->triangles) * int(b.count);
        frame_stats_.draw_calls += 1;
        frame_stats_.triangles += tris;
        (main_pass ? frame_stats_.main_draw_calls : frame_stats_.shadow_draw_calls) += 1;
        if (!main_pass) frame_stats_.shadow_triangles += tris;
        if (!main_pass) continue;
        if (b.item->program->seen_frame != frame_) {
            b.item->program->seen_frame = frame_;
            frame_stats_.shader_programs += 1;
        }
    }
    if (!main_pass) return;
    // distinct materials drawn (the default one too, once)
    for (const Batch& b : batches) {
        const Material* m = b.item->material;
        if (!m) {
            frame_stats_.materials += default_material_counted_ ? 0 : 1;
            default_material_counted_ = true;
            continue;
        }
        auto it = material_ids_.find(m);
        if (it != material_ids_.end() && !(it->second & 0x80000000u)) {
            frame_stats_.materials += 1;
            it->second |= 0x80000000u;  // counted; keys are already made
        }
    }
}

// ---- drawing -----------------------------------------------------------------------------------------

void GlRenderServer::set_blend(int mode) {
    if (mode == cur_blend_) return;
    cur_blend_ = mode;
    if (mode < 0) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    if (mode == 0)
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    else if (mode == 1)
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
    else
        glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ZERO, GL_ONE);
}

void GlRenderServer::set_cull(int mode) {
    if (mode == cur_cull_) return;
    cur_cull_ = mode;
    if (mode == 2) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(mode == 1 ? GL_FRONT : GL_BACK);
    }
}

void GlRenderServer::set_depth(bool test, bool write) {
    if (int(test) != cur_depth_test_) {
        cur_depth_test_ = test;
        test ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
    }
    if (int(write) != cur_depth_write_) {
        cur_depth_write_ = write;
        glDepthMask(write ? GL_TRUE : GL_FALSE);
    }
}

void GlRenderServer::upload_shared(Program* p, bool shadow_pass) {
    if (p->frame_uploaded == pass_) return;
    p->frame_uploaded = pass_;
    const BuiltinLocs& l = p->loc;
    auto m4 = [](GLint loc, const Mat4& m) {
        if (loc >= 0) glUniformMatrix4fv(loc, 1, GL_FALSE, glm::value_ptr(m));
    };
    auto v3 = [](GLint loc, const Vec3& v) {
        if (loc >= 0) glUniform3fv(loc, 1, glm::value_ptr(v));
    };
    auto v4 = [](GLint loc, const Vec4& v) {
        if (loc >= 0) glUniform4fv(loc, 1, glm::value_ptr(v));
    };
    m4(l.view, view_);
    m4(l.projection, proj_);
    m4(l.view_projection, vp_);
    v3(l.camera_pos, cam_pos_);
    if (l.screen_size >= 0) glUniform2f(l.screen_size, float(rw_), float(rh_));
    if (l.time >= 0) glUniform1f(l.time, float(render_time()));
    if (l.player_world_pos >= 0) {
        Vec3 v(0.0f);
        if (const ShaderValue* g = global_shader_parameter_get("player_world_pos"))
            if (auto* pv = std::get_if<Vec3>(g)) v = *pv;
        glUniform3fv(l.player_world_pos, 1, glm::value_ptr(v));
    }
    if (l.global_wind_strength >= 0) {
        float v = 0.0f;
        if (const ShaderValue* g = global_shader_parameter_get("global_wind_strength")) {
            if (auto* pf = std::get_if<float>(g))
                v = *pf;
            else if (auto* pi = std::get_if<int>(g))
                v = float(*pi);
        }
        glUniform1f(l.global_wind_strength, v);
    }
    if (shadow_pass) return;
    v3(l.sky_top, sky_.top);
    v3(l.sky_horizon, sky_.horizon);
    v3(l.ground_bottom, sky_.gbottom);
    v3(l.ground_horizon, sky_.ghorizon);
    v4(l.sky_params, Vec4(sky_.sky_curve, sky_.ground_curve, sky_.sky_energy, sky_.ground_energy));
    v4(l.sun_params, Vec4(sky_.sun_max, sky_.sun_curve, sky_.sun_size, 1.0f));
    if (l.sun_enabled >= 0) glUniform1i(l.sun_enabled, sun_ ? 1 : 0);
    if (sun_) {
        v3(l.sun_dir, sky_.sun_dir);
        v3(l.sun_color, sky_.sun_color);
    }
    v3(l.amb_up, amb_up_);
    v3(l.amb_side, amb_side_);
    v3(l.amb_down, amb_down_);
    const bool refl = !env_ || env_->reflected_light_source != ReflectionSource::Disabled;
    v4(l.env_params, Vec4(refl ? 1.0f : 0.0f, amb_energy_, 0.0f, 0.0f));
    if (l.shadow_count >= 0) glUniform1i(l.shadow_count, shadow_count_);
    if (shadow_count_ > 0) {
        if (l.shadow_mats >= 0)
            glUniformMatrix4fv(l.shadow_mats, 4, GL_FALSE, glm::value_ptr(shadow_mats_[0]));
        v4(l.shadow_splits, shadow_splits_);
        v4(l.shadow_texel, shadow_texel_);
        v4(l.shadow_biasv, shadow_bias_);
        const LightSettings& s = sun_->settings;
        v4(l.shadow_params, Vec4(s.shadow_bias, s.shadow_normal_bias, s.shadow_opacity, s.shadow_blur));
    }
    if (l.omni_count >= 0) glUniform1i(l.omni_count, omni_count_);
    if (omni_count_ > 0) {
        if (l.omni_pos >= 0) glUniform4fv(l.omni_pos, omni_count_, glm::value_ptr(omni_pos_[0]));
        if (l.omni_color >= 0) glUniform4fv(l.omni_color, omni_count_, glm::value_ptr(omni_color_[0]));
    }
    const bool fog = env_ && env_->fog_enabled;
    if (fog) {
        v4(l.fog_color, Vec4(srgb_to_linear(env_->fog_light_color) * env_->fog_light_energy, 1.0f));
        v4(l.fog_params, Vec4(env_->fog_density, env_->fog_aerial_perspective, env_->fog_sun_scatter,
                              env_->fog_sky_affect));
        v4(l.fog_params2, Vec4(env_->fog_height, env_->fog_height_density, 0.0f, 0.0f));
    } else {
        v4(l.fog_color, Vec4(0.0f));
    }
}

void value_to_floats(const ShaderValue& v, float* out) {
    std::fill(out, out + 16, 0.0f);
    if (auto* f = std::get_if<float>(&v))
        out[0] = out[1] = out[2] = out[3] = *f;
    else if (auto* i = std::get_if<int>(&v))
        out[0] = out[1] = out[2] = out[3] = float(*i);
    else if (auto* b = std::get_if<bool>(&v))
        out[0] = out[1] = out[2] = out[3] = *b ? 1.0f : 0.0f;
    else if (auto* v2 = std::get_if<Vec2>(&v)) {
        out[0] = v2->x;
        out[1] = v2->y;
    } else if (auto* v3 = std::get_if<Vec3>(&v)) {
        out[0] = v3->x;
        out[1] = v3->y;
        out[2] = v3->z;
    } else if (auto* v4 = std::get_if<Vec4>(&v)) {
        out[0] = v4->x;
        out[1] = v4->y;
        out[2] = v4->z;
        out[3] = v4->w;
    } else if (auto* c = std::get_if<Color>(&v)) {
        out[0] = c->r;
        out[1] = c->g;
        out[2] = c->b;
        out[3] = c->a;
    } else if (auto* m = std::get_if<Mat4>(&v))
        std::memcpy(out, glm::value_ptr(*m), 16 * sizeof(float));
}

void set_user_uniform(const UserUniform& u, const float* f) {
    switch (u.decl.type) {
        case UniformType::Float:
            glUniform1f(u.loc, f[0]);
            break;
        case UniformType::Int:
        case UniformType::Bool:
            glUniform1i(u.loc, int(std::lround(f[0])));
            break;
        case UniformType::Vec2:
            glUniform2fv(u.loc, 1, f);
            break;
        case UniformType::Vec3:
            glUniform3fv(u.loc, 1, f);
            break;
        case UniformType::Vec4:
            glUniform4fv(u.loc, 1, f);
            break;
        case UniformType::Mat4:
            glUniformMatrix4fv(u.loc, 1, GL_FALSE, f);
            break;
        default:
            break;
    }
}

// A shader material's switches, its int and bool uniforms, become constants of its programs: a
// material keeps its look for good, and a software rasteriser, which runs both sides of every
// branch under a mask, then shades only the look it has (the terrain's rock and grass no longer
// cost every roof and wall). A uniform that a renderer-wide value of its name may feed stays one.
// Cached per material until it or its shader changes; a material that changes a switch gets (and
// keeps) a program for the new value.
uint32_t GlRenderServer::fold_id(const ShaderMaterial& m, const ParsedShader& ps, uint64_t parse_serial) {
    FoldEntry& e = folds_[&m];
    const std::weak_ptr<void> token = m.life_token();
    const bool same = !e.token.expired() && !e.token.owner_before(token) && !token.owner_before(e.token);
    if (same && e.version == m.version() && e.parse == parse_serial) return e.id;
    std::vector<FoldedUniform> folded;
    std::string signature;
    for (const UniformDecl& u : ps.uniforms) {
        if (u.type != UniformType::Int && u.type != UniformType::Bool) continue;
        const ShaderValue* v = m.get_shader_parameter(u.name);
        if (!v && global_shader_parameter_get(u.name)) continue;
        if (v && std::holds_alternative<Ref<Texture2D>>(*v)) continue;
        float f[16];
        if (v)
            value_to_floats(*v, f);
        else
            std::copy(u.def.begin(), u.def.end(), f);
        FoldedUniform fu{u.name, u.type == UniformType::Bool ? (std::lround(f[0]) != 0 ? "true" : "false")
                                                             : std::to_string(int(std::lround(f[0])))};
        signature += fu.name + "=" + fu.literal + ";";
        folded.push_back(std::move(fu));
    }
    uint32_t id = 0;
    if (!folded.empty()) {
        auto [it, fresh] = fold_ids_.emplace(signature, uint32_t(fold_sets_.size()));
        if (fresh) fold_sets_.push_back(std::move(folded));
        id = it->second;
    }
    e = FoldEntry{token, m.version(), parse_serial, id};
    return id;
}

void GlRenderServer::bind_material(Program* p, const Material* m) {
    const BuiltinLocs& l = p->loc;
    if (m && m->kind() == Material::Kind::Shader) {
        const auto* sm = static_cast<const ShaderMaterial*>(m);
        for (const UserUniform& u : p->uniforms) {
            const ShaderValue* v = sm->get_shader_parameter(u.decl.name);
            if (!v) v = global_shader_parameter_get(u.decl.name);
            if (u.decl.type == UniformType::Sampler2D) {
                GLuint tex = white_tex_;
                if (v)
                    if (auto* t = std::get_if<Ref<Texture2D>>(v))
                        if (GLuint g = gpu_texture(*t)) tex = g;
                glActiveTexture(GLenum(GL_TEXTURE0 + u.unit));
                glBindTexture(GL_TEXTURE_2D, tex);
                glBindSampler(GLuint(u.unit), samplers_[3][1]);
                continue;
            }
            float f[16];
            if (v && !std::holds_alternative<Ref<Texture2D>>(*v))
                value_to_floats(*v, f);
            else
                std::copy(u.decl.def.begin(), u.decl.def.end(), f);
            set_user_uniform(u, f);
        }
        return;
    }
    static const StandardMaterial3D default_material;
    const StandardMaterial3D* s = m && m->kind() == Material::Kind::Standard
                                      ? static_cast<const StandardMaterial3D*>(m)
                                      : &default_material;
    if (l.std_albedo >= 0)
        glUniform4fv(l.std_albedo, 1,
                     glm::value_ptr(Vec4(srgb_to_linear(s->albedo_color), s->albedo_color.a)));
    if (l.std_params >= 0)
        glUniform4f(l.std_params, s->roughness, s->metallic, s->metallic_specular,
                    s->transparency == Transparency::AlphaScissor
                        ? std::max(s->alpha_scissor_threshold, 1e-3f)
                        : 0.0f);
    if (l.std_emission >= 0) {
        const Vec3 e =
            s->emission_enabled ? srgb_to_linear(s->emission) * s->emission_energy_multiplier : Vec3(0.0f);
        glUniform4f(l.std_emission, e.x, e.y, e.z,
                    s->emission_operator == EmissionOperator::Multiply ? 1.0f : 0.0f);
    }
    if (l.std_uv >= 0)
        glUniform4f(l.std_uv, s->uv1_scale.x, s->uv1_scale.y, s->uv1_offset.x, s->uv1_offset.y);
    if (l.std_rim >= 0)
        glUniform4f(l.std_rim, s->rim_enabled ? s->rim : 0.0f, s->rim_tint,
                    s->subsurf_scatter_enabled ? s->subsurf_scatter_strength : 0.0f, 0.0f);
    const int filter = clampv(int(s->texture_filter), 0, 4);
    if (l.std_albedo_tex >= 0) {
        GLuint t = gpu_texture(s->albedo_texture);
        glActiveTexture(GL_TEXTURE0 + UNIT_STD_ALBEDO);
        glBindTexture(GL_TEXTURE_2D, t ? t : white_tex_);
        glBindSampler(UNIT_STD_ALBEDO,
                      samplers_[filter][s->albedo_texture && !s->albedo_texture->repeat ? 0 : 1]);
    }
    if (l.std_emission_tex >= 0) {
        GLuint t = gpu_texture(s->emission_texture);
        glActiveTexture(GL_TEXTURE0 + UNIT_STD_EMISSION);
        glBindTexture(GL_TEXTURE_2D, t ? t : white_tex_);
        glBindSampler(UNIT_STD_EMISSION, samplers_[filter][1]);
    }
}

void GlRenderServer::bind_program(Program* p, bool shadow_pass) {
    if (p != cur_prog_) {
        glUseProgram(p->id);
        cur_prog_ = p;
        mat_bound_ = false;
    }
    if (p->cache_frame != frame_) {
        p->cache_frame = frame_;
        p->cache_model = MODEL_IDENTITY - 1;  // nothing known
        p->cache_probe = -1;
    }
    upload_shared(p, shadow_pass);
}

void GlRenderServer::run_batches(const std::vector<Batch>& batches, bool shadow_pass) {
    if (batches.empty()) return;
    glBindBuffer(GL_ARRAY_BUFFER, inst_vbo_);  // the instance pointers set below read from it
    for (const Batch& b : batches) {
        const DrawItem& d = *b.item;
        Program* p = d.program;
        bind_program(p, shadow_pass);
        set_blend(d.state.blend);
        set_depth(d.state.depth_test, d.state.depth_write);
        set_cull(d.state.cull);
        if (!mat_bound_ || d.material != cur_mat_) {
            bind_material(p, d.material);
            cur_mat_ = d.material;
            mat_bound_ = true;
        }
        const BuiltinLocs& l = p->loc;
        const uint32_t model = d.kind == DrawKind::Mesh ? MODEL_IDENTITY : d.object;
        if (l.model >= 0 && p->cache_model != model) {
            p->cache_model = model;
            glUniformMatrix4fv(
                l.model, 1, GL_FALSE,
                glm::value_ptr(model == MODEL_IDENTITY ? Mat4(1.0f) : objects_[d.object].model));
        }
        if (!shadow_pass) bind_probe(p, d.probe);
        if (d.kind == DrawKind::Particles && d.particles) {
            const ParticlesSettings& s = d.particles->settings;
            const Mat4& m = objects_[d.object].model;
            const float age = float((render_time() - d.particles->start_time) * s.speed_scale);
            const Mat3 inv = glm::inverse(Mat3(m));
            const Vec3 g = inv * s.gravity;  // gravity is a world direction; particles live in emitter space
            if (l.p_params0 >= 0) glUniform4f(l.p_params0, float(s.amount), s.lifetime, age, s.explosiveness);
            if (l.p_params1 >= 0)
                glUniform4f(l.p_params1, s.emission_sphere_radius,
                            float(deg_to_rad(clampv(s.spread, 0.0f, 180.0f))), s.initial_velocity_min,
                            s.initial_velocity_max);
            if (l.p_params2 >= 0)
                glUniform4f(l.p_params2, s.scale_min, s.scale_max, s.scale_end, float(s.seed % 65536u));
            if (l.p_dir >= 0)
                glUniform4f(l.p_dir, s.direction.x, s.direction.y, s.direction.z, s.one_shot ? 1.0f : 0.0f);
            if (l.p_gravity >= 0) glUniform4f(l.p_gravity, g.x, g.y, g.z, s.fade_in);
            if (l.p_color >= 0) glUniform4f(l.p_color, s.color.r, s.color.g, s.color.b, s.color.a);
            if (l.p_fade_out >= 0) glUniform1f(l.p_fade_out, s.fade_out);
        }
        const GpuSurface& s = *d.surface;
        if (d.kind == DrawKind::Mesh) {
            glBindVertexArray(s.inst_vao);
            const size_t base = size_t(b.first) * sizeof(Mat4);
            for (int c = 0; c < 4; ++c)
                glVertexAttribPointer(GLuint(4 + c), 4, GL_FLOAT, GL_FALSE, sizeof(Mat4),
                                      reinterpret_cast<void*>(base + sizeof(Vec4) * c));
        } else {
            glBindVertexArray(d.vao);
        }
        if (d.kind == DrawKind::Sky) {
            if (s.indexed)
                glDrawElements(GL_TRIANGLES, s.count, GL_UNSIGNED_INT, nullptr);
            else
                glDrawArrays(GL_TRIANGLES, 0, s.count);
        } else if (b.range_count) {
            glMultiDrawElements(GL_TRIANGLES, &range_counts_[b.range_first], GL_UNSIGNED_INT,
                                &range_offsets_[b.range_first], GLsizei(b.range_count));
        } else {
            if (s.indexed)
                glDrawElementsInstanced(GL_TRIANGLES, s.count, GL_UNSIGNED_INT, nullptr, GLsizei(b.count));
            else
                glDrawArraysInstanced(GL_TRIANGLES, 0, s.count, GLsizei(b.count));
        }
    }
}

// The sky lies on the far plane and goes after the opaque world, so it shades only the pixels the
// world left uncovered instead of every pixel under it.
void GlRenderServer::draw_sky() {
    if (sky_batch_.empty()) return;
    glDepthFunc(GL_LEQUAL);
    run_batches(sky_batch_, false);
    glDepthFunc(GL_LESS);
}

void GlRenderServer::resolve_msaa(bool with_depth) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, msaa_fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, hdr_.fbo);
    glBlitFramebuffer(0, 0, rw_, rh_, 0, 0, rw_, rh_,
                      GL_COLOR_BUFFER_BIT | (with_depth ? GL_DEPTH_BUFFER_BIT : 0), GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, hdr_.fbo);
}

// Called with the scene resolved into hdr_ (or drawn there without MSAA).
void GlRenderServer::copy_scene_for_reads() {
    const GLuint src = hdr_.fbo;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copy_.fbo);
    glBlitFramebuffer(0, 0, rw_, rh_, 0, 0, rw_, rh_, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBlitFramebuffer(0, 0, rw_, rh_, 0, 0, rw_, rh_, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, src);
    glActiveTexture(GL_TEXTURE0 + UNIT_SCREEN);
    glBindTexture(GL_TEXTURE_2D, copy_.color);
    glBindSampler(UNIT_SCREEN, 0);
    glActiveTexture(GL_TEXTURE0 + UNIT_DEPTH);
    glBindTexture(GL_TEXTURE_2D, copy_.depth);
    glBindSampler(UNIT_DEPTH, 0);
}

// ---- post ----------------------------------------------------------------------------------------------

void GlRenderServer::post_process() {
    set_depth(false, false);
    set_blend(-1);
    set_cull(2);
    glBindVertexArray(empty_vao_);
    const bool glow = env_ && env_->glow_enabled && !glow_a_.empty();
    float weights[7] = {0, 0, 0, 0, 0, 0, 0};
    if (glow) {
        glUseProgram(prog_down_);
        const GLint src_l = glGetUniformLocation(prog_down_, "src"),
                    texel_l = glGetUniformLocation(prog_down_, "src_texel"),
                    params_l = glGetUniformLocation(prog_down_, "params");
        glUniform1i(src_l, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindSampler(0, 0);
        GLuint src = hdr_.color;
        int sw = rw_, sh = rh_;
        int last = 0;
        for (size_t i = 0; i < glow_a_.size(); ++i) {
            if (env_->glow_levels[i] > 0.0f) last = int(i);
        }
        for (int i = 0; i <= last; ++i) {
            glUseProgram(prog_down_);
            glBindFramebuffer(GL_FRAMEBUFFER, glow_a_[i].fbo);
            glViewport(0, 0, glow_a_[i].w, glow_a_[i].h);
            glBindTexture(GL_TEXTURE_2D, src);
            glUniform2f(texel_l, 1.0f / sw, 1.0f / sh);
            glUniform4f(params_l, env_->glow_hdr_threshold, env_->glow_hdr_scale, env_->glow_bloom,
                        i == 0 ? 1.0f : 0.0f);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            // blur a -> b (horizontal) -> a (vertical)
            glUseProgram(prog_blur_);
            glUniform1i(glGetUniformLocation(prog_blur_, "src"), 0);
            const GLint step_l = glGetUniformLocation(prog_blur_, "step_dir");
            glBindFramebuffer(GL_FRAMEBUFFER, glow_b_[i].fbo);
            glBindTexture(GL_TEXTURE_2D, glow_a_[i].color);
            glUniform2f(step_l, env_->glow_strength / glow_a_[i].w, 0.0f);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glBindFramebuffer(GL_FRAMEBUFFER, glow_a_[i].fbo);
            glBindTexture(GL_TEXTURE_2D, glow_b_[i].color);
            glUniform2f(step_l, 0.0f, env_->glow_strength / glow_a_[i].h);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            src = glow_a_[i].color;
            sw = glow_a_[i].w;
            sh = glow_a_[i].h;
            weights[i] = env_->glow_levels[i];
        }
    }
    glBindFramebuffer(GL_FRAMEBUFFER, out_.fbo);
    glViewport(0, 0, out_w_, out_h_);
    glUseProgram(prog_tonemap_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, hdr_.color);
    glBindSampler(0, 0);
    for (int i = 0; i < 7; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE1 + i));
        glBindTexture(GL_TEXTURE_2D, i < int(glow_a_.size()) ? glow_a_[i].color : black_tex_);
        glBindSampler(GLuint(1 + i), 0);
    }
    glUniform1fv(glGetUniformLocation(prog_tonemap_, "glow_w"), 7, weights);
    const float mode = !env_ ? 0.0f : float(int(env_->tonemap_mode));
    glUniform4f(glGetUniformLocation(prog_tonemap_, "tone"), mode, env_ ? env_->tonemap_exposure : 1.0f,
                env_ ? env_->tonemap_white : 1.0f, glow ? 1.0f : 0.0f);
    glUniform4f(glGetUniformLocation(prog_tonemap_, "glowp"), glow ? env_->glow_intensity : 0.0f,
                glow ? float(int(env_->glow_blend_mode)) : 0.0f, 0.0f, 0.0f);
    // Sharper the further the scene was scaled down: none at full size, 0.2 at half.
    const float shrink = out_w_ > 0 ? 1.0f - float(rw_) / float(out_w_) : 0.0f;
    glUniform4f(glGetUniformLocation(prog_tonemap_, "upscale"),
                shrink > 0.01f ? std::min(0.2f, shrink * 0.4f) : 0.0f, 1.0f / float(rw_), 1.0f / float(rh_),
                0.0f);
    glUniform4f(glGetUniformLocation(prog_tonemap_, "adjust"), env_ && env_->adjustment_enabled ? 1.0f : 0.0f,
                env_ ? env_->adjustment_brightness : 1.0f, env_ ? env_->adjustment_contrast : 1.0f,
                env_ ? env_->adjustment_saturation : 1.0f);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

// ---- canvas --------------------------------------------------------------------------------------------

void GlRenderServer::draw_canvas() {
    if (canvas_.empty()) return;
    const Vec2 size = viewport_;
    glBindFramebuffer(GL_FRAMEBUFFER, out_.fbo);
    glViewport(0, 0, out_w_, out_h_);
    set_depth(false, false);
    set_cull(2);
    set_blend(0);
    glBindVertexArray(canvas_vao_);
    const float sx = out_w_ / std::max(size.x, 1.0f), sy = out_h_ / std::max(size.y, 1.0f);
    cur_prog_ = nullptr;
    for (const CanvasList& list : canvas_) {
        if (list.vertices.empty() || list.indices.empty()) continue;
        glBindBuffer(GL_ARRAY_BUFFER, canvas_vbo_);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(list.vertices.size() * sizeof(CanvasVertex)),
                     list.vertices.data(), GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, canvas_ibo_);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(list.indices.size() * sizeof(uint32_t)),
                     list.indices.data(), GL_STREAM_DRAW);
        for (const CanvasCommand& c : list.commands) {
            if (c.index_count == 0 || size_t(c.first_index) + c.index_count > list.indices.size()) continue;
            if (c.clip.size.x > 0 && c.clip.size.y > 0) {
                glEnable(GL_SCISSOR_TEST);
                const int x = int(std::floor(c.clip.position.x * sx));
                const int y = int(std::floor(out_h_ - (c.clip.position.y + c.clip.size.y) * sy));
                glScissor(x, y, int(std::ceil(c.clip.size.x * sx)), int(std::ceil(c.clip.size.y * sy)));
            } else {
                glDisable(GL_SCISSOR_TEST);
            }
            const TextureState* ts = textures_.get(c.texture);
            const GLuint tex = ts ? ts->gl : 0;
            Program* sp = nullptr;
            if (c.shader) {
                if (const CanvasMaterialState* cm = canvas_materials_.get(c.shader))
                    if (cm->material) sp = program_for_shader(cm->material->shader, 0, ShaderMode::Canvas);
            }
            if (sp && sp->ok) {
                if (sp->modes.needs_screen) {
                    glBindFramebuffer(GL_READ_FRAMEBUFFER, out_.fbo);
                    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, screen_copy_.fbo);
                    glBlitFramebuffer(0, 0, out_w_, out_h_, 0, 0, out_w_, out_h_, GL_COLOR_BUFFER_BIT,
                                      GL_NEAREST);
                    glBindFramebuffer(GL_FRAMEBUFFER, out_.fbo);
                    glActiveTexture(GL_TEXTURE0 + UNIT_SCREEN);
                    glBindTexture(GL_TEXTURE_2D, screen_copy_.color);
                    glBindSampler(UNIT_SCREEN, 0);
                }
                glUseProgram(sp->id);
                cur_prog_ = sp;
                ++pass_;
                upload_shared(sp, true);
                if (sp->loc.canvas_size >= 0) glUniform2f(sp->loc.canvas_size, size.x, size.y);
                glActiveTexture(GL_TEXTURE0 + UNIT_CANVAS);
                glBindTexture(GL_TEXTURE_2D, tex ? tex : white_tex_);
                glBindSampler(UNIT_CANVAS, 0);
                const CanvasMaterialState* cm = canvas_materials_.get(c.shader);
                bind_material(sp, cm->material.get());
                set_blend(sp->modes.blend == 1 ? 1 : 0);
            } else {
                glUseProgram(prog_canvas_);
                cur_prog_ = nullptr;
                glUniform2f(glGetUniformLocation(prog_canvas_, "lx_canvas_size"), size.x, size.y);
                glUniform1i(glGetUniformLocation(prog_canvas_, "tex"), UNIT_CANVAS);
                glUniform1i(glGetUniformLocation(prog_canvas_, "mode"), !tex                      ? 0
                                                                        : c.texture_is_alpha_mask ? 2
                                                                                                  : 1);
                glActiveTexture(GL_TEXTURE0 + UNIT_CANVAS);
                glBindTexture(GL_TEXTURE_2D, tex ? tex : white_tex_);
                glBindSampler(UNIT_CANVAS, 0);
                set_blend(0);
            }
            glDrawElements(GL_TRIANGLES, GLsizei(c.index_count), GL_UNSIGNED_INT,
                           reinterpret_cast<void*>(size_t(c.first_index) * sizeof(uint32_t)));
        }
    }
    glDisable(GL_SCISSOR_TEST);
    cur_prog_ = nullptr;
}

// ---- the frame -----------------------------------------------------------------------------------------

void GlRenderServer::draw_frame() {
    SDL_GL_MakeCurrent(window_, ctx_);
    ++frame_;
    ++pass_;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    if (w <= 0 || h <= 0) return;  // minimised
    ensure_targets(w, h);
    frame_stats_ = RenderStats{};
    default_material_counted_ = false;
    cur_prog_ = nullptr;
    cur_mat_ = nullptr;
    mat_bound_ = false;
    cur_blend_ = cur_cull_ = cur_depth_test_ = cur_depth_write_ = -1;

    // the engine's side: everything the frame draws, culled, sorted and batched, without GL
    setup_frame_data();
    if (!record_only_) capture_probes();  // new or changed probes, once
    setup_shadows();
    setup_probes();
    build_draws(main_view());
    if (record_only_) {
        stats_ = frame_stats_;
        return;
    }

    // the driver's side
    glBindBuffer(GL_ARRAY_BUFFER, inst_vbo_);
    const size_t inst_bytes = inst_data_.size() * sizeof(Mat4);
    if (inst_bytes > inst_vbo_bytes_) inst_vbo_bytes_ = std::max(inst_bytes, inst_vbo_bytes_ * 2);
    // re-specifying the whole store each frame lets the driver hand out fresh memory instead of
    // waiting for last frame's draws
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(inst_vbo_bytes_), nullptr, GL_STREAM_DRAW);
    if (inst_bytes) glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(inst_bytes), inst_data_.data());
    if (profile_passes_) mark_pass(-1);
    render_shadows();
    if (profile_passes_) mark_pass(RenderStats::SHADOWS);

    // 3D scene
    const GLuint scene_fbo = msaa_fbo_ ? msaa_fbo_ : hdr_.fbo;
    glBindFramebuffer(GL_FRAMEBUFFER, scene_fbo);
    glViewport(0, 0, rw_, rh_);
    set_depth(true, true);
    const Vec3 clear = sky_bg_ ? sky_.horizon : bg_color_;
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ++pass_;
    bind_pass_inputs();
    run_batches(opaque_batches_, false);
    draw_sky();
    if (profile_passes_) mark_pass(RenderStats::OPAQUE);
    // The multisampled scene is resolved once. Transparent surfaces that read the screen go after
    // the resolve, into the resolved target: their soft edges need no samples of their own.
    if (msaa_fbo_ && need_copy_) resolve_msaa(true);
    if (need_copy_) copy_scene_for_reads();
    run_batches(transparent_batches_, false);
    if (profile_passes_) mark_pass(RenderStats::TRANSPARENT);
    if (msaa_fbo_ && !need_copy_) resolve_msaa(false);
    post_process();
    if (profile_passes_) mark_pass(RenderStats::POST);
    draw_canvas();
    if (profile_passes_) mark_pass(RenderStats::CANVAS);

    // present
    glBindFramebuffer(GL_READ_FRAMEBUFFER, out_.fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, out_w_, out_h_, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    if (broken_.empty()) SDL_GL_SwapWindow(window_);  // never a world drawn without its programs
    presented_ = true;

    stats_ = frame_stats_;
    collect_garbage();
    if (GLenum err = glGetError(); err != GL_NO_ERROR) {
        static int reported = 0;
        if (reported++ < 5) LX_LOG_WARN("render", "GL error 0x%x during the frame", err);
    }
}

void GlRenderServer::mark_pass(int pass) {
    glFinish();
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    const double cpu = double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    const double wall = double(SDL_GetPerformanceCounter()) * 1e3 / double(SDL_GetPerformanceFrequency());
    if (pass >= 0) {
        frame_stats_.pass_cpu_ms[pass] = cpu - mark_cpu_;
        frame_stats_.pass_wall_ms[pass] = wall - mark_wall_;
    }
    mark_cpu_ = cpu;
    mark_wall_ = wall;
}

// The units every pass reads besides its materials: the shadow map, black for the screen and depth
// copies until a pass makes them, and the black cubemap until a surface picks its probe.
void GlRenderServer::bind_pass_inputs() {
    glActiveTexture(GL_TEXTURE0 + UNIT_SHADOW);
    glBindTexture(GL_TEXTURE_2D, shadow_tex_);
    glBindSampler(UNIT_SHADOW, 0);
    for (int u : {UNIT_SCREEN, UNIT_DEPTH}) {
        glActiveTexture(GLenum(GL_TEXTURE0 + u));
        glBindTexture(GL_TEXTURE_2D, black_tex_);
    }
    glActiveTexture(GL_TEXTURE0 + UNIT_PROBE);
    glBindTexture(GL_TEXTURE_CUBE_MAP, black_cube_);
    glBindSampler(UNIT_PROBE, 0);
    bound_cube_ = black_cube_;
}

bool GlRenderServer::save_screenshot_png(const std::string& path) {
    SDL_GL_MakeCurrent(window_, ctx_);
    if (!presented_) draw_frame();
    if (!presented_ || !out_.fbo) {
        LX_LOG_WARN("render", "screenshot '%s': nothing drawn yet", path.c_str());
        return false;
    }
    std::vector<uint8_t> px(size_t(out_w_) * size_t(out_h_) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, out_.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, out_w_, out_h_, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // GL rows run bottom-up; PNG rows top-down. The picture is opaque.
    std::vector<uint8_t> flipped(px.size());
    const size_t row = size_t(out_w_) * 4;
    for (int y = 0; y < out_h_; ++y)
        std::memcpy(&flipped[size_t(y) * row], &px[size_t(out_h_ - 1 - y) * row], row);
    for (size_t i = 3; i < flipped.size(); i += 4) flipped[i] = 255;
    if (!stbi_write_png(path.c_str(), out_w_, out_h_, 4, flipped.data(), int(row))) {
        LX_LOG_ERROR("render", "cannot write screenshot '%s'", path.c_str());
        return false;
    }
    return true;
}

}  // namespace

std::unique_ptr<RenderServer> create_gl_render_server(void* sdl_window) {
    auto* window = static_cast<SDL_Window*>(sdl_window);
    if (!window) {
        LX_LOG_ERROR("render", "no window to draw in");
        return nullptr;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GLContext ctx = SDL_GL_CreateContext(window);
    if (!ctx) {
        LX_LOG_ERROR("render", "cannot create an OpenGL 3.3 core context: %s", SDL_GetError());
        return nullptr;
    }
    SDL_GL_MakeCurrent(window, ctx);
    if (epoxy_gl_version() < 33) {
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        LX_LOG_ERROR("render", "OpenGL %d.%d found on %s, 3.3 needed", epoxy_gl_version() / 10,
                     epoxy_gl_version() % 10, renderer ? renderer : "an unnamed renderer");
        SDL_GL_DeleteContext(ctx);
        return nullptr;
    }
    if (SDL_GL_SetSwapInterval(-1) != 0 && SDL_GL_SetSwapInterval(1) != 0) SDL_GL_SetSwapInterval(0);
    return std::make_unique<GlRenderServer>(window, ctx);
}

}  // namespace lx

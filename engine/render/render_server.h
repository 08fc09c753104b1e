// The renderer as a server behind typed handles: instances of meshes and multi-meshes, lights,
// environments, reflection probes, particle emitters, canvas textures and the camera. It never sees
// a node: engine/scene nodes own handles and push their state on enter, exit and change. Meshes and
// materials are pulled: an instance holds Ref<Mesh>/Ref<Material> and the backend re-uploads when a
// resource's version() moves.
//
// One server per process (get()); it starts as the null server, which accepts every call, keeps the
// same state and draws nothing, so the game runs identically headless. The GL backend is made with
// create_gl_render_server() from an SDL window and installed with set().
//
// Every handle records the server that made it. One kept past its free, or one of a server that
// has since been replaced, is refused as a contract breach (engine/core/contract.h): a debug build
// stops there naming the handle and the caller; a Release build logs each cause once and ignores
// the call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/render/canvas_list.h"
#include "engine/render/environment.h"
#include "engine/render/rid.h"
#include "engine/resources/material.h"
#include "engine/resources/mesh.h"
#include "engine/resources/texture.h"

namespace lx {

enum class TextureFormat { R8, RGBA8 };
enum class ShadowCasting : uint8_t { Off, On, ShadowsOnly };
enum class LightType : uint8_t { Directional, Omni };
enum class ShadowMode : uint8_t { Orthogonal, Parallel2Splits, Parallel4Splits };

// Settings of one light. Directional lights shine along their transform's -z.
struct LightSettings {
    Color color{1, 1, 1, 1};
    float energy = 1.0f;
    float specular = 0.5f;
    bool shadow_enabled = false;
    float shadow_bias = 0.1f;         // depth offset, in shadow-map texels of the split
    float shadow_normal_bias = 1.0f;  // offset along the surface normal, in texels
    float shadow_opacity = 1.0f;
    float shadow_blur = 1.0f;  // PCF kernel radius scale
    // directional only
    ShadowMode shadow_mode = ShadowMode::Parallel4Splits;
    float shadow_max_distance = 100.0f;
    Vec3 shadow_split_offsets{0.1f, 0.2f, 0.5f};  // split ends as fractions of the max distance
    // omni only
    float range = 5.0f;
    float attenuation = 1.0f;
};

// A box whose light is captured once into a small cubemap from the probe's position (plus
// origin_offset): surfaces inside take their reflections from it (parallax-corrected against the
// box when box_projection is on), blending to the sky over blend_distance at the walls; an
// interior probe also replaces the sky's ambient light inside and leaves the sky out of its capture.
// The capture is taken on the first frame after the probe is created, changed or moved.
enum class ProbeAmbientMode : uint8_t { Disabled, Environment, Color };
struct ReflectionProbeSettings {
    Vec3 size{20, 20, 20};        // of the box, centred on the probe
    Vec3 origin_offset{0, 0, 0};  // capture point relative to the box centre
    bool interior = false;
    bool box_projection = false;
    float intensity = 1.0f;
    float max_distance = 0.0f;    // capture range; 0: the camera's far plane
    float blend_distance = 1.0f;  // inward from the box walls, over which the probe fades to the sky
    ProbeAmbientMode ambient_mode = ProbeAmbientMode::Environment;  // interior only: from the capture
    Color ambient_color{0, 0, 0, 1};
    float ambient_color_energy = 1.0f;
    bool update_always = false;  // this renderer captures once either way (per frame would be too slow)
};

// A stateless GPU emitter: each particle's position is a function of its index, seed and age, so
// the CPU does nothing per particle. Particles live in the emitter's space.
struct ParticlesSettings {
    bool emitting = true;
    int amount = 8;
    float lifetime = 1.0f;
    bool one_shot = false;
    float explosiveness = 0.0f;  // 0: spread births over the lifetime, 1: all at once
    float speed_scale = 1.0f;
    uint32_t seed = 1;
    float emission_sphere_radius = 0.0f;  // 0: a point
    Vec3 direction{1, 0, 0};
    float spread = 45.0f;  // degrees around direction
    float initial_velocity_min = 0.0f;
    float initial_velocity_max = 0.0f;
    Vec3 gravity{0, -9.8f, 0};  // constant acceleration
    float scale_min = 1.0f;
    float scale_max = 1.0f;
    float scale_end = 1.0f;   // size factor reached at the end of life
    Color color{1, 1, 1, 1};  // multiplies the vertex colour (COLOR in shaders)
    float fade_in = 0.0f;     // fractions of the lifetime over which alpha ramps in / out
    float fade_out = 0.0f;
    Ref<Mesh> draw_mesh;
    Ref<Material> material_override;  // else the mesh surfaces' materials
    AABB visibility_aabb{{-4, -4, -4}, {8, 8, 8}};
};

struct CameraState {
    Transform3D transform;
    float fov = 75.0f;  // vertical, degrees
    float near = 0.05f;
    float far = 4000.0f;
};

// Figures of the last drawn frame.
struct RenderStats {
    int draw_calls = 0;  // geometry draws, shadow passes included
    int triangles = 0;
    int main_draw_calls = 0;    // of them, in the main pass (the sky box not counted)
    int shadow_draw_calls = 0;  // in the shadow splits, all of them
    int shadow_triangles = 0;
    // With pass profiling on: what each pass cost, waited for (process CPU time, the driver's
    // threads included, and wall time), in milliseconds.
    enum Pass { SHADOWS, OPAQUE, TRANSPARENT, POST, CANVAS, PASS_COUNT };
    double pass_cpu_ms[PASS_COUNT] = {};
    double pass_wall_ms[PASS_COUNT] = {};
    int materials = 0;        // distinct materials drawn
    int shader_programs = 0;  // distinct programs drawn with
};

// The kinds of renderer a GL server can be made as. The desktop class draws the screen-space
// effects (ambient occlusion, reflections, volumetric fog) an environment asks for; the mobile
// class and the plain forward one (the null server's, and what picture tests of the lit scene
// alone use) never do.
enum class RendererClass : uint8_t { ForwardClustered, Mobile, Forward };
const char* renderer_class_name(RendererClass c);  // "forward_clustered", "mobile", "forward_gl33"

// The screen-space effects a renderer draws when its environment switches them on.
struct ScreenEffectSupport {
    bool ssao = false;
    bool ssr = false;
    bool volumetric_fog = false;
};

// Projection used by the backends and by Camera3D::unproject_position, so both agree.
Mat4 camera_projection(const CameraState& cam, float aspect);

class RenderServer {
  public:
    RenderServer();
    virtual ~RenderServer() = default;

    // A number no other server of this process has had: what a cache keyed by "which server"
    // compares, since a new server may be made at the address of a freed one.
    uint64_t serial() const { return serial_; }

    // The process-wide server; the null one until set() installs another.
    static RenderServer& get();
    // Installs a server (null restores the null server). Handles of the old one become invalid.
    static void set(std::unique_ptr<RenderServer> server);

    virtual const char* renderer_class() const = 0;  // renderer_class_name() of its class
    // What of the environment's screen-space switches this renderer draws (none for most).
    virtual ScreenEffectSupport screen_effects() const { return {}; }
    // The device that draws, as its driver names it ("llvmpipe (LLVM 15.0.6, 256 bits)"); "" for none.
    virtual std::string device_name() const { return ""; }
    virtual bool is_null() const = 0;

    // --- textures (the UI's atlases and images made in code) --------------------------------------
    virtual TextureId texture_create(int w, int h, TextureFormat fmt, const void* pixels,
                                     bool mipmaps = false) = 0;
    virtual void texture_update(TextureId id, int x, int y, int w, int h, const void* pixels) = 0;
    virtual void texture_free(TextureId id) = 0;

    // --- canvas ---------------------------------------------------------------------------------
    // Replaces the previous lists; drawn over the 3D frame sorted by layer (stable).
    virtual void canvas_submit(std::vector<CanvasList> lists) = 0;
    // The lists the last submit replaced, handed back so the caller draws the next frame into their
    // storage instead of allocating (and no frame copies its lists to submit them).
    virtual std::vector<CanvasList> canvas_reclaim() { return {}; }
    // A handle for CanvasCommand::shader; the same material gives the same handle until freed.
    virtual MaterialId material_for_canvas(const Ref<ShaderMaterial>& material) = 0;
    virtual void material_free(MaterialId id) = 0;

    // --- instances --------------------------------------------------------------------------------
    virtual InstanceId instance_create() = 0;
    virtual void instance_set_mesh(InstanceId id, Ref<Mesh> mesh) = 0;
    virtual void instance_set_multimesh(InstanceId id, Ref<MultiMesh> multimesh) = 0;
    virtual void instance_set_material_override(InstanceId id, Ref<Material> material) = 0;
    virtual void instance_set_transform(InstanceId id, const Transform3D& xform) = 0;
    virtual void instance_set_visible(InstanceId id, bool visible) = 0;
    virtual void instance_set_cast_shadows(InstanceId id, ShadowCasting mode) = 0;
    // Levels of detail: the instance is drawn, and cast as a shadow, only while the camera is at
    // least `begin` and less than `end` metres from its bounds (0: no far end; inside them the
    // distance is 0), both scaled by the renderer's distance factor. A near and a far version of
    // one thing share an edge (the near one's end is the far one's begin), so exactly one shows.
    // `from` (in the instance's space; empty: its own bounds) is measured to instead: the pieces of
    // one near and one far version, each with bounds of its own, then switch together.
    virtual void instance_set_visibility_range(InstanceId id, float begin, float end,
                                               const AABB& from = AABB()) = 0;
    virtual void instance_free(InstanceId id) = 0;

    // --- lights ---------------------------------------------------------------------------------
    virtual LightId light_create(LightType type) = 0;
    virtual void light_set(LightId id, const LightSettings& settings) = 0;
    virtual void light_set_transform(LightId id, const Transform3D& xform) = 0;
    virtual void light_set_visible(LightId id, bool visible) = 0;
    virtual void light_free(LightId id) = 0;
    // Side of the directional shadow atlas in texels (16-bit depth); clamped to 256..8192 with a warning.
    virtual void set_directional_shadow_size(int size) = 0;

    // --- environment (the most recently set live one is used) -------------------------------
    virtual EnvironmentId environment_create() = 0;
    virtual void environment_set(EnvironmentId id, Ref<Environment> env) = 0;
    virtual void environment_free(EnvironmentId id) = 0;

    // --- reflection probes ------------------------------------------------------------------------
    virtual ProbeId probe_create() = 0;
    virtual void probe_set(ProbeId id, const ReflectionProbeSettings& settings) = 0;
    virtual void probe_set_transform(ProbeId id, const Transform3D& xform) = 0;
    virtual void probe_free(ProbeId id) = 0;

    // --- particles --------------------------------------------------------------------------------
    virtual ParticlesId particles_create() = 0;
    virtual void particles_set(ParticlesId id, const ParticlesSettings& settings) = 0;
    virtual void particles_set_transform(ParticlesId id, const Transform3D& xform) = 0;
    virtual void particles_set_visible(ParticlesId id, bool visible) = 0;
    // Starts the emission over (ages count from now).
    virtual void particles_restart(ParticlesId id) = 0;
    virtual void particles_free(ParticlesId id) = 0;

    // --- camera -----------------------------------------------------------------------------------
    virtual void camera_set(const CameraState& camera) = 0;
    virtual const CameraState& camera() const = 0;

    // --- renderer-wide shader values ------------------------------------------------------------
    // Seen by every program that declares a uniform of this name and whose material does not set
    // it. TIME is set by the renderer.
    virtual void global_shader_parameter_set(const std::string& name, ShaderValue value) = 0;
    virtual const ShaderValue* global_shader_parameter_get(const std::string& name) const = 0;

    // --- viewport -------------------------------------------------------------------------------
    // The window's drawable size in pixels, as the canvas and Camera3D's screen mapping see it; a
    // zero size (a minimised window) keeps the last one.
    virtual void set_viewport_size(Vec2 size) = 0;
    virtual Vec2 viewport_size() const = 0;
    virtual void set_msaa(int samples) = 0;  // 0, 2, 4 (8 where supported)
    virtual int msaa() const = 0;
    virtual void set_render_scale(float scale) = 0;  // 3D resolution factor, 0.25..2
    // Scales every instance's visibility range (quality tiers trade far detail for speed with it):
    // below 1 the far versions take over nearer the camera. Clamped to 0.1..4.
    virtual void set_lod_distance_factor(float factor) = 0;
    virtual float lod_distance_factor() const = 0;
    // Cheaper lighting for every surface (fewer shadow taps, the sky's light from its gradient):
    // the lowest tier's trade on GPUs where pixels cost most.
    virtual void set_lite_shading(bool on) { lite_shading_ = on; }
    bool lite_shading() const { return lite_shading_; }
    // What moves by itself (foliage in the wind) casts its shadow as it stood when a kept shadow map
    // was drawn, instead of being drawn afresh over it each frame: the lowest tier's trade.
    void set_still_shadows(bool on) { still_shadows_ = on; }
    bool still_shadows() const { return still_shadows_; }
    virtual float render_scale() const = 0;

    // --- frames -----------------------------------------------------------------------------------
    // Draws the 3D world, post-processing and the canvas, then presents.
    virtual void draw_frame() = 0;
    // Writes the last presented frame as a PNG; false (logged) when there is none or the file fails.
    virtual bool save_screenshot_png(const std::string& path) = 0;
    virtual RenderStats stats() const = 0;
    // Why this renderer cannot draw the game (one of its own programs does not build here, naming
    // the device and its OpenGL version), or empty. The frames it would draw are not presented.
    virtual const std::string& broken() const {
        static const std::string none;
        return none;
    }
    // Benchmarks: frames are prepared (culled, sorted, batched, instance data packed) but nothing is
    // sent to the GPU nor presented, so the engine's own cost can be timed apart from the driver's.
    virtual void set_record_only(bool /*on*/) {}
    // Benchmarks: each pass is waited for and timed (RenderStats::pass_*_ms); slows the frame.
    virtual void set_profile_passes(bool /*on*/) {}

  protected:
    bool lite_shading_ = false;
    bool still_shadows_ = false;

  private:
    uint64_t serial_;
};

// The GL 3.3 core backend on an SDL window (an SDL_Window*, passed as void* so SDL stays out of
// this header), made as the given class. It makes its own GL context; null (logged) when GL 3.3
// core is not available.
std::unique_ptr<RenderServer> create_gl_render_server(void* sdl_window,
                                                      RendererClass cls = RendererClass::ForwardClustered);
// The server that draws nothing (headless runs, tests).
std::unique_ptr<RenderServer> create_null_render_server();

// Renderer names of software rasterisers (Mesa's llvmpipe and softpipe, SwiftShader, Windows'
// basic renderer): known slow before a frame is drawn.
bool is_software_rasteriser(const std::string& device_name);

}  // namespace lx

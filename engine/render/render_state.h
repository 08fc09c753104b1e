// Internal: the state every backend keeps (instances, lights, environments, probes, emitters,
// canvas, camera, renderer-wide values) in generation-checked pools, so the null server and the GL
// backend accept exactly the same calls. Backends derive and add drawing.
#pragma once

#include <cstdio>
#include <map>
#include <unordered_map>
#include <vector>

#include "engine/core/contract.h"
#include "engine/core/handle.h"
#include "engine/core/log.h"
#include "engine/render/render_server.h"

namespace lx {

// An instance's level-of-detail range (see RenderServer::instance_set_visibility_range).
struct VisibilityRange {
    float begin = 0.0f, end = 0.0f;  // end 0: no far end
    AABB from;                       // in the instance's space; empty: its own bounds
    bool limited() const { return begin > 0.0f || end > 0.0f; }
    bool own_bounds() const { return from.size == Vec3(0.0f); }
    // Whether an instance whose bounds are `distance` from the camera shows.
    bool holds(float distance, float factor) const {
        return distance >= begin * factor && (end <= 0.0f || distance < end * factor);
    }
};

struct InstanceState {
    Ref<Mesh> mesh;
    Ref<MultiMesh> multimesh;
    Ref<Material> material_override;
    Transform3D xform;
    bool visible = true;
    ShadowCasting cast_shadows = ShadowCasting::On;
    VisibilityRange range;
};

struct LightState {
    LightType type = LightType::Directional;
    LightSettings settings;
    Transform3D xform;
    bool visible = true;
};

struct EnvironmentState {
    Ref<Environment> env;
    uint64_t order = 0;  // when last set: the newest live one is in use
};

struct ProbeState {
    ReflectionProbeSettings settings;
    Transform3D xform;
    uint64_t version = 1;   // moves with every set and transform: the backend captures again
    uint64_t captured = 0;  // version the backend's capture shows (0: none yet)
    uint32_t gl = 0;        // backend cubemap (0 in the null server)
    int mips = 0;           // levels of that cubemap
};

struct ParticlesState {
    ParticlesSettings settings;
    Transform3D xform;
    bool visible = true;
    double start_time = 0.0;  // renderer time the emission (re)started
};

struct TextureState {
    int width = 0, height = 0;
    TextureFormat format = TextureFormat::RGBA8;
    bool mipmaps = false;
    uint32_t gl = 0;  // backend object (0 in the null server)
};

struct CanvasMaterialState {
    Ref<ShaderMaterial> material;
};

class StatefulRenderServer : public RenderServer {
  public:
    StatefulRenderServer();
    ~StatefulRenderServer() override;

    TextureId texture_create(int w, int h, TextureFormat fmt, const void* pixels, bool mipmaps) override;
    void texture_update(TextureId id, int x, int y, int w, int h, const void* pixels) override;
    void texture_free(TextureId id) override;

    void canvas_submit(std::vector<CanvasList> lists) override;
    std::vector<CanvasList> canvas_reclaim() override { return std::move(spent_canvas_); }
    // The lists the canvas draws from now (the last submitted).
    const std::vector<CanvasList>& canvas() const { return canvas_; }
    MaterialId material_for_canvas(const Ref<ShaderMaterial>& material) override;
    void material_free(MaterialId id) override;

    InstanceId instance_create() override;
    void instance_set_mesh(InstanceId id, Ref<Mesh> mesh) override;
    void instance_set_multimesh(InstanceId id, Ref<MultiMesh> multimesh) override;
    void instance_set_material_override(InstanceId id, Ref<Material> material) override;
    void instance_set_transform(InstanceId id, const Transform3D& xform) override;
    void instance_set_visible(InstanceId id, bool visible) override;
    void instance_set_cast_shadows(InstanceId id, ShadowCasting mode) override;
    void instance_set_visibility_range(InstanceId id, float begin, float end,
                                       const AABB& from = AABB()) override;
    void instance_free(InstanceId id) override;

    LightId light_create(LightType type) override;
    void light_set(LightId id, const LightSettings& settings) override;
    void light_set_transform(LightId id, const Transform3D& xform) override;
    void light_set_visible(LightId id, bool visible) override;
    void light_free(LightId id) override;
    void set_directional_shadow_size(int size) override;

    EnvironmentId environment_create() override;
    void environment_set(EnvironmentId id, Ref<Environment> env) override;
    void environment_free(EnvironmentId id) override;

    ProbeId probe_create() override;
    void probe_set(ProbeId id, const ReflectionProbeSettings& settings) override;
    void probe_set_transform(ProbeId id, const Transform3D& xform) override;
    void probe_free(ProbeId id) override;

    ParticlesId particles_create() override;
    void particles_set(ParticlesId id, const ParticlesSettings& settings) override;
    void particles_set_transform(ParticlesId id, const Transform3D& xform) override;
    void particles_set_visible(ParticlesId id, bool visible) override;
    void particles_restart(ParticlesId id) override;
    void particles_free(ParticlesId id) override;

    void camera_set(const CameraState& camera) override { camera_ = camera; }
    const CameraState& camera() const override { return camera_; }

    void global_shader_parameter_set(const std::string& name, ShaderValue value) override;
    const ShaderValue* global_shader_parameter_get(const std::string& name) const override;

    void set_viewport_size(Vec2 size) override;
    Vec2 viewport_size() const override { return viewport_; }
    void set_msaa(int samples) override;
    int msaa() const override { return msaa_; }
    void set_render_scale(float scale) override;
    float render_scale() const override { return render_scale_; }
    void set_lod_distance_factor(float factor) override;
    float lod_distance_factor() const override { return lod_factor_; }

    RenderStats stats() const override { return stats_; }

    // Counts of live handles, for tests and the dump.
    size_t live_instances() const { return instances_.live(); }
    size_t live_lights() const { return lights_.live(); }
    size_t live_particles() const { return particles_.live(); }
    size_t live_probes() const { return probes_.live(); }
    size_t live_environments() const { return environments_.live(); }
    size_t live_textures() const { return textures_.live(); }
    const InstanceState* instance_state(InstanceId id) const { return instances_.get(id); }
    const LightState* light_state(LightId id) const { return lights_.get(id); }

    // What a frame is built from, read by the frame builder.
    const HandlePool<InstanceTag, InstanceState>& instance_pool() const { return instances_; }
    const HandlePool<LightTag, LightState>& light_pool() const { return lights_; }
    const HandlePool<ProbeTag, ProbeState>& probe_pool() const { return probes_; }
    const HandlePool<ParticlesTag, ParticlesState>& particles_pool() const { return particles_; }
    int directional_shadow_size() const { return shadow_size_; }
    // The environment in use (null when none is set).
    const Environment* current_environment() const;

  protected:
    // Backends hook GPU objects to texture handles.
    virtual void _texture_created(TextureState&, const void* /*pixels*/) {}
    virtual void _texture_updated(TextureState&, int, int, int, int, const void*) {}
    virtual void _texture_freed(TextureState&) {}
    virtual void _probe_freed(ProbeState&) {}

    // Renderer time in seconds: the engine's game time, so TIME is reproducible.
    double render_time() const;

    // A handle this server cannot use (null, freed, or made by another server, such as the one this
    // one replaced) breaks the caller's contract: reported with the caller, and nothing changes.
    template <class Tag, class T>
    void refuse(const char* check, const HandlePool<Tag, T>& pool, Handle<Tag> id) const {
        contract_breach(check, refusal(id.is_null(), pool.foreign(id), pool.owner(), to_string(id)));
    }
    static std::string refusal(bool null, bool foreign, uint32_t owner, const std::string& handle);

    HandlePool<InstanceTag, InstanceState> instances_;
    HandlePool<LightTag, LightState> lights_;
    HandlePool<EnvironmentTag, EnvironmentState> environments_;
    HandlePool<ProbeTag, ProbeState> probes_;
    HandlePool<ParticlesTag, ParticlesState> particles_;
    HandlePool<TextureTag, TextureState> textures_;
    HandlePool<MaterialTag, CanvasMaterialState> canvas_materials_;
    std::unordered_map<const ShaderMaterial*, MaterialId> canvas_material_ids_;
    std::vector<CanvasList> canvas_;
    std::vector<CanvasList> spent_canvas_;  // replaced by the last submit, until reclaimed
    CameraState camera_;
    std::map<std::string, ShaderValue> globals_;
    Vec2 viewport_{1280, 720};
    int msaa_ = 0;
    float render_scale_ = 1.0f;
    float lod_factor_ = 1.0f;
    int shadow_size_ = 4096;
    uint64_t env_order_ = 0;
    RenderStats stats_;
    // Moves on with every change to what the instances and emitters draw (moves aside).
    uint64_t draw_state_version_ = 0;
};

// Headless: keeps the state, draws nothing. Its figures count what a frame would submit (every
// visible surface, no culling, the levels of detail the camera's place picks), so a headless dump
// is reproducible.
class NullRenderServer : public StatefulRenderServer {
  public:
    // Draws nothing, so no screen-space effect either: the plain forward class.
    const char* renderer_class() const override { return renderer_class_name(RendererClass::Forward); }
    bool is_null() const override { return true; }
    void draw_frame() override;
    bool save_screenshot_png(const std::string& path) override;

  private:
    // What the last figures were counted from: the draw state's version, the meshes and instanced
    // meshes drawn (at their versions), which mesh each instanced one drew, and the shader behind
    // each shader material. While all of it holds, a frame counts the same.
    struct Counted {
        bool valid = false;
        uint64_t draw_state_version = 0;
        bool ranged = false;  // some instance had a visibility range: counted from this eye
        Vec3 eye{0.0f};
        std::vector<std::pair<Ref<Resource>, uint64_t>> resources;
        std::vector<std::pair<Ref<MultiMesh>, const Mesh*>> multimeshes;
        std::vector<std::pair<Ref<ShaderMaterial>, const Shader*>> shaders;
    };
    bool counted_still_holds() const;
    float ranged_distance(const InstanceState& in, const Vec3& eye);
    Counted counted_;
    struct RangeBox {
        std::weak_ptr<Resource> resource;
        uint64_t version = 0;
        AABB box;
    };
    std::unordered_map<const Resource*, RangeBox> range_boxes_;
    std::vector<const Material*> materials_scratch_;
    std::vector<const void*> programs_scratch_;
};

}  // namespace lx

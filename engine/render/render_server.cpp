/*
 * Holds the process-wide render server and the bookkeeping that backends share, and counts frames
 * for the server that draws nothing. Callers reach the current server through get(); each setter
 * looks its handle up in a pool, changes the record found there, and refuses the handle if the
 * pool has none. Changes that can alter what is drawn also raise draw_state_version_.
 * NullRenderServer::draw_frame compares that number, the eye and the resources it noted last time
 * to decide whether its figures still stand, and otherwise walks instances and emitters again. The
 * pools are built with the server's serial, which the base constructor has set by then, so handles
 * of a replaced server can be told apart.
 */
#include "engine/render/render_server.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>

#include "engine/core/contract.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/state_dump.h"
#include "engine/render/render_state.h"

namespace lx {

namespace {

// The slot is a function-local static, built on first call, so code running during static
// initialisation can already ask for the server.
std::unique_ptr<RenderServer>& server_slot() {
    static std::unique_ptr<RenderServer> server;
    return server;
}

// Both get() and set() call this, and the flag makes every call after the first return at once.
void register_dump_section() {
    static bool done = false;
    if (done) return;
    done = true;
    StateDump::instance().set_section("render", [] {
        // The server is asked for when the dump runs, not captured at registration, so the section
        // follows whatever set() has installed since.
        const RenderStats s = RenderServer::get().stats();
        nlohmann::json j;
        j["draw_calls"] = s.draw_calls;
        j["triangles"] = s.triangles;
        j["materials"] = s.materials;
        j["shader_programs"] = s.shader_programs;
        j["renderer_class"] = RenderServer::get().renderer_class();
        return j;
    });
}

}  // namespace

RenderServer::RenderServer() {
    // Counting starts at 1, so no server has serial 0. The counter is atomic, so two servers made
    // on different threads still get different numbers.
    static std::atomic<uint64_t> next{1};
    serial_ = next.fetch_add(1);
}

RenderServer& RenderServer::get() {
    auto& s = server_slot();
    if (!s) s = std::make_unique<NullRenderServer>();
    register_dump_section();
    return *s;
}

// References taken from get() before this call dangle after it, since the old server is destroyed
// here. Passing null puts a fresh null server in the slot, with a serial of its own.
void RenderServer::set(std::unique_ptr<RenderServer> server) {
    auto& s = server_slot();
    s.reset();  // the old one goes first: a GL context must not outlive its window's turn
    s = server ? std::move(server) : std::make_unique<NullRenderServer>();
    register_dump_section();
}

const char* renderer_class_name(RendererClass c) {
    switch (c) {
        case RendererClass::ForwardClustered:
            return "forward_clustered";
        case RendererClass::Mobile:
            return "mobile";
        case RendererClass::Forward:
            return "forward_gl33";
    }
    // Reached only by a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new class is left out.
    return "forward_gl33";
}

std::unique_ptr<RenderServer> create_null_render_server() { return std::make_unique<NullRenderServer>(); }

// The limits keep the matrix finite: a zero aspect, or a far plane equal to the near one, would
// divide by zero. With near 0.05 and far 0.01, far becomes 0.05005. A field of view of 0 is drawn
// as 1 degree and one of 200 as 179.
Mat4 camera_projection(const CameraState& cam, float aspect) {
    const float fov = clampv(cam.fov, 1.0f, 179.0f);
    const float near = std::max(cam.near, 1e-4f);
    const float far = std::max(cam.far, near * 1.001f);
    return glm::perspective(static_cast<float>(deg_to_rad(fov)), std::max(aspect, 1e-4f), near, far);
}

// ---- StatefulRenderServer ------------------------------------------------------------------------

StatefulRenderServer::StatefulRenderServer()
    : instances_(serial()),
      lights_(serial()),
      environments_(serial()),
      probes_(serial()),
      particles_(serial()),
      textures_(serial()),
      canvas_materials_(serial()) {}
StatefulRenderServer::~StatefulRenderServer() = default;

// The causes are tested in order: a null handle has no owner worth naming, and whether a handle is
// alive can only be judged by the server that made it. What is neither null nor foreign must
// therefore be dead.
std::string StatefulRenderServer::refusal(bool null, bool foreign, uint32_t owner,
                                          const std::string& handle) {
    if (null) return "null handle";
    if (foreign)
        return "handle " + handle + " was made by another renderer (this one is owner " +
               std::to_string(owner) + ")";
    return "dead handle " + handle;
}

// The one clock for emitter start times: create, set and restart all read it, so their values
// compare with each other.
double StatefulRenderServer::render_time() const { return Engine::get().game_time(); }

TextureId StatefulRenderServer::texture_create(int w, int h, TextureFormat fmt, const void* pixels,
                                               bool mipmaps) {
    // A bad size still yields a live handle, so the caller needs no failure path. The pixels are
    // dropped because their layout belongs to the size that was refused; 16384 itself is accepted.
    if (w <= 0 || h <= 0 || w > 16384 || h > 16384) {
        LX_LOG_WARN("render", "texture_create: bad size %dx%d, using 1x1", w, h);
        w = h = 1;
        pixels = nullptr;
    }
    TextureState t;
    t.width = w;
    t.height = h;
    t.format = fmt;
    t.mipmaps = mipmaps;
    TextureId id = textures_.create(t);
    // The hook gets the pool's record rather than the local t, so it works on the state that later
    // updates and the free will find.
    _texture_created(*textures_.get(id), pixels);
    return id;
}

void StatefulRenderServer::texture_update(TextureId id, int x, int y, int w, int h, const void* pixels) {
    TextureState* t = textures_.get(id);
    if (!t) return refuse("texture_update", textures_, id);
    // A region that sticks out is ignored whole, not clipped: on a 64x64 texture, x = 60 with w =
    // 8 reaches 68 and nothing is written.
    if (!pixels || w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > t->width || y + h > t->height) {
        LX_LOG_WARN("render", "texture_update: region %d,%d %dx%d outside %dx%d ignored", x, y, w, h,
                    t->width, t->height);
        return;
    }
    _texture_updated(*t, x, y, w, h, pixels);
}

void StatefulRenderServer::texture_free(TextureId id) {
    TextureState* t = textures_.get(id);
    if (!t) return refuse("texture_free", textures_, id);
    // The hook must run before the pool's free, while the record it is given still exists.
    _texture_freed(*t);
    textures_.free(id);
}

void StatefulRenderServer::canvas_submit(std::vector<CanvasList> lists) {
    // The sort has to be stable, so that lists on one layer keep the order they were submitted in:
    // layers 1, 0, 1 become 0, first 1, second 1.
    std::stable_sort(lists.begin(), lists.end(),
                     [](const CanvasList& a, const CanvasList& b) { return a.layer < b.layer; });
    // The outgoing lists are set aside before canvas_ is overwritten. Lists still waiting here
    // from an earlier submit are dropped by this assignment.
    spent_canvas_ = std::move(canvas_);
    canvas_ = std::move(lists);
}

// The map is keyed by the material's address, which alone proves little. A cached id is returned
// only if its record is live and still holds this very material; otherwise the entry is erased and
// a new handle made. A null material gives an empty id, not a refusal.
MaterialId StatefulRenderServer::material_for_canvas(const Ref<ShaderMaterial>& material) {
    if (!material) return MaterialId{};
    auto it = canvas_material_ids_.find(material.get());
    if (it != canvas_material_ids_.end()) {
        const CanvasMaterialState* s = canvas_materials_.get(it->second);
        if (s && s->material == material) return it->second;
        canvas_material_ids_.erase(it);
    }
    MaterialId id = canvas_materials_.create({material});
    canvas_material_ids_[material.get()] = id;
    return id;
}

void StatefulRenderServer::material_free(MaterialId id) {
    CanvasMaterialState* s = canvas_materials_.get(id);
    if (!s) return refuse("material_free", canvas_materials_, id);
    // The map entry goes first, because its key is read from the record that the next line frees.
    // A later material_for_canvas() with the same material then makes a new handle.
    canvas_material_ids_.erase(s->material.get());
    canvas_materials_.free(id);
}

// ---- instances -----------------------------------------------------------------------------------

InstanceId StatefulRenderServer::instance_create() {
    // A raised version makes the null server count again at its next draw_frame. The setters raise
    // it before looking at the handle, so a refused call costs one needless recount and nothing
    // more.
    ++draw_state_version_;
    return instances_.create();
}

void StatefulRenderServer::instance_set_mesh(InstanceId id, Ref<Mesh> mesh) {
    ++draw_state_version_;
    if (auto* s = instances_.get(id)) {
        s->mesh = std::move(mesh);
        // An instance shows a mesh or a multimesh, not both, so setting one clears the other. This
        // holds for null too: setting a null mesh on an instance with a multimesh leaves it with
        // nothing to draw.
        s->multimesh = nullptr;
    } else {
        refuse("instance_set_mesh", instances_, id);
    }
}

void StatefulRenderServer::instance_set_multimesh(InstanceId id, Ref<MultiMesh> multimesh) {
    ++draw_state_version_;
    if (auto* s = instances_.get(id)) {
        s->multimesh = std::move(multimesh);
        s->mesh = nullptr;
    } else {
        refuse("instance_set_multimesh", instances_, id);
    }
}

// A null material removes the override, and the surfaces' own materials count again.
void StatefulRenderServer::instance_set_material_override(InstanceId id, Ref<Material> material) {
    ++draw_state_version_;
    if (auto* s = instances_.get(id))
        s->material_override = std::move(material);
    else
        refuse("instance_set_material_override", instances_, id);
}

void StatefulRenderServer::instance_set_transform(InstanceId id, const Transform3D& xform) {
    if (auto* s = instances_.get(id))
        s->xform = xform;
    else
        refuse("instance_set_transform", instances_, id);
}

void StatefulRenderServer::instance_set_visible(InstanceId id, bool visible) {
    ++draw_state_version_;
    if (auto* s = instances_.get(id))
        s->visible = visible;
    else
        refuse("instance_set_visible", instances_, id);
}

void StatefulRenderServer::instance_set_cast_shadows(InstanceId id, ShadowCasting mode) {
    ++draw_state_version_;
    if (auto* s = instances_.get(id))
        s->cast_shadows = mode;
    else
        refuse("instance_set_cast_shadows", instances_, id);
}

// Negative distances become 0, which at the far end means no limit: -5 to 30 is kept as 0 to 30,
// while 10 to -1 becomes 10 with no far end.
void StatefulRenderServer::instance_set_visibility_range(InstanceId id, float begin, float end,
                                                         const AABB& from) {
    ++draw_state_version_;
    if (auto* s = instances_.get(id))
        s->range = VisibilityRange{std::max(begin, 0.0f), std::max(end, 0.0f), from};
    else
        refuse("instance_set_visibility_range", instances_, id);
}

void StatefulRenderServer::instance_free(InstanceId id) {
    ++draw_state_version_;
    if (!instances_.free(id)) refuse("instance_free", instances_, id);
}

// ---- lights --------------------------------------------------------------------------------------

LightId StatefulRenderServer::light_create(LightType type) {
    LightState s;
    s.type = type;
    // Omni lights start with twice the default depth bias, 0.2 instead of 0.1. This lasts until
    // the first light_set, which replaces the whole settings, so callers must carry the bias over
    // themselves.
    if (type == LightType::Omni) {
        s.settings.shadow_bias = 0.2f;
        s.settings.shadow_normal_bias = 1.0f;
    }
    return lights_.create(s);
}

void StatefulRenderServer::light_set(LightId id, const LightSettings& settings) {
    if (auto* s = lights_.get(id))
        s->settings = settings;
    else
        refuse("light_set", lights_, id);
}

// Light setters leave draw_state_version_ alone, since the null server's figures come from
// instances and emitters only.
void StatefulRenderServer::light_set_transform(LightId id, const Transform3D& xform) {
    if (auto* s = lights_.get(id))
        s->xform = xform;
    else
        refuse("light_set_transform", lights_, id);
}

void StatefulRenderServer::light_set_visible(LightId id, bool visible) {
    if (auto* s = lights_.get(id))
        s->visible = visible;
    else
        refuse("light_set_visible", lights_, id);
}

void StatefulRenderServer::light_free(LightId id) {
    if (!lights_.free(id)) refuse("light_free", lights_, id);
}

void StatefulRenderServer::set_directional_shadow_size(int size) {
    // The size is limited but not rounded: 100 becomes 256, while 3000 stays 3000.
    int clamped = clampv(size, 256, 8192);
    if (clamped != size) LX_LOG_WARN("render", "shadow atlas size %d clamped to %d", size, clamped);
    shadow_size_ = clamped;
}

// ---- environment, probes, particles -------------------------------------------------------------

EnvironmentId StatefulRenderServer::environment_create() { return environments_.create(); }

void StatefulRenderServer::environment_set(EnvironmentId id, Ref<Environment> env) {
    if (auto* s = environments_.get(id)) {
        s->env = std::move(env);
        // Each set takes a higher order, starting at 1, even when the same environment is set
        // again; current_environment() picks the highest.
        s->order = ++env_order_;
    } else {
        refuse("environment_set", environments_, id);
    }
}

void StatefulRenderServer::environment_free(EnvironmentId id) {
    if (!environments_.free(id)) refuse("environment_free", environments_, id);
}

// Records without an environment are passed over, so freeing the newest, or setting it to null,
// brings back the one set before it: with A at order 1 and B at 2, freeing B returns A. The
// pointer is borrowed from the record, and is null when no record has an environment.
const Environment* StatefulRenderServer::current_environment() const {
    const Environment* best = nullptr;
    uint64_t order = 0;
    environments_.for_each([&](EnvironmentId, const EnvironmentState& s) {
        if (s.env && s.order >= order) {
            order = s.order;
            best = s.env.get();
        }
    });
    return best;
}

ProbeId StatefulRenderServer::probe_create() { return probes_.create(); }

// The settings are stored first and then corrected in place, so the caller's copy keeps its values
// and readers of the record see only the corrected ones.
void StatefulRenderServer::probe_set(ProbeId id, const ReflectionProbeSettings& settings) {
    auto* s = probes_.get(id);
    if (!s) return refuse("probe_set", probes_, id);
    s->settings = settings;
    ReflectionProbeSettings& p = s->settings;
    // The test is written as not greater than zero so that NaN fails it as well; infinity needs
    // the separate isfinite check. Each axis is mended alone: (20, -3, 5) becomes (20, 1, 5).
    for (int i = 0; i < 3; ++i)
        if (!(p.size[i] > 0.0f) || !std::isfinite(p.size[i])) {
            LX_LOG_WARN("render", "reflection probe: box size %g is not positive, using 1",
                        double(p.size[i]));
            p.size[i] = 1.0f;
        }
    // Negated for the same reason: negative values and NaN both become 0, which for max_distance
    // means the camera's far plane.
    if (!(p.blend_distance >= 0.0f)) p.blend_distance = 0.0f;
    if (!(p.max_distance >= 0.0f)) p.max_distance = 0.0f;
    // Raised by every set and every move, even if the values are the same as before, so a change
    // is noticed by comparing numbers instead of settings.
    ++s->version;
}

void StatefulRenderServer::probe_set_transform(ProbeId id, const Transform3D& xform) {
    auto* s = probes_.get(id);
    if (!s) return refuse("probe_set_transform", probes_, id);
    s->xform = xform;
    ++s->version;
}

void StatefulRenderServer::probe_free(ProbeId id) {
    ProbeState* s = probes_.get(id);
    if (!s) return refuse("probe_free", probes_, id);
    // As with textures, the hook needs the record, so it runs before the free.
    _probe_freed(*s);
    probes_.free(id);
}

ParticlesId StatefulRenderServer::particles_create() {
    ++draw_state_version_;
    ParticlesState s;
    s.start_time = render_time();
    return particles_.create(s);
}

void StatefulRenderServer::particles_set(ParticlesId id, const ParticlesSettings& settings) {
    ++draw_state_version_;
    auto* s = particles_.get(id);
    if (!s) return refuse("particles_set", particles_, id);
    // Must be worked out before the stored settings are overwritten. The emission starts over when
    // it is switched on, or when one_shot flips while it is on; a new colour or amount leaves the
    // start time, and so the running particles' ages, as they were.
    const bool restart =
        settings.emitting && (!s->settings.emitting || settings.one_shot != s->settings.one_shot);
    s->settings = settings;
    // A negative amount becomes 0, which draw_frame skips; its cast of the amount to size_t relies
    // on this.
    if (s->settings.amount < 0) s->settings.amount = 0;
    if (s->settings.lifetime <= 0.0f) {
        LX_LOG_WARN("render", "particles: lifetime %g must be positive, using 1", double(settings.lifetime));
        s->settings.lifetime = 1.0f;
    }
    if (restart) s->start_time = render_time();
}

// An emitter's place does not enter the null server's count, so moving it raises no version. The
// same goes for particles_restart, which only moves the clock.
void StatefulRenderServer::particles_set_transform(ParticlesId id, const Transform3D& xform) {
    if (auto* s = particles_.get(id))
        s->xform = xform;
    else
        refuse("particles_set_transform", particles_, id);
}

void StatefulRenderServer::particles_set_visible(ParticlesId id, bool visible) {
    ++draw_state_version_;
    if (auto* s = particles_.get(id))
        s->visible = visible;
    else
        refuse("particles_set_visible", particles_, id);
}

void StatefulRenderServer::particles_restart(ParticlesId id) {
    if (auto* s = particles_.get(id))
        s->start_time = render_time();
    else
        refuse("particles_restart", particles_, id);
}

void StatefulRenderServer::particles_free(ParticlesId id) {
    ++draw_state_version_;
    if (!particles_.free(id)) refuse("particles_free", particles_, id);
}

// ---- globals and viewport -------------------------------------------------------------------------

void StatefulRenderServer::global_shader_parameter_set(const std::string& name, ShaderValue value) {
    globals_[name] = std::move(value);
}

// Returns null for a name never set. The pointer leads to the stored value, not a copy.
const ShaderValue* StatefulRenderServer::global_shader_parameter_get(const std::string& name) const {
    auto it = globals_.find(name);
    return it == globals_.end() ? nullptr : &it->second;
}

void StatefulRenderServer::set_viewport_size(Vec2 size) {
    if (size.x < 1 || size.y < 1) return;  // minimised windows report 0: keep the last size
    viewport_ = size;
}

void StatefulRenderServer::set_msaa(int samples) {
    // Rounds down to a supported count: 3 gives 2, 6 gives 4, 16 gives 8, and 1 or less turns
    // multisampling off.
    msaa_ = samples >= 8 ? 8 : samples >= 4 ? 4 : samples >= 2 ? 2 : 0;
}

void StatefulRenderServer::set_render_scale(float scale) { render_scale_ = clampv(scale, 0.25f, 2.0f); }

void StatefulRenderServer::set_lod_distance_factor(float factor) {
    // The factor scales every visibility range, so it can change which instances are counted.
    ++draw_state_version_;
    lod_factor_ = clampv(factor, 0.1f, 4.0f);
}

// ---- the null server ------------------------------------------------------------------------------

bool NullRenderServer::counted_still_holds() const {
    // The cheap version check comes first; the lists are walked only if it passes.
    const Counted& c = counted_;
    if (!c.valid || c.draw_state_version != draw_state_version_) return false;
    // The eye matters only if the last count met a visible instance with a limited range;
    // otherwise the camera may move freely without a recount.
    if (c.ranged && c.eye != camera_.transform.origin) return false;
    for (const auto& [r, version] : c.resources)
        if (r->version() != version) return false;
    // The mesh pointer is compared as well as the multimesh's version, so a swapped mesh is caught
    // by itself. The shader of each material is checked the same way below.
    for (const auto& [mm, mesh] : c.multimeshes)
        if (mm->mesh.get() != mesh) return false;
    for (const auto& [m, shader] : c.shaders)
        if (m->shader.get() != shader) return false;
    return true;
}

// How far `eye` is from an instance's bounds in the world, as the frame builder measures its range;
// the local bounds are kept per resource version (a walk over every vertex otherwise).
float NullRenderServer::ranged_distance(const InstanceState& in, const Vec3& eye) {
    // Bounds are cached under the mesh or multimesh, so instances sharing one share the box. With
    // neither, the distance is to the instance's origin.
    const Ref<Resource> r = in.mesh ? Ref<Resource>(in.mesh) : Ref<Resource>(in.multimesh);
    if (!r) return glm::length(in.xform.origin - eye);
    RangeBox& e = range_boxes_[r.get()];
    AABB box = in.range.from;
    // An address alone does not identify a resource, as a freed one's may be taken again. The
    // entry's weak reference must still lead to this resource, and the version must match; a
    // freshly made entry fails the first test and is filled. A box given by the caller bypasses
    // the cache.
    if (in.range.own_bounds() && (e.resource.lock() != r || e.version != r->version())) {
        // new, changed, or another at that address
        e.resource = r;
        e.version = r->version();
        if (in.mesh) {
            box = in.mesh->aabb();
        } else if (in.multimesh->mesh && in.multimesh->instance_count()) {
            const AABB m = in.multimesh->mesh->aabb();
            // The corners start inside out, so the first transformed box sets both. A mesh
            // spanning x 0 to 1, placed at x = 0 and x = 10, gives 0 to 11.
            Vec3 lo(1e30f), hi(-1e30f);
            for (const Transform3D& t : in.multimesh->transforms()) {
                const AABB b = transform_aabb(m, t.to_mat4());
                lo = glm::min(lo, b.position);
                hi = glm::max(hi, b.end());
            }
            box = AABB{lo, hi - lo};
        } else {
            box = AABB{};
        }
        e.box = box;
    } else if (in.range.own_bounds()) {
        box = e.box;
    }
    const AABB world = transform_aabb(box, in.xform.to_mat4());
    // Clamping the eye to the box finds the box's nearest point, so an eye inside is at distance
    // 0. For a box spanning x 0 to 10 and an eye level with it at x = 13, the nearest point is at
    // 10 and the distance 3.
    return glm::length(glm::clamp(eye, world.position, world.end()) - eye);
}

void NullRenderServer::draw_frame() {
    // Most frames only move things: the figures stand while nothing they count from changed.
    if (counted_still_holds()) return;
    Counted& c = counted_;
    c.resources.clear();
    c.multimeshes.clear();
    c.shaders.clear();
    RenderStats s;
    // The scratch lists are members, so clearing them keeps their storage for the next recount.
    std::vector<const Material*>& materials = materials_scratch_;
    std::vector<const void*>& programs = programs_scratch_;
    materials.clear();
    programs.clear();
    // Every use is noted and the distinct ones counted at the end: a scene has hundreds of draws.
    auto note_material = [&](const Ref<Material>& m) {
        materials.push_back(m.get());
        const Shader* shader = nullptr;
        if (m && m->kind() == Material::Kind::Shader) {
            auto sm = std::static_pointer_cast<ShaderMaterial>(m);
            shader = sm->shader.get();
            c.shaders.emplace_back(std::move(sm), shader);
        }
        // Materials that are not of the shader kind all push null and so count together as one
        // program: three of them plus two shader materials sharing one shader make 5 materials and
        // 2 programs.
        programs.push_back(shader);
    };
    // Equal pointers become neighbours once sorted, so unique can fold them: A, B, A gives 2. The
    // tail it leaves behind is of no use, so only the count is taken from the list.
    auto distinct = [](auto& v) {
        std::sort(v.begin(), v.end());
        return static_cast<int>(std::unique(v.begin(), v.end()) - v.begin());
    };
    auto draw_mesh = [&](const Ref<Mesh>& mesh, const Ref<Material>& override_mat, size_t count) {
        c.resources.emplace_back(mesh, mesh->version());
        for (size_t i = 0; i < mesh->surface_count(); ++i) {
            note_material(override_mat ? override_mat : mesh->surface(i).material);
            s.draw_calls += 1;
            // The count multiplies triangles but not draw calls, since copies are drawn together:
            // 2 surfaces of 100 triangles with 50 copies make 2 calls and 10000 triangles.
            s.triangles += static_cast<int>(mesh->surface(i).arrays.triangle_count() * count);
        }
    };
    c.ranged = false;
    c.eye = camera_.transform.origin;
    instances_.for_each([&](InstanceId, const InstanceState& in) {
        if (!in.visible || in.cast_shadows == ShadowCasting::ShadowsOnly) return;
        if (in.range.limited()) {
            // Noted before the range test, because an instance now out of range may come into it
            // when the eye moves.
            c.ranged = true;
            if (!in.range.holds(ranged_distance(in, c.eye), lod_factor_)) return;
        }
        if (in.mesh) {
            draw_mesh(in.mesh, in.material_override, 1);
        } else if (in.multimesh) {
            // The multimesh is noted even when it has no mesh or no copies yet, so that giving it
            // some later is noticed.
            c.resources.emplace_back(in.multimesh, in.multimesh->version());
            c.multimeshes.emplace_back(in.multimesh, in.multimesh->mesh.get());
            if (in.multimesh->mesh && in.multimesh->instance_count() > 0)
                draw_mesh(in.multimesh->mesh, in.material_override, in.multimesh->instance_count());
        }
    });
    particles_.for_each([&](ParticlesId, const ParticlesState& p) {
        // Emitters count with their full amount, whatever their age or emitting flag.
        if (!p.visible || !p.settings.draw_mesh || p.settings.amount == 0) return;
        draw_mesh(p.settings.draw_mesh, p.settings.material_override, size_t(p.settings.amount));
    });
    s.materials = distinct(materials);
    s.shader_programs = distinct(programs);
    stats_ = s;
    // Each thing once, held so that no other can take its address meanwhile.
    auto once = [](auto& v) {
        std::sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        v.erase(
            std::unique(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
            v.end());
    };
    // These lists are walked on every unchanged frame, so folding pays: a hundred instances of one
    // mesh leave a single version to compare.
    once(c.resources);
    once(c.multimeshes);
    once(c.shaders);
    c.draw_state_version = draw_state_version_;
    c.valid = true;
}

bool NullRenderServer::save_screenshot_png(const std::string& path) {
    LX_LOG_WARN("render", "no picture without a renderer (headless): screenshot '%s' not written",
                path.c_str());
    return false;
}

bool is_software_rasteriser(const std::string& device_name) {
    std::string n = device_name;
    // The name is lowered to match the lower-case list below. The cast to unsigned char is needed
    // because tolower is undefined for negative values other than EOF, which a byte above 127 can
    // be in a signed char.
    for (char& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const char* soft : {"llvmpipe", "softpipe", "swiftshader", "software rasterizer", "basic render"})
        if (n.find(soft) != std::string::npos) return true;
    return false;
}

}  // namespace lx

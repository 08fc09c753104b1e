// The frame builder: see frame_builder.h. Sections: sky and ambient light, culling helpers, frame
// set-up, shadow splits, probes, draw lists, batches and figures.
#include "engine/render/frame_builder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace lx {

// ---- sky and ambient light -----------------------------------------------------------------------

Vec3 srgb_to_linear(const Color& c) {
    auto f = [](float v) { return v <= 0.0f ? 0.0f : std::pow(v, 2.2f); };
    return {f(c.r), f(c.g), f(c.b)};
}

namespace {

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
        sum += sky_color(s, glm::normalize(d));
    }
    return sum / float(N);
}

}  // namespace

// ---- culling helpers -----------------------------------------------------------------------------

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

namespace {

// The nearest point of `box` to `p` (p itself when inside).
Vec3 nearest_point(const AABB& box, const Vec3& p) { return glm::clamp(p, box.position, box.end()); }

bool aabb_overlap(const AABB& a, const AABB& b) {
    const Vec3 alo = a.position, ahi = a.end(), blo = b.position, bhi = b.end();
    return alo.x <= bhi.x && blo.x <= ahi.x && alo.y <= bhi.y && blo.y <= ahi.y && alo.z <= bhi.z &&
           blo.z <= ahi.z;
}

}  // namespace

// ---- frame set-up --------------------------------------------------------------------------------

void FrameBuilder::setup(const StatefulRenderServer& scene, int out_w, int out_h) {
    const CameraState& camera = scene.camera();
    const float aspect = float(out_w) / float(std::max(out_h, 1));
    proj = camera_projection(camera, aspect);
    const Transform3D cam(camera.transform.basis.orthonormalized(), camera.transform.origin);
    view = cam.affine_inverse().to_mat4();
    vp = proj * view;
    cam_pos = cam.origin;
    env = scene.current_environment();

    // the sun: the strongest visible directional light
    sun = nullptr;
    scene.light_pool().for_each([&](LightId, const LightState& l) {
        if (l.type == LightType::Directional && l.visible && l.settings.energy > 0.0f &&
            (!sun || l.settings.energy > sun->settings.energy))
            sun = &l;
    });
    // omni lights: the nearest few that reach the view
    std::vector<NearOmni>& omnis = omnis_;
    omnis.clear();
    scene.light_pool().for_each([&](LightId, const LightState& l) {
        if (l.type != LightType::Omni || !l.visible || l.settings.energy <= 0.0f) return;
        omnis.push_back({glm::length(l.xform.origin - cam_pos) - l.settings.range, &l});
    });
    std::sort(omnis.begin(), omnis.end(), [](const NearOmni& a, const NearOmni& b) { return a.d < b.d; });
    omni_count = int(std::min<size_t>(omnis.size(), 8));
    for (int i = 0; i < omni_count; ++i) {
        const LightState& l = *omnis[i].l;
        omni_pos[i] = Vec4(l.xform.origin, l.settings.range);
        omni_color[i] = Vec4(srgb_to_linear(l.settings.color) * l.settings.energy, l.settings.attenuation);
    }

    // sky
    const ProceduralSkyMaterial* psky = nullptr;
    if (env && env->sky_material && env->sky_material->kind() == Material::Kind::Sky)
        psky = static_cast<const ProceduralSkyMaterial*>(env->sky_material.get());
    sky_bg = env && env->background_mode == BackgroundMode::Sky && psky;
    bg_color = env ? srgb_to_linear(env->background_color) * env->background_energy_multiplier : Vec3(0.05f);
    if (psky) {
        sky.top = srgb_to_linear(psky->sky_top_color);
        sky.horizon = srgb_to_linear(psky->sky_horizon_color);
        sky.gbottom = srgb_to_linear(psky->ground_bottom_color);
        sky.ghorizon = srgb_to_linear(psky->ground_horizon_color);
        sky.sky_curve = psky->sky_curve;
        sky.ground_curve = psky->ground_curve;
        sky.sky_energy = psky->sky_energy_multiplier;
        sky.ground_energy = psky->ground_energy_multiplier;
        sky.sun_max = float(deg_to_rad(psky->sun_angle_max));
        sky.sun_curve = psky->sun_curve;
    } else {
        sky.top = sky.horizon = sky.gbottom = sky.ghorizon = bg_color;
        sky.sky_curve = sky.ground_curve = 0.1f;
        sky.sky_energy = sky.ground_energy = 1.0f;
        sky.sun_max = 0.5f;
        sky.sun_curve = 0.15f;
    }
    sky.sun_size = float(deg_to_rad(SkyShape::sun_disc_degrees));
    sky.procedural = psky != nullptr;
    sky.sun = sun != nullptr && psky != nullptr;
    if (sun) {
        sky.sun_dir = glm::normalize(sun->xform.basis.z());  // the light shines along -z
        sky.sun_color = srgb_to_linear(sun->settings.color) * sun->settings.energy;
    }
    // ambient light
    Vec3 up(0.0f), side(0.0f), down(0.0f);
    const AmbientSource src = env ? env->ambient_light_source : AmbientSource::Color;
    const Vec3 flat = env ? srgb_to_linear(env->ambient_light_color) : Vec3(0.05f);
    if (src == AmbientSource::Color) {
        up = side = down = flat;
    } else if (src != AmbientSource::Disabled) {
        const Vec3 iu = sky_irradiance(sky, Vec3(0, 1, 0)), idn = sky_irradiance(sky, Vec3(0, -1, 0));
        Vec3 is(0.0f);
        for (const Vec3& d : {Vec3(1, 0, 0), Vec3(-1, 0, 0), Vec3(0, 0, 1), Vec3(0, 0, -1)})
            is += sky_irradiance(sky, d);
        is *= 0.25f;
        const float k = env ? clampv(env->ambient_light_sky_contribution, 0.0f, 1.0f) : 1.0f;
        up = glm::mix(flat, iu, k);
        side = glm::mix(flat, is, k);
        down = glm::mix(flat, idn, k);
    }
    amb_up = up;
    amb_side = side;
    amb_down = down;
    amb_energy = env ? env->ambient_light_energy : 1.0f;
}

// ---- shadow splits -------------------------------------------------------------------------------

void FrameBuilder::setup_shadows(const StatefulRenderServer& scene, int out_w, int out_h) {
    shadow_count = 0;
    shadow_keepable = shadow_kept = false;
    for (int i = 0; i < 4; ++i) shadow_splits[i] = 1e9f;
    if (!sun || !sun->settings.shadow_enabled) return;
    const CameraState& camera = scene.camera();
    const int shadow_size = scene.directional_shadow_size();
    const LightSettings& ls = sun->settings;
    const int count = ls.shadow_mode == ShadowMode::Orthogonal        ? 1
                      : ls.shadow_mode == ShadowMode::Parallel2Splits ? 2
                                                                      : 4;
    const float max_d = std::min(ls.shadow_max_distance, camera.far);
    float ends[4] = {max_d, max_d, max_d, max_d};
    if (count == 2) ends[0] = max_d * ls.shadow_split_offsets.x;
    if (count == 4) {
        ends[0] = max_d * ls.shadow_split_offsets.x;
        ends[1] = max_d * ls.shadow_split_offsets.y;
        ends[2] = max_d * ls.shadow_split_offsets.z;
    }
    const int tile = count == 1 ? shadow_size : shadow_size / 2;
    shadow_tile = tile;
    const bool keepable = count == 1;
    const Vec3 L = sky.sun_dir;
    const Vec3 up = std::fabs(L.y) > 0.99f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
    const Mat4 light_rot = glm::lookAt(Vec3(0.0f), -L, up);
    const float aspect = float(out_w) / float(std::max(out_h, 1));
    const float tan_y = std::tan(float(deg_to_rad(camera.fov)) * 0.5f), tan_x = tan_y * aspect;
    const Transform3D cam(camera.transform.basis.orthonormalized(), camera.transform.origin);
    float prev = camera.near;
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
        // Snap the centre to whole texels in light space so edges do not crawl. A kept map snaps to
        // a coarse grid instead, a sixteenth of the slice across, and reaches one step further so
        // the slice stays inside wherever in its cell the centre falls: it moves only now and then.
        Vec3 lc = Vec3(light_rot * Vec4(center, 1.0f));
        float step = 0.0f;
        if (keepable) {
            const float grid = radius / 16.0f;
            radius += grid;
            step = grid;
            lc.z = std::floor(lc.z / grid) * grid;
        }
        const float texel = 2.0f * radius / float(tile);
        if (!keepable) step = texel;
        lc.x = std::floor(lc.x / step) * step;
        lc.y = std::floor(lc.y / step) * step;
        const float back = 250.0f;  // casters behind the slice (towards the sun) still cast
        const Mat4 ortho = glm::ortho(lc.x - radius, lc.x + radius, lc.y - radius, lc.y + radius,
                                      -lc.z - radius - back, -lc.z + radius);
        const Mat4 light_vp = ortho * light_rot;
        shadow_vps[i] = light_vp;
        SplitCull& sc_cull = shadow_cull[i];
        sc_cull.box = frustum_planes(light_vp);
        const auto slice =
            frustum_planes(glm::perspective(float(deg_to_rad(camera.fov)), aspect, std::max(n, 1e-3f), f) *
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
        shadow_mats[i] = bias * light_vp;
        shadow_splits[i] = f;
        shadow_texel[i] = texel;
        const float depth_range = 2.0f * radius + back;
        shadow_bias[i] = ls.shadow_bias * texel * 2.0f / depth_range;
    }
    shadow_count = count;
    // While the split moves from frame to frame (the camera turning, flying) it is drawn afresh as
    // the other tiers draw theirs; the kept map is drawn again once it holds still.
    shadow_keepable = keepable;
    shadow_kept = keepable && shadow_vps[0] == kept_last_vp_;
    if (keepable) kept_last_vp_ = shadow_vps[0];
}

// The split reaches further than any surface a 90-degree face sees nearer than `radius` in view depth.
void FrameBuilder::setup_probe_shadow(const Vec3& center, float radius, int shadow_size) {
    shadow_count = 0;
    shadow_keepable = shadow_kept = false;  // a capture draws its own split once
    for (int i = 0; i < 4; ++i) shadow_splits[i] = 1e9f;
    if (!sun || !sun->settings.shadow_enabled) return;
    const float r = radius * 1.7320508f;
    const Vec3 L = sky.sun_dir;
    const Vec3 up = std::fabs(L.y) > 0.99f ? Vec3(1, 0, 0) : Vec3(0, 1, 0);
    const Mat4 light_rot = glm::lookAt(Vec3(0.0f), -L, up);
    const Vec3 lc = Vec3(light_rot * Vec4(center, 1.0f));
    const float back = 250.0f;
    const Mat4 light_vp =
        glm::ortho(lc.x - r, lc.x + r, lc.y - r, lc.y + r, -lc.z - r - back, -lc.z + r) * light_rot;
    const float texel = 2.0f * r / float(shadow_size);
    shadow_tile = shadow_size;
    shadow_vps[0] = light_vp;
    shadow_cull[0].box = frustum_planes(light_vp);
    shadow_cull[0].sweep_count = 0;
    Mat4 bias(1.0f);
    bias = glm::translate(bias, Vec3(0.5f));
    bias = glm::scale(bias, Vec3(0.5f));
    shadow_mats[0] = bias * light_vp;
    shadow_splits[0] = radius;
    shadow_texel[0] = texel;
    shadow_bias[0] = sun->settings.shadow_bias * texel * 2.0f / (2.0f * r + back);
    shadow_count = 1;
}

// ---- probes --------------------------------------------------------------------------------------

FrameProbe FrameBuilder::frame_probe(const ProbeState& pr) const {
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
            c = (amb_up + amb_side) * 0.25f * s.intensity * amb_energy;
            mode = 2.0f;
        }
        fp.ambient = Vec4(c, mode);
    }
    return fp;
}

void FrameBuilder::setup_probes(const StatefulRenderServer& scene) {
    probes.assign(1, FrameProbe{});
    scene.probe_pool().for_each([&](ProbeId, const ProbeState& pr) { probes.push_back(frame_probe(pr)); });
}

// The probe of an object: the smallest box holding its centre, else the smallest it reaches into
// (its fragments outside fade to the sky by themselves).
uint16_t FrameBuilder::probe_for(const AABB& box) const {
    const Vec3 c = box.center();
    uint16_t best = 0;
    bool best_holds = false;
    for (size_t i = 1; i < probes.size(); ++i) {
        const FrameProbe& fp = probes[i];
        if (!aabb_overlap(fp.world_box, box)) continue;
        const Vec3 l = Vec3(fp.to_box * Vec4(c, 1.0f));
        const bool holds =
            std::fabs(l.x) <= fp.box.x && std::fabs(l.y) <= fp.box.y && std::fabs(l.z) <= fp.box.z;
        if (best && (best_holds && !holds)) continue;
        if (best && holds == best_holds && fp.volume >= probes[best].volume) continue;
        best = uint16_t(i);
        best_holds = holds;
    }
    return best;
}

DrawView FrameBuilder::main_view(const CameraState& camera) const {
    DrawView v;
    v.planes = frustum_planes(vp);
    v.eye = cam_pos;
    v.fwd = -camera.transform.basis.orthonormalized().z();
    v.far = std::max(camera.far, 1e-3f);
    v.sky = sky_bg;
    return v;
}

// ---- draw lists ----------------------------------------------------------------------------------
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

namespace {

uint64_t priority_bits(int priority) { return uint64_t(clampv(priority + 128, 0, 255)) << 56; }

// Float bits that sort as the floats do.
uint32_t sortable_float(float f) {
    uint32_t u;
    std::memcpy(&u, &f, sizeof u);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// A caster whose depth does not depend on its material: every such surface of a mesh shares one
// depth program and one batch per split, whatever its colour.
bool plain_caster(const Material* m) {
    if (!m) return true;
    if (m->kind() != Material::Kind::Standard) return false;
    const auto* s = static_cast<const StandardMaterial3D*>(m);
    return s->transparency != Transparency::AlphaScissor && !s->billboard;
}

}  // namespace

RasterState raster_state(const ProgramInfo* p, const Material* m) {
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

uint32_t FrameBuilder::material_index(const Material* m) {
    if (!m) return 0;
    auto it = material_ids_.find(m);
    if (it != material_ids_.end()) return it->second;
    const uint32_t id = uint32_t(material_ids_.size()) + 1;
    material_ids_.emplace(m, id);
    return id;
}

void FrameBuilder::build_draws(const DrawView& view, const StatefulRenderServer& scene, FrameResources& res) {
    list_draws(view, scene, res);
    sort_draws();
    batch_draws();
    if (!view.capture) {  // a capture sees all around: whole surfaces
        cull_clusters(opaque_batches, &view.planes, nullptr);
        const SplitCull whole = kept_cull();
        for (int i = 0; i < shadow_count; ++i)
            cull_clusters(shadow_batches[i], nullptr, shadow_kept ? &whole : &shadow_cull[i]);
        cull_clusters(shadow_mover_batches, nullptr, &shadow_cull[0]);
    }
    shadow_settled_key = shadow_kept ? settled_key() : 0;
    shadow_settled_current = shadow_kept && shadow_settled_key == shadow_settled_drawn;
    add_sky(view, res);  // drawn after the opaque world, counted apart
    count_batches(opaque_batches, true);
    count_batches(transparent_batches, true);
    if (!shadow_settled_current)
        for (int i = 0; i < shadow_count; ++i) count_batches(shadow_batches[i], false);
    count_batches(shadow_mover_batches, false);
}

// The kept map holds every settled caster its box sees, whichever way the camera looks.
SplitCull FrameBuilder::kept_cull() const {
    SplitCull c = shadow_cull[0];
    c.sweep_count = 0;
    return c;
}

bool FrameBuilder::kept_still(InstanceId id, const Mat4& model, uint64_t content) {
    const size_t slot = id.index - 1;
    if (slot >= stillness_.size()) stillness_.resize(slot + 1);
    Stillness& s = stillness_[slot];
    if (s.generation != id.generation || s.content != content || s.model != model) {
        s.generation = id.generation;
        s.content = content;
        s.model = model;
        s.since = index;
    }
    return index - s.since >= SHADOW_SETTLE_FRAMES;
}

namespace {

// A running hash of plain words (the kept map's key): a change anywhere changes it.
struct KeyHash {
    uint64_t h = 0x9e3779b97f4a7c15ull;
    void add(uint64_t v) {
        h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
        h *= 0xff51afd7ed558ccdull;
        h ^= h >> 33;
    }
    void add_bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        for (; n >= 8; n -= 8, b += 8) {
            uint64_t v;
            std::memcpy(&v, b, 8);
            add(v);
        }
        uint64_t tail = 0;
        std::memcpy(&tail, b, n);
        add(tail ^ n);
    }
};

}  // namespace

// What the kept map shows: its split, and every settled caster drawn into it as it is drawn (its
// program, material and its version, surface, patches seen, transforms, mesh contents).
uint64_t FrameBuilder::settled_key() const {
    KeyHash k;
    k.add_bytes(&shadow_vps[0], sizeof(Mat4));
    k.add(uint64_t(shadow_tile));
    for (const Batch& b : shadow_batches[0]) {
        const DrawItem& d = *b.item;
        const FrameObject& o = objects[d.object];
        k.add(uint64_t(uintptr_t(d.program)));
        k.add(uint64_t(uintptr_t(d.material)));
        k.add(d.material ? d.material->version() : 0);
        k.add(uint64_t(uintptr_t(d.surface)));
        k.add(uint64_t(d.vao) << 32 | uint32_t(d.instances));
        k.add(uint64_t(uint8_t(d.state.cull)) << 56 | uint64_t(b.count) << 24 | b.range_count);
        k.add(o.content);
        if (d.kind == DrawKind::Mesh)
            k.add_bytes(&inst_data[b.first], b.count * sizeof(Mat4));
        else
            k.add_bytes(&o.model, sizeof(Mat4));
        if (b.range_count) {
            k.add_bytes(&range_counts[b.range_first], b.range_count * sizeof(int32_t));
            k.add_bytes(&range_offsets[b.range_first], b.range_count * sizeof(const void*));
        }
    }
    return k.h | 1;  // never 0: the backend's "nothing kept"
}

// Every visible instance, multimesh and emitter, as draw items of the passes that see it.
void FrameBuilder::list_draws(const DrawView& view, const StatefulRenderServer& scene, FrameResources& res) {
    opaque.clear();
    transparent.clear();
    shadow_casters.clear();
    shadow_movers.clear();
    objects.clear();
    inst_data.clear();
    range_counts.clear();
    range_offsets.clear();
    material_ids_.clear();
    need_copy = false;
    need_screen_copy = false;
    order_ = 0;
    ProgramInfo* plain_depth =
        shadow_count > 0 ? res.program(nullptr, VARIANT_INSTANCED | VARIANT_DEPTH_ONLY | VARIANT_DEPTH_PLAIN)
                         : nullptr;

    // Levels of detail are picked by the distance from this view's eye (the camera's for its
    // shadows too, so far versions cast in the far splits; a probe's own place for its capture).
    const float lod_factor = scene.lod_distance_factor();
    auto in_range = [&](const InstanceState& in, const AABB& world_box, const Mat4& model) {
        if (!in.range.limited()) return true;
        const AABB from = in.range.own_bounds() ? world_box : transform_aabb(in.range.from, model);
        return in.range.holds(glm::length(nearest_point(from, view.eye) - view.eye), lod_factor);
    };
    scene.instance_pool().for_each([&](InstanceId id, const InstanceState& in) {
        if (!in.visible) return;
        if (in.mesh) {
            const MeshView gm = res.mesh(in.mesh);
            if (!gm.count) return;
            const Mat4 model = in.xform.to_mat4();
            const AABB box = transform_aabb(gm.aabb, model);
            if (!in_range(in, box, model)) return;
            const uint64_t content = in.mesh->version();
            add_object(view, res, plain_depth, *in.mesh, gm, in.material_override, model, DrawKind::Mesh, 1,
                       nullptr, nullptr, box, in.cast_shadows, content,
                       shadow_keepable && kept_still(id, model, content));
        } else if (in.multimesh) {
            const MultiMeshView g = res.multimesh(in.multimesh);
            if (!g.instances) return;
            const Mat4 model = in.xform.to_mat4();
            const AABB box = transform_aabb(g.aabb, model);
            if (!in_range(in, box, model)) return;
            const uint64_t content = in.multimesh->version() << 24 ^ in.multimesh->mesh->version();
            add_object(view, res, plain_depth, *in.multimesh->mesh, g.mesh, in.material_override, model,
                       DrawKind::Multi, int32_t(g.instances), g.vaos, nullptr, box, in.cast_shadows, content,
                       shadow_keepable && kept_still(id, model, content));
        }
    });
    scene.particles_pool().for_each([&](ParticlesId, const ParticlesState& p) {
        if (view.capture) return;  // passing sparks have no place in a picture kept for good
        if (!p.visible || !p.settings.emitting || p.settings.amount <= 0 || !p.settings.draw_mesh) return;
        const MeshView gm = res.mesh(p.settings.draw_mesh);
        if (!gm.count) return;
        const Mat4 model = p.xform.to_mat4();
        add_object(view, res, plain_depth, *p.settings.draw_mesh, gm, p.settings.material_override, model,
                   DrawKind::Particles, int32_t(p.settings.amount), nullptr, &p,
                   transform_aabb(p.settings.visibility_aabb, model), ShadowCasting::Off, 0, false);
    });
}

void FrameBuilder::add_object(const DrawView& view, FrameResources& res, ProgramInfo* plain_depth,
                              const Mesh& mesh, const MeshView& gm, const Ref<Material>& ovr,
                              const Mat4& model, DrawKind kind, int32_t count, const uint32_t* vaos,
                              const ParticlesState* ps, const AABB& world_box, ShadowCasting cast,
                              uint64_t content, bool still) {
    const Vec3 eye = view.eye;
    const float far = std::max(view.far, 1e-3f);
    const bool in_view = cast != ShadowCasting::ShadowsOnly &&
                         (view.capture ? glm::length(nearest_point(world_box, eye) - eye) <= far
                                       : aabb_visible(view.planes, world_box));
    const bool casts_any = shadow_count > 0 && cast != ShadowCasting::Off && kind != DrawKind::Particles;
    if (!in_view && !casts_any) return;
    const uint32_t object = uint32_t(objects.size());
    objects.push_back({model, world_box, content});
    const float depth = glm::dot(world_box.center() - eye, view.fwd);
    const uint64_t depth_q = uint64_t(std::sqrt(clampv(depth / far, 0.0f, 1.0f)) * 4095.0f);
    // transparent ones go back to front by their nearest point: a wide cloud layer centred far
    // off still covers what lies beyond it and never what lies under it near the eye
    const uint32_t depth_s = sortable_float(glm::length(nearest_point(world_box, eye) - eye));
    const uint16_t probe = probes.size() > 1 ? probe_for(world_box) : 0;
    const uint32_t variant =
        kind == DrawKind::Particles ? uint32_t(VARIANT_PARTICLES) : uint32_t(VARIANT_INSTANCED);
    for (size_t i = 0; i < gm.count; ++i) {
        const Material* m = ovr ? ovr.get() : mesh.surface(i).material.get();
        const GpuSurface* surf = &gm.surfaces[i];
        DrawItem d;
        d.surface = surf;
        d.vao = vaos ? vaos[i] : surf->vao;
        d.instances = count;
        d.kind = kind;
        d.particles = ps;
        d.object = object;
        d.probe = probe;
        if (in_view) {
            for (const Material* pass = m;;) {
                DrawItem dp = d;
                dp.material = pass;
                dp.program = res.program(pass, variant);
                dp.state = raster_state(dp.program, pass);
                bool is_transparent = dp.program->modes.transparent;
                if (pass && pass->kind() == Material::Kind::Standard &&
                    static_cast<const StandardMaterial3D*>(pass)->no_depth_test)
                    is_transparent = true;
                const int priority = pass ? pass->render_priority : 0;
                if (is_transparent) {
                    const bool reads = dp.program->modes.needs_screen || dp.program->modes.needs_depth;
                    if (reads && view.capture) break;  // no screen to read in a capture
                    need_copy = need_copy || reads;
                    need_screen_copy = need_screen_copy || dp.program->modes.needs_screen;
                    dp.key = priority_bits(priority) | uint64_t(~depth_s) << 24 | (order_++ & 0xffffffu);
                    transparent.push_back(dp);
                } else {
                    dp.key = priority_bits(priority) | depth_q << 44 |
                             (uint64_t(dp.program->serial) & 0xfff) << 32 |
                             (uint64_t(material_index(pass)) & 0x3fff) << 18 |
                             (uint64_t(surf->serial) & 0x3fff) << 4 | (uint64_t(probe) & 0xf);
                    opaque.push_back(dp);
                }
                if (!pass || !pass->next_pass) break;
                pass = pass->next_pass.get();
            }
        }
        if (casts_any) {
            const bool plain = plain_caster(m);
            ProgramInfo* dp = plain ? plain_depth : res.program(m, variant | VARIANT_DEPTH_ONLY);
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
                // what faces the camera or moves by itself is drawn afresh over the kept map
                const bool billboard = m && m->kind() == Material::Kind::Standard &&
                                       static_cast<const StandardMaterial3D*>(m)->billboard;
                sd.settled = still && (!dp->modes.reads_time || shadow_still_animated) && !billboard;
                sd.key = (uint64_t(dp->serial) & 0xfff) << 52 |
                         (uint64_t(material_index(sd.material)) & 0x3fff) << 38 |
                         uint64_t(sd.state.cull) << 36 | (uint64_t(surf->serial) & 0x3fff) << 22 |
                         (object & 0x3fffff);
                (sd.settled || !shadow_kept ? shadow_casters : shadow_movers).push_back(sd);
            }
        }
    }
}

void FrameBuilder::sort_draws() {
    auto by_key = [](const DrawItem& a, const DrawItem& b) { return a.key < b.key; };
    std::sort(opaque.begin(), opaque.end(), by_key);
    std::sort(transparent.begin(), transparent.end(), by_key);
    std::sort(shadow_casters.begin(), shadow_casters.end(), by_key);
    std::sort(shadow_movers.begin(), shadow_movers.end(), by_key);
}

// ---- batches and figures -------------------------------------------------------------------------

void FrameBuilder::batch_draws() {
    opaque_batches.clear();
    transparent_batches.clear();
    for (auto& b : shadow_batches) b.clear();
    shadow_mover_batches.clear();
    build_batches(opaque, opaque_batches, nullptr);
    build_batches(transparent, transparent_batches, nullptr);
    if (shadow_kept) {
        const SplitCull whole = kept_cull();
        build_batches(shadow_casters, shadow_batches[0], &whole);
        build_batches(shadow_movers, shadow_mover_batches, &shadow_cull[0]);
        return;
    }
    for (int i = 0; i < shadow_count; ++i) build_batches(shadow_casters, shadow_batches[i], &shadow_cull[i]);
}

// The sky: a box around the camera, drawn on the far plane after the opaque world, leaving depth untouched.
void FrameBuilder::add_sky(const DrawView& view, FrameResources& res) {
    sky_batch.clear();
    if (!view.sky) return;
    const MeshView box = res.mesh(res.sky_box());
    const float sc = std::max(view.far, 1e-3f) * 0.5f;
    objects.push_back({glm::scale(glm::translate(Mat4(1.0f), view.eye), Vec3(sc)), AABB{}});
    sky_item_ = DrawItem{};
    sky_item_.kind = DrawKind::Sky;
    sky_item_.material = res.sky_material();
    sky_item_.program = res.program(sky_item_.material, 0);
    sky_item_.state = raster_state(sky_item_.program, nullptr);
    sky_item_.surface = &box.surfaces[0];
    sky_item_.vao = box.surfaces[0].vao;
    sky_item_.object = uint32_t(objects.size() - 1);
    sky_batch.push_back({&sky_item_, 0, 1});
}

void FrameBuilder::build_batches(const std::vector<DrawItem>& items, std::vector<Batch>& out,
                                 const SplitCull* cull) {
    for (const DrawItem& d : items) {
        if (!d.program->ok) continue;
        if (cull && !split_visible(*cull, objects[d.object].box)) continue;
        if (d.kind != DrawKind::Mesh) {
            out.push_back({&d, 0, uint32_t(d.instances)});
            continue;
        }
        const DrawItem* last = out.empty() ? nullptr : out.back().item;
        if (last && last->kind == DrawKind::Mesh && last->program == d.program &&
            last->material == d.material && last->surface == d.surface && last->probe == d.probe &&
            last->state == d.state && out.back().first + out.back().count == inst_data.size()) {
            ++out.back().count;
        } else {
            out.push_back({&d, uint32_t(inst_data.size()), 1});
        }
        inst_data.push_back(objects[d.object].model);
    }
}

// A lone mesh with a clustered surface draws the patches this view sees, as one call over their
// index runs; seen whole it stays one plain draw, and seen not at all it is dropped.
void FrameBuilder::cull_clusters(std::vector<Batch>& batches, const std::array<Plane, 6>* planes,
                                 const SplitCull* split) {
    size_t kept = 0;
    for (Batch& b : batches) {
        const DrawItem& d = *b.item;
        const std::vector<Cluster>& clusters = d.surface->clusters;
        b.triangles = d.surface->triangles;
        if (d.kind == DrawKind::Mesh && b.count == 1 && !clusters.empty()) {
            const Mat4& model = objects[d.object].model;
            const size_t start = range_counts.size();
            size_t seen = 0;
            uint32_t end = ~0u, indices = 0;
            for (const Cluster& c : clusters) {
                const AABB box = transform_aabb(c.box, model);
                if (split ? !split_visible(*split, box) : !aabb_visible(*planes, box)) continue;
                ++seen;
                indices += c.count;
                if (range_counts.size() > start && end == c.first) {
                    range_counts.back() += int32_t(c.count);
                } else {
                    range_counts.push_back(int32_t(c.count));
                    range_offsets.push_back(
                        reinterpret_cast<const void*>(size_t(c.first) * sizeof(uint32_t)));
                }
                end = c.first + c.count;
            }
            if (seen < clusters.size()) {
                if (seen == 0) {
                    range_counts.resize(start);
                    range_offsets.resize(start);
                    continue;
                }
                b.range_first = uint32_t(start);
                b.range_count = uint32_t(range_counts.size() - start);
                b.triangles = int(indices / 3);
            } else {
                range_counts.resize(start);
                range_offsets.resize(start);
            }
        }
        batches[kept++] = b;
    }
    batches.resize(kept);
}

void FrameBuilder::count_batches(const std::vector<Batch>& batches, bool main_pass) {
    for (const Batch& b : batches) {
        const int tris = (b.triangles ? b.triangles : b.item->surface->triangles) * int(b.count);
        stats.draw_calls += 1;
        stats.triangles += tris;
        (main_pass ? stats.main_draw_calls : stats.shadow_draw_calls) += 1;
        if (!main_pass) stats.shadow_triangles += tris;
        if (!main_pass) continue;
        if (b.item->program->seen_frame != index) {
            b.item->program->seen_frame = index;
            stats.shader_programs += 1;
        }
    }
    if (!main_pass) return;
    // distinct materials drawn (the default one too, once)
    for (const Batch& b : batches) {
        const Material* m = b.item->material;
        if (!m) {
            stats.materials += default_material_counted ? 0 : 1;
            default_material_counted = true;
            continue;
        }
        auto it = material_ids_.find(m);
        if (it != material_ids_.end() && !(it->second & 0x80000000u)) {
            stats.materials += 1;
            it->second |= 0x80000000u;  // counted; keys are already made
        }
    }
}

}  // namespace lx

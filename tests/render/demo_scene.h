// The renderer's show scene, shared by the GL tests and the benchmark: a warm evening sky, a ground
// plane, boxes, a frustum, a torus, an emissive sphere, a translucent sphere, an alpha-scissor
// quad, a particle emitter and a sun with four shadow splits.
#pragma once

#include "engine/core/node.h"
#include "engine/scene/camera_3d.h"
#include "engine/scene/gpu_particles_3d.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/world_environment.h"

namespace lx::test {

// Each call returns a new material, so a caller can add emission or transparency to its own
// without changing another object. The defaults give a fairly rough non-metal.
inline Ref<StandardMaterial3D> make_material(const Color& c, float roughness = 0.8f, float metallic = 0.0f) {
    auto m = std::make_shared<StandardMaterial3D>();
    m->albedo_color = c;
    m->roughness = roughness;
    m->metallic = metallic;
    return m;
}

inline Ref<Environment> make_evening_environment() {
    auto sky = std::make_shared<ProceduralSkyMaterial>();
    sky->sky_top_color = Color(0.22f, 0.38f, 0.68f);
    sky->sky_horizon_color = Color(0.95f, 0.66f, 0.42f);
    sky->ground_horizon_color = Color(0.62f, 0.48f, 0.38f);
    sky->ground_bottom_color = Color(0.18f, 0.14f, 0.12f);
    sky->sun_angle_max = 25.0f;
    sky->sun_curve = 0.12f;
    auto env = std::make_shared<Environment>();
    env->background_mode = BackgroundMode::Sky;
    env->sky_material = sky;
    // Ambient light is taken entirely from the sky, so changing the sky colours above also changes
    // the light on each shaded object.
    env->ambient_light_source = AmbientSource::Sky;
    env->ambient_light_sky_contribution = 1.0f;
    env->ambient_light_energy = 1.0f;
    env->tonemap_mode = ToneMapper::ACES;
    env->tonemap_exposure = 1.0f;
    env->glow_enabled = true;
    env->glow_intensity = 0.9f;
    env->glow_bloom = 0.05f;
    env->glow_blend_mode = GlowBlendMode::SoftLight;
    // The lantern's red emission is 1.0 * 4.0 = 4.0, far over this threshold, so it is a
    // dependable source of glow.
    env->glow_hdr_threshold = 0.9f;
    env->fog_enabled = true;
    env->fog_light_color = Color(0.86f, 0.72f, 0.6f);
    env->fog_density = 0.012f;
    env->fog_aerial_perspective = 0.5f;
    env->fog_sky_affect = 0.3f;
    return env;
}

// A 64x64 texture of round opaque leaves with clear gaps, for the alpha-scissor quad.
inline Ref<Texture2D> make_leaf_texture() {
    auto img = Image::create(64, 64, ImageFormat::RGBA8);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            // The modulo repeats one 16-texel tile four times each way. Subtracting 7.5 puts the
            // centre between the two middle texels, which keeps each leaf symmetric.
            const float fx = float(x % 16) - 7.5f, fy = float(y % 16) - 7.5f;
            // The radius is about 6.5 texels. An offset of 5.5 passes (30.25 + 0.25 = 30.5) and
            // 6.5 fails (42.5), so a leaf is 12 texels wide with 2 clear texels on each side of
            // its tile.
            const bool leaf = fx * fx + fy * fy < 42.0f;
            img->set_pixel(x, y, leaf ? Color(0.3f, 0.75f, 0.25f, 1.0f) : Color(0, 0, 0, 0));
        }
    return Texture2D::from_image(img, true);
}

// Handles to the nodes a caller may want to adjust or inspect after building. The nodes are
// created under the root passed to build_demo_scene, so the pointers are of use only while that
// tree exists.
struct DemoScene {
    Camera3D* camera = nullptr;
    DirectionalLight3D* sun = nullptr;
    MeshInstance3D* emissive = nullptr;
    GPUParticles3D* particles = nullptr;
};

inline DemoScene build_demo_scene(Node* root) {
    DemoScene s;
    auto* we = root->add<WorldEnvironment>();
    we->set_environment(make_evening_environment());

    s.sun = root->add<DirectionalLight3D>("Sun");
    // The sun stands only 16 degrees above the horizon, so shadows on the flat ground are about
    // 3.5 times as long as the object is high.
    s.sun->set_rotation_degrees(Vec3(-16.0f, 160.0f, 0.0f));
    s.sun->set_color(Color(1.0f, 0.88f, 0.72f));
    s.sun->set_energy(1.6f);
    s.sun->set_shadow_enabled(true);
    s.sun->set_shadow_mode(ShadowMode::Parallel4Splits);
    // Shadows end at 60 units, while the ground reaches 100 from its centre. The four splits are
    // thus spent on the part near the camera.
    s.sun->set_shadow_max_distance(60.0f);

    auto* ground = root->add<MeshInstance3D>("Ground");
    ground->set_mesh(make_plane_mesh(Vec2(200.0f, 200.0f)));
    ground->set_material_override(make_material(Color(0.55f, 0.5f, 0.42f), 0.95f));

    const Color stone(0.72f, 0.7f, 0.66f);
    for (int i = 0; i < 3; ++i) {
        auto* b = root->add<MeshInstance3D>("Box" + std::to_string(i));
        b->set_mesh(make_box_mesh(Vec3(1.2f, 1.2f + 0.6f * i, 1.2f)));
        b->set_material_override(make_material(i == 1 ? Color(0.75f, 0.22f, 0.16f) : stone, 0.7f));
        // The centre height is half the box height, so each box stands on the ground: for i = 2
        // the height is 2.4 and the centre is at 1.2. Change both formulas together.
        b->set_position(Vec3(-3.0f + 2.2f * i, 0.6f + 0.3f * i, -2.0f - 1.5f * i));
        b->set_rotation_degrees(Vec3(0.0f, 20.0f * i, 0.0f));
    }
    auto* frustum = root->add<MeshInstance3D>("Frustum");
    // Unequal radii and only six sides turn the cylinder into a hexagonal frustum.
    frustum->set_mesh(make_cylinder_mesh(0.5f, 1.0f, 1.6f, 6));
    frustum->set_material_override(make_material(Color(0.85f, 0.72f, 0.35f), 0.35f, 0.8f));
    frustum->set_position(Vec3(2.6f, 0.8f, 0.2f));

    auto* torus = root->add<MeshInstance3D>("Torus");
    torus->set_mesh(make_torus_mesh(0.45f, 0.8f, 48, 24));
    torus->set_material_override(make_material(Color(0.2f, 0.45f, 0.7f), 0.3f));
    torus->set_position(Vec3(-1.0f, 0.9f, 1.2f));
    torus->set_rotation_degrees(Vec3(70.0f, 0.0f, 0.0f));

    auto glow = make_material(Color(1.0f, 0.6f, 0.25f));
    glow->emission_enabled = true;
    glow->emission = Color(1.0f, 0.55f, 0.2f);
    glow->emission_energy_multiplier = 4.0f;
    s.emissive = root->add<MeshInstance3D>("Lantern");
    s.emissive->set_mesh(make_sphere_mesh(0.4f, 0.8f, 32, 16));
    s.emissive->set_material_override(glow);
    s.emissive->set_position(Vec3(0.4f, 0.9f, 2.2f));

    auto glass = make_material(Color(0.55f, 0.8f, 1.0f, 0.35f), 0.1f);
    // The colour's alpha of 0.35 needs this blend mode to show as translucency.
    glass->transparency = Transparency::Alpha;
    auto* bubble = root->add<MeshInstance3D>("Bubble");
    bubble->set_mesh(make_sphere_mesh(0.7f, 1.4f, 32, 16));
    bubble->set_material_override(glass);
    bubble->set_position(Vec3(1.2f, 0.7f, -0.6f));

    auto leaves = make_material(Color(1, 1, 1));
    leaves->albedo_texture = make_leaf_texture();
    leaves->transparency = Transparency::AlphaScissor;
    // The texture's alpha is 1 inside a leaf and 0 in the gaps, so 0.5 cuts midway along the
    // filtered edge.
    leaves->alpha_scissor_threshold = 0.5f;
    // The quad is a single flat sheet, and without this it would vanish when seen from behind.
    leaves->cull_mode = CullMode::Disabled;
    auto* quad = root->add<MeshInstance3D>("Leaves");
    quad->set_mesh(make_plane_mesh(Vec2(1.6f, 1.6f)));
    quad->set_material_override(leaves);
    quad->set_position(Vec3(-3.4f, 1.4f, 1.0f));
    // The plane mesh lies flat, as the ground does, so the 90 degree turn about x stands it
    // upright.
    quad->set_rotation_degrees(Vec3(90.0f, 25.0f, 0.0f));

    auto spark = make_material(Color(1.0f, 0.8f, 0.4f));
    spark->shading_mode = ShadingMode::Unshaded;
    spark->emission_enabled = true;
    spark->emission = Color(1.0f, 0.7f, 0.3f);
    spark->emission_energy_multiplier = 3.0f;
    s.particles = root->add<GPUParticles3D>("Sparks");
    ParticlesSettings ps;
    ps.amount = 48;
    ps.lifetime = 2.0f;
    ps.emission_sphere_radius = 0.3f;
    ps.direction = Vec3(0, 1, 0);
    ps.spread = 25.0f;
    ps.initial_velocity_min = 0.8f;
    ps.initial_velocity_max = 1.6f;
    // Gravity is weak: in 2 s a spark sent straight up at 0.8 still climbs 1.6 - 0.6 = 1.0, and
    // one at 1.6 climbs 2.6.
    ps.gravity = Vec3(0, -0.3f, 0);
    ps.scale_min = 0.04f;
    ps.scale_max = 0.08f;
    // The sphere has radius 1, so scale_min and scale_max are directly the spark's radius. The low
    // segment count keeps 48 copies cheap.
    ps.draw_mesh = make_sphere_mesh(1.0f, 2.0f, 8, 4);
    ps.material_override = spark;
    s.particles->set_settings(ps);
    s.particles->set_position(Vec3(3.6f, 0.2f, 2.0f));

    s.camera = root->add<Camera3D>("Camera");
    s.camera->set_fov(60.0f);
    s.camera->set_position(Vec3(0.5f, 3.2f, 8.5f));
    // The position must be set first, because look_at works out the direction from where the
    // camera stands. Here it looks down by about 9 degrees.
    s.camera->look_at(Vec3(0.0f, 1.8f, 0.0f));
    return s;
}

}  // namespace lx::test

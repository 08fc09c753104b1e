// The procedural sky drawn by the GL shaders against the CPU copy the frame builder integrates its
// ambient light from: both are asked for the sky in the same directions (zenith, the horizon toward
// and away from the sun, just below the horizon where ground and sky blend, straight down) and must
// agree, with a procedural sky and with a flat background colour under a sun.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "demo_scene.h"
#include "engine/core/scene_tree.h"
#include "engine/render/frame_builder.h"
#include "engine/render/render_server.h"
#include "engine/render/sky_model.h"
#include "gl_fixture.h"

namespace lx::test {
namespace {

// The output's encoding of a linear value (the tone map's, with the linear mapper), 0..255.
float encode_srgb(float c) {
    c = clampv(c, 0.0f, 1.0f);
    return 255.0f * (c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 1.0f / 2.4f) - 0.055f);
}

Ref<Environment> sky_environment(bool procedural) {
    auto sky = std::make_shared<ProceduralSkyMaterial>();
    // Colours far apart, so a direction that takes the wrong half or the wrong blend shows.
    sky->sky_top_color = Color(0.15f, 0.3f, 0.75f);
    sky->sky_horizon_color = Color(0.9f, 0.7f, 0.45f);
    sky->ground_horizon_color = Color(0.3f, 0.45f, 0.2f);
    sky->ground_bottom_color = Color(0.1f, 0.08f, 0.06f);
    sky->sun_angle_max = 30.0f;
    sky->sun_curve = 0.15f;
    auto env = std::make_shared<Environment>();
    env->background_mode = procedural ? BackgroundMode::Sky : BackgroundMode::Color;
    env->background_color = Color(0.35f, 0.4f, 0.5f);
    if (procedural) env->sky_material = sky;
    env->tonemap_mode = ToneMapper::Linear;
    env->tonemap_exposure = 1.0f;
    env->glow_enabled = false;
    env->fog_enabled = false;
    return env;
}

struct Probe {
    const char* name;
    Vec3 dir;
};

class SkyGl : public GlTest {};

TEST_F(SkyGl, ShaderSkyMatchesItsCpuCopyInEveryDirection) {
    const Vec3 to_sun = glm::normalize(Vec3(0.6f, 0.17f, -0.78f));  // about 10 degrees up
    const Vec3 flat_sun = glm::normalize(Vec3(to_sun.x, 0.0f, to_sun.z));
    const std::vector<Probe> probes = {
        {"zenith", Vec3(0, 1, 0)},
        {"horizon toward the sun", flat_sun},
        {"horizon away from the sun", -flat_sun},
        {"just below the horizon", glm::normalize(Vec3(-flat_sun.x, -0.05f, -flat_sun.z))},
        {"the middle of the ground blend", glm::normalize(Vec3(flat_sun.z, -0.06f, -flat_sun.x))},
        {"below the horizon", glm::normalize(Vec3(-flat_sun.x, -0.5f, -flat_sun.z))},
        {"straight down", Vec3(0, -1, 0)},
        {"near the sun", glm::normalize(to_sun + Vec3(0.0f, 0.08f, 0.0f))},
    };
    for (bool procedural : {true, false}) {
        SCOPED_TRACE(procedural ? "procedural sky" : "flat background");
        open(int(probes.size()) * 40, 40);
        {
            SceneTree tree;
            Node* root = tree.root();
            root->add<WorldEnvironment>()->set_environment(sky_environment(procedural));
            auto* sun = root->add<DirectionalLight3D>("Sun");
            sun->set_basis(Basis::looking_at(-to_sun));  // the light shines along -z, away from the sun
            sun->set_color(Color(1.0f, 0.9f, 0.75f));
            sun->set_energy(1.2f);

            auto* cam = root->add<Camera3D>();
            cam->set_fov(60.0f);
            cam->set_position(Vec3(0, 0.5f / std::tan(float(deg_to_rad(30.0))), 0));  // one unit tall
            cam->set_rotation_degrees(Vec3(-90.0f, 0.0f, 0.0f));

            auto shader =
                shader_from_code("shaders/test_sky_probe",
                                 "// @render unshaded, fog_disabled\n"
                                 "uniform vec3 probe_dir = vec3(0.0, 1.0, 0.0);\n"
                                 "// @fragment\n"
                                 "void fragment() { ALBEDO = lx_sky_color(normalize(probe_dir)); }\n");
            // One unit-wide cell per probe across the view, its quad a little smaller.
            auto centre = [&](size_t i) { return Vec3(float(i) + 0.5f - 0.5f * float(probes.size()), 0, 0); };
            for (size_t i = 0; i < probes.size(); ++i) {
                auto mat = std::make_shared<ShaderMaterial>();
                mat->shader = shader;
                mat->set_shader_parameter("probe_dir", probes[i].dir);
                auto* q = root->add<MeshInstance3D>();
                q->set_mesh(make_plane_mesh(Vec2(0.9f, 0.9f)));
                q->set_material_override(mat);
                q->set_position(centre(i));
            }

            RenderServer::get().draw_frame();
            const std::string path = std::string(LINGXU_BINARY_DIR) + "/render_sky_probes.png";
            ASSERT_TRUE(RenderServer::get().save_screenshot_png(path));
            const Picture p = load_png(path);
            ASSERT_TRUE(p.ok());

            auto* state = dynamic_cast<StatefulRenderServer*>(&RenderServer::get());
            ASSERT_NE(state, nullptr);
            FrameBuilder frame;
            frame.setup(*state, p.w, p.h);
            if (procedural) {
                ASSERT_TRUE(frame.sky.sun);
                EXPECT_LT(glm::length(frame.sky.sun_dir - to_sun), 1e-3f);
            }

            for (size_t i = 0; i < probes.size(); ++i) {
                SCOPED_TRACE(probes[i].name);
                const Vec2 at = cam->unproject_position(centre(i));
                const unsigned char* px = p.at(int(at.x), int(at.y));
                const Vec3 want = sky_color(frame.sky, glm::normalize(probes[i].dir));
                for (int c = 0; c < 3; ++c)
                    EXPECT_NEAR(float(px[c]), encode_srgb(want[c]), 3.0f) << "channel " << c;
            }
        }
        TearDown();
    }
}

}  // namespace
}  // namespace lx::test

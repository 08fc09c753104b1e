// Reflection probes and transparent ordering on Mesa's software renderer: a shiny ball inside a
// probe's box mirrors the red wall beside it (the capture), one outside mirrors the sky; an
// interior probe's ambient lights what is inside its box; transparent surfaces are ordered by their
// nearest point, after render priority.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "demo_scene.h"
#include "engine/core/scene_tree.h"
#include "engine/render/render_server.h"
#include "gl_fixture.h"

namespace lx::test {
namespace {

std::string out_path(const std::string& name) { return std::string(LINGXU_BINARY_DIR) + "/" + name; }

Picture shoot(const std::string& name) {
    RenderServer::get().draw_frame();
    const std::string path = out_path(name);
    EXPECT_TRUE(RenderServer::get().save_screenshot_png(path));
    return load_png(path);
}

// A clear blue day: the sky and its reflections hold far more blue than red.
Ref<Environment> blue_day() {
    auto sky = std::make_shared<ProceduralSkyMaterial>();
    sky->sky_top_color = Color(0.2f, 0.4f, 0.9f);
    sky->sky_horizon_color = Color(0.55f, 0.7f, 0.95f);
    sky->ground_horizon_color = Color(0.5f, 0.6f, 0.8f);
    sky->ground_bottom_color = Color(0.3f, 0.4f, 0.6f);
    auto env = std::make_shared<Environment>();
    env->sky_material = sky;
    return env;
}

Ref<StandardMaterial3D> unshaded(const Color& c) {
    auto m = make_material(c);
    m->shading_mode = ShadingMode::Unshaded;
    return m;
}

// The pixel where a ball at `centre` seen by `cam` mirrors the direction `towards`.
Vec2 mirror_pixel(const Camera3D* cam, const Vec3& centre, float radius, const Vec3& towards) {
    const Vec3 v = glm::normalize(cam->global_transform().origin - centre);
    const Vec3 n = glm::normalize(v + glm::normalize(towards));
    return cam->unproject_position(centre + n * radius);
}

// A blue day with a red wall standing west of the origin: what the balls mirror.
void blue_day_with_red_wall(Node* root) {
    root->add<WorldEnvironment>()->set_environment(blue_day());
    auto* wall = root->add<MeshInstance3D>("RedWall");
    wall->set_mesh(make_box_mesh(Vec3(0.2f, 3.0f, 4.0f)));
    wall->set_material_override(unshaded(Color(1.0f, 0.05f, 0.05f)));
    wall->set_position(Vec3(-1.8f, 1.5f, 0.0f));
}

class RenderProbe : public GlTest {};

TEST_F(RenderProbe, BallInsideTheBoxMirrorsTheWallAndOutsideTheSky) {
    for (bool box_projection : {false, true}) {
        open(320, 180);
        {
            SceneTree tree;
            Node* root = tree.root();
            blue_day_with_red_wall(root);
            auto chrome = make_material(Color(0.95f, 0.95f, 0.95f), 0.05f, 1.0f);
            const Vec3 inside(0.0f, 1.0f, 0.0f), outside(6.0f, 1.0f, 0.0f);
            for (const Vec3& at : {inside, outside}) {
                auto* ball = root->add<MeshInstance3D>();
                ball->set_mesh(make_sphere_mesh(0.6f, 1.2f, 48, 24));
                ball->set_material_override(chrome);
                ball->set_position(at);
            }
            auto* probe = root->add<ReflectionProbe>();
            probe->set_position(Vec3(0.0f, 1.5f, 0.0f));
            ReflectionProbeSettings ps;
            ps.size = Vec3(4.0f, 3.0f, 4.0f);
            ps.box_projection = box_projection;
            ps.blend_distance = 0.3f;
            probe->set_settings(ps);
            auto* cam = root->add<Camera3D>();
            cam->set_fov(50.0f);
            cam->set_position(Vec3(3.0f, 1.3f, 7.0f));
            cam->look_at(Vec3(3.0f, 1.0f, 0.0f));

            const Picture p = shoot(box_projection ? "render_probe_box.png" : "render_probe.png");
            ASSERT_TRUE(p.ok());
            const Vec2 in_px = mirror_pixel(cam, inside, 0.6f, Vec3(-1, 0, 0));
            const Vec2 out_px = mirror_pixel(cam, outside, 0.6f, Vec3(-1, 0, 0));
            const unsigned char* in = p.at(int(in_px.x), int(in_px.y));
            const unsigned char* out = p.at(int(out_px.x), int(out_px.y));
            SCOPED_TRACE(box_projection ? "box projection" : "plain");
            EXPECT_GT(in[0], 2 * in[1]) << int(in[0]) << "," << int(in[1]) << "," << int(in[2]);
            EXPECT_GT(in[0], 2 * in[2]);
            EXPECT_GT(in[0], 120);
            EXPECT_GT(out[2], out[0] + 20) << int(out[0]) << "," << int(out[1]) << "," << int(out[2]);

            // what the ball above mirrors straight up is the sky seen from the probe: the capture
            // keeps up and down the right way round
            const Vec2 up_px = mirror_pixel(cam, inside, 0.6f, Vec3(0, 1, 0));
            const unsigned char* up = p.at(int(up_px.x), int(up_px.y));
            EXPECT_GT(up[2], up[0] + 20) << int(up[0]) << "," << int(up[1]) << "," << int(up[2]);
        }
        TearDown();
    }
}

// The first frame is shown before the probe's capture (made from that frame's scene right after),
// so the first picture does not wait for it; a screenshot of that frame is the picture with its
// reflection, the one the next frame shows, and the frame's figures count the player's view only.
TEST_F(RenderProbe, TheFirstFrameIsShownBeforeTheCaptureAndItsShotHasTheReflection) {
    open(320, 180);
    SceneTree tree;
    Node* root = tree.root();
    blue_day_with_red_wall(root);
    auto* ball = root->add<MeshInstance3D>();
    ball->set_mesh(make_sphere_mesh(0.6f, 1.2f, 48, 24));
    ball->set_material_override(make_material(Color(0.95f, 0.95f, 0.95f), 0.05f, 1.0f));
    ball->set_position(Vec3(0.0f, 1.0f, 0.0f));
    auto* probe = root->add<ReflectionProbe>();
    probe->set_position(Vec3(0.0f, 1.5f, 0.0f));
    ReflectionProbeSettings ps;
    ps.size = Vec3(4.0f, 3.0f, 4.0f);
    probe->set_settings(ps);
    auto* cam = root->add<Camera3D>();
    cam->set_fov(50.0f);
    cam->set_position(Vec3(3.0f, 1.3f, 7.0f));
    cam->look_at(Vec3(3.0f, 1.0f, 0.0f));

    RenderServer& rs = RenderServer::get();
    rs.draw_frame();
    const RenderStats first = rs.stats();
    const std::string first_path = out_path("render_probe_first_frame.png");
    ASSERT_TRUE(rs.save_screenshot_png(first_path));
    const Picture shot = load_png(first_path);
    const Picture next = shoot("render_probe_second_frame.png");
    ASSERT_TRUE(shot.ok() && next.ok());
    EXPECT_EQ(first.draw_calls, rs.stats().draw_calls);
    EXPECT_EQ(first.main_draw_calls, rs.stats().main_draw_calls);
    const Vec2 at = mirror_pixel(cam, Vec3(0.0f, 1.0f, 0.0f), 0.6f, Vec3(-1, 0, 0));
    const unsigned char* in = shot.at(int(at.x), int(at.y));
    EXPECT_GT(in[0], 2 * in[2]) << int(in[0]) << "," << int(in[1]) << "," << int(in[2]);
    EXPECT_GT(in[0], 120);
    int worst = 0;
    for (size_t i = 0; i < shot.px.size(); ++i)
        worst = std::max(worst, std::abs(int(shot.px[i]) - int(next.px[i])));
    EXPECT_LE(worst, 2);
}

TEST_F(RenderProbe, InteriorAmbientLightsOnlyInsideItsBox) {
    open(200, 100);
    SceneTree tree;
    Node* root = tree.root();
    root->add<WorldEnvironment>()->set_environment(blue_day());
    auto matte = make_material(Color(1, 1, 1), 1.0f);
    for (float x : {-2.0f, 2.0f}) {
        auto* b = root->add<MeshInstance3D>();
        b->set_mesh(make_box_mesh(Vec3(1.0f)));
        b->set_material_override(matte);
        b->set_position(Vec3(x, 0, 0));
    }
    auto* probe = root->add<ReflectionProbe>();
    probe->set_position(Vec3(-2.0f, 0, 0));
    ReflectionProbeSettings ps;
    ps.size = Vec3(2.0f);
    ps.interior = true;
    ps.ambient_mode = ProbeAmbientMode::Color;
    ps.ambient_color = Color(0.1f, 0.9f, 0.1f);
    ps.blend_distance = 0.1f;
    probe->set_settings(ps);
    auto* cam = root->add<Camera3D>();
    cam->set_fov(60.0f);
    cam->set_position(Vec3(0, 6, 0));
    cam->set_rotation_degrees(Vec3(-90.0f, 0.0f, 0.0f));
    const Picture p = shoot("render_probe_interior.png");
    ASSERT_TRUE(p.ok());
    const Vec2 a = cam->unproject_position(Vec3(-2.0f, 0.5f, 0.0f)),
               b = cam->unproject_position(Vec3(2.0f, 0.5f, 0.0f));
    const unsigned char* in = p.at(int(a.x), int(a.y));
    const unsigned char* out = p.at(int(b.x), int(b.y));
    EXPECT_GT(in[1], 2 * in[2]) << int(in[0]) << "," << int(in[1]) << "," << int(in[2]);
    EXPECT_GT(out[2], out[1]) << int(out[0]) << "," << int(out[1]) << "," << int(out[2]);
}

// A cloud layer 940 m wide centred far off, and a small pane under it: seen from above the layer
// covers the pane, though the layer's centre is further away than the pane. Render priority wins
// over distance.
TEST_F(RenderProbe, TransparentSurfacesSortByNearestPointAfterPriority) {
    const struct {
        int pane_priority;
        bool pane_on_top;
    } cases[] = {{0, false}, {1, true}};
    for (const auto& c : cases) {
        open(100, 100);
        {
            SceneTree tree;
            Node* root = tree.root();
            auto env = std::make_shared<Environment>();
            env->background_mode = BackgroundMode::Color;
            env->background_color = Color(0, 0, 0);
            root->add<WorldEnvironment>()->set_environment(env);
            auto glass = [](const Color& col, int priority) {
                auto m = make_material(col);
                m->shading_mode = ShadingMode::Unshaded;
                m->transparency = Transparency::Alpha;
                m->cull_mode = CullMode::Disabled;
                m->render_priority = priority;
                return m;
            };
            auto* cloud = root->add<MeshInstance3D>("Clouds");
            cloud->set_mesh(make_plane_mesh(Vec2(940.0f, 940.0f)));
            cloud->set_material_override(glass(Color(1, 0, 0, 0.5f), 0));
            cloud->set_position(Vec3(0, 5, 0));
            auto* pane = root->add<MeshInstance3D>("Pane");
            pane->set_mesh(make_plane_mesh(Vec2(4.0f, 4.0f)));
            pane->set_material_override(glass(Color(0, 0, 1, 0.5f), c.pane_priority));
            pane->set_position(Vec3(200, 3, 0));
            auto* cam = root->add<Camera3D>();
            cam->set_fov(40.0f);
            cam->set_position(Vec3(200, 20, 0));
            cam->set_rotation_degrees(Vec3(-90.0f, 0.0f, 0.0f));
            const Picture p = shoot("render_transparent_order.png");
            ASSERT_TRUE(p.ok());
            const unsigned char* px = p.at(50, 50);  // through both
            SCOPED_TRACE(c.pane_priority);
            if (c.pane_on_top) {
                EXPECT_GT(px[2], px[0] + 40) << int(px[0]) << "," << int(px[2]);
            } else {
                EXPECT_GT(px[0], px[2] + 40) << int(px[0]) << "," << int(px[2]);
            }
        }
        TearDown();
    }
}

}  // namespace
}  // namespace lx::test

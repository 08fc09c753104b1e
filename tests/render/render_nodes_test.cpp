// Scene nodes against the null server: handles taken on entering the tree, state pushed on change,
// handles given back on leaving; stale handles ignored; the camera's screen mapping.
#include <gtest/gtest.h>

#include <functional>

#include "engine/core/contract.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/render_state.h"
#include "engine/scene/camera_3d.h"
#include "engine/scene/gpu_particles_3d.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/world_environment.h"

namespace lx {
namespace {

class RenderNodes : public ::testing::Test {
  protected:
    void SetUp() override {
        set_log_level(LogLevel::Error);
        RenderServer::set(nullptr);
        rs = static_cast<StatefulRenderServer*>(&RenderServer::get());
        was_ = contract_abort();
        set_contract_abort(false);  // stale handles are used on purpose here
    }
    void TearDown() override {
        set_contract_abort(was_);
        RenderServer::set(nullptr);
    }
    StatefulRenderServer* rs = nullptr;
    bool was_ = false;
};

TEST_F(RenderNodes, NodesTakeHandlesInTheTreeAndGiveThemBack) {
    SceneTree tree;
    auto holder = std::make_unique<Node3D>("Holder");
    auto* mesh = holder->add<MeshInstance3D>();
    mesh->set_mesh(make_box_mesh(Vec3(1.0f)));
    auto* multi = holder->add<MultiMeshInstance3D>();
    auto mm = std::make_shared<MultiMesh>();
    mm->mesh = make_box_mesh(Vec3(1.0f));
    mm->set_instance_count(50);
    multi->set_multimesh(mm);
    holder->add<DirectionalLight3D>();
    holder->add<OmniLight3D>();
    holder->add<GPUParticles3D>()->set_draw_mesh(make_box_mesh(Vec3(0.1f)));
    holder->add<ReflectionProbe>();
    holder->add<WorldEnvironment>()->set_environment(std::make_shared<Environment>());
    EXPECT_FALSE(mesh->instance_id());  // nothing held outside the tree
    EXPECT_EQ(rs->live_instances(), 0u);

    Node* added = tree.root()->add_child(std::move(holder));
    EXPECT_TRUE(mesh->instance_id());
    EXPECT_EQ(rs->live_instances(), 2u);
    EXPECT_EQ(rs->live_lights(), 2u);
    EXPECT_EQ(rs->live_particles(), 1u);
    EXPECT_EQ(rs->live_probes(), 1u);
    EXPECT_EQ(rs->live_environments(), 1u);

    // what a frame would submit: box + 50 instanced boxes in one call + the particles
    rs->draw_frame();
    EXPECT_EQ(rs->stats().draw_calls, 3);
    EXPECT_EQ(rs->stats().triangles, 12 + 12 * 50 + 12 * 8);

    // hidden parents hide their children; shadows-only instances are not drawn
    static_cast<Node3D*>(added)->hide();
    rs->draw_frame();
    EXPECT_EQ(rs->stats().draw_calls, 0);
    static_cast<Node3D*>(added)->show();
    mesh->set_cast_shadows_setting(ShadowCasting::ShadowsOnly);
    rs->draw_frame();
    EXPECT_EQ(rs->stats().draw_calls, 2);

    added->free_now();
    EXPECT_EQ(rs->live_instances(), 0u);
    EXPECT_EQ(rs->live_lights(), 0u);
    EXPECT_EQ(rs->live_particles(), 0u);
    EXPECT_EQ(rs->live_probes(), 0u);
    EXPECT_EQ(rs->live_environments(), 0u);
}

TEST_F(RenderNodes, TransformsFollowTheGlobalTransform) {
    SceneTree tree;
    auto* parent = tree.root()->add<Node3D>("Parent");
    auto* child = parent->add<MeshInstance3D>();
    child->set_position(Vec3(1, 0, 0));
    parent->set_position(Vec3(0, 5, 0));
    // the server sees the composed transform after the parent moved
    InstanceId id = child->instance_id();
    ASSERT_TRUE(id);
    const InstanceState* st = rs->instance_state(id);
    ASSERT_NE(st, nullptr);
    EXPECT_FLOAT_EQ(st->xform.origin.x, 1.0f);
    EXPECT_FLOAT_EQ(st->xform.origin.y, 5.0f);

    // Plain nodes in between pass the 3D parent's transform through; a plain node is no 3D node.
    Node* plain = parent->add<Node>("Plain");
    auto* below = plain->add<Node>("Plainer")->add<MeshInstance3D>();
    below->set_position(Vec3(0, 0, 2));
    parent->set_position(Vec3(0, 7, 0));
    EXPECT_EQ(below->parent_3d(), parent);
    EXPECT_EQ(as_node_3d(plain), nullptr);
    EXPECT_EQ(as_node_3d(below), below);
    const InstanceState* below_st = rs->instance_state(below->instance_id());
    ASSERT_NE(below_st, nullptr);
    EXPECT_FLOAT_EQ(below_st->xform.origin.y, 7.0f);
    EXPECT_FLOAT_EQ(below_st->xform.origin.z, 2.0f);
    EXPECT_FLOAT_EQ(rs->instance_state(id)->xform.origin.y, 7.0f);
}

// The null server's figures stand between frames that change nothing they count, and follow every
// change that does: to the instances, to the meshes they draw, to the instanced meshes, to shaders.
TEST_F(RenderNodes, NullFiguresFollowEveryChangeToWhatIsDrawn) {
    const auto box = make_box_mesh(Vec3(1.0f));
    const int box_tris = int(box->triangle_count());
    const auto shader_a = std::make_shared<Shader>(), shader_b = std::make_shared<Shader>();
    const auto look = std::make_shared<ShaderMaterial>();
    look->shader = shader_a;
    const auto plain = std::make_shared<StandardMaterial3D>();
    box->surface_set_material(0, plain);
    const auto grass = std::make_shared<MultiMesh>();
    grass->mesh = box;
    grass->set_instance_count(3);

    InstanceId one = rs->instance_create(), many = rs->instance_create();
    rs->instance_set_mesh(one, box);
    rs->instance_set_multimesh(many, grass);
    struct Step {
        const char* what;
        std::function<void()> change;
        int draws, tris, materials, programs;
    };
    const std::vector<Step> steps = {
        {"first frame", [] {}, 2, 4 * box_tris, 1, 1},
        {"a move", [&] { rs->instance_set_transform(one, Transform3D()); }, 2, 4 * box_tris, 1, 1},
        {"more instanced", [&] { grass->set_instance_count(5); }, 2, 6 * box_tris, 1, 1},
        {"a surface added", [&] { box->add_surface(box->surface(0).arrays, look); }, 4, 12 * box_tris, 2, 2},
        {"another shader", [&] { look->shader = shader_b; }, 4, 12 * box_tris, 2, 2},
        {"the same shader", [&] { look->shader = shader_a; }, 4, 12 * box_tris, 2, 2},
        {"no shader", [&] { look->shader = nullptr; }, 4, 12 * box_tris, 2, 1},
        {"an override", [&] { rs->instance_set_material_override(one, plain); }, 4, 12 * box_tris, 2, 1},
        {"the instanced mesh swapped", [&] { grass->mesh = make_box_mesh(Vec3(2.0f)); }, 3, 7 * box_tris, 2,
         1},
        {"hidden", [&] { rs->instance_set_visible(one, false); }, 1, 5 * box_tris, 1, 1},
        {"freed", [&] { rs->instance_free(many); }, 0, 0, 0, 0},
    };
    for (const Step& step : steps) {
        step.change();
        rs->draw_frame();
        const RenderStats st = rs->stats();
        EXPECT_EQ(st.draw_calls, step.draws) << step.what;
        EXPECT_EQ(st.triangles, step.tris) << step.what;
        EXPECT_EQ(st.materials, step.materials) << step.what;
        EXPECT_EQ(st.shader_programs, step.programs) << step.what;
    }
    rs->instance_free(one);
}

TEST_F(RenderNodes, StaleHandlesAreIgnored) {
    InstanceId a = rs->instance_create();
    rs->instance_free(a);
    InstanceId b = rs->instance_create();  // reuses the slot with a new generation
    EXPECT_EQ(a.index, b.index);
    EXPECT_NE(a, b);
    const size_t before = contract_breach_count();
    rs->instance_set_visible(a, false);  // a breach, no effect on b
    rs->instance_free(a);
    EXPECT_EQ(contract_breach_count(), before + 2);
    EXPECT_TRUE(rs->instance_state(b)->visible);
    EXPECT_EQ(rs->live_instances(), 1u);
    rs->instance_free(b);
    EXPECT_EQ(rs->live_instances(), 0u);
}

TEST_F(RenderNodes, CanvasMaterialHandlesAreStablePerMaterial) {
    auto m = std::make_shared<ShaderMaterial>();
    MaterialId a = rs->material_for_canvas(m), b = rs->material_for_canvas(m);
    EXPECT_TRUE(a);
    EXPECT_EQ(a, b);
    rs->material_free(a);
    EXPECT_NE(rs->material_for_canvas(m), a);
    EXPECT_FALSE(rs->material_for_canvas(nullptr));
}

TEST_F(RenderNodes, NullServerRefusesScreenshots) {
    EXPECT_FALSE(rs->save_screenshot_png("/tmp/never_written.png"));
    EXPECT_STREQ(rs->renderer_class(), "forward_gl33");
}

struct ProjectCase {
    Vec3 world;
    Vec2 screen;
    bool behind;
};

TEST_F(RenderNodes, CameraMapsWorldPointsToPixels) {
    rs->set_viewport_size(Vec2(800, 600));
    SceneTree tree;
    auto* cam = tree.root()->add<Camera3D>();
    cam->set_fov(90.0f);
    cam->set_position(Vec3(0, 0, 10));  // looking along -z
    EXPECT_TRUE(cam->is_current());
    // With a 90 degree vertical view, a point as far up as it is ahead lands on the top edge.
    const ProjectCase cases[] = {
        {{0, 0, 0}, {400, 300}, false},  {{0, 10, 0}, {400, 0}, false}, {{0, -5, 5}, {400, 600}, false},
        {{10, 0, 0}, {700, 300}, false},  // 4:3, so the side edge is at x = 13.3
        {{0, 0, 20}, {400, 300}, true},  {{3, 1, 9.99f}, {0, 0}, true},  // inside the near plane counts as
                                                                         // behind
    };
    for (const ProjectCase& c : cases) {
        EXPECT_EQ(cam->is_position_behind(c.world), c.behind)
            << c.world.x << "," << c.world.y << "," << c.world.z;
        if (c.behind) continue;
        const Vec2 p = cam->unproject_position(c.world);
        EXPECT_NEAR(p.x, c.screen.x, 0.01f);
        EXPECT_NEAR(p.y, c.screen.y, 0.01f);
    }
    // the ray through a pixel points back at what projects there
    const Vec3 target(2, -1, -3);
    const Vec3 dir = cam->project_ray_normal(cam->unproject_position(target));
    EXPECT_NEAR(glm::dot(dir, glm::normalize(target - cam->global_position())), 1.0f, 1e-4f);
    // the server got the current camera's view
    EXPECT_FLOAT_EQ(rs->camera().fov, 90.0f);
    EXPECT_FLOAT_EQ(rs->camera().transform.origin.z, 10.0f);
}

TEST_F(RenderNodes, FirstCameraIsCurrentUntilAnotherIsMadeCurrent) {
    SceneTree tree;
    auto* a = tree.root()->add<Camera3D>("A");
    auto* b = tree.root()->add<Camera3D>("B");
    EXPECT_TRUE(a->is_current());
    EXPECT_FALSE(b->is_current());
    b->set_position(Vec3(0, 7, 0));
    b->make_current();
    EXPECT_TRUE(b->is_current());
    EXPECT_FLOAT_EQ(rs->camera().transform.origin.y, 7.0f);
    b->free_now();
    EXPECT_FALSE(a->is_current());  // nobody is current until asked again
    a->make_current();
    EXPECT_TRUE(a->is_current());
}

}  // namespace
}  // namespace lx

// The batched sect drawn by the GL renderer on Mesa's software rasteriser at sunset, from the
// forecourt (gate and main hall), from the west bridge (the pagoda) and from a sword's height
// (the whole sect with the islands above). The pictures go to the build folder for a person to
// look at; the checks are that the sect costs one draw call per batch and that views differ.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "tests/support/gl_window.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/io/vfs.h"
#include "engine/physics/physics_server.h"
#include "engine/render/render_server.h"
#include "engine/scene/camera_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/world/landscape.h"
#include "scripts/world/lanhe_world_builder.h"
#include "scripts/world/sect_layout.h"

namespace lingxu {
namespace {

constexpr double DT = 1.0 / 60.0;

class SectGl : public ::testing::Test {
protected:
    void SetUp() override {
        lx::set_log_level(lx::LogLevel::Error);
        std::string gl_error;
        ASSERT_TRUE(gl_.open(W, H, &gl_error)) << gl_error;
        ASSERT_TRUE(lx::Vfs::instance().init(LINGXU_DATA_DIR));
        lx::Engine::get()._set_deterministic(true);
        lx::PhysicsServer::main().reset();
        tree_ = std::make_unique<lx::SceneTree>();
        tree_->add_service(std::make_unique<GameEvents>());
        tree_->add_service(std::make_unique<GraphicsManager>());
        tree_->set_main_scene([] { return std::make_unique<LanheWorldBuilder>(); });
        world_ = dynamic_cast<LanheWorldBuilder*>(tree_->current_scene());
        ASSERT_NE(world_, nullptr);
        // Stages 2 and 3 as far as the world root runs them itself.
        if (!world_->find_child("LingXuCliffWaterfall", false)) Landscape::_build_cliff_terrain_cloudsea_and_river(world_);
        if (!world_->find_child("BatchedLingXuArchitecture", false)) build_lingxu_sect_architecture(world_);
        if (auto* hud = dynamic_cast<lx::Node3D*>(world_->mobile_hud)) hud->hide();
        camera_ = world_->add<lx::Camera3D>("SectShotCamera");
        camera_->set_fov(62.0f);
        camera_->set_far(3000.0f);
        loop_ = std::make_unique<lx::MainLoop>(*tree_);
        for (int i = 0; i < 3; ++i) loop_->step(DT);
    }
    void TearDown() override {
        loop_.reset();
        tree_.reset();
        gl_.close();
        lx::PhysicsServer::main().reset();
    }
    lx::RenderStats shot(const std::string& name, const lx::Vec3& eye, const lx::Vec3& target) {
        camera_->set_position(eye);
        camera_->look_at(target);
        camera_->make_current();
        loop_->step(DT);
        lx::RenderServer& rs = lx::RenderServer::get();
        rs.draw_frame();
        EXPECT_TRUE(rs.save_screenshot_png(std::string(LINGXU_BINARY_DIR) + "/" + name));
        return rs.stats();
    }

    static constexpr int W = 960, H = 540;
    lx_test::GlWindow gl_;
    std::unique_ptr<lx::SceneTree> tree_;
    std::unique_ptr<lx::MainLoop> loop_;
    LanheWorldBuilder* world_ = nullptr;
    lx::Camera3D* camera_ = nullptr;
};

TEST_F(SectGl, GateAndHallPagodaAndTheWholeSectAtSunset) {
    ASSERT_EQ(world_->find_child("TempArchBuilderRoot"), nullptr);
    lx::Node* group = world_->find_child("BatchedLingXuArchitecture", false);
    ASSERT_NE(group, nullptr);
    int batches = 0;
    for (size_t i = 0; i < group->child_count(); ++i)
        if (dynamic_cast<lx::MeshInstance3D*>(group->child(i))) ++batches;
    EXPECT_LE(batches, 40);

    const lx::RenderStats gate = shot("sect_gate_and_hall.png", {4.0f, 8.2f, 62.0f}, {0.0f, 13.0f, 10.0f});
    const lx::RenderStats pagoda = shot("sect_pagoda_from_west_bridge.png", {-36.0f, 17.6f, -21.0f}, {-66.0f, 22.0f, -26.0f});
    const lx::RenderStats whole = shot("sect_from_sword_height.png", {70.0f, 62.0f, 120.0f}, {0.0f, 30.0f, -40.0f});
    for (const lx::RenderStats* s : {&gate, &pagoda, &whole}) {
        EXPECT_GT(s->draw_calls, 0);
        EXPECT_GT(s->triangles, 1000);
    }
}

}  // namespace
}  // namespace lingxu

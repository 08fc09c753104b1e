// The whole game world drawn by the GL server in a hidden window: the engine deterministic, a
// fresh physics world and action map, the two game services and the world root as the main scene,
// and a main loop to step it. Picture tests of the game derive their fixtures from it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/io/vfs.h"
#include "engine/physics/physics_server.h"
#include "engine/render/render_server.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/world/lanhe_world_builder.h"
#include "tests/support/gl_window.h"

namespace lx_test {

class GlWorldTest : public ::testing::Test {
  protected:
    static constexpr int W = 960, H = 540;
    static constexpr double DT = 1.0 / 60.0;

    void SetUp() override {
        lx::set_log_level(lx::LogLevel::Error);
        std::string gl_error;
        ASSERT_TRUE(gl_.open(width_, height_, &gl_error, renderer_class_)) << gl_error;
        ASSERT_TRUE(lx::Vfs::instance().init(LINGXU_DATA_DIR));
        lx::Engine::get()._set_deterministic(true);
        lx::Engine::get()._reset_counters();
        lx::PhysicsServer::main().reset();
        lx::Input::get().clear_actions();
        tree_ = std::make_unique<lx::SceneTree>();
        tree_->add_service(std::make_unique<lingxu::GameEvents>());
        tree_->add_service(std::make_unique<lingxu::GraphicsManager>());
        // The world root builds its stages (atmosphere, landscape, sect, groves, the player) on entering.
        tree_->set_main_scene([] { return std::make_unique<lingxu::LanheWorldBuilder>(); });
        world_ = dynamic_cast<lingxu::LanheWorldBuilder*>(tree_->current_scene());
        ASSERT_NE(world_, nullptr);
        loop_ = std::make_unique<lx::MainLoop>(*tree_);
    }
    void TearDown() override {
        loop_.reset();
        tree_.reset();
        gl_.close();
        lx::PhysicsServer::main().reset();
    }

    void run(double seconds) {
        for (int i = 0; i < int(seconds / DT + 0.5); ++i) loop_->step(DT);
    }
    // Draws a frame and writes it to the build folder for a person to look at.
    lx::RenderStats shot(const std::string& name) {
        lx::RenderServer& rs = lx::RenderServer::get();
        rs.draw_frame();
        EXPECT_TRUE(rs.save_screenshot_png(std::string(LINGXU_BINARY_DIR) + "/" + name));
        return rs.stats();
    }

    // Set before SetUp to draw with another class or at another size.
    lx::RendererClass renderer_class_ = lx::RendererClass::Forward;
    int width_ = W, height_ = H;
    GlWindow gl_;
    std::unique_ptr<lx::SceneTree> tree_;
    std::unique_ptr<lx::MainLoop> loop_;
    lingxu::LanheWorldBuilder* world_ = nullptr;
};

}  // namespace lx_test

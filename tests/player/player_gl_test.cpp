// The cultivator drawn by the GL renderer on Mesa's software rasteriser: third person on the
// entrance plaza at sunset, in flight over the stream with the sword under the feet, and the
// first-person hands. The pictures are written to the build folder for a person to look at; the
// checks here are that each one draws the rig and that the view changes as the camera does.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "tests/support/gl_window.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/io/vfs.h"
#include "engine/physics/physics_server.h"
#include "engine/render/render_server.h"
#include "engine/scene/camera_3d.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/world/lanhe_world_builder.h"
#include "scripts/world/terrain_math.h"

namespace lingxu::test {
namespace {

constexpr double DT = 1.0 / 60.0;

class PlayerGl : public ::testing::Test {
  protected:
    void SetUp() override {
        lx::set_log_level(lx::LogLevel::Error);
        std::string gl_error;
        ASSERT_TRUE(gl_.open(W, H, &gl_error)) << gl_error;
        ASSERT_TRUE(lx::Vfs::instance().init(LINGXU_DATA_DIR));
        lx::Engine::get()._set_deterministic(true);
        lx::Engine::get()._reset_counters();
        lx::PhysicsServer::main().reset();
        lx::Input::get().clear_actions();

        tree_ = std::make_unique<lx::SceneTree>();
        tree_->add_service(std::make_unique<GameEvents>());
        tree_->add_service(std::make_unique<GraphicsManager>());
        // The world root builds every stage (atmosphere, landscape, sect, groves, the player) on entering.
        tree_->set_main_scene([] { return std::make_unique<LanheWorldBuilder>(); });
        world_ = dynamic_cast<lx::Node3D*>(tree_->current_scene());
        player_ = dynamic_cast<CultivatorPlayer*>(world_->find_child("CultivatorPlayer", false));
        ASSERT_NE(player_, nullptr);
        loop_ = std::make_unique<lx::MainLoop>(*tree_);
    }
    void TearDown() override {
        loop_.reset();
        tree_.reset();
        gl_.close();
        lx::PhysicsServer::main().reset();
    }
    void run(double seconds) {
        for (int i = 0; i < int(seconds * 60.0 + 0.5); ++i) loop_->step(DT);
    }
    std::string shot(const std::string& name) {
        lx::RenderServer& rs = lx::RenderServer::get();
        rs.draw_frame();
        const std::string path = std::string(LINGXU_BINARY_DIR) + "/" + name;
        EXPECT_TRUE(rs.save_screenshot_png(path));
        EXPECT_GT(rs.stats().draw_calls, 20);
        return path;
    }

    static constexpr int W = 960, H = 540;
    lx_test::GlWindow gl_;
    std::unique_ptr<lx::SceneTree> tree_;
    std::unique_ptr<lx::MainLoop> loop_;
    lx::Node3D* world_ = nullptr;
    CultivatorPlayer* player_ = nullptr;
};

TEST_F(PlayerGl, ThirdPersonOnThePlazaInFlightOverTheStreamAndFirstPersonHands) {
    GameEvents* ge = GameEvents::instance();
    // On the entrance plaza, seen from behind and a little to the side, facing the gate.
    player_->cam_yaw = 0.5;
    player_->body_pivot->set_rotation(lx::Vec3(0.0f, 0.5f, 0.0f));
    run(1.0);
    EXPECT_TRUE(player_->is_on_floor());
    shot("player_third_person_plaza.png");

    // Over the stream on the sword, looking down along it.
    const lx::DVec2 a = TerrainMath::STREAM_POINTS[2], b = TerrainMath::STREAM_POINTS[3];
    player_->set_global_position(lx::Vec3(float(a.x), 16.0f, float(a.y)));
    player_->cam_yaw = std::atan2(-(b.x - a.x), -(b.y - a.y));
    player_->cam_pitch = -0.3;
    player_->_set_sword_flight(true);
    run(1.2);
    ASSERT_TRUE(ge->is_sword_flying);
    EXPECT_NEAR(player_->sword_treasure_node->position().y, -0.05f, 0.02f);
    // The boom is clear of the ground up here: the camera sits at its full flight length.
    EXPECT_NEAR(player_->spring_arm->get_hit_length(), 5.3f, 0.05f);
    shot("player_flight_over_stream.png");

    // First person on the ground: the hands come in once the boom has shortened.
    player_->_set_sword_flight(false);
    player_->set_global_position(CultivatorPlayer::SPAWN_POS);
    run(1.0);
    player_->toggle_perspective_mode();
    player_->cam_pitch = -0.25;
    run(0.6);
    EXPECT_TRUE(player_->fp_hands_root->visible());
    shot("player_first_person_hands.png");
}

}  // namespace
}  // namespace lingxu::test

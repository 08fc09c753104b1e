// The cultivator drawn by the GL renderer on Mesa's software rasteriser: third person on the
// entrance plaza at sunset, in flight over the stream with the sword under the feet, and the
// first-person hands. The pictures are written to the build folder for a person to look at; the
// checks here are that each one draws the rig and that the view changes as the camera does.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "scripts/core/game_events.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/world/terrain_math.h"
#include "tests/support/gl_world.h"
#include "tests/support/golden.h"

namespace lingxu::test {
namespace {

class PlayerGl : public lx_test::GlWorldTest {
  protected:
    void SetUp() override {
        GlWorldTest::SetUp();
        if (HasFatalFailure()) return;
        player_ = dynamic_cast<CultivatorPlayer*>(world_->find_child("CultivatorPlayer", false));
        ASSERT_NE(player_, nullptr);
    }
    // Draws the view and holds it to its golden; returns the picture for the named checks.
    lx_test::Picture shot(const std::string& name) {
        EXPECT_GT(GlWorldTest::shot(name + ".png").draw_calls, 20);
        const std::string path = std::string(LINGXU_BINARY_DIR) + "/" + name + ".png";
        EXPECT_TRUE(lx_test::matches_golden(path, name));
        return lx_test::load_picture(path);
    }

    CultivatorPlayer* player_ = nullptr;
};

TEST_F(PlayerGl, ThirdPersonOnThePlazaInFlightOverTheStreamAndFirstPersonHands) {
    GameEvents* ge = GameEvents::instance();
    // On the entrance plaza, seen from behind and a little to the side, facing the gate.
    player_->cam_yaw = 0.5;
    player_->body_pivot->set_rotation(lx::Vec3(0.0f, 0.5f, 0.0f));
    run(1.0);
    EXPECT_TRUE(player_->is_on_floor());
    const lx_test::Picture plaza = shot("player_third_person_plaza");
    // Sunlit paving in the front right is lighter than the shadow the balustrade throws at the left.
    const float lit = lx_test::region_mean(plaza, 0.78f, 0.86f, 0.98f, 0.98f).luma();
    const float shade = lx_test::region_mean(plaza, 0.0f, 0.74f, 0.08f, 0.8f).luma();
    EXPECT_GT(lit, shade * 1.25f) << "lit " << lit << ", shade " << shade;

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
    shot("player_flight_over_stream");

    // First person on the ground: the hands come in once the boom has shortened.
    player_->_set_sword_flight(false);
    player_->set_global_position(CultivatorPlayer::SPAWN_POS);
    run(1.0);
    player_->toggle_perspective_mode();
    player_->cam_pitch = -0.25;
    run(0.6);
    EXPECT_TRUE(player_->fp_hands_root->visible());
    shot("player_first_person_hands");
}

}  // namespace
}  // namespace lingxu::test

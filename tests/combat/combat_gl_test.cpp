// Fights drawn by the GL renderer on Mesa's software rasteriser, in the whole world with its HUD:
// the lightning fan, the fire disc's five bolts, a frozen stream platform carrying the cultivator,
// the boss's shock wave, a reaction popup over a construct and the spirit eye finding a weak point
// through a wall. The pictures go to the build folder for a person to look at; the checks here are
// that each scene holds what the picture is meant to show.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/ui/ui_system.h"
#include "scripts/combat/elemental_projectile.h"
#include "scripts/combat/enemy_entity.h"
#include "scripts/core/game_events.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/ui/mobile_hud.h"
#include "scripts/world/ancient_architecture.h"
#include "scripts/world/terrain_math.h"
#include "tests/support/gl_world.h"
#include "tests/support/golden.h"

namespace lingxu::test {
namespace {

using lx::Vec3;

class CombatGl : public lx_test::GlWorldTest {
  protected:
    void SetUp() override {
        GlWorldTest::SetUp();
        if (HasFatalFailure()) return;
        player_ = dynamic_cast<CultivatorPlayer*>(world_->find_child("CultivatorPlayer", false));
        ASSERT_NE(player_, nullptr);
        for (lx::Node* n : tree_->get_nodes_in_group(GROUP_ENEMIES))
            enemies_.push_back(dynamic_cast<EnemyEntity*>(n));
        ASSERT_EQ(enemies_.size(), 4u);
    }
    void TearDown() override {
        GlWorldTest::TearDown();
        lx::UiSystem::get().reset_input();
    }
    // Draws the view with the HUD over it (boss bar, popups, the spirit-eye overlay) and holds it
    // to its golden.
    void shot(const std::string& name) {
        lx::UiSystem::get().frame();
        EXPECT_GT(GlWorldTest::shot(name + ".png").draw_calls, 20);
        EXPECT_TRUE(lx_test::matches_golden(std::string(LINGXU_BINARY_DIR) + "/" + name + ".png", name));
    }
    int bolts() const {
        int n = 0;
        for (const auto& c : world_->children())
            if (auto* b = dynamic_cast<ElementalProjectile*>(c.get())) n += b->is_finished() ? 0 : 1;
        return n;
    }
    // Stands the player at `at` looking along the heading `yaw` (radians, 0 = north).
    void stand(const Vec3& at, double yaw, double pitch = -0.14) {
        player_->set_global_position(at);
        player_->velocity = Vec3(0.0f);
        player_->cam_yaw = yaw;
        player_->cam_pitch = pitch;
        player_->body_pivot->set_rotation(Vec3(0.0f, float(yaw), 0.0f));
    }

    // Moves an enemy's post to `at` and holds it still there for the picture.
    void post(EnemyEntity* e, const Vec3& at) {
        e->home_pos = at;
        e->set_global_position(at);
        e->freeze_timer = 30.0;
    }

    CultivatorPlayer* player_ = nullptr;
    std::vector<EnemyEntity*> enemies_;
};

TEST_F(CombatGl, LightningFanAndFireDisc) {
    stand(Vec3(0.0f, 6.1f, 30.0f), 0.0, 0.02);
    run(0.8);
    player_->trigger_treasure_skill();
    EXPECT_EQ(bolts(), 3);
    // The camera swings aside after the cast, so the fan is seen from the side as it spreads.
    player_->cam_yaw = 1.25;
    player_->cam_pitch = -0.12;
    run(0.12);
    shot("combat_lightning_fan");

    run(1.6);
    player_->cam_yaw = 0.0;
    run(0.2);
    player_->_select_treasure(1);
    player_->trigger_treasure_skill();
    EXPECT_EQ(bolts(), 5);
    player_->cam_yaw = -0.75;
    run(0.25);
    shot("combat_fire_disc_five_bolts");
}

TEST_F(CombatGl, FrozenStreamPlatformCarriesTheCultivator) {
    // Deep water where the stream runs out over the lowland, where a water-ice bolt freezes a platform.
    Vec3 deep(0.0f);
    for (double z = 22.0; z <= 40.0 && deep.y == 0.0f; z += 0.5)
        for (double x = 50.0; x <= 70.0; x += 0.5)
            if (TerrainMath::sample_height(x, z) < -0.8) {
                deep = Vec3(float(x), -1.0f, float(z));
                break;
            }
    ASSERT_LT(deep.y, 0.0f);
    auto* bolt = world_->add<ElementalProjectile>();
    bolt->setup(world_, Vec3(deep.x, 1.0f, deep.z), Vec3(0, -1, 0), ELEMENT_WATER_ICE, 6.0, 10.0);
    run(0.3);
    ASSERT_NE(world_->find_child("IceBridgePlatform", false), nullptr);
    stand(Vec3(deep.x, 0.8f, deep.z), 2.6, -0.5);  // looking back upstream, down onto the ice
    run(1.2);
    EXPECT_TRUE(player_->is_on_floor());
    EXPECT_NEAR(player_->global_position().y, 0.24f, 0.06f);
    shot("combat_frozen_stream_platform");
}

TEST_F(CombatGl, BossShockWave) {
    EnemyEntity* boss = enemies_[3];
    ASSERT_TRUE(boss->is_boss);
    // Behind the guardian on the back hill, looking south at it with the main hall beyond.
    const Vec3 home = boss->home_pos;
    const float x = home.x + 2.0f, z = home.z - 12.0f;
    stand(Vec3(x, float(TerrainMath::sample_height(x, z)) + 0.1f, z), lx::PI + 0.15, -0.2);
    run(0.5);
    boss->attack_cooldown = 0.0;
    run(0.22);
    ASSERT_NE(world_->find_child("ShockWave", false), nullptr);
    shot("combat_boss_shock_wave");
}

TEST_F(CombatGl, ReactionPopupOverAConstruct) {
    EnemyEntity* e = enemies_[0];
    post(e, Vec3(12.0f, 6.0f, 18.0f));
    stand(Vec3(6.0f, 6.1f, 27.0f), -0.35, -0.06);  // the construct just right of the cultivator
    run(0.4);
    const Vec3 chest = e->global_position() + Vec3(0, 1.6f, 0);
    e->apply_elemental_hit(26.0, ELEMENT_WATER_ICE, chest);
    run(0.3);
    e->apply_elemental_hit(26.0, ELEMENT_LIGHTNING, chest);
    EXPECT_EQ(e->attached_element, "");
    run(0.2);
    auto* hud = dynamic_cast<MobileHud*>(world_->mobile_hud);
    ASSERT_NE(hud, nullptr);
    shot("combat_reaction_popup");
}

TEST_F(CombatGl, SpiritEyeSeesTheWeakPointThroughAWall) {
    EnemyEntity* e = enemies_[1];
    post(e, Vec3(-12.0f, 6.0f, 10.0f));
    e->set_rotation(Vec3(0.0f, float(lx::PI), 0.0f));  // facing the cultivator: the weak point is behind it
    // A dark wooden wall between the cultivator and the construct.
    AncientArchitecture::_add_solid_box(world_, Vec3(7.0f, 5.0f, 0.6f), Vec3(-12.0f, 8.5f, 14.5f),
                                        AncientArchitecture::mat_lingxu_wood());
    stand(Vec3(-12.0f, 6.1f, 22.0f), 0.0, -0.04);
    run(0.3);
    player_->toggle_spirit_eye();
    run(0.7);
    EXPECT_TRUE(e->weakpoint_material()->no_depth_test);
    shot("combat_spirit_eye_weak_point");
}

}  // namespace
}  // namespace lingxu::test

// The cultivator's acts in the headless world: aim assist, the primary attack, the three treasure
// skills, the ultimate's ring, talisman casts, the hand kick, the interaction scan with its prompt
// and wind-ring boost, and the ways the acts are reached (touch flags, keys, the first click).
#include <gtest/gtest.h>

#include <cmath>

#include "combat_fixture.h"
#include "engine/input/input_event.h"
#include "engine/scene/camera_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "scripts/world/world_interactable.h"

namespace lingxu::test {
namespace {

using lx::Color;
using lx::Key;
using lx::Vec3;

// Takes the angle in degrees and converts it here, because the rotation basis wants radians.
Vec3 rotate_about(const Vec3& v, const Vec3& axis, double degrees) {
    return lx::Basis::from_axis_angle(axis, lx::deg_to_rad(degrees)).xform(v);
}
// Turns about the world's vertical, not the camera's own up axis, which is how the treasure and
// talisman fans are expected to spread.
Vec3 turned_about_up(const Vec3& v, double degrees) { return rotate_about(v, Vec3(0, 1, 0), degrees); }

// Each test starts with a cultivator settled on the plaza, no bolts in flight and no toasts. Most
// tests then call the acts directly and read the result before another frame runs, so positions
// and cooldowns can be compared exactly.
class ActionsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Connected before the spawn so that the very first prompt, sent while the player settles,
        // is recorded too.
        w.ge->prompt_changed.connect([this](const std::string& t) { prompts.push_back(t); });
        p = w.spawn(Vec3(0.0f, 6.25f, 30.0f));  // the open plaza
        w.seconds(0.3);                         // settled on the ground, boom out
        // Bolts and toasts are emptied so that tests can count from zero. The prompts are kept,
        // since the scan test checks the first one.
        w.clear_bolts();
        w.toasts.clear();
    }
    // The camera looks along the negative Z of its basis. This is the unassisted direction the aim
    // is compared with.
    Vec3 forward() const { return glm::normalize(-p->camera_3d->global_transform().basis.z()); }
    // Third-person shots start here, 1.45 m above the player's origin, and the aim assist is
    // measured from the same point.
    Vec3 chest() const { return p->global_position() + Vec3(0, 1.45f, 0); }
    // An enemy whose aim point (1.2 m above its origin) lies `deg` off the view, `dist` from the chest.
    EnemyEntity* enemy_off_view(double deg, float dist) {
        // The camera's own up axis is perpendicular to the view, so the angle between view and aim
        // point is exactly `deg` even when the camera is pitched. Turning about the world's up
        // would make it smaller.
        const Vec3 axis = p->camera_3d->global_transform().basis.y();
        const Vec3 aim_point = chest() + rotate_about(forward(), axis, deg) * dist;
        // The enemy's origin goes 1.2 m below the wanted point, so the point the assist aims at
        // lands exactly on it.
        return w.enemy(aim_point - Vec3(0, 1.2f, 0));
    }

    CombatWorld w;
    CultivatorPlayer* p = nullptr;
    // Every prompt text in the order it was sent, empty ones included.
    std::vector<std::string> prompts;
};

TEST_F(ActionsTest, AimAssistTakesTheClosestEnemyInTheConeAndRange) {
    EXPECT_NEAR(glm::distance(p->_get_aim_direction(), forward()), 0.0f, 1e-6f);  // nobody there

    // At 20 degrees the cosine is about 0.94, well inside the cone, so only the 35 m distance can
    // rule this one out.
    EnemyEntity* far = enemy_off_view(20.0, 35.0f);
    EXPECT_NEAR(glm::distance(p->_get_aim_direction(), forward()), 0.0f, 1e-6f);
    // The cosine of 31 degrees is about 0.857, just under 0.86, while 20 m is well within range,
    // so only the angle can rule it out.
    EnemyEntity* wide = enemy_off_view(31.0, 20.0f);  // outside the 0.86 cone
    EXPECT_NEAR(glm::distance(p->_get_aim_direction(), forward()), 0.0f, 1e-6f);

    // Same angle as the far one but at 30 m, which is still in range. The two rejected enemies
    // stay in the world and must not disturb the choice.
    EnemyEntity* near = enemy_off_view(20.0, 30.0f);
    const Vec3 to_near = glm::normalize(near->global_position() + Vec3(0, 1.2f, 0) - chest());
    EXPECT_NEAR(glm::distance(p->_get_aim_direction(), to_near), 0.0f, 1e-5f);

    // The same angle the other way: a tie, and the one met first in the group keeps the shot.
    enemy_off_view(-20.0, 30.0f);
    EXPECT_NEAR(glm::distance(p->_get_aim_direction(), to_near), 0.0f, 1e-5f);
    // A hidden one is not aimed at, however central.
    EnemyEntity* hidden = enemy_off_view(2.0, 15.0f);
    // At 2 degrees and 15 m it would beat the others on both angle and distance, so only its being
    // hidden keeps it out.
    hidden->hide();
    EXPECT_NEAR(glm::distance(p->_get_aim_direction(), to_near), 0.0f, 1e-5f);

    // In first person the shot goes where the eye looks.
    w.tap(Key::V);
    // The enemy that drew the assist is still standing there; the expected direction is read from
    // the camera after the switch.
    EXPECT_NEAR(glm::distance(p->_get_aim_direction(), forward()), 0.0f, 1e-6f);
    (void)far;
    (void)wide;
}

TEST_F(ActionsTest, PrimaryAttackFiresTheActiveElementFromTheChestWithItsCooldown) {
    // The flag only queues the attack. The next frame fires it and clears the flag, which is
    // checked below.
    w.ge->action_attack_queued = true;  // the touch button
    w.frames(1);
    std::vector<ElementalProjectile*> b = w.bolts();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0]->element_type, "LIGHTNING");
    EXPECT_EQ(b[0]->base_damage, 26.0);
    EXPECT_NEAR(glm::length(b[0]->velocity), 36.0f, 1e-4f);
    EXPECT_NEAR(glm::distance(glm::normalize(b[0]->velocity), forward()), 0.0f, 1e-4f);
    EXPECT_FALSE(w.ge->action_attack_queued);
    // The full 0.26 s is still there after the frame that fired. One step at 60 Hz would take off
    // about 0.017 s, so the countdown must run before the attack within a frame.
    EXPECT_NEAR(p->attack_cd, 0.26 - 0.0, 1e-9);

    p->trigger_primary_attack();  // cooling down
    EXPECT_EQ(w.bolts().size(), 1u);
    // Just longer than the 0.26 s cooldown, yet short enough that the first bolt, about 10 m out
    // by now, is still in flight and counted.
    w.seconds(0.27);
    w.tap(Key::Num3);
    p->trigger_primary_attack();
    b = w.bolts();
    // Bolts are listed in the order they were fired, so index 1 is the new one.
    ASSERT_EQ(b.size(), 2u);
    EXPECT_EQ(b[1]->element_type, "WATER_ICE");
    // Fired from the chest in third person (the bolt has not moved yet).
    EXPECT_NEAR(glm::distance(b[1]->global_position(), chest()), 0.0f, 1e-4f);
    EXPECT_TRUE(w.toasts.empty());
}

TEST_F(ActionsTest, EachTreasureSkillFiresItsFanAndToast) {
    struct Case {
        int slot;
        std::vector<double> degrees;
        const char* element;
        double speed, damage;
        const char* toast;
        Color color;
    };
    // One row per treasure slot. The degrees are the turns from the aim, in the order the bolts
    // are fired.
    const Case cases[] = {
        {0, {-10, 0, 10}, "LIGHTNING", 42, 32, "【太虚雷剑诀】三剑齐发！", {0.45f, 0.94f, 1.0f}},
        {1, {-16, -8, 0, 8, 16}, "FIRE", 30, 28, "【离火焚天阵】真火燎原！", {1.0f, 0.55f, 0.22f}},
        {2,
         {0},
         "WATER_ICE",
         28,
         30,
         "【沧溟灵泉护体】气血恢复 + 寒冰水弹（击中湖面可凝冰成桥）！",
         {0.38f, 0.98f, 0.76f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        w.clear_bolts();
        w.toasts.clear();
        // No frame runs between the cases, so the 1.6 s cooldown left by the previous cast has to
        // be cleared by hand or the next cast would be refused.
        p->skill_cd = 0.0;
        // A treasure skill costs 14 qi, so 50 leaves the 36 expected below.
        p->qi = 50.0;
        p->_select_treasure(c.slot);
        const Vec3 aim = p->_get_aim_direction();
        p->trigger_treasure_skill();
        EXPECT_DOUBLE_EQ(p->qi, 36.0);
        EXPECT_DOUBLE_EQ(p->skill_cd, 1.6);
        const std::vector<ElementalProjectile*> b = w.bolts();
        ASSERT_EQ(b.size(), c.degrees.size());
        for (size_t i = 0; i < b.size(); ++i) {
            EXPECT_EQ(b[i]->element_type, c.element);
            EXPECT_EQ(b[i]->base_damage, c.damage);
            // Each bolt keeps the full speed along its turned direction: the first of the
            // lightning fan flies at 42 along the aim turned by -10 degrees.
            const Vec3 want = glm::normalize(turned_about_up(aim, c.degrees[i])) * float(c.speed);
            EXPECT_NEAR(glm::distance(b[i]->velocity, want), 0.0f, 1e-3f) << i;
        }
        ASSERT_EQ(w.toasts.size(), 1u);
        EXPECT_EQ(w.toasts[0].text, c.toast);
        EXPECT_EQ(w.toasts[0].color, c.color);
    }
}

TEST_F(ActionsTest, GourdRaisesAFreshShieldAndHeals) {
    p->_select_treasure(2);
    p->hp = p->max_hp - 10.0;
    // The leftover shield and timer differ from the 55 and 10 expected afterwards, so those values
    // must come from the cast.
    p->shield_hp = 5.0;
    p->shield_timer = 1.0;
    p->trigger_treasure_skill();
    EXPECT_DOUBLE_EQ(p->hp, p->max_hp);  // 28 healed, capped
    EXPECT_DOUBLE_EQ(p->shield_hp, 55.0);
    EXPECT_DOUBLE_EQ(p->shield_timer, 10.0);
    EXPECT_TRUE(p->shield_sphere_mesh->visible());
    // The healing treasure still fires its single water-ice bolt.
    EXPECT_EQ(w.bolts().size(), 1u);
}

TEST_F(ActionsTest, SkillAndUltimateWithoutQiToastOnlyWhenNotCoolingDown) {
    // Below the 14 qi a skill costs, so both attempts must fail; the cooldown alone decides
    // whether the player is told why.
    p->qi = 10.0;
    p->skill_cd = 0.5;
    p->trigger_treasure_skill();
    EXPECT_TRUE(w.toasts.empty());  // the cooldown is tested first
    p->skill_cd = 0.0;
    p->trigger_treasure_skill();
    ASSERT_EQ(w.toasts.size(), 1u);
    EXPECT_EQ(w.toasts[0].text, "真元不足，无法催动法宝战技！");
    EXPECT_EQ(w.toasts[0].color, Color(1.0f, 0.58f, 0.42f));
    // One point short of the ultimate's 28, which pins the limit.
    p->qi = 27.0;
    p->trigger_treasure_ultimate();
    ASSERT_EQ(w.toasts.size(), 2u);
    EXPECT_EQ(w.toasts[1].text, "真元不足 28 点，无法施展本命神通大招！");
    EXPECT_EQ(w.toasts[1].color, Color(1.0f, 0.55f, 0.42f));
    // A refused cast takes no qi, starts no cooldown and fires nothing.
    EXPECT_DOUBLE_EQ(p->qi, 27.0);
    EXPECT_EQ(p->skill_cd, 0.0);
    EXPECT_EQ(p->ultimate_cd, 0.0);
    EXPECT_TRUE(w.bolts().empty());
}

TEST_F(ActionsTest, UltimateRingCentresOnTheAssistedAim) {
    // The cosine of 18 degrees is about 0.95, inside the 0.86 cone, and 25 m is in range, so the
    // assist picks this enemy. It is also below the 0.99 asserted next, so a ring centred on the
    // plain view would fail.
    EnemyEntity* target = enemy_off_view(18.0, 25.0f);
    const Vec3 aim = glm::normalize(target->global_position() + Vec3(0, 1.2f, 0) - chest());
    ASSERT_LT(glm::dot(aim, forward()), 0.99f);  // the assist really bends it
    p->_select_treasure(1);
    p->qi = 60.0;
    const Vec3 origin = p->global_position();
    p->trigger_treasure_ultimate();
    // 60 less the cost of 28.
    EXPECT_DOUBLE_EQ(p->qi, 32.0);
    EXPECT_DOUBLE_EQ(p->ultimate_cd, 4.0);
    const std::vector<ElementalProjectile*> b = w.bolts();
    ASSERT_EQ(b.size(), 8u);
    // The ring hangs 9.5 m above the player's origin, moved 8 m along the assisted aim.
    const Vec3 centre = origin + Vec3(0, 9.5f, 0) + aim * 8.0f;
    Vec3 mean(0.0f);
    for (size_t i = 0; i < 8; ++i) {
        // Eight bolts stand 45 degrees apart on a circle of radius 3.5 m: bolt 0 lies at +X from
        // the centre, bolt 2 at +Z.
        const double a = lx::deg_to_rad(45.0 * double(i));
        const Vec3 s = b[i]->global_position();
        EXPECT_NEAR(s.x, centre.x + 3.5f * std::cos(a), 1e-4) << i;
        EXPECT_NEAR(s.z, centre.z + 3.5f * std::sin(a), 1e-4) << i;
        // Heights are only held to a band from the centre up to 3 m above it, unlike x and z,
        // which are exact.
        EXPECT_GE(s.y, centre.y - 1e-4f);
        EXPECT_LE(s.y, centre.y + 3.0f + 1e-4f);
        // The bolts fall steeply and lean inward, 0.22 sideways for each 1 down, so bolt 0 on the
        // +X side drifts towards -X.
        const Vec3 dir = glm::normalize(Vec3(-0.22f * std::cos(a), -1.0f, -0.22f * std::sin(a)));
        EXPECT_NEAR(glm::distance(b[i]->velocity, dir * 34.0f), 0.0f, 1e-3f);
        EXPECT_EQ(b[i]->element_type, "FIRE");
        EXPECT_EQ(b[i]->base_damage, 38.0);
        mean += s;
    }
    // The offsets of eight evenly spaced points cancel out, so the mean x and z must equal the
    // centre. The height is left out because it varies.
    mean /= 8.0f;
    EXPECT_NEAR(mean.x, centre.x, 1e-4);
    EXPECT_NEAR(mean.z, centre.z, 1e-4);
    ASSERT_FALSE(w.toasts.empty());
    EXPECT_EQ(w.toasts.back().text, "本命神通 —— 【离火八卦盘 · 万法归宗】！");
    EXPECT_EQ(w.toasts.back().color, Color(1.0f, 0.48f, 0.22f));
}

TEST_F(ActionsTest, TalismanCastFiresThreeFromTheCameraWithoutAssistOrCost) {
    enemy_off_view(10.0, 20.0f);  // would draw an assisted shot
    const double qi = p->qi;
    w.ge->talisman_cast_requested.emit("FIRE");
    const std::vector<ElementalProjectile*> b = w.bolts();
    ASSERT_EQ(b.size(), 3u);
    // All three talismans leave from one point 0.75 m in front of the camera, not from the chest,
    // although the player is in third person.
    const Vec3 start = p->camera_3d->global_position() + forward() * 0.75f;
    const double degrees[] = {-5, 0, 5};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(b[i]->element_type, "FIRE");
        EXPECT_EQ(b[i]->base_damage, 42.0);
        EXPECT_NEAR(glm::distance(b[i]->global_position(), start), 0.0f, 1e-4f);
        const Vec3 want = glm::normalize(turned_about_up(forward(), degrees[i])) * 38.0f;
        EXPECT_NEAR(glm::distance(b[i]->velocity, want), 0.0f, 1e-3f);
    }
    EXPECT_EQ(p->qi, qi);
    EXPECT_TRUE(w.toasts.empty());
    // Sent again with no frame in between, so any cooldown would hold the count at three.
    w.ge->talisman_cast_requested.emit("FIRE");  // no cooldown
    EXPECT_EQ(w.bolts().size(), 6u);
}

TEST_F(ActionsTest, FirstPersonCastKicksTheRightHandAndShootsFromTheEye) {
    w.tap(Key::V);
    w.seconds(0.6);  // the camera comes in and the hands show
    ASSERT_TRUE(p->fp_hands_root->is_visible_in_tree());
    p->trigger_primary_attack();
    // The cast pushes the hand forward at once from its rest at -0.44 to -0.56, so this is read
    // before a frame can ease it back.
    EXPECT_FLOAT_EQ(p->fp_right_hand->position().z, -0.56f);
    const std::vector<ElementalProjectile*> b = w.bolts();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_NEAR(glm::distance(b[0]->global_position(), p->camera_3d->global_position() + forward() * 0.8f),
                0.0f, 1e-3f);
    w.frames(6);  // 0.1 s of 0.18 s
    EXPECT_GT(p->fp_right_hand->position().z, -0.56f);
    EXPECT_LT(p->fp_right_hand->position().z, -0.44f);
    // Twelve frames make 0.2 s, past the 0.18 s return, so the hand is exactly at rest again.
    w.frames(6);
    EXPECT_FLOAT_EQ(p->fp_right_hand->position().z, -0.44f);
}

TEST_F(ActionsTest, ScanSendsThePromptOfTheNearestPropAndInteractsWithIt) {
    EXPECT_EQ(prompts, std::vector<std::string>{""});  // the first scan always sends

    auto prop_at = [&](float dx, const std::string& prompt) {
        auto* prop = w.world->add<FakeProp>("", prompt);
        prop->set_global_position(p->global_position() + Vec3(dx, 0, 0));
        // The scan looks through this group, so a prop outside it would never be considered.
        prop->add_to_group(GROUP_INTERACTABLES);
        return prop;
    };
    FakeProp* first = prop_at(2.0f, "采撷灵芝");
    // Exactly as far away as the first, on the other side; the one met first must win.
    FakeProp* tie = prop_at(-2.0f, "开启秘宝");
    // Nearest of all, but an empty prompt must not hide the props behind it.
    FakeProp* silent = prop_at(1.0f, "");      // offers nothing now
    FakeProp* beyond = prop_at(3.0f, "远处");  // beyond its 2.8 m
    // In the group and right at the player, but without the prop interface, so the scan has to
    // pass over it.
    auto* stranger = w.world->add<lx::Node3D>("NotAProp");
    stranger->set_global_position(p->global_position());
    stranger->add_to_group(GROUP_INTERACTABLES);
    // Six frames are 0.1 s, enough for at least one scan.
    w.frames(6);  // scans every 0.08 s
    EXPECT_EQ(prompts.back(), "采撷灵芝");
    EXPECT_EQ(prompts.size(), 2u);  // sent only when it changes
    EXPECT_EQ(p->nearest_interactable.get(), first);

    w.tap(Key::F);
    EXPECT_EQ(first->interactions, 1);
    // The touch button takes the same path as the key, through a flag that the next frame
    // consumes.
    w.ge->action_interact_queued = true;
    w.frames(1);
    EXPECT_EQ(first->interactions, 2);
    EXPECT_EQ(tie->interactions + silent->interactions + beyond->interactions, 0);

    // The player still remembers this prop as the nearest until the next scan, so the interaction
    // must cope with its being gone. The scan after that falls back to the tie.
    first->free_now();  // gone between scans: nothing happens
    p->trigger_context_interact();
    w.frames(6);
    EXPECT_EQ(prompts.back(), "开启秘宝");
}

TEST_F(ActionsTest, WindRingBoostsAndRefillsQiAndReArmsWhenNearlySpent) {
    auto* ring = w.world->add<FakeProp>("", "never shown");
    ring->kind = InteractableProp::WIND_RING;
    ring->trigger_radius = 4.8;
    // 3 m above the player, inside the ring's 4.8 m radius.
    ring->set_global_position(p->global_position() + Vec3(0, 3.0f, 0));
    ring->add_to_group(GROUP_INTERACTABLES);
    p->qi = 10.0;
    w.frames(6);
    EXPECT_GT(p->boost_timer, 2.3);
    // 10 plus the ring's 45.
    EXPECT_NEAR(p->qi, 55.0, 1.0);  // regeneration on the ground adds a little
    ASSERT_FALSE(w.toasts.empty());
    EXPECT_EQ(w.toasts.back().text, "穿行【罡风灵流环】！御剑极速推进，真元恢复 +45！");
    EXPECT_EQ(w.toasts.back().color, Color(0.48f, 1.0f, 0.88f));
    EXPECT_EQ(p->nearest_interactable.get(), nullptr);
    // A ring acts by itself, so its text never reaches the prompt and it never becomes the nearest
    // prop.
    for (const std::string& t : prompts) EXPECT_EQ(t, "");
    const size_t boosts = w.toasts.size();
    w.seconds(1.5);
    EXPECT_EQ(w.toasts.size(), boosts);  // still boosted: nothing more
    // The player has not left the ring. After about 2.6 s in all the boost has run low enough for
    // the ring to fire once more, and only once.
    w.seconds(1.0);
    EXPECT_EQ(w.toasts.size(), boosts + 1);  // re-armed inside the ring
}

TEST_F(ActionsTest, RealPropsAreReachedThroughTheirInterface) {
    // A herb by the player: its prompt shows and F picks it; a water-thunder relay takes lightning.
    auto* herb = w.world->add<WorldInteractable>();
    herb->setup_interactable(InteractableProp::HERB, p->global_position() + Vec3(1.5f, 0, 0));
    auto* relay = w.world->add<WorldInteractable>();
    // 40 m away, so it cannot compete with the herb for the prompt.
    relay->setup_interactable(InteractableProp::HYDRO_RELAY, p->global_position() + Vec3(0, 0, -40.0f));
    w.frames(6);
    EXPECT_EQ(prompts.back(), herb->get_prompt_text());
    EXPECT_FALSE(prompts.back().empty());
    const int herbs = w.ge->herb_count;
    w.tap(Key::F);
    EXPECT_EQ(w.ge->herb_count, herbs + 1);
    w.frames(6);
    EXPECT_EQ(prompts.back(), herb->get_prompt_text());  // the picked herb offers what it offers now

    const int cores = w.ge->beast_core_count;
    // Starts 10 m from the relay and flies at 36 m/s, so it arrives in roughly 0.3 s, within the
    // half second run below.
    ElementalProjectile* bolt =
        w.fire(relay->global_position() + Vec3(0, 1.5f, 10.0f), Vec3(0, 0, -1), "LIGHTNING", 36.0, 26.0);
    // The bolt is freed once it has struck, so a weak reference is used to ask about it
    // afterwards.
    lx::WeakRef<ElementalProjectile> ref(bolt);
    w.seconds(0.5);
    EXPECT_FALSE(ref.is_valid());
    EXPECT_TRUE(relay->activated);
    EXPECT_EQ(w.ge->beast_core_count, cores + 1);
}

TEST_F(ActionsTest, FirstDesktopClickCapturesThePointerAndAttacks) {
    // The pointer must start out free, or the click below would not be the one that captures it.
    ASSERT_EQ(lx::Input::get().mouse_mode(), lx::MouseMode::Visible);
    w.event(lx::InputEvent::make_mouse_button(lx::MouseButton::Left, true, lx::Vec2(400, 300)));
    EXPECT_EQ(lx::Input::get().mouse_mode(), lx::MouseMode::Captured);
    EXPECT_EQ(w.bolts().size(), 1u);
    w.event(lx::InputEvent::make_mouse_button(lx::MouseButton::Left, false, lx::Vec2(400, 300)));
    // Lets the 0.26 s attack cooldown run out, so the second click can fire.
    w.seconds(0.3);
    const size_t before = w.bolts().size();  // the first may have reached the ground already
    w.event(lx::InputEvent::make_mouse_button(lx::MouseButton::Left, true, lx::Vec2(400, 300)));
    EXPECT_EQ(w.bolts().size(), before + 1);
}

TEST_F(ActionsTest, NoWorldRootNoShot) {
    auto* lone = w.world->add<CultivatorPlayer>();
    lone->setup_player(nullptr, Vec3(5, 6.25f, 30), nullptr);
    lone->trigger_primary_attack();
    lone->trigger_treasure_skill();
    lone->trigger_treasure_ultimate();
    // Called directly, because emitting the signal would also make the fixture's own player cast
    // and add bolts to the world.
    lone->_on_talisman_cast("FIRE");
    EXPECT_TRUE(w.bolts().empty());
    // Without a world to fire into, the casts stop before any qi is paid.
    EXPECT_DOUBLE_EQ(lone->qi, lone->max_qi);
}

}  // namespace
}  // namespace lingxu::test

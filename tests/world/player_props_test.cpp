// Real props met by the real player and real bolts on the headless plaza: the scan's prompt and the
// F key, the first of two props at the same distance, the wind ring's boost on foot, and which
// bolts each elemental prop stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/input/input_event.h"
#include "scripts/world/world_interactable.h"
#include "tests/combat/combat_fixture.h"

namespace lingxu::test {
namespace {

using lx::Vec3;
using K = InteractableProp;

class PlayerMeetsProps : public ::testing::Test {
  protected:
    void SetUp() override {
        w.ge->prompt_changed.connect([this](const std::string& t) { prompts.push_back(t); });
        p = w.spawn(Vec3(0.0f, 6.25f, 30.0f));  // the open plaza
        w.seconds(0.3);
        w.toasts.clear();
    }
    WorldInteractable* prop(int kind, const Vec3& at, const std::string& title = "") {
        auto* prop = w.world->add<WorldInteractable>();
        prop->setup_interactable(kind, at, title);
        return prop;
    }
    Vec3 feet() const { return p->global_position(); }

    CombatWorld w;
    CultivatorPlayer* p = nullptr;
    std::vector<std::string> prompts;
};

TEST_F(PlayerMeetsProps, TheHerbsPromptShowsAndFPicksItUntilItRegrows) {
    WorldInteractable* herb = prop(K::HERB, feet() + Vec3(1.5f, 0.0f, 0.0f));
    w.frames(6);
    ASSERT_FALSE(prompts.empty());
    EXPECT_EQ(prompts.back(), "【交互 / F】采撷 九叶紫玉灵芝");
    const double exp = w.ge->cultivation_exp;
    w.tap(lx::Key::F);
    EXPECT_TRUE(herb->activated);
    EXPECT_DOUBLE_EQ(w.ge->cultivation_exp, exp + 12.0);
    w.frames(6);
    EXPECT_EQ(prompts.back(), "");  // a picked herb drops out of the scan
    w.seconds(25.0);
    EXPECT_FALSE(herb->activated);
    EXPECT_EQ(prompts.back(), "【交互 / F】采撷 九叶紫玉灵芝");
}

TEST_F(PlayerMeetsProps, OfTwoPropsAtTheSameDistanceTheFirstStays) {
    struct Case {
        int first, second;
    };
    for (const Case& c : {Case{K::HERB, K::FURNACE}, Case{K::FURNACE, K::HERB}}) {
        SCOPED_TRACE(WorldInteractable::kind_name(c.first));
        WorldInteractable* a = prop(c.first, feet() + Vec3(2.0f, 0.0f, 0.0f));
        WorldInteractable* b = prop(c.second, feet() + Vec3(-2.0f, 0.0f, 0.0f));
        w.frames(6);
        EXPECT_EQ(p->nearest_interactable.get(), a);
        EXPECT_EQ(prompts.back(), a->get_prompt_text());
        a->free_now();
        b->free_now();
        w.frames(6);
    }
}

TEST_F(PlayerMeetsProps, AWindRingReArmsTheBoostOnFootWhenNearlySpent) {
    prop(K::WIND_RING, feet() + Vec3(0.0f, 3.0f, 0.0f), "翎墟罡风灵环");
    p->qi = 10.0;
    w.frames(6);
    EXPECT_GT(p->boost_timer, 2.3);
    EXPECT_NEAR(p->qi, 55.0, 1.0);
    ASSERT_FALSE(w.toasts.empty());
    EXPECT_EQ(w.toasts.back().text, "穿行【罡风灵流环】！御剑极速推进，真元恢复 +45！");
    for (const std::string& t : prompts) EXPECT_EQ(t, "");  // a ring never prompts
    const size_t boosts = w.toasts.size();
    // Re-armed only once 0.2 s or less of the boost is left.
    while (p->boost_timer > 0.25) w.frames(1);
    EXPECT_EQ(w.toasts.size(), boosts);
    w.seconds(0.2);
    EXPECT_EQ(w.toasts.size(), boosts + 1);
    EXPECT_GT(p->boost_timer, 2.0);
}

TEST_F(PlayerMeetsProps, EachElementalPropStopsOnlyTheBoltsItAnswers) {
    struct Case {
        int kind;
        const char* element;
        bool stops;
    };
    const Case cases[] = {
        {K::VINE_CHEST, ELEMENT_LIGHTNING, false},
        {K::VINE_CHEST, ELEMENT_WATER_ICE, false},
        {K::VINE_CHEST, ELEMENT_FIRE, true},
        {K::HYDRO_RELAY, ELEMENT_FIRE, false},
        {K::HYDRO_RELAY, ELEMENT_LIGHTNING, true},
        {K::SWORD_MONUMENT, ELEMENT_WATER_ICE, true},
        {K::HERB, ELEMENT_FIRE, false},
        {K::FURNACE, ELEMENT_FIRE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << WorldInteractable::kind_name(c.kind) << " " << c.element);
        // 10 m north of the player, the bolt flying level over it from 12 m south of it.
        WorldInteractable* target = prop(c.kind, Vec3(0.0f, 6.05f, 12.0f), "【翎墟天枢剑碑】");
        lx::WeakRef<ElementalProjectile> bolt = w.fire(Vec3(0.0f, 7.2f, 24.0f), Vec3(0, 0, -1), c.element);
        w.frames(10);  // 6 m at 36 m/s: short of the prop and its reach
        ASSERT_TRUE(bolt.is_valid());
        w.frames(20);  // through the prop and 6 m on
        EXPECT_EQ(target->activated, c.stops);
        // A bolt that the prop lets through is still in flight beyond it.
        EXPECT_EQ(!bolt.is_valid() || bolt->is_finished(), c.stops);
        if (c.kind == K::VINE_CHEST) {
            EXPECT_EQ(target->is_caged(), !c.stops);
        }
        w.clear_bolts();
        target->free_now();
        w.frames(1);
    }
}

}  // namespace
}  // namespace lingxu::test

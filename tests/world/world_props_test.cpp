// The props where the real world start-up puts them: the three monuments from the sect layout and
// the nineteen of the population stage, in their order, the two furnaces batched with live smoke,
// and the dump's "interactables" section.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/state_dump.h"
#include "engine/scene/gpu_particles_3d.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/world/lanhe_world_builder.h"
#include "scripts/world/world_interactable.h"
#include "tests/game_core/services_fixture.h"
#include "tests/sect/sect_test_util.h"

namespace lingxu {
namespace {

using lx::Vec3;
using K = InteractableProp;

class WorldProps : public ServicesTest {
  protected:
    void SetUp() override {
        ServicesTest::SetUp();
        lx::set_log_level(lx::LogLevel::Error);
        start();
        tree->set_main_scene(create_main_scene);
        tree->end_frame();
        world = dynamic_cast<LanheWorldBuilder*>(tree->current_scene());
        ASSERT_NE(world, nullptr);
        for (lx::Node* n : tree->get_nodes_in_group(GROUP_INTERACTABLES))
            props.push_back(dynamic_cast<WorldInteractable*>(n));
    }

    LanheWorldBuilder* world = nullptr;
    std::vector<WorldInteractable*> props;
};

TEST_F(WorldProps, MonumentsThenTheNineteenPropsInTheirOrder) {
    ASSERT_EQ(props.size(), 22u);
    const Vec3 monument_pos[3] = {
        {-36.0f, 66.36f, -76.0f}, {38.0f, 88.36f, -82.0f}, {0.0f, 112.36f, -102.0f}};
    const char* titles[3] = {"【翎墟天枢剑碑】", "【翎墟天璇剑碑】", "【翎墟天玑剑碑】"};
    lx::Node* batched = world->find_child("BatchedLingXuArchitecture", false);
    ASSERT_NE(batched, nullptr);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        WorldInteractable* m = props[size_t(i)];
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->kind, K::SWORD_MONUMENT);
        EXPECT_EQ(m->label_title, titles[i]);
        EXPECT_TRUE(test::near3(m->global_position(), monument_pos[i]));
        EXPECT_EQ(m->parent(), world);  // live, not merged into the sect
        EXPECT_FALSE(batched->is_ancestor_of(m));
        EXPECT_TRUE(m->is_in_group(GROUP_ELEMENTAL_TARGETS));
        // It stands on its island's floor disc: the ground just beside its base is there.
        const lx::RayHit hit = lx::PhysicsServer::main().ray_cast(monument_pos[i] + Vec3(2.5f, 3.0f, 0.0f),
                                                                  monument_pos[i] + Vec3(2.5f, -3.0f, 0.0f));
        ASSERT_TRUE(hit.hit);
        EXPECT_NEAR(hit.position.y, monument_pos[i].y, 0.01f);
    }
    for (int i = 0; i < LanheWorldBuilder::SECT_PROP_COUNT; ++i) {
        const LanheWorldBuilder::PropSpec& spec = LanheWorldBuilder::SECT_PROPS[i];
        WorldInteractable* p = props[size_t(3 + i)];
        SCOPED_TRACE(i);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->kind, spec.kind);
        EXPECT_EQ(p->label_title, spec.title);
        EXPECT_EQ(p->global_position(), spec.position);
        EXPECT_EQ(p->parent(), world);
    }
    // Created after the player and before the HUD.
    const auto index_of = [this](const lx::Node* n) {
        for (size_t i = 0; i < world->child_count(); ++i)
            if (world->child(i) == n) return int(i);
        return -1;
    };
    EXPECT_LT(index_of(world->player), index_of(props[3]));
    EXPECT_GT(index_of(world->mobile_hud), index_of(props.back()));
}

// A herb is small and has no collider, so any terrace, hall platform or wall over its spot hides
// it: nothing solid may stand over its body (the stalks and most of the caps, within 0.45 m of its
// origin) between its top and 8 m above it.
TEST_F(WorldProps, NothingSolidStandsOverAHerb) {
    int herbs = 0;
    for (WorldInteractable* p : props) {
        if (p->kind != K::HERB) continue;
        ++herbs;
        const Vec3 o = p->global_position();
        SCOPED_TRACE(std::to_string(o.x) + ", " + std::to_string(o.y) + ", " + std::to_string(o.z));
        std::vector<Vec3> spots{o};
        for (int k = 0; k < 8; ++k) {
            const float a = float(k) * float(lx::PI) / 4.0f;
            spots.push_back(o + Vec3(0.45f * std::cos(a), 0.0f, 0.45f * std::sin(a)));
        }
        for (const Vec3& at : spots) {
            const lx::RayHit hit =
                lx::PhysicsServer::main().ray_cast(at + Vec3(0.0f, 8.0f, 0.0f), at + Vec3(0.0f, 0.56f, 0.0f));
            EXPECT_FALSE(hit.hit) << "something at y " << hit.position.y << " over (" << at.x << ", " << at.z
                                  << ")";
        }
    }
    EXPECT_EQ(herbs, 8);
}

TEST_F(WorldProps, BothFurnacesAreBatchedIntoThemselvesWithTheirSmokeLive) {
    int furnaces = 0;
    for (WorldInteractable* p : props) {
        if (p->kind != K::FURNACE) continue;
        ++furnaces;
        SCOPED_TRACE(p->label_title);
        EXPECT_EQ(p->find_child("BronzeIncenseBurner"), nullptr);
        lx::Node* group = p->find_child("BatchedLingXuArchitecture", false);
        ASSERT_NE(group, nullptr);
        auto* body = dynamic_cast<lx::StaticBody3D*>(group->find_child("SectCompoundCollider", false));
        ASSERT_NE(body, nullptr);
        EXPECT_EQ(body->child_count(), 1u);
        const auto smoke = test::find_all<lx::GPUParticles3D>(group);
        ASSERT_EQ(smoke.size(), 1u);
        EXPECT_TRUE(smoke[0]->emitting());
        EXPECT_TRUE(smoke[0]->is_visible_in_tree());
        EXPECT_NEAR(smoke[0]->global_position().y, p->global_position().y + 2.15f * 1.45f, 1e-3f);
        EXPECT_EQ(p->get_prompt_text(), "【交互 / F】开启八卦紫金丹炉炼制破境丹");
    }
    EXPECT_EQ(furnaces, 2);
}

TEST_F(WorldProps, TheDumpListsEveryPropWithItsState) {
    props[0]->interact_by_player();      // light the first monument
    props[3 + 6]->interact_by_player();  // pick the first herb
    const nlohmann::json all = lx::StateDump::instance().collect();
    ASSERT_TRUE(all.contains("interactables"));
    const nlohmann::json& list = all["interactables"];
    ASSERT_EQ(list.size(), 22u);
    EXPECT_EQ(list[0]["kind"], "SWORD_MONUMENT");
    EXPECT_EQ(list[0]["title"], "【翎墟天枢剑碑】");
    EXPECT_EQ(list[0]["activated"], true);
    EXPECT_EQ(list[0]["prompt"], "");
    EXPECT_EQ(list[1]["prompt"], "【交互 / 飞剑攻击】点亮 【翎墟天璇剑碑】");
    EXPECT_EQ(list[3]["kind"], "FURNACE");
    EXPECT_EQ(list[5]["kind"], "VINE_CHEST");
    EXPECT_EQ(list[5]["caged"], true);
    EXPECT_EQ(list[5]["position"], nlohmann::json({-61.0, 14.05, -19.5}));
    EXPECT_EQ(list[7]["kind"], "HYDRO_RELAY");
    EXPECT_EQ(list[9]["kind"], "HERB");
    EXPECT_EQ(list[9]["activated"], true);
    EXPECT_EQ(list[9]["prompt"], "");
    EXPECT_EQ(list[21]["kind"], "WIND_RING");
    for (const auto& p : list) {
        EXPECT_EQ(p.contains("caged"), p["kind"] == "VINE_CHEST");
        for (const char* key : {"kind", "title", "position", "activated", "prompt", "visible"})
            EXPECT_TRUE(p.contains(key));
    }
}

}  // namespace
}  // namespace lingxu

// Static batching in a running tree: buckets by material object and vertex layout in first-met
// order, one compound collider with every enabled shape, live effects moved to where they stood, and
// the source gone at the end of the frame.
#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/scene/gpu_particles_3d.h"
#include "engine/scene/light_3d.h"
#include "scripts/world/ancient_architecture.h"
#include "sect_test_util.h"

namespace lingxu {
namespace {

using AA = AncientArchitecture;
using SA = SectArchitecture;
using lx::Vec3;
using test::near3;

// Builds a small source tree, has the batcher merge it into a target node, ends the frame, and
// inspects the group left behind. Most cases fill src and call batch(), which returns that group
// by name; batches() and compound() then pick out its merged meshes and its collider body. Two
// cases run the same batch-then-end-frame sequence on a source and target of their own. The
// physics server is shared between tests and so is reset around each one. Expected positions
// follow from the offsets given to world and src in SetUp.
class SectBatching : public ::testing::Test {
  protected:
    void SetUp() override {
        lx::set_log_level(lx::LogLevel::Error);
        // The body count checked below is for the whole server, so bodies left by an earlier test
        // would break it.
        lx::PhysicsServer::main().reset();
        world = tree.root()->add<lx::Node3D>("World");
        world->set_position(Vec3(3.0f, 0.0f, -2.0f));  // results are placed in the world's frame
        src = world->add<lx::Node3D>("TempArchBuilderRoot");
        // In global terms src stands at (3, 0, -2) + (10, 1, 0) = (13, 1, -2).
        src->set_position(Vec3(10.0f, 1.0f, 0.0f));
    }
    void TearDown() override { lx::PhysicsServer::main().reset(); }

    // Batches src into world and ends the frame.
    lx::Node* batch() {
        // The source stays in the tree until the frame ends, so checks that it is gone, or that
        // its bodies are, hold only after end_frame().
        SA::batch_static_hierarchy(src, world);
        tree.end_frame();
        return world->find_child("BatchedLingXuArchitecture", false);
    }
    // Looks at direct children only, so a mesh still hanging under a moved light or effect is not
    // counted as a batch. The group must not be null.
    static std::vector<lx::MeshInstance3D*> batches(lx::Node* group) {
        std::vector<lx::MeshInstance3D*> out;
        for (size_t i = 0; i < group->child_count(); ++i)
            if (auto* mi = dynamic_cast<lx::MeshInstance3D*>(group->child(i))) out.push_back(mi);
        return out;
    }
    static lx::StaticBody3D* compound(lx::Node* group) {
        return dynamic_cast<lx::StaticBody3D*>(group->find_child("SectCompoundCollider", false));
    }

    lx::SceneTree tree;
    lx::Node3D* world = nullptr;
    // Owned by the tree and gone once batch() has run, so tests read what they need from it
    // beforehand.
    lx::Node3D* src = nullptr;
};

// The marble boxes are added before the roof, so marble is met first and becomes SectBatch_0.
TEST_F(SectBatching, TwoPooledBoxesAndARoofGiveTwoBatchesInKeyOrder) {
    AA::_add_solid_box(src, Vec3(1.0f), Vec3(0.0f), AA::mat_lingxu_marble());
    AA::_add_solid_box(src, Vec3(2.0f), Vec3(5.0f, 0.0f, 0.0f), AA::mat_lingxu_marble(), Vec3(0, 45, 0));
    SA::_add_mesh_piece(src, SA::build_hip_gable_roof_mesh(3.0f, 2.0f, 1.5f), AA::mat_lingxu_roof(),
                        Vec3(0, 4, 0));
    lx::Node* group = batch();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(world->find_child("TempArchBuilderRoot"), nullptr);
    const auto bs = batches(group);
    ASSERT_EQ(bs.size(), 2u);
    EXPECT_EQ(bs[0]->name(), "SectBatch_0");
    EXPECT_EQ(bs[1]->name(), "SectBatch_1");
    EXPECT_EQ(bs[0]->material_override(), AA::mat_lingxu_marble());
    EXPECT_EQ(bs[1]->material_override(), AA::mat_lingxu_roof());
    EXPECT_EQ(bs[0]->mesh()->surface_count(), 1u);
    // A box's triangle count does not depend on its size, so twice the unit box's count covers the
    // 2 m box as well.
    EXPECT_EQ(bs[0]->mesh()->triangle_count(), 2u * lx::make_box_mesh(Vec3(1.0f))->triangle_count());
    EXPECT_EQ(bs[1]->mesh()->triangle_count(), size_t(4 * 12 * 12));
    // Merged geometry stands where the pieces stood (in the world's frame): the unit box at src.
    const lx::AABB b0 = bs[0]->mesh()->aabb();
    // The bounds are relative to world, whose own x offset of 3 stays out: the left edge is 9.5
    // here but 12.5 globally.
    EXPECT_NEAR(b0.position.x, 10.0f - 0.5f, 1e-4f);
    EXPECT_NEAR(b0.end().x, 15.0f + std::sqrt(2.0f),
                1e-4f);  // the turned 2 m box reaches out by its diagonal
    EXPECT_NEAR(bs[1]->mesh()->aabb().end().y, 1.0f + 4.0f + 1.5f, 1e-4f);

    // Both box colliders live on in one compound body on the world layer, the very shape objects.
    lx::StaticBody3D* body = compound(group);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->collision_layer(), lx::LAYER_WORLD);
    EXPECT_EQ(body->child_count(), 2u);
    EXPECT_EQ(lx::PhysicsServer::main().body_shape_count(body->body_id()), 2);
    EXPECT_EQ(lx::PhysicsServer::main().body_count(), 1);  // the pieces' own bodies went with the source
    // The ray works in global coordinates, unlike the mesh bounds above, so it drops through src's
    // global x and z. The turned box is centred at x = 18 and reaches down only to about 16.6, so
    // the ray can meet just the unit box.
    const lx::RayHit hit =
        lx::PhysicsServer::main().ray_cast(Vec3(13.0f, 10.0f, -2.0f), Vec3(13.0f, -10.0f, -2.0f));
    EXPECT_TRUE(hit.hit);
    EXPECT_NEAR(hit.position.y, 1.5f, 1e-3f);  // top of the unit box: world 0 + src 1 + 0.5
}

// Each case builds a source with two pieces; the number of batches shows whether they counted as
// the same material object and vertex layout.
TEST_F(SectBatching, MaterialIdentityAndVertexLayoutKeepBatchesApart) {
    struct Case {
        const char* name;
        std::function<void(lx::Node*)> build;
        size_t expect_batches;
    };
    const Case cases[] = {
        {"box and trim quad with one material",
         [](lx::Node* n) {
             AA::_add_solid_box(n, Vec3(1.0f), Vec3(0.0f), AA::mat_lingxu_door_panel(), Vec3(0.0f), false);
             SA::add_wall_window_or_door(n, 1.0f, 2.0f, Vec3(0, 0, 1), 0.0f, false);
         },
         2u},
        {"one pooled material made twice",
         [](lx::Node* n) {
             // Both calls pass the same colour and must return the same pooled object, so the
             // boxes merge.
             AA::_add_solid_box(n, Vec3(1.0f), Vec3(0.0f), AA::make_flat_pbr(lx::Color(0.3f, 0.2f, 0.1f)),
                                Vec3(0.0f), false);
             AA::_add_solid_box(n, Vec3(1.0f), Vec3(2.0f), AA::make_flat_pbr(lx::Color(0.3f, 0.2f, 0.1f)),
                                Vec3(0.0f), false);
         },
         1u},
        {"two equal materials made separately",
         [](lx::Node* n) {
             for (int i = 0; i < 2; ++i) {
                 // Each pass allocates a new object, so equal colours are not enough to merge:
                 // grouping goes by identity, not by content.
                 auto m = std::make_shared<lx::StandardMaterial3D>();
                 m->albedo_color = lx::Color(0.3f, 0.2f, 0.1f);
                 AA::_add_solid_box(n, Vec3(1.0f), Vec3(float(i)), m, Vec3(0.0f), false);
             }
         },
         2u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lx::Node3D* s = world->add<lx::Node3D>("Source");
        c.build(s);
        SA::batch_static_hierarchy(s, world);
        tree.end_frame();
        // The new group is the last child added to world; the name check guards that assumption
        // before its contents are counted.
        lx::Node* group = world->child(world->child_count() - 1);
        ASSERT_EQ(group->name(), "BatchedLingXuArchitecture");
        EXPECT_EQ(batches(group).size(), c.expect_batches);
        // Removed at once, so the next case does not find an earlier group under world.
        group->free_now();
    }
}

// The two boxes differ in size so that each result shows its origin: the 1 m shape comes from the
// hidden box, the 2 m mesh from the box whose collider is off.
TEST_F(SectBatching, DisabledShapesDropInvisibleMeshesStillGiveTheirShapes) {
    lx::MeshInstance3D* hidden = AA::_add_solid_box(src, Vec3(1.0f), Vec3(0.0f), AA::mat_lingxu_marble());
    hidden->set_visible(false);
    lx::MeshInstance3D* off =
        AA::_add_solid_box(src, Vec3(2.0f), Vec3(4.0f, 0.0f, 0.0f), AA::mat_lingxu_marble());
    test::find_all<lx::CollisionShape3D>(off).at(0)->set_disabled(true);
    auto* empty_shape = src->add<lx::StaticBody3D>()->add<lx::CollisionShape3D>();  // no shape: dropped
    (void)empty_shape;
    lx::Node* group = batch();
    lx::StaticBody3D* body = compound(group);
    ASSERT_NE(body, nullptr);
    ASSERT_EQ(body->child_count(), 1u);
    auto* kept = dynamic_cast<lx::CollisionShape3D*>(body->child(0));
    ASSERT_NE(kept, nullptr);
    EXPECT_TRUE(near3(kept->shape()->size(), Vec3(1.0f)));
    // The hidden box sat at src's origin, so its shape lands at src's offset within world.
    EXPECT_TRUE(near3(kept->position(), Vec3(10.0f, 1.0f, 0.0f)));
    // Only the visible box is drawn.
    const auto bs = batches(group);
    ASSERT_EQ(bs.size(), 1u);
    EXPECT_NEAR(bs[0]->mesh()->aabb().size.x, 2.0f, 1e-4f);
}

// A caller can therefore look the body up without first knowing whether the source had any
// colliders.
TEST_F(SectBatching, TreeWithoutShapesStillGetsAnEmptyCompoundBody) {
    SA::_add_mesh_piece(src, lx::make_box_mesh(Vec3(1.0f)), AA::mat_lingxu_gold(), Vec3(0.0f));
    lx::Node* group = batch();
    lx::StaticBody3D* body = compound(group);
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->child_count(), 0u);
}

TEST_F(SectBatching, SmokeAndLightMoveToTheSameWorldPlacesAndCarryTheirChildren) {
    lx::Node3D* building = src->add<lx::Node3D>("Hall");
    building->set_position(Vec3(0.0f, 2.0f, 5.0f));
    // With the hall turned as well as shifted, copying local positions into the group would
    // misplace both nodes; the whole parent chain has to be applied.
    building->set_rotation_degrees(Vec3(0.0f, 90.0f, 0.0f));
    lx::GPUParticles3D* smoke =
        building->add_child(SA::_create_alchemy_smoke_plume(Vec3(1.0f, 3.0f, 0.0f), 0.8f));
    auto* light = building->add<lx::OmniLight3D>("HallLight");
    light->set_position(Vec3(0.0f, 7.2f, -1.0f));
    SA::_add_mesh_piece(light, lx::make_box_mesh(Vec3(0.2f)), AA::mat_lingxu_gold(), Vec3(0.0f, -0.5f, 0.0f));
    // Taken before batching, while the nodes still hang under the hall; the light's height, for
    // example, is 7.2 + 2 + 1 = 10.2.
    const Vec3 smoke_at = smoke->global_position(), light_at = light->global_position();

    lx::Node* group = batch();
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(smoke->parent(), group);  // the very nodes, moved
    ASSERT_EQ(light->parent(), group);
    EXPECT_TRUE(near3(smoke->global_position(), smoke_at, 1e-4f));
    EXPECT_TRUE(near3(light->global_position(), light_at, 1e-4f));
    EXPECT_TRUE(smoke->emitting());
    // The mesh under the light went with it, unmerged.
    EXPECT_EQ(light->child_count(), 1u);
    // The only mesh piece added here sits under the light, so nothing remains to merge.
    EXPECT_TRUE(batches(group).empty());
}

// The target here is the source's own parent, so the group replaces the furnace under the prop.
TEST_F(SectBatching, FurnacePropBatchesIntoItsOwnGroup) {
    lx::Node3D* prop = world->add<lx::Node3D>("AlchemyFurnaceProp");
    prop->set_position(Vec3(-4.0f, 6.0f, 2.0f));
    lx::Node3D* furnace = prop->add_child(SA::build_alchemy_furnace());
    SA::batch_static_hierarchy(furnace, prop);
    tree.end_frame();
    lx::Node* group = prop->find_child("BatchedLingXuArchitecture", false);
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(prop->find_child("BronzeIncenseBurner"), nullptr);
    // Bronze, gold lip and embers: one batch each.
    const auto bs = batches(group);
    ASSERT_EQ(bs.size(), 3u);
    EXPECT_EQ(bs[0]->material_override(), AA::mat_lingxu_bronze());
    lx::StaticBody3D* body = compound(group);
    ASSERT_EQ(body->child_count(), 1u);
    auto* rim = dynamic_cast<lx::CollisionShape3D*>(body->child(0));
    EXPECT_EQ(rim->shape()->kind(), lx::Shape3D::Kind::Cylinder);
    // The rim sits 2.639 above the furnace's origin and the prop stands at height 6, giving 8.639
    // globally.
    EXPECT_NEAR(rim->global_position().y, 6.0f + 2.639f, 1e-3f);
    EXPECT_EQ(test::find_all<lx::GPUParticles3D>(group).size(), 1u);
}

}  // namespace
}  // namespace lingxu

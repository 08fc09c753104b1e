// The physics scene nodes in a running tree: bodies and shapes follow their nodes, the character
// moves its node, and the camera boom keeps its camera clear of walls but not of the player.
#include "engine/scene/physics_nodes.h"

#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"

namespace lx {
namespace {

constexpr double DT = 1.0 / 60.0;

// Falls under gravity while in the air, like the player on foot.
class Walker : public CharacterBody3D {
  public:
    using CharacterBody3D::CharacterBody3D;
    void _physics_process(double dt) override {
        if (!is_on_floor()) velocity.y -= 21.0f * float(dt);
        move_and_slide();
    }
};

class PhysicsNodesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_log_level(LogLevel::Warn);
        PhysicsServer::main().reset();
    }
    void TearDown() override { PhysicsServer::main().reset(); }
    void run(SceneTree& tree, int ticks) {
        for (int i = 0; i < ticks; ++i) tree.physics_tick(DT);
    }
};

TEST_F(PhysicsNodesTest, BodiesAndShapesFollowTheirNodesAndLeaveWithThem) {
    PhysicsServer& ps = PhysicsServer::main();
    {
        SceneTree tree;
        Node3D* world = tree.root()->add<Node3D>("World");
        // One shape object under two shape nodes: two 10 m slabs side by side, tops at y = 0.
        const Ref<Shape3D> slab = Shape3D::box(Vec3(10.0f, 1.0f, 10.0f));
        auto floor = std::make_unique<StaticBody3D>("Floor");
        for (float x : {0.0f, 10.0f}) {
            CollisionShape3D* s = floor->add<CollisionShape3D>();
            s->set_shape(slab);
            s->set_position(Vec3(x, -0.5f, 0.0f));
        }
        StaticBody3D* floor_body = world->add_child(std::move(floor));
        EXPECT_EQ(ps.body_shape_count(floor_body->body_id()), 2);

        Walker* walker = world->add<Walker>("Walker");
        walker->set_position(Vec3(9.0f, 2.0f, 0.0f));
        run(tree, 60);
        EXPECT_TRUE(walker->is_on_floor());
        EXPECT_NEAR(walker->position().y, 0.0f, 0.01f);

        // Lowering the body lowers its shapes; the walker settles on the new top.
        floor_body->set_position(Vec3(0.0f, -2.0f, 0.0f));
        run(tree, 60);
        EXPECT_TRUE(walker->is_on_floor());
        EXPECT_NEAR(walker->position().y, -2.0f, 0.01f);

        // Taking the second slab's node away leaves a hole under x = 10.
        floor_body->child(1)->free_now();
        EXPECT_EQ(ps.body_shape_count(floor_body->body_id()), 1);
        walker->set_position(Vec3(12.0f, -1.5f, 0.0f));
        run(tree, 30);
        EXPECT_FALSE(walker->is_on_floor());
        EXPECT_LT(walker->position().y, -3.0f);
    }
    // The tree's teardown freed every body, character and shape.
    EXPECT_EQ(ps.body_count(), 0);
    EXPECT_EQ(ps.character_count(), 0);
    EXPECT_EQ(ps.shape_count(), 0);
}

TEST_F(PhysicsNodesTest, BoomStopsShortOfWallBehindPivotButIgnoresThePlayer) {
    SceneTree tree;
    Node3D* world = tree.root()->add<Node3D>("World");
    auto wall = std::make_unique<StaticBody3D>("Wall");
    wall->add<CollisionShape3D>()->set_shape(Shape3D::box(Vec3(10.0f, 10.0f, 1.0f)));
    wall->set_position(Vec3(0.0f, 2.0f, 2.5f));  // face at z = 2, 2 m behind the pivot
    world->add_child(std::move(wall));

    Walker* player = world->add<Walker>("Player");  // layer 2, mask 1
    player->set_physics_process(false);
    // Another body on the player's layer right behind, where the turned boom passes.
    world->add<CharacterBody3D>("Other")->set_position(Vec3(0.0f, 0.5f, -2.0f));
    Node3D* pivot = player->add<Node3D>("Pivot");
    pivot->set_position(Vec3(0.0f, 1.58f, 0.0f));
    SpringArm3D* boom = pivot->add<SpringArm3D>("Boom");
    boom->set_spring_length(4.4f);
    boom->set_shape_radius(0.26f);
    boom->set_collision_mask(LAYER_WORLD);
    Node3D* camera = boom->add<Node3D>("Camera");

    struct Case {
        float yaw_deg;
        float expect_length;
    };
    // Facing the wall the boom shortens to the wall less the radius and margin; turned round,
    // the boom passes through bodies on the player's layer at full length.
    for (const Case& c : {Case{0.0f, 2.0f - 0.26f - 0.01f}, Case{180.0f, 4.4f}}) {
        SCOPED_TRACE(c.yaw_deg);
        pivot->set_rotation_degrees(Vec3(0.0f, c.yaw_deg, 0.0f));
        run(tree, 2);
        EXPECT_NEAR(boom->get_hit_length(), c.expect_length, 0.01f);
        const Vec3 offset = camera->global_position() - pivot->global_position();
        EXPECT_NEAR(glm::length(offset), c.expect_length, 0.01f);
        EXPECT_NEAR(offset.z * (c.yaw_deg == 0.0f ? 1.0f : -1.0f), c.expect_length, 0.01f);
    }
}

}  // namespace
}  // namespace lx

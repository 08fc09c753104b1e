// The whole sect laid out and batched in a running tree over the real terrain: what remains after
// the frame, the monuments' places, the stairways' ramps, and walks by a player-sized capsule from
// the spawn point through the gate, across the plaza, up the grand staircase and over the west
// bridge, plus a landing on the main hall's upper roof.
#include "scripts/world/sect_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/render/render_server.h"
#include "engine/scene/gpu_particles_3d.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "scripts/core/interactable_prop.h"
#include "scripts/world/lanhe_world_builder.h"
#include "scripts/world/terrain_math.h"
#include "sect_test_util.h"

namespace lingxu {
namespace {

using lx::Vec3;
using test::near3;

constexpr double DT = 1.0 / 60.0;

lx::Ref<lx::Shape3D> terrain_shape() {
    static lx::Ref<lx::Shape3D> shape = [] {
        lx::SurfaceArrays a = TerrainMath::build_terrain_arrays();
        std::vector<Vec3> tris;
        if (a.indices.empty()) {
            tris = a.positions;
        } else {
            for (uint32_t i : a.indices) tris.push_back(a.positions[i]);
        }
        return lx::Shape3D::trimesh(std::move(tris));
    }();
    return shape;
}

// A capsule of the player's size walking at a steady 6 m/s from waypoint to waypoint, falling
// under the player's gravity when off the floor.
class Walker : public lx::CharacterBody3D {
  public:
    using lx::CharacterBody3D::CharacterBody3D;
    std::vector<Vec3> waypoints;
    std::vector<float> height_at_waypoint;
    size_t next = 0;
    float lowest = 1e9f;

    void _physics_process(double dt) override {
        Vec3 v = velocity;
        v.x = v.z = 0.0f;
        if (next < waypoints.size()) {
            Vec3 d = waypoints[next] - position();
            d.y = 0.0f;
            if (glm::length(d) < 0.5f) {
                height_at_waypoint.push_back(position().y);
                ++next;
            } else {
                d = glm::normalize(d) * 6.0f;
                v.x = d.x;
                v.z = d.z;
            }
        }
        if (!is_on_floor()) v.y -= 21.0f * float(dt);
        velocity = v;
        move_and_slide();
        lowest = std::min(lowest, position().y);
    }
};

class SectLayout : public ::testing::Test {
  protected:
    struct Monument {
        lx::Node* node;
        Vec3 pos;
        std::string title;
    };

    void SetUp() override {
        lx::set_log_level(lx::LogLevel::Error);
        lx::PhysicsServer::main().reset();
        world = tree.root()->add<lx::Node3D>("LanheWorld");
        world->add<lx::StaticBody3D>("TerrainBody")->add<lx::CollisionShape3D>()->set_shape(terrain_shape());
        build_lingxu_sect_architecture(world,
                                       [this](lx::Node3D* root, const Vec3& pos, const std::string& title) {
                                           // Stands in for the sword monument interactable: a live node of
                                           // the world root.
                                           lx::Node3D* n = root->add<lx::Node3D>("SwordMonument");
                                           n->set_position(pos);
                                           monuments.push_back({n, pos, title});
                                       });
        temp = world->find_child("TempArchBuilderRoot", false);
        if (temp) before = test::collect(temp);
        tree.end_frame();
        group = world->find_child("BatchedLingXuArchitecture", false);
    }
    void TearDown() override {
        tree.root()->remove_child(world);
        lx::PhysicsServer::main().reset();
    }

    void run(int ticks) {
        for (int i = 0; i < ticks; ++i) tree.physics_tick(DT);
    }

    lx::SceneTree tree;
    lx::Node3D* world = nullptr;
    lx::Node* temp = nullptr;
    lx::Node* group = nullptr;
    SectBatchItems before;
    std::vector<Monument> monuments;
};

TEST_F(SectLayout, AfterTheFrameOnlyTheBatchedGroupRemains) {
    ASSERT_NE(temp, nullptr);  // it existed while the stage ran
    EXPECT_EQ(world->find_child("TempArchBuilderRoot"), nullptr);
    ASSERT_NE(group, nullptr);

    // Each part of the sect merged twice: its near set holds every piece, its far set fewer.
    int batches = 0, fars = 0, ranged = 0;
    size_t near_tris = 0, far_tris = 0, collected = 0, ranged_tris = 0;
    for (size_t i = 0; i < group->child_count(); ++i) {
        auto* mi = dynamic_cast<lx::MeshInstance3D*>(group->child(i));
        if (!mi) continue;
        const bool far = mi->name().rfind("SectFar_", 0) == 0;
        EXPECT_EQ(mi->name(),
                  far ? "SectFar_" + std::to_string(fars) : "SectBatch_" + std::to_string(batches));
        (far ? fars : batches) += 1;
        (far ? far_tris : near_tris) += mi->mesh()->triangle_count();
        if (far) {
            EXPECT_GT(mi->visibility_range_begin(), 0.0f) << mi->name();
        }
        const bool ranged_near = !far && mi->visibility_range_end() > 0.0f;
        ranged += ranged_near;
        ranged_tris += ranged_near ? mi->mesh()->triangle_count() : 0;
    }
    for (const SectBatchItems::Bucket& b : before.buckets)
        for (const SectBatchItems::Item& it : b.items)
            collected += it.mesh->surface(it.surface).arrays.triangle_count();
    EXPECT_EQ(near_tris, collected);
    EXPECT_GT(fars, 0);
    EXPECT_EQ(ranged, fars);  // every far set has its near one
    EXPECT_LT(far_tris, ranged_tris / 3);
    std::printf("sect: %d near batches (%zu triangles, %d of %zu with far versions), %d far (%zu)\n", batches,
                near_tris, ranged, ranged_tris, fars, far_tris);

    // Wherever the camera stands, in every tier, the sect draws at most 40 batches at once.
    lx::RenderServer& rs = lx::RenderServer::get();
    int most = 0;
    for (float factor : {1.0f, 0.8f, 0.6f}) {
        rs.set_lod_distance_factor(factor);
        for (float x = -120.0f; x <= 120.0f; x += 15.0f)
            for (float z = -120.0f; z <= 120.0f; z += 15.0f)
                for (float y : {8.0f, 20.0f, 70.0f, 110.0f}) {
                    lx::CameraState cam;
                    cam.transform.origin = Vec3(x, y, z);
                    rs.camera_set(cam);
                    rs.draw_frame();
                    most = std::max(most, rs.stats().draw_calls);
                }
    }
    rs.set_lod_distance_factor(1.0f);
    EXPECT_LE(most, 40);
    std::printf("sect: at most %d batches at once\n", most);

    // The compound body holds every collider of the layout.
    auto* body = dynamic_cast<lx::StaticBody3D*>(group->find_child("SectCompoundCollider", false));
    ASSERT_NE(body, nullptr);
    EXPECT_GT(before.colliders.size(), 300u);
    EXPECT_EQ(body->child_count(), before.colliders.size());
    EXPECT_EQ(lx::PhysicsServer::main().body_shape_count(body->body_id()), int(before.colliders.size()));
    EXPECT_EQ(lx::PhysicsServer::main().body_count(), 2);  // terrain and the sect

    // The hall light and the eleven smoke plumes live on in the group.
    EXPECT_EQ(test::find_all<lx::OmniLight3D>(group).size(), 1u);
    EXPECT_EQ(test::find_all<lx::GPUParticles3D>(group).size(), 4u + 3u + 2u * 2u);
    EXPECT_TRUE(near3(test::find_all<lx::OmniLight3D>(group)[0]->global_position(),
                      Vec3(0.0f, 14.05f + 7.2f, -36.5f)));
}

TEST_F(SectLayout, MonumentsStandOnTheirIslandsAsChildrenOfTheWorldRoot) {
    const Vec3 expect[3] = {{-36.0f, 66.36f, -76.0f}, {38.0f, 88.36f, -82.0f}, {0.0f, 112.36f, -102.0f}};
    const char* titles[3] = {"【翎墟天枢剑碑】", "【翎墟天璇剑碑】", "【翎墟天玑剑碑】"};
    ASSERT_EQ(monuments.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(near3(monuments[i].pos, expect[i]));
        EXPECT_EQ(monuments[i].title, titles[i]);
        EXPECT_EQ(monuments[i].node->parent(), world);
        // The island's floor disc carries it.
        const lx::RayHit hit =
            lx::PhysicsServer::main().ray_cast(expect[i] + Vec3(0, 5, 0), expect[i] - Vec3(0, 5, 0));
        ASSERT_TRUE(hit.hit);
        EXPECT_NEAR(hit.position.y, expect[i].y, 1e-3f);
    }
}

TEST_F(SectLayout, StairwayRampsMeetTheirTerraces) {
    struct Case {
        Vec3 size;
        Vec3 foot, top;
    };
    const Case cases[] = {
        {{9.6f, 0.35f, std::sqrt(5.85f * 5.85f + 13.5f * 13.5f)}, {0.0f, 0.2f, 70.5f}, {0.0f, 6.05f, 57.0f}},
        {{10.8f, 0.35f, std::sqrt(8.0f * 8.0f + 12.2f * 12.2f)},
         {0.0f, 6.05f, -3.8f},
         {0.0f, 14.05f, -16.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size.x);
        int found = 0;
        for (const auto& col : before.colliders) {
            if (!near3(col.shape->size(), c.size)) continue;
            ++found;
            // The walked face: ground level to floor level, 0.175 / sin(pitch) towards the foot.
            const float ahead = 0.175f / std::sin(std::atan2(c.top.y - c.foot.y, c.foot.z - c.top.z));
            EXPECT_TRUE(near3(col.xform.xform(Vec3(0, 0.175f, c.size.z * 0.5f)), c.foot + Vec3(0, 0, ahead)));
            EXPECT_TRUE(near3(col.xform.xform(Vec3(0, 0.175f, -c.size.z * 0.5f)), c.top + Vec3(0, 0, ahead)));
        }
        EXPECT_EQ(found, 1);
    }
}

TEST_F(SectLayout, TheGroundStaysUnderTheEntranceStairway) {
    // The flight's slope through its step nosings: 0.2 at z 70.5 up to 6.05 at z 57.0.
    auto slope = [](float z) { return 0.2f + (70.5f - z) * 5.85f / 13.5f; };
    for (float z = 57.0f; z <= 70.5f; z += 0.25f) {
        for (float x : {-5.36f, -4.8f, -2.5f, 0.0f, 2.5f, 4.8f, 5.36f}) {
            SCOPED_TRACE(testing::Message() << "x " << x << " z " << z);
            EXPECT_LE(TerrainMath::sample_height(x, z), slope(z));
        }
        if (z < 57.5f || z > 70.0f) continue;
        // What a player on the steps stands on is the flight's ramp, not the ground above it.
        for (float x : {-4.5f, 0.0f, 4.5f}) {
            SCOPED_TRACE(testing::Message() << "x " << x << " z " << z);
            const lx::RayHit hit = lx::PhysicsServer::main().ray_cast(Vec3(x, 14.0f, z), Vec3(x, -2.0f, z));
            ASSERT_TRUE(hit.hit);
            EXPECT_GT(hit.position.y, slope(z) - 0.05f);
            EXPECT_LT(hit.position.y, slope(z) + 0.35f);
        }
    }
}

TEST_F(SectLayout, NothingOfTheSectCoversThePlacesOfThePlazaProps) {
    // The props are placed by fixed numbers on the floors of the layout; no building piece may
    // stand over those of the plaza (the first thing below 2.5 m above a prop is at most its own
    // floor).
    for (const LanheWorldBuilder::PropSpec& spec : LanheWorldBuilder::SECT_PROPS) {
        const Vec3& p = spec.position;
        const bool on_plaza = std::fabs(p.x) <= 32.0f && p.z >= -6.5f && p.z <= 45.5f && p.y < 7.0f;
        if (spec.kind == InteractableProp::WIND_RING || !on_plaza) continue;
        SCOPED_TRACE(testing::Message()
                     << spec.title << " at " << spec.position.x << ", " << spec.position.z);
        const lx::RayHit hit = lx::PhysicsServer::main().ray_cast(spec.position + Vec3(0, 2.5f, 0),
                                                                  spec.position - Vec3(0, 4.0f, 0));
        ASSERT_TRUE(hit.hit);
        EXPECT_LE(hit.position.y, spec.position.y + 0.15f);
    }
}

TEST_F(SectLayout, FromTheGateAPlayerWalksAlongThePlazaToBothHerbsByTheWingHalls) {
    for (float sx : {-1.0f, 1.0f}) {
        SCOPED_TRACE(sx);
        Walker* w = world->add<Walker>("Walker");
        w->set_position(Vec3(0.0f, 6.25f, 53.5f));
        w->waypoints = {{0.0f, 0.0f, 36.0f}, {sx * 19.0f, 0.0f, 36.0f}, {sx * 24.0f, 0.0f, 36.0f}};
        run(60 * 12);
        EXPECT_EQ(w->next, w->waypoints.size())
            << "stuck at x " << w->position().x << " y " << w->position().y << " z " << w->position().z;
        for (float y : w->height_at_waypoint) EXPECT_NEAR(y, 6.055f, 0.1f);
        w->free_now();
    }
}

TEST_F(SectLayout, WalkFromSpawnThroughGateUpTheStaircaseAndOverTheWestBridge) {
    Walker* w = world->add<Walker>("Walker");
    w->set_position(Vec3(0.0f, 6.25f, 53.5f));
    w->waypoints = {
        {0.0f, 0.0f, 40.0f},     // through the mountain gate
        {0.0f, 0.0f, -2.0f},     // across the plaza to the staircase's foot
        {0.0f, 0.0f, -17.0f},    // up the grand staircase
        {-27.0f, 0.0f, -17.0f},  // along the upper terrace, south of the main hall's stair
        {-27.0f, 0.0f, -26.0f}, {-41.2f, 0.0f, -26.0f},  // the west bridge's crest
        {-56.5f, 0.0f, -26.0f},                          // the pagoda's platform
    };
    run(60 * 40);
    ASSERT_EQ(w->next, w->waypoints.size())
        << "stuck before waypoint " << w->next << " at x " << w->position().x << " y " << w->position().y
        << " z " << w->position().z;
    const float expect_y[7] = {6.05f, 6.055f, 14.05f, 14.05f, 14.05f, 14.15f + 2.3f, 14.05f};
    for (int i = 0; i < 7; ++i) EXPECT_NEAR(w->height_at_waypoint[i], expect_y[i], 0.45f) << "waypoint " << i;
    EXPECT_GT(w->lowest, 5.9f);  // never fell through
    EXPECT_TRUE(w->is_on_floor());
}

TEST_F(SectLayout, WalksOverStairsAndBridgesNeitherStickNorFall) {
    struct Case {
        const char* name;
        Vec3 start;
        std::vector<Vec3> waypoints;
        float final_y, lowest;
    };
    const Case cases[] = {
        {"pagoda platform back to the spawn point",
         {-56.5f, 14.1f, -26.0f},
         {{-27.0f, 0, -26.0f}, {-27.0f, 0, -17.0f}, {0.0f, 0, -17.0f}, {0.0f, 0, -2.0f}, {0.0f, 0, 53.5f}},
         6.05f,
         5.9f},
        {"pagoda platform up the pagoda's stair onto its upper base tier",
         {-56.5f, 14.1f, -26.0f},
         {{-58.5f, 0, -17.5f}, {-66.0f, 0, -14.5f}, {-66.0f, 0, -19.3f}},
         14.05f + 2.0f,
         13.9f},
        {"upper terrace over the east bridge to the Danqi platform",
         {20.0f, 14.1f, -17.0f},
         {{27.0f, 0, -17.0f}, {27.0f, 0, -26.0f}, {56.0f, 0, -26.0f}},
         14.05f,
         13.9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Walker* w = world->add<Walker>("Walker");
        w->set_position(c.start);
        w->waypoints = c.waypoints;
        run(60 * 30);
        EXPECT_EQ(w->next, w->waypoints.size())
            << "stuck at x " << w->position().x << " y " << w->position().y << " z " << w->position().z;
        EXPECT_NEAR(w->position().y, c.final_y, 0.45f);
        EXPECT_GT(w->lowest, c.lowest);
        w->free_now();
    }
}

TEST_F(SectLayout, LandingOnTheMainHallUpperRoofHoldsThePlayer) {
    Walker* w = world->add<Walker>("Walker");
    w->set_position(Vec3(2.0f, 40.0f, -34.0f));
    run(60 * 4);
    EXPECT_TRUE(w->is_on_floor());
    // The roof surface there, in the hall's frame: eave base (0, 12.3, -1.4) under the hall at
    // (0, 14.05, -35.5).
    const Vec3 local = Vec3(2.0f, 0.0f, -34.0f) - Vec3(0.0f, 14.05f, -35.5f) - Vec3(0.0f, 12.3f, -1.4f);
    const float tx = local.x / 12.8f, tz = local.z / 8.4f;
    const float roof_y =
        14.05f + 12.3f + SectArchitecture::_eval_hip_roof_pt(tx, tz, 12.8f, 8.4f, 4.2f, 0.48f, 1.12f).y;
    EXPECT_NEAR(w->position().y, roof_y, 0.35f);
    EXPECT_GT(w->position().y, 14.05f + 12.3f);
}

}  // namespace
}  // namespace lingxu

// The collision world through a real Bullet world: the player's capsule on floors, slopes,
// walls and platforms, layer masks, and the camera boom's sphere cast.
#include "engine/physics/physics_server.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/core/contract.h"
#include "engine/core/log.h"

namespace lx {
namespace {

constexpr double DT = 1.0 / 60.0;
constexpr float GRAVITY = 21.0f;

// A flat grid of triangles at height y, `cells` x `cells` cells of `cell` metres centred on 0.
std::vector<Vec3> flat_grid(int cells, float cell, float y) {
    std::vector<Vec3> v;
    const float o = -0.5f * cells * cell;
    for (int i = 0; i < cells; ++i)
        for (int j = 0; j < cells; ++j) {
            const Vec3 a(o + i * cell, y, o + j * cell), b(a.x + cell, y, a.z), c(a.x, y, a.z + cell),
                d(a.x + cell, y, a.z + cell);
            v.insert(v.end(), {a, c, b, b, c, d});
        }
    return v;
}

// A dead handle handed to the server every frame is refused and logged once, by name.
TEST(PhysicsContract, ADeadHandleIsRefusedAndLoggedOnceWithItsName) {
    const bool was = contract_abort();
    set_contract_abort(false);
    PhysicsServer ps;
    const BodyId body = ps.body_create_static(LAYER_WORLD, LAYER_WORLD);
    ps.body_free(body);
    ::testing::internal::CaptureStderr();
    for (int frame = 0; frame < 30; ++frame) ps.body_set_transform(body, Transform3D());
    const std::string err = ::testing::internal::GetCapturedStderr();
    set_contract_abort(was);
    EXPECT_FALSE(ps.body_is_valid(body));
    const std::string line = "body_set_transform: dead body handle " + to_string(body);
    const size_t at = err.find(line);
    ASSERT_NE(at, std::string::npos) << err;
    EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
}

class PhysicsWorldTest : public ::testing::Test {
  protected:
    void SetUp() override { set_log_level(LogLevel::Warn); }

    BodyId add_static(ShapeId shape, const Transform3D& xform, uint32_t layer = LAYER_WORLD) {
        const BodyId b = ps.body_create_static(layer, LAYER_WORLD);
        ps.body_add_shape(b, shape);
        ps.body_set_transform(b, xform);
        return b;
    }
    void add_floor(float y = 0.0f) { add_static(ps.shape_trimesh(flat_grid(20, 2.0f, y)), Transform3D()); }

    // One player-like tick: gravity only in the air, horizontal velocity held at `walk`.
    void tick(Vec3 walk = Vec3(0.0f)) {
        if (!ps.character_is_on_floor(ch)) vel.y -= GRAVITY * float(DT);
        vel.x = walk.x;
        vel.z = walk.z;
        ps.character_move_and_slide(ch, vel, DT);
    }
    void settle(int ticks = 90) {
        for (int i = 0; i < ticks; ++i) tick();
    }
    Vec3 pos() const { return ps.character_get_position(ch); }

    PhysicsServer ps;
    CharacterId ch;
    Vec3 vel{0.0f};
};

TEST_F(PhysicsWorldTest, CapsuleDroppedOnSharedTrimeshFloorRestsWithOriginOnIt) {
    // One mesh shape used by two bodies, the second lifted by 3 m.
    const ShapeId mesh = ps.shape_trimesh(flat_grid(4, 2.0f, 0.0f));
    add_static(mesh, Transform3D(Vec3(0, 0, 0)));
    add_static(mesh, Transform3D(Vec3(20, 3, 0)));
    ps.shape_free(mesh);  // the bodies keep it alive

    struct Case {
        Vec3 start;
        float floor_y;
    };
    for (const Case& c : {Case{{0.3f, 4.0f, 0.7f}, 0.0f}, Case{{20.5f, 6.0f, -1.1f}, 3.0f}}) {
        SCOPED_TRACE(c.floor_y);
        ch = ps.character_create(CharacterDesc(), c.start);
        vel = Vec3(0.0f);
        settle();
        EXPECT_TRUE(ps.character_is_on_floor(ch));
        EXPECT_NEAR(pos().y, c.floor_y, 0.01f);
        EXPECT_NEAR(pos().x, c.start.x, 1e-3f);
        EXPECT_EQ(vel.y, 0.0f);
        EXPECT_NEAR(ps.character_contacts(ch).floor_normal.y, 1.0f, 1e-3f);
        ps.character_free(ch);
    }
}

TEST_F(PhysicsWorldTest, WalksUpAndDownWithoutLeavingTheFloor) {
    add_floor();
    struct Route {
        const char* name;
        float speed;
    };
    for (const Route& r : {Route{"stair slab 26 deg", 6.0f}, Route{"stair slab 26 deg, sprinting", 13.6f},
                           Route{"0.4 m ledge", 8.6f}, Route{"0.4 m ledge, slow", 2.5f}}) {
        SCOPED_TRACE(r.name);
        PhysicsServer& w = ps;
        w.reset();
        add_floor();
        const bool slab = std::string(r.name).find("slab") != std::string::npos;
        const float a = float(deg_to_rad(26.0));
        if (slab) {
            // A 0.5 m thick slab rising toward +z, its top face meeting the floor at z = 0.
            const Basis rot = Basis::from_axis_angle(Vec3(1, 0, 0), -a);
            const Vec3 along = rot.xform(Vec3(0, 0, 1)), normal = rot.xform(Vec3(0, 1, 0));
            add_static(w.shape_box(Vec3(2.0f, 0.25f, 4.0f)), Transform3D(rot, along * 3.0f - normal * 0.25f));
        } else {
            // A 0.4 m high platform ending at z = 0; walking starts on top of it.
            add_static(w.shape_box(Vec3(2.0f, 0.2f, 3.0f)), Transform3D(Vec3(0.0f, 0.2f, -3.0f)));
        }
        ch = w.character_create(CharacterDesc(), Vec3(0.0f, slab ? 0.0f : 0.4f, -3.0f));
        vel = Vec3(0.0f);
        settle(30);
        ASSERT_TRUE(w.character_is_on_floor(ch));

        const float up_to = slab ? 4.0f : 3.0f;
        int ticks_up = 0;
        while (pos().z < up_to && ticks_up++ < 600) {
            tick(Vec3(0, 0, r.speed));
            ASSERT_TRUE(w.character_is_on_floor(ch)) << "going at z=" << pos().z;
        }
        const float expect_y = slab ? pos().z * std::tan(a) + 0.42f * (1.0f / std::cos(a) - 1.0f) : 0.0f;
        EXPECT_NEAR(pos().y, expect_y, 0.06f);
        if (slab) {
            int ticks_down = 0;
            while (pos().z > -3.0f && ticks_down++ < 600) {
                tick(Vec3(0, 0, -r.speed));
                ASSERT_TRUE(w.character_is_on_floor(ch)) << "coming back at z=" << pos().z;
            }
            EXPECT_NEAR(pos().y, 0.0f, 0.01f);
        }
    }
}

TEST_F(PhysicsWorldTest, SlidesAlongWallHitAt45DegreesKeepingTangentialSpeed) {
    add_floor();
    // An upright wall turned 45 degrees about y, its face toward the runner coming along +x.
    const Basis rot = Basis::from_axis_angle(Vec3(0, 1, 0), deg_to_rad(45.0));
    const Vec3 face_normal = rot.xform(Vec3(-1, 0, 0));
    add_static(ps.shape_box(Vec3(0.5f, 3.0f, 20.0f)), Transform3D(rot, Vec3(4.0f, 3.0f, 0.0f)));
    ch = ps.character_create(CharacterDesc(), Vec3(0.0f, 0.0f, 0.0f));
    settle(10);

    const float speed = 8.0f;
    const Vec3 want(speed, 0, 0);
    const Vec3 tangent = glm::normalize(want - face_normal * glm::dot(want, face_normal));
    bool touched = false;
    for (int i = 0; i < 90; ++i) {
        tick(want);
        touched = touched || ps.character_is_on_wall(ch);
    }
    ASSERT_TRUE(touched);
    EXPECT_TRUE(ps.character_is_on_floor(ch));
    const Vec3 h(vel.x, 0, vel.z);
    EXPECT_NEAR(glm::length(h), speed * std::cos(float(deg_to_rad(45.0))), 0.05f);
    EXPECT_GT(glm::dot(glm::normalize(h), tangent), 0.999f);
    // It keeps going along the wall, never through it: every point of the capsule stays in front.
    const Vec3 wall_point = Vec3(4.0f, 0.0f, 0.0f) + face_normal * 0.5f;
    EXPECT_GT(glm::dot(pos() - wall_point, face_normal), 0.42f - 0.01f);
    EXPECT_GT(glm::dot(pos(), tangent), 6.0f);
}

TEST_F(PhysicsWorldTest, AirborneWalkerNeverClimbsSlopeSteeperThanFloorAngle) {
    // A bank too steep to stand on, rising toward +z; no floor, so the body stays in the air and
    // only the slope can hold it. Pressing into it while falling must not lift the body: it slides
    // down the face (and keeps any sideways speed) instead.
    struct Case {
        float slope_deg;
        Vec3 walk;
    };
    for (const Case& c : {Case{60.0f, Vec3(0, 0, 8.6f)}, Case{60.0f, Vec3(3.0f, 0, 13.6f)},
                          Case{75.0f, Vec3(0, 0, 8.6f)}, Case{50.0f, Vec3(0, 0, 4.0f)}}) {
        SCOPED_TRACE(c.slope_deg);
        ps.reset();
        const float a = float(deg_to_rad(c.slope_deg));
        const Basis rot = Basis::from_axis_angle(Vec3(1, 0, 0), -a);
        const Vec3 normal = rot.xform(Vec3(0, 1, 0));
        add_static(ps.shape_box(Vec3(30.0f, 0.5f, 60.0f)), Transform3D(rot, -normal * 0.5f));
        ch = ps.character_create(CharacterDesc(), Vec3(0.0f, 0.0f, -1.5f));
        vel = Vec3(0.0f);
        float y_at_contact = 1e9f;
        bool touched = false;
        for (int i = 0; i < 90; ++i) {
            tick(c.walk);
            ASSERT_FALSE(ps.character_is_on_floor(ch)) << "tick " << i;
            if (ps.character_is_on_wall(ch) && !touched) {
                touched = true;
                y_at_contact = pos().y;
            }
            if (touched) {
                ASSERT_LE(pos().y, y_at_contact + 1e-3f) << "climbing at tick " << i;
            }
        }
        ASSERT_TRUE(touched);
        EXPECT_LT(pos().y, y_at_contact - 2.0f);  // it slid down, it did not hang on the face
        EXPECT_GT(glm::dot(pos() + Vec3(0, 0.42f, 0), normal), 0.42f - 0.02f);  // never into the slope
        if (c.walk.x != 0.0f) {
            EXPECT_GT(pos().x, 0.5f * c.walk.x * 2.0f);  // sideways speed kept
        }
    }
}

TEST_F(PhysicsWorldTest, BodyDroppedIntoPitBetweenTwoSteepBanksComesToRest) {
    // Two banks (or an upright wall and a bank), each too steep to stand on, meet in a level
    // crease along x at y = 0. Dropped in (walking into one side, or along the crease), the body
    // must settle: fall speed bounded, no climbing out, floor state steady once at rest.
    struct Case {
        float left_deg, right_deg;
        Vec3 walk;
    };
    for (const Case& c : {Case{60.0f, 60.0f, Vec3(0.0f)}, Case{75.0f, 75.0f, Vec3(0.0f)},
                          Case{55.0f, 80.0f, Vec3(0.0f)}, Case{60.0f, 60.0f, Vec3(0, 0, 8.6f)},
                          Case{60.0f, 60.0f, Vec3(0, 0, -8.6f)}, Case{65.0f, 65.0f, Vec3(3.0f, 0, 6.0f)},
                          Case{90.0f, 60.0f, Vec3(0.0f)}, Case{90.0f, 70.0f, Vec3(0, 0, -8.6f)}}) {
        SCOPED_TRACE(::testing::Message() << c.left_deg << "/" << c.right_deg << " walk z " << c.walk.z);
        ps.reset();
        for (float deg : {c.right_deg, -c.left_deg}) {
            const Basis rot = Basis::from_axis_angle(Vec3(1, 0, 0), float(-deg_to_rad(deg)));
            const Vec3 normal = rot.xform(Vec3(0, 1, 0));
            add_static(ps.shape_box(Vec3(60.0f, 0.5f, 30.0f)), Transform3D(rot, -normal * 0.5f));
        }
        ch = ps.character_create(CharacterDesc(), Vec3(0.0f, 3.0f, 0.0f));
        vel = Vec3(0.0f);
        float y_settled = 0.0f;
        int floor_flips = 0;
        bool was_on_floor = false;
        for (int i = 0; i < 900; ++i) {  // 15 s
            tick(c.walk);
            ASSERT_GT(vel.y, -GRAVITY * 1.5f) << "fall speed grows at tick " << i;
            const bool on_floor = ps.character_is_on_floor(ch);
            if (i == 180) y_settled = pos().y;
            if (i > 180) {
                if (on_floor != was_on_floor) ++floor_flips;
                ASSERT_NEAR(pos().y, y_settled, 0.01f) << "tick " << i;
                ASSERT_GE(vel.y, -GRAVITY * float(DT) - 1e-4f) << "tick " << i;
            }
            was_on_floor = on_floor;
        }
        EXPECT_LE(floor_flips, 1);
        EXPECT_LT(pos().y, 2.5f);  // below where it was dropped
        EXPECT_LT(std::abs(pos().z), 0.6f);
        EXPECT_TRUE(ps.character_is_on_floor(ch)) << "resting in the pit stands on its floor";
        {
            // Standing in the pit: a jump takes the body up and out of it.
            vel.y = 8.0f;
            for (int i = 0; i < 10; ++i) tick();
            EXPECT_GT(pos().y, y_settled + 0.5f);
        }
    }
}

TEST_F(PhysicsWorldTest, NeverPassesThroughThinWallAtFlightSpeed) {
    // A 0.3 m box wall and a single-sided zero-thickness mesh wall, both facing -x at x = 5.
    struct Case {
        const char* wall;
        Vec3 velocity;
    };
    const Case cases[] = {
        {"box", {35.0f, 0.0f, 0.0f}},  {"box", {30.0f, 8.0f, 15.0f}},  {"box", {33.0f, -10.0f, -5.0f}},
        {"mesh", {35.0f, 0.0f, 0.0f}}, {"mesh", {30.0f, 8.0f, 15.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.wall) + " " + std::to_string(c.velocity.x) + "," +
                     std::to_string(c.velocity.y));
        ps.reset();
        float face_x;
        if (std::string(c.wall) == "box") {
            add_static(ps.shape_box(Vec3(0.15f, 40.0f, 40.0f)), Transform3D(Vec3(5.15f, 0.0f, 0.0f)));
            face_x = 5.0f;
        } else {
            const float x = 5.0f;
            add_static(
                ps.shape_trimesh(
                    {{x, -40, -40}, {x, 40, -40}, {x, -40, 40}, {x, 40, -40}, {x, 40, 40}, {x, -40, 40}}),
                Transform3D());
            face_x = x;
        }
        ch = ps.character_create(CharacterDesc(), Vec3(0.0f, 2.0f, 0.0f));
        for (int i = 0; i < 60; ++i) {
            vel = c.velocity;  // flight: no gravity, full speed every tick
            ps.character_move_and_slide(ch, vel, DT);
            ASSERT_LT(pos().x, face_x - 0.42f + 0.01f) << "tick " << i;
        }
        EXPECT_TRUE(ps.character_is_on_wall(ch));
        EXPECT_NEAR(vel.x, 0.0f, 1e-3f);  // the part into the wall is gone
    }
}

TEST_F(PhysicsWorldTest, StandsOnCylinderTopAndOnTiltedBox) {
    struct Case {
        const char* name;
        bool cylinder;
        float tilt_deg;
        Vec3 start;
    };
    for (const Case& c : {Case{"ice platform cylinder", true, 0.0f, {0.8f, 3.0f, -0.5f}},
                          Case{"box rotated 15 deg", false, 15.0f, {0.0f, 3.0f, 0.0f}}}) {
        SCOPED_TRACE(c.name);
        ps.reset();
        float top_y = 0.0f;
        if (c.cylinder) {
            add_static(ps.shape_cylinder(2.85f, 0.36f), Transform3D(Vec3(0.0f, 1.0f, 0.0f)));
            top_y = 1.18f;
        } else {
            const Basis rot = Basis::from_axis_angle(Vec3(0, 0, 1), deg_to_rad(c.tilt_deg));
            add_static(ps.shape_box(Vec3(3.0f, 0.5f, 3.0f)), Transform3D(rot, Vec3(0.0f, 0.5f, 0.0f)));
            // Height of the tilted top face above the box centre, straight below the capsule,
            // plus the lift of a sphere resting on a slope.
            const float a = float(deg_to_rad(c.tilt_deg));
            top_y = 0.5f + 0.5f / std::cos(a) + 0.42f * (1.0f / std::cos(a) - 1.0f);
        }
        ch = ps.character_create(CharacterDesc(), c.start);
        vel = Vec3(0.0f);
        settle();
        ASSERT_TRUE(ps.character_is_on_floor(ch));
        const Vec3 rest = pos();
        EXPECT_NEAR(rest.y, top_y, 0.03f);
        EXPECT_NEAR(std::acos(ps.character_contacts(ch).floor_normal.y), deg_to_rad(c.tilt_deg), 0.01);
        settle(120);  // standing still on a walkable tilt does not creep downhill
        EXPECT_TRUE(ps.character_is_on_floor(ch));
        EXPECT_LT(glm::length(pos() - rest), 2e-3f);
    }
}

TEST_F(PhysicsWorldTest, MasksExcludeBodyOnAnotherLayer) {
    add_floor();
    const uint32_t other_layer = layer_bit(3);
    add_static(ps.shape_box(Vec3(2.0f, 0.25f, 2.0f)), Transform3D(Vec3(0.0f, 1.0f, 0.0f)), other_layer);

    struct Case {
        uint32_t mask;
        float rest_y;  // on the layer-3 platform's top or on the floor below it
    };
    for (const Case& c : {Case{LAYER_WORLD, 0.0f}, Case{LAYER_WORLD | other_layer, 1.25f}}) {
        SCOPED_TRACE(c.mask);
        CharacterDesc desc;
        desc.mask = c.mask;
        ch = ps.character_create(desc, Vec3(0.0f, 3.0f, 0.0f));
        vel = Vec3(0.0f);
        settle();
        EXPECT_TRUE(ps.character_is_on_floor(ch));
        EXPECT_NEAR(pos().y, c.rest_y, 0.01f);
        ps.character_free(ch);

        const RayHit ray = ps.ray_cast(Vec3(0.5f, 5.0f, 0.5f), Vec3(0.5f, -5.0f, 0.5f), c.mask);
        ASSERT_TRUE(ray.hit);
        EXPECT_NEAR(ray.position.y, c.rest_y, 1e-3f);
        EXPECT_NEAR(ray.normal.y, 1.0f, 1e-4f);
        const double f = ps.sphere_cast(Vec3(0.5f, 5.0f, 0.5f), Vec3(0.5f, -5.0f, 0.5f), 0.26f, c.mask);
        EXPECT_NEAR(5.0 - f * 10.0, c.rest_y + 0.26, 0.01);
    }
    // The player's own layer is not in the boom's mask.
    ch = ps.character_create(CharacterDesc(), Vec3(10.0f, 0.0f, 0.0f));
    EXPECT_DOUBLE_EQ(ps.sphere_cast(Vec3(10.0f, 1.0f, -3.0f), Vec3(10.0f, 1.0f, 3.0f), 0.26f, LAYER_WORLD),
                     1.0);
    EXPECT_LT(ps.sphere_cast(Vec3(10.0f, 1.0f, -3.0f), Vec3(10.0f, 1.0f, 3.0f), 0.26f, LAYER_PLAYER), 1.0);
}

TEST_F(PhysicsWorldTest, BoomSphereCastStopsRadiusShortOfWallBehindPivot) {
    add_floor();
    // Pivot at eye height; the wall's face is 2 m behind it (+z), the boom is 4.4 m long.
    add_static(ps.shape_box(Vec3(5.0f, 5.0f, 0.5f)), Transform3D(Vec3(0.0f, 2.0f, 2.5f)));
    const Vec3 pivot(0.0f, 1.58f, 0.0f);
    const float spring = 4.4f, radius = 0.26f;
    const double f = ps.sphere_cast(pivot, pivot + Vec3(0, 0, spring), radius, LAYER_WORLD);
    EXPECT_NEAR(f * spring, 2.0 - radius, 0.01);
    // Turned away from the wall the boom runs its full length.
    EXPECT_DOUBLE_EQ(ps.sphere_cast(pivot, pivot - Vec3(0, 0, spring), radius, LAYER_WORLD), 1.0);
}

}  // namespace
}  // namespace lx

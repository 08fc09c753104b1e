// Cost of the player's move over the full world: a 420 m terrain mesh of 56,448 triangles
// (168 x 168 cells with rolling hills) and 500 boxes and cylinders; and of building that mesh.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>

#include "engine/core/log.h"
#include "engine/physics/physics_server.h"

namespace {

using namespace lx;

// With HALF at 210 each cell is 420 / 168 = 2.5 m wide, and two triangles per cell give the 56,448
// of the mesh.
constexpr int CELLS = 168;
constexpr float HALF = 210.0f;

// The two waves add up to at most 8 m either way, so the ground stays far above the -30 m limit
// that tick() checks.
float hill(float x, float z) {
    return 6.0f * std::sin(x * 0.05f) * std::cos(z * 0.04f) + 2.0f * std::sin(x * 0.13f + z * 0.11f);
}

// Returns a plain triangle list with six corners per cell and no sharing, so its size is always a
// multiple of three.
std::vector<Vec3> terrain_triangles() {
    std::vector<Vec3> v;
    v.reserve(size_t(CELLS) * CELLS * 6);
    const float cell = 2.0f * HALF / CELLS;
    // Corner indices run from 0 to CELLS inclusive: p(0, 0) lies at -210 and p(168, 168) at +210.
    auto p = [&](int i, int j) {
        const float x = -HALF + i * cell, z = -HALF + j * cell;
        return Vec3(x, hill(x, z), z);
    };
    for (int i = 0; i < CELLS; ++i)
        for (int j = 0; j < CELLS; ++j) {
            const Vec3 a = p(i, j), b = p(i + 1, j), c = p(i, j + 1), d = p(i + 1, j + 1);
            // Both triangles wind counter-clockwise seen from above, so their normals point up;
            // swapping two corners would turn one over.
            v.insert(v.end(), {a, c, b, b, c, d});
        }
    return v;
}

// The world of the game at full size; the character walks a 40 m circle among the solids.
struct World {
    PhysicsServer ps;
    CharacterId ch;
    Vec3 vel{0.0f};
    double angle = 0.0;

    World() {
        set_log_level(LogLevel::Warn);
        const BodyId terrain = ps.body_create_static();
        ps.body_add_shape(terrain, ps.shape_trimesh(terrain_triangles()));
        // The fixed seed gives every World the same layout. Adding or reordering draws moves the
        // solids and makes timings incomparable with earlier ones.
        std::mt19937 rng(7);
        std::uniform_real_distribution<float> pos(-100.0f, 100.0f), size(0.5f, 4.0f), turn(0.0f, 360.0f);
        for (int i = 0; i < 500; ++i) {
            const float x = pos(rng), z = pos(rng), s = size(rng);
            const BodyId b = ps.body_create_static();
            if (i % 2)
                ps.body_add_shape(b, ps.shape_box(Vec3(s, 0.5f * s, 0.7f * s)));
            else
                ps.body_add_shape(b, ps.shape_cylinder(0.6f * s, s));
            ps.body_set_transform(
                b, Transform3D(Basis::from_euler_deg(Vec3(0, turn(rng), 0)), Vec3(x, hill(x, z), z)));
        }
        // Matches angle 0 in tick(), where the heading is +z, the tangent of the circle at (40,
        // 0).
        ch = ps.character_create(CharacterDesc(), Vec3(40.0f, hill(40.0f, 0.0f) + 0.5f, 0.0f));
    }

    void tick(bool fly) {
        const double dt = 1.0 / 60.0;
        // Walking speed over radius gives 0.215 rad/s, so a lap takes about 29 s or 1,750 ticks.
        // Flying turns at the same rate at 17.5 m/s, which widens its circle to about 81 m.
        angle += 8.6 / 40.0 * dt;
        const float speed = fly ? 17.5f : 8.6f;
        const Vec3 dir(-std::sin(angle), 0.0f, std::cos(angle));
        if (fly) {
            vel = dir * speed + Vec3(0, 2.0f * std::sin(angle * 3.0), 0);
        } else {
            // Uses the floor state left by the previous move; vel.y carries over between ticks, so
            // a fall gains 0.35 m/s per tick.
            if (!ps.character_is_on_floor(ch)) vel.y -= 21.0f * float(dt);
            vel.x = dir.x * speed;
            vel.z = dir.z * speed;
        }
        ps.character_move_and_slide(ch, vel, dt);
        const Vec3 p = ps.character_get_position(ch);
        if (p.y < -30.0f || std::fabs(p.x) > 200.0f || std::fabs(p.z) > 200.0f) {
            ps.character_set_position(ch, Vec3(40.0f, hill(40.0f, 0.0f) + 0.5f, 0.0f));
            vel = Vec3(0.0f);
        }
    }
};

void BM_MoveAndSlideWalking(benchmark::State& state) {
    World w;
    int on_floor = 0, ticks = 0;
    for (auto _ : state) {
        w.tick(false);
        on_floor += w.ps.character_is_on_floor(w.ch);
        ++ticks;
    }
    // The max guards against dividing by zero when no tick ran.
    state.counters["on_floor_share"] = double(on_floor) / std::max(ticks, 1);
}
BENCHMARK(BM_MoveAndSlideWalking)->Unit(benchmark::kMicrosecond);

void BM_MoveAndSlideFlying(benchmark::State& state) {
    World w;
    w.ps.character_set_position(w.ch, Vec3(40.0f, hill(40.0f, 0.0f) + 1.0f, 0.0f));
    for (auto _ : state) w.tick(true);
}
BENCHMARK(BM_MoveAndSlideFlying)->Unit(benchmark::kMicrosecond);

void BM_BoomSphereCast(benchmark::State& state) {
    World w;
    double a = 0.0;
    for (auto _ : state) {
        // The pivot follows the walking circle while the cast direction turns seven times as fast,
        // so casts of about 4.6 m meet varied ground and solids.
        a += 0.01;
        const Vec3 pivot(40.0f * std::cos(a), hill(40.0f * std::cos(a), 40.0f * std::sin(a)) + 1.6f,
                         40.0f * std::sin(a));
        benchmark::DoNotOptimize(w.ps.sphere_cast(
            pivot, pivot + Vec3(std::sin(a * 7), -0.3f, std::cos(a * 7)) * 4.4f, 0.26f, LAYER_WORLD));
    }
}
BENCHMARK(BM_BoomSphereCast)->Unit(benchmark::kMicrosecond);

void BM_BuildTerrainShape(benchmark::State& state) {
    set_log_level(LogLevel::Warn);
    const std::vector<Vec3> tris = terrain_triangles();
    PhysicsServer ps;
    for (auto _ : state) {
        const ShapeId s = ps.shape_trimesh(tris);
        benchmark::DoNotOptimize(s);
        // Freed inside the loop, so shapes don't pile up over the iterations; the timing therefore
        // covers building and freeing, but not generating the triangles.
        ps.shape_free(s);
    }
    state.counters["triangles"] = double(tris.size() / 3);
}
BENCHMARK(BM_BuildTerrainShape)->Unit(benchmark::kMillisecond);

}  // namespace

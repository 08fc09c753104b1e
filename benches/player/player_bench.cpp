// Cost of the cultivator's two ticks on the full world: the real 420 m terrain mesh plus 500 boxes
// and cylinders standing in for the sect's solids. The physics tick is the player's own (vitals,
// modes, move and slide, rig animation) plus its camera boom's sphere cast; the frame tick is the
// view update. The player walks a wide circle, sprinting, so every part of the tick runs.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/core/game_events.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/world/terrain_math.h"

namespace {

using namespace lingxu;
// Equals one period of the 120 Hz physics rate set in the constructor; change the two together.
constexpr double DT = 1.0 / 120.0;

// Sets up the tree, terrain, solids and player once, then leaves the ticking to the benchmarks,
// which call the player's methods directly. The main loop only serves to settle the player.
struct BenchWorld {
    std::unique_ptr<lx::SceneTree> tree;
    std::unique_ptr<lx::MainLoop> loop;
    CultivatorPlayer* player = nullptr;

    BenchWorld() {
        lx::set_log_level(lx::LogLevel::Warn);
        lx::Engine::get()._set_deterministic(true);
        lx::Engine::get().set_physics_ticks_per_second(120);
        // The main physics server is shared by the whole process, so it is cleared before a new
        // tree puts bodies into it.
        lx::PhysicsServer::main().reset();
        tree = std::make_unique<lx::SceneTree>();
        tree->add_service(std::make_unique<GameEvents>());
        tree->set_main_scene([] { return std::make_unique<lx::Node3D>("LanheWorld"); });
        auto* world = dynamic_cast<lx::Node3D*>(tree->current_scene());

        lx::SurfaceArrays a = TerrainMath::build_terrain_arrays();
        std::vector<lx::Vec3> tris;
        // Without indices the positions already are triangle corners. Otherwise they are expanded
        // in index order, so indices 0, 2, 1 push positions 0, 2 and 1.
        if (a.indices.empty()) {
            tris = a.positions;
        } else {
            for (uint32_t i : a.indices) tris.push_back(a.positions[i]);
        }
        auto* terrain = world->add<lx::StaticBody3D>("Terrain");
        terrain->add<lx::CollisionShape3D>()->set_shape(lx::Shape3D::trimesh(std::move(tris)));

        std::mt19937 rng(7);
        std::uniform_real_distribution<float> pos(-100.0f, 100.0f), size(0.5f, 4.0f), turn(0.0f, 360.0f);
        for (int i = 0; i < 500; ++i) {
            const float x = pos(rng), z = pos(rng), s = size(rng);
            // Drops solids centred within x -6 to 6 and z 33 to 57, so (3, 50) is skipped and
            // fewer than 500 may stand. A skipped solid draws no turn, which shifts the random
            // numbers of those after it.
            if (std::abs(x) < 6.0f && std::abs(z - 45.0f) < 12.0f) continue;  // keep the start clear
            auto* b = world->add<lx::StaticBody3D>();
            b->add<lx::CollisionShape3D>()->set_shape(i % 2
                                                          ? lx::Shape3D::box(lx::Vec3(s, 0.5f * s, 0.7f * s))
                                                          : lx::Shape3D::cylinder(0.6f * s, s));
            b->set_position(lx::Vec3(x, float(TerrainMath::sample_height(x, z)), z));
            b->set_rotation_degrees(lx::Vec3(0, turn(rng), 0));
        }

        player = world->add<CultivatorPlayer>();
        player->setup_player(world, CultivatorPlayer::SPAWN_POS, nullptr);
        loop = std::make_unique<lx::MainLoop>(*tree);
        // Half a second of game time, run before any key is down, so the player comes to rest
        // without walking off.
        for (int i = 0; i < 60; ++i) loop->step(DT);  // settle
        lx::Input& in = lx::Input::get();
        // No release follows, so both keys stay down for the whole benchmark.
        in.feed(lx::InputEvent::make_key(lx::Key::W, true));
        in.feed(lx::InputEvent::make_key(lx::Key::Shift, true));
    }
    // Input outlives this world, so the keys are released here or the next benchmark would settle
    // with them held. The loop goes before the tree it was built on.
    ~BenchWorld() {
        lx::Input::get().release_all();
        loop.reset();
        tree.reset();
    }
    // Called once before each tick: 0.004 rad per call makes a full turn in about 1,570 calls, or
    // 13 s of game time. Refilling qi below 20 keeps a long run from starting a tick short of it.
    void steer() {
        player->cam_yaw += 0.004;  // a wide circle
        if (player->qi < 20.0) player->qi = player->max_qi;
    }
};

void BM_PlayerPhysicsTick(benchmark::State& state) {
    BenchWorld w;
    lx::Engine& engine = lx::Engine::get();
    for (auto _ : state) {
        w.steer();
        // The begin and end calls bracket the tick by hand because the main loop isn't stepping
        // here.
        engine._begin_physics();
        w.player->_physics_process(DT);
        w.player->spring_arm->update_boom();
        engine._end_physics();
    }
    // Samples only the state after the last tick, as a check that the run ended on the ground.
    state.counters["on_floor"] = w.player->is_on_floor() ? 1 : 0;
}
BENCHMARK(BM_PlayerPhysicsTick)->Unit(benchmark::kMicrosecond);

// Subtract this from BM_PlayerPhysicsTick to get the cost of the boom update.
void BM_PlayerPhysicsTickWithoutBoom(benchmark::State& state) {
    BenchWorld w;
    lx::Engine& engine = lx::Engine::get();
    for (auto _ : state) {
        w.steer();
        engine._begin_physics();
        w.player->_physics_process(DT);
        engine._end_physics();
    }
}
BENCHMARK(BM_PlayerPhysicsTickWithoutBoom)->Unit(benchmark::kMicrosecond);

// No physics tick runs between frames, so it is steer() that changes the view, by turning the yaw.
void BM_PlayerFrameTick(benchmark::State& state) {
    BenchWorld w;
    for (auto _ : state) {
        w.steer();
        w.player->_process(DT);
    }
}
BENCHMARK(BM_PlayerFrameTick)->Unit(benchmark::kMicrosecond);

}  // namespace

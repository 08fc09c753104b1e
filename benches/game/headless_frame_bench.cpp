// One frame of the whole game as a headless run steps it: the physics ticks a 1/60 s frame asks for,
// the frame tick of every node, the UI's layout and canvas lists, and the submission to the null
// renderer. The player stands at the spawn; the world's constructs and guardian stand at their posts.
//   HeadlessFrame        the game as it starts, nothing in the air.
//   HeadlessFrameFight   the same with the four enemies awake (a stand-in target among them) and
//                        40 bolts in flight above the sect, each testing every enemy and prop per tick.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/io/vfs.h"
#include "engine/physics/physics_server.h"
#include "engine/render/render_server.h"
#include "engine/scene/node_3d.h"
#include "engine/ui/ui_system.h"
#include "scripts/combat/elemental_projectile.h"
#include "scripts/combat/enemy_entity.h"
#include "scripts/core/game_events.h"
#include "scripts/game_main.h"

namespace {

using namespace lingxu;
using lx::Vec3;
constexpr double DT = 1.0 / 60.0;

struct HeadlessGame {
    std::unique_ptr<lx::SceneTree> tree;
    std::unique_ptr<lx::MainLoop> loop;

    HeadlessGame() {
        lx::set_log_level(lx::LogLevel::Error);
        lx::Vfs::instance().init(LINGXU_DATA_DIR);
        lx::Engine::get()._set_deterministic(true);
        lx::PhysicsServer::main().reset();
        lx::RenderServer::set(lx::create_null_render_server());
        tree = std::make_unique<lx::SceneTree>();
        loop = std::make_unique<lx::MainLoop>(*tree);
        lx::UiSystem::get().install(*tree);
        lx::UiSystem::get().set_viewport_override(lx::Vec2(1280.0f, 720.0f));
        loop->add_frame_hook([](double) { lx::UiSystem::get().frame(); });
        loop->add_frame_hook([](double) { lx::RenderServer::get().draw_frame(); });
        create_services(*tree);
        tree->set_main_scene(create_main_scene);
        for (int i = 0; i < 120; ++i) loop->step(DT);  // the player lands, the camera settles
    }
    ~HeadlessGame() {
        loop.reset();
        tree.reset();
    }

    // Wakes every enemy against a stand-in standing among them and puts 40 bolts in the air.
    void start_fight() {
        auto* world = dynamic_cast<lx::Node3D*>(tree->current_scene());
        auto* stand_in = world->add<lx::Node3D>("FightStandIn");
        stand_in->set_global_position(Vec3(-30.0f, 6.0f, 8.0f));
        for (lx::Node* n : tree->get_nodes_in_group(GROUP_ENEMIES))
            if (auto* e = dynamic_cast<EnemyEntity*>(n)) e->target_player = stand_in;
        static const char* const ELEMENTS[] = {ELEMENT_LIGHTNING, ELEMENT_FIRE, ELEMENT_WATER_ICE};
        for (int i = 0; i < 40; ++i) {
            auto* bolt = world->add<ElementalProjectile>();
            const float a = 0.157f * float(i);
            bolt->setup(world, Vec3(-40.0f + 2.0f * i, 120.0f, -40.0f + float(i)),
                        Vec3(std::cos(a), 0.05f, std::sin(a)), ELEMENTS[i % 3], 36.0, 26.0);
            bolt->lifetime = 1e12;  // in the air for the whole run
        }
    }
};

void run(benchmark::State& state, bool fight) {
    HeadlessGame game;
    if (fight) game.start_fight();
    for (int i = 0; i < 30; ++i) game.loop->step(DT);
    for (auto _ : state) game.loop->step(DT);
    state.counters["enemies"] = double(game.tree->get_nodes_in_group(GROUP_ENEMIES).size());
}

void BM_HeadlessFrame(benchmark::State& state) { run(state, false); }
void BM_HeadlessFrameFight(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_HeadlessFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HeadlessFrameFight)->Unit(benchmark::kMicrosecond);

}  // namespace

// Cost of the HUD on the game thread: its frame tick with one periodic refresh (altitude and
// frame-rate lines rewritten, radar asked to redraw), the same followed by the UI's relayout and
// redraw of what changed, and the flight_state_changed reaction that runs on every flight tick.
// Goals: tick plus refresh under 0.3 ms; flight_state_changed under 5 us.
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/ui/ui_system.h"
#include "scripts/core/game_events.h"
#include "scripts/game_main.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/ui/mobile_hud.h"

namespace {

struct Game {
    std::unique_ptr<lx::SceneTree> tree = std::make_unique<lx::SceneTree>();
    lingxu::CultivatorPlayer* player = nullptr;
    lingxu::MobileHud* hud = nullptr;
    lingxu::GameEvents* ge = nullptr;

    Game() {
        lx::set_log_level(lx::LogLevel::Error);
        lx::UiSystem::get().set_viewport_override({1280, 720});
        lx::UiSystem::get().install(*tree);
        lingxu::create_services(*tree);
        ge = lingxu::GameEvents::instance();
        auto* world = tree->root()->add<lx::Node3D>("World");
        player = lingxu::CultivatorPlayer::spawn_into(world, nullptr);
        hud = lingxu::MobileHud::spawn_into(world, player, nullptr);
        lx::UiSystem::get().build_lists();
    }
    // Different numbers every time, so every refresh really rewrites both lines.
    void vary(int i) {
        lx::Engine::get()._set_fps(60.0 + i % 60);
        player->set_global_position(lx::Vec3(0.0f, 6.0f + static_cast<float>(i % 97), 53.5f));
    }
};

void BM_HudTickWithRefresh(benchmark::State& state) {
    Game g;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g.vary(++i);
        state.ResumeTiming();
        g.hud->_process(lingxu::MobileHud::REFRESH_INTERVAL);
    }
}
BENCHMARK(BM_HudTickWithRefresh)->Unit(benchmark::kMicrosecond);

void BM_HudTickRefreshAndRedraw(benchmark::State& state) {
    Game g;
    int i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        g.vary(++i);
        state.ResumeTiming();
        g.hud->_process(lingxu::MobileHud::REFRESH_INTERVAL);
        benchmark::DoNotOptimize(lx::UiSystem::get().build_lists().size());
    }
}
BENCHMARK(BM_HudTickRefreshAndRedraw)->Unit(benchmark::kMicrosecond);

void BM_HudTickWithoutRefresh(benchmark::State& state) {
    Game g;
    for (auto _ : state) {
        g.hud->hud_refresh_accum = 0.0;
        g.hud->_process(1.0 / 120.0);
    }
}
BENCHMARK(BM_HudTickWithoutRefresh)->Unit(benchmark::kMicrosecond);

void BM_FlightStateChanged(benchmark::State& state) {
    Game g;
    g.ge->flight_state_changed.emit(true, 40.0, 150.0);
    double alt = 40.0;
    for (auto _ : state) {
        alt += 0.01;
        g.ge->flight_state_changed.emit(true, alt, 150.0);
    }
}
BENCHMARK(BM_FlightStateChanged)->Unit(benchmark::kMicrosecond);

}  // namespace

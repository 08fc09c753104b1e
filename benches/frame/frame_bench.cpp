// The whole world's frame on the GL backend at 1280x720, per tier, from the spawn view: what each
// tier costs on this machine's GPU (Mesa's llvmpipe here) and what it submits. Run with
// SDL_VIDEODRIVER=offscreen (through gl-run on a shared machine).
//   Tiers        ULTRA, ULTRA without its screen-space effects (ambient occlusion, reflections,
//                volumetric fog: `ULTRA_screen_effects_ms` is their cost), HIGH, SMOOTH, SMOOTH at
//                dynamic resolution's lowest scale and on its last rung (that scale without
//                multisampling; ULTRA there too: `SMOOTH_over_ULTRA_last_rung`), interleaved
//                in short blocks inside one benchmark so machine noise falls on all alike; per-tier
//                means (ms, glFinish included) and draw calls per pass as counters. `_cpu_ms` is the
//                process's CPU time per frame (llvmpipe's threads included): the work itself, which
//                a shared machine's load hardly moves, where the wall-clock `_ms` swings widely;
//                `_cpu_<pass>` splits one profiled frame's CPU time by pass (`_wall_<pass>` its
//                wall time, each pass waited for); `_calls_main_sect` is
//                the sect's share of the main pass's draw calls; `_ktris` counts the triangles of
//                every pass, `_ktris_shadow` those of the shadow map. LINGXU_BENCH_SHOTS=DIR
//                writes each setup's picture there.
//   Parts        what each top-level node of the world costs and submits (SMOOTH at half scale).
//   Ablation/N   SMOOTH with one thing taken away (1 shadows, 2 glow, 3 MSAA, 4 half scale, 5 HUD):
//                minus Ablation/0, what that thing costs.
//   PeakRss/T    the game itself, windowed at 1280x720 in tier T (0 ULTRA, 1 HIGH, 2 SMOOTH, saved as
//                the player's pick), 40 frames: the process's peak resident memory in MB. On llvmpipe
//                the GPU's textures and targets live in the process too, so they count.
//   Startup/N    the game's start in its own process, headless (0) and windowed (1); see below.
//   LINGXU_BENCH_BEFORE=PATH  the process benchmarks also run that build's game (`before_*`).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/io/vfs.h"
#include "engine/physics/physics_server.h"
#include "engine/render/render_server.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/node_3d.h"
#include "engine/scene/world_environment.h"
#include "engine/ui/ui_system.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/game_main.h"
#include "tests/support/gl_window.h"

namespace {

using namespace lingxu;
using Clock = std::chrono::steady_clock;

double process_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

struct Cost {
    double wall = 0, cpu = 0;
};

struct World {
    lx_test::GlWindow gl;
    std::unique_ptr<lx::SceneTree> tree;
    std::unique_ptr<lx::MainLoop> loop;
    void (*finish)() = nullptr;

    bool open() {
        lx::set_log_level(lx::LogLevel::Error);
        if (!gl.open(1280, 720, nullptr, lx::RendererClass::ForwardClustered)) return false;  // the game's
        lx::Vfs::instance().init(LINGXU_DATA_DIR);
        lx::Engine::get()._set_deterministic(true);
        lx::PhysicsServer::main().reset();
        tree = std::make_unique<lx::SceneTree>();
        loop = std::make_unique<lx::MainLoop>(*tree);
        lx::UiSystem::get().install(*tree);
        loop->add_frame_hook([](double) { lx::UiSystem::get().frame(); });
        create_services(*tree);
        tree->set_main_scene(create_main_scene);
        finish = reinterpret_cast<void (*)()>(SDL_GL_GetProcAddress("glFinish"));
        for (int i = 0; i < 30; ++i) loop->step(1.0 / 60.0);  // the camera settles behind the player
        return true;
    }
    // One whole frame, waited for: milliseconds.
    Cost frame() {
        const auto t0 = Clock::now();
        const double c0 = process_cpu_ms();
        lx::RenderServer::get().draw_frame();
        if (finish) finish();
        return {std::chrono::duration<double, std::milli>(Clock::now() - t0).count(), process_cpu_ms() - c0};
    }
    void close() {
        loop.reset();
        tree.reset();
        gl.close();
    }
};

// tier, render scale (0: the tier's), whether the top tier's screen-space effects stay on, and
// whether multisampling is off (dynamic resolution's last rung)
struct Setup {
    int tier;
    float scale;
    const char* name;
    bool screen_effects = true;
    bool last_rung = false;
};
constexpr Setup SETUPS[] = {{0, 0.0f, "ULTRA"},
                            {0, 0.0f, "ULTRA_no_screen_effects", false},
                            {1, 0.0f, "HIGH"},
                            {2, 0.0f, "SMOOTH"},
                            {2, 0.5f, "SMOOTH_at_0.5"},
                            {2, 0.5f, "SMOOTH_last_rung", true, true},
                            {2, -1.0f, "SMOOTH_full_shading"},
                            {0, 0.5f, "ULTRA_last_rung", true, true}};

void apply(const Setup& s) {
    GraphicsManager::instance()->apply_quality_tier(s.tier);
    if (s.scale > 0.0f) lx::RenderServer::get().set_render_scale(s.scale);
    if (s.scale < 0.0f) lx::RenderServer::get().set_lite_shading(false);  // SMOOTH before its lighting trade
    if (!s.screen_effects)
        if (lx::WorldEnvironment* holder = GraphicsManager::instance()->world_env())
            if (lx::Environment* env = holder->environment().get())
                env->ssao_enabled = env->ssr_enabled = env->volumetric_fog_enabled = false;
    if (s.last_rung) lx::RenderServer::get().set_msaa(0);
}

void BM_Tiers(benchmark::State& state) {
    World w;
    if (!w.open()) {
        state.SkipWithError("no GL context (run with SDL_VIDEODRIVER=offscreen)");
        return;
    }
    constexpr int N = sizeof(SETUPS) / sizeof(SETUPS[0]);
    double total[N] = {}, cpu[N] = {}, frames[N] = {};
    double pass_cpu[N][lx::RenderStats::PASS_COUNT] = {}, pass_wall[N][lx::RenderStats::PASS_COUNT] = {};
    lx::RenderStats stats[N];
    double sect_calls[N] = {};
    for (auto _ : state) {
        for (int i = 0; i < N; ++i) {
            apply(SETUPS[i]);
            w.frame();  // new targets and programs: left out
            for (int k = 0; k < 2; ++k) {
                const Cost c = w.frame();
                total[i] += c.wall;
                cpu[i] += c.cpu;
                frames[i] += 1;
            }
            lx::RenderServer::get().set_profile_passes(true);
            w.frame();
            lx::RenderServer::get().set_profile_passes(false);
            stats[i] = lx::RenderServer::get().stats();
            for (int p = 0; p < lx::RenderStats::PASS_COUNT; ++p) {
                pass_cpu[i][p] += stats[i].pass_cpu_ms[p];
                pass_wall[i][p] += stats[i].pass_wall_ms[p];
            }
            // the sect's share of the main pass: the frame's calls less those of a frame without it
            if (auto* sect =
                    w.tree->root()->get_node_as<lx::Node3D>("LanheWorld/BatchedLingXuArchitecture")) {
                sect->set_visible(false);
                w.frame();
                sect_calls[i] = stats[i].main_draw_calls - lx::RenderServer::get().stats().main_draw_calls;
                sect->set_visible(true);
            }
        }
    }
    for (int i = 0; i < N; ++i) {
        const std::string n = SETUPS[i].name;
        state.counters[n + "_ms"] = total[i] / std::max(1.0, frames[i]);
        state.counters[n + "_cpu_ms"] = cpu[i] / std::max(1.0, frames[i]);
        state.counters[n + "_calls_main"] = stats[i].main_draw_calls;
        state.counters[n + "_calls_shadow"] = stats[i].shadow_draw_calls;
        state.counters[n + "_calls_main_sect"] = sect_calls[i];
        state.counters[n + "_ktris"] = stats[i].triangles / 1000.0;  // every pass
        state.counters[n + "_ktris_shadow"] = stats[i].shadow_triangles / 1000.0;
        const char* passes[] = {"shadow", "opaque", "transp", "post", "canvas"};
        for (int p = 0; p < lx::RenderStats::PASS_COUNT; ++p) {
            state.counters[n + "_cpu_" + passes[p]] = pass_cpu[i][p] / double(state.iterations());
            state.counters[n + "_wall_" + passes[p]] = pass_wall[i][p] / double(state.iterations());
        }
    }
    // LINGXU_BENCH_SHOTS=DIR keeps each setup's frame as DIR/tier_<name>.png, to look at.
    if (const char* shots = std::getenv("LINGXU_BENCH_SHOTS")) {
        for (const Setup& s : SETUPS) {
            apply(s);
            for (int i = 0; i < 40; ++i) w.loop->step(1.0 / 60.0);  // the HUD shows the tier
            if (s.scale > 0.0f) lx::RenderServer::get().set_render_scale(s.scale);
            if (s.last_rung) lx::RenderServer::get().set_msaa(0);
            w.frame();
            lx::RenderServer::get().save_screenshot_png(std::string(shots) + "/tier_" + s.name + ".png");
        }
    }
    state.counters["SMOOTH_over_ULTRA"] = (total[3] / frames[3]) / std::max(1e-9, total[0] / frames[0]);
    state.counters["SMOOTH_over_ULTRA_cpu"] = cpu[3] / std::max(1e-9, cpu[0]);
    // as the two are played on a software rasteriser, where each tier starts on the last rung
    state.counters["SMOOTH_over_ULTRA_last_rung"] =
        (total[5] / frames[5]) / std::max(1e-9, total[7] / frames[7]);
    state.counters["SMOOTH_over_ULTRA_last_rung_cpu"] = cpu[5] / std::max(1e-9, cpu[7]);
    state.counters["ULTRA_screen_effects_ms"] = total[0] / frames[0] - total[1] / std::max(1.0, frames[1]);
    state.counters["ULTRA_screen_effects_cpu_ms"] = cpu[0] / frames[0] - cpu[1] / std::max(1.0, frames[1]);
    w.close();
}
BENCHMARK(BM_Tiers)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_Ablation(benchmark::State& state) {
    World w;
    if (!w.open()) {
        state.SkipWithError("no GL context (run with SDL_VIDEODRIVER=offscreen)");
        return;
    }
    GraphicsManager* gfx = GraphicsManager::instance();
    gfx->apply_quality_tier(2);
    lx::RenderServer& rs = lx::RenderServer::get();
    switch (state.range(0)) {
        case 1:
            if (lx::DirectionalLight3D* sun = gfx->sun_light()) {
                lx::LightSettings ls = sun->settings();
                ls.shadow_enabled = false;
                sun->set_settings(ls);
            }
            break;
        case 2:
            if (gfx->world_env() && gfx->world_env()->environment()) {
                gfx->world_env()->environment()->glow_enabled = false;
                gfx->world_env()->environment()->changed();
            }
            break;
        case 3:
            rs.set_msaa(0);
            break;
        case 4:
            rs.set_render_scale(0.5f);
            break;
        case 5:
            rs.canvas_submit({});
            break;
    }
    w.frame();
    double ms = 0, cpu = 0;
    for (auto _ : state) {
        const Cost c = w.frame();
        ms += c.wall;
        cpu += c.cpu;
    }
    state.counters["frame_ms"] = ms / double(state.iterations());
    state.counters["cpu_ms"] = cpu / double(state.iterations());
    state.counters["calls"] = rs.stats().draw_calls;
    w.close();
}
BENCHMARK(BM_Ablation)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

// What each part of the world costs in SMOOTH at dynamic resolution's lowest scale: the frame's
// CPU time with every top-level node of the world shown, less that with one of them hidden (the
// sky's share is the frame without any world node at all). Counters per part, in CPU ms, and the
// thousands of triangles it submits (main pass and shadows).
void BM_Parts(benchmark::State& state) {
    World w;
    if (!w.open()) {
        state.SkipWithError("no GL context (run with SDL_VIDEODRIVER=offscreen)");
        return;
    }
    GraphicsManager::instance()->apply_quality_tier(2);
    lx::RenderServer::get().set_render_scale(0.5f);
    lx::Node* world = w.tree->root()->get_node("LanheWorld");
    if (!world) {
        state.SkipWithError("no world");
        return;
    }
    std::vector<lx::Node3D*> parts;
    for (const auto& c : world->children())
        if (auto* n = dynamic_cast<lx::Node3D*>(c.get()); n && n->visible()) parts.push_back(n);
    std::vector<double> saved(parts.size(), 0.0), tris(parts.size(), 0.0);
    double all = 0, none = 0;
    w.frame();
    const int all_tris = lx::RenderServer::get().stats().triangles;
    for (auto _ : state) {
        all += w.frame().cpu;
        for (size_t i = 0; i < parts.size(); ++i) {
            parts[i]->set_visible(false);
            saved[i] += w.frame().cpu;
            tris[i] = (all_tris - lx::RenderServer::get().stats().triangles) / 1000.0;
            parts[i]->set_visible(true);
        }
        for (lx::Node3D* n : parts) n->set_visible(false);
        none += w.frame().cpu;
        for (lx::Node3D* n : parts) n->set_visible(true);
    }
    const double it = double(state.iterations());
    state.counters["all_cpu_ms"] = all / it;
    state.counters["nothing_cpu_ms"] = none / it;
    for (size_t i = 0; i < parts.size(); ++i) {
        const double cost = (all - saved[i]) / it;
        if (std::fabs(cost) >= 5.0) state.counters[parts[i]->name() + "_cpu_ms"] = cost;
        if (tris[i] >= 1.0) state.counters[parts[i]->name() + "_ktris"] = tris[i];
    }
    w.close();
}
BENCHMARK(BM_Parts)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- the game in its own process --------------------------------------------------------------

// LINGXU_BENCH_BEFORE=PATH names another build's game (main's, say) that the process benchmarks
// run too, interleaved with this one, for before/after figures from one run on a shared machine.
const char* before_game() {
    const char* path = std::getenv("LINGXU_BENCH_BEFORE");
    return path && *path ? path : nullptr;
}

struct GameRun {
    bool ok = false;
    double peak_rss_mb = 0;
    nlohmann::json bench;  // the --bench line, when asked for
};

// Runs `game` with `args` (plus its data folder when it is this build's) in its own process.
GameRun run_game(const char* game, std::vector<std::string> args) {
    if (std::strcmp(game, LINGXU_GAME) == 0) {
        args.push_back("--data");
        args.push_back(LINGXU_DATA_DIR);
    }
    int out[2];
    if (pipe(out) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        const int null_fd = open("/dev/null", O_WRONLY);
        dup2(out[1], 1);
        if (null_fd >= 0) dup2(null_fd, 2);
        close(out[0]);
        std::vector<char*> argv{const_cast<char*>(game)};
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execv(game, argv.data());
        _exit(127);
    }
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return {};
    }
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, size_t(n));
    close(out[0]);
    int status = 0;
    rusage ru{};
    GameRun r;
    if (wait4(pid, &status, 0, &ru) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return r;
    r.ok = true;
    r.peak_rss_mb = double(ru.ru_maxrss) / 1024.0;
    const size_t line = text.rfind("{\"");
    if (line != std::string::npos) r.bench = nlohmann::json::parse(text.substr(line), nullptr, false);
    return r;
}

// A fresh per-user folder holding a save whose tier is `tier` (-1: no save, the game's own choice).
std::string user_folder(int tier) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("lingxu_bench_" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (tier >= 0)
        std::ofstream(dir / "progress.json")
            << R"({"schema": 1, "progress": {"realm_index": 0, "cultivation_exp": 0, "max_cultivation_exp": 100,)"
            << R"( "herb_count": 0, "beast_core_count": 0, "pill_count": 0, "monuments_lit": 0},)"
            << R"( "settings": {"first_person": false, "quality_tier": )" << tier << "}}\n";
    return dir.string();
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

//   PeakRss/T    (see the top) with `before_peak_rss_mb` from LINGXU_BENCH_BEFORE's game.
void BM_PeakRss(benchmark::State& state) {
    const int tier = int(state.range(0));
    double peak = 0, before = 0;
    const std::vector<std::string> args = {"--size", "1280x720", "--frames", "40", "--dt", "0.016666"};
    for (auto _ : state) {
        for (const char* game : {LINGXU_GAME, before_game()}) {
            if (!game) continue;
            std::vector<std::string> a = args;
            a.insert(a.end(), {"--user-data", user_folder(tier)});
            const GameRun r = run_game(game, a);
            if (!r.ok) {
                state.SkipWithError("the game did not run (run with SDL_VIDEODRIVER=offscreen)");
                return;
            }
            (game == before_game() ? before : peak) =
                std::max(game == before_game() ? before : peak, r.peak_rss_mb);
        }
    }
    state.counters["peak_rss_mb"] = peak;
    if (before_game()) state.counters["before_peak_rss_mb"] = before;
    std::filesystem::remove_all(user_folder(-1));
}
BENCHMARK(BM_PeakRss)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

//   Startup/0    the headless world start (`--headless --frames 1 --bench`), medians of 7 runs:
//                `world_ms` and each stage's (`stage<i>_ms`: atmosphere, terrain and water, sect,
//                groves, player and props).
//   Startup/1    a windowed start as a player meets it (the real clock, the device's own tier,
//                1280x720): `first_picture_ms` from the exec to the first picture shown, and the
//                world's build. With LINGXU_BENCH_BEFORE, the same figures of that game as `before_*`
//                (a game that does not report the first picture shows none).
void BM_Startup(benchmark::State& state) {
    const bool windowed = state.range(0) == 1;
    std::map<std::string, std::vector<double>> figures;
    for (auto _ : state) {
        for (int round = 0; round < 7; ++round) {
            for (const char* game : {LINGXU_GAME, before_game()}) {
                if (!game) continue;
                std::vector<std::string> a = {"--frames",   windowed ? "2" : "1", "--bench",
                                              "--new-game", "--user-data",        user_folder(-1)};
                if (windowed)
                    a.insert(a.end(), {"--size", "1280x720"});
                else
                    a.push_back("--headless");
                const GameRun r = run_game(game, a);
                if (!r.ok || !r.bench.is_object()) {
                    state.SkipWithError("the game did not run (windowed: SDL_VIDEODRIVER=offscreen)");
                    return;
                }
                const std::string pre = game == before_game() ? "before_" : "";
                figures[pre + "world_ms"].push_back(r.bench.value("world_build_ms", 0.0));
                if (r.bench.contains("first_picture_ms"))
                    figures[pre + "first_picture_ms"].push_back(r.bench["first_picture_ms"].get<double>());
                const nlohmann::json& st = r.bench["stage_ms"];
                for (size_t i = 0; st.is_array() && i < st.size(); ++i)
                    figures[pre + "stage" + std::to_string(i) + "_ms"].push_back(st[i].get<double>());
                if (!windowed) figures[pre + "rss_mb"].push_back(r.bench.value("rss_mb", 0.0));
            }
        }
    }
    for (auto& [name, values] : figures) state.counters[name] = median(values);
    std::filesystem::remove_all(user_folder(-1));
}
BENCHMARK(BM_Startup)->DenseRange(0, 1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

// Start-up cost of the landscape, headless: stage 2 (terrain mesh and its triangle-mesh collider,
// stream, waterfall, mist, cloud sea) and stage 4 (crowns, trunk, four instanced batches) under a
// fresh root in the tree, as the world builder runs them. Target: both stages under 150 ms.
#include <benchmark/benchmark.h>

#include "engine/core/scene_tree.h"
#include "engine/io/vfs.h"
#include "engine/scene/node_3d.h"
#include "scripts/world/ancient_architecture.h"
#include "scripts/world/landscape.h"
#include "scripts/world/terrain_math.h"

namespace {

void run_stages(benchmark::State& state, bool cold_caches) {
    lx::Vfs::instance().init(LINGXU_DATA_DIR);
    lx::SceneTree tree;
    tree.set_main_scene([] { return std::make_unique<lx::Node3D>("LanheWorld"); });
    lingxu::AncientArchitecture::clear_caches();
    lingxu::AncientArchitecture::mat_lingxu_terrain();  // warm: textures and noise already loaded
    for (auto _ : state) {
        if (cold_caches) lingxu::AncientArchitecture::clear_caches();
        auto* root = tree.current_scene()->add<lx::Node3D>("Landscape");
        lingxu::Landscape::_build_cliff_terrain_cloudsea_and_river(root);
        lingxu::Landscape::_build_red_maple_and_ancient_pine_groves(root);
        benchmark::DoNotOptimize(root->child_count());
        state.PauseTiming();
        root->free_now();
        state.ResumeTiming();
    }
}

void BM_LandscapeStages(benchmark::State& state) { run_stages(state, false); }
void BM_LandscapeStagesColdCaches(benchmark::State& state) { run_stages(state, true); }
void BM_StageTwoTerrainOnly(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(lingxu::TerrainMath::build_terrain_mesh(210.0, 168));
}

}  // namespace

BENCHMARK(BM_LandscapeStages)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LandscapeStagesColdCaches)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_StageTwoTerrainOnly)->Unit(benchmark::kMillisecond);

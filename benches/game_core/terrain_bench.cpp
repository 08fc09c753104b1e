// Terrain costs: a gameplay height query (goal: under 0.5 us per call) and the start-up terrain mesh
// with heights, triangles and smooth normals (goal: under 60 ms), whole or as the drawn tiles with
// their far versions.
#include <benchmark/benchmark.h>

#include "scripts/world/terrain_math.h"

namespace {

// Points spread over the playable square, so every branch of the field is visited.
void BM_SampleHeight(benchmark::State& state) {
    double x = -205.0, z = -205.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(lingxu::TerrainMath::sample_height(x, z));
        x += 7.37;
        if (x > 205.0) {
            x -= 410.0;
            z += 3.11;
            if (z > 205.0) z -= 410.0;
        }
    }
}
BENCHMARK(BM_SampleHeight);

void BM_BuildTerrainMesh(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(lingxu::TerrainMath::build_terrain_mesh(210.0, 168));
}
BENCHMARK(BM_BuildTerrainMesh)->Unit(benchmark::kMillisecond);

void BM_BuildTerrainTiles(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(lingxu::TerrainMath::build_terrain_tiles(210.0, 168, 3, 4));
}
BENCHMARK(BM_BuildTerrainTiles)->Unit(benchmark::kMillisecond);

}  // namespace

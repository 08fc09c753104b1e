// Start-up costs of the resource builders: smooth normals over the full terrain (168 x 168 cells as a
// plain triangle list, 169,344 vertices), merging many primitives under transforms, and the shared
// 256 x 256 seamless noise image.
#include <benchmark/benchmark.h>

#include <cmath>

#include "engine/resources/mesh.h"
#include "engine/resources/noise.h"

namespace {

using namespace lx;

constexpr int CELLS = 168;
constexpr float HALF = 210.0f;

// The two waves have amplitudes 6 and 2, so heights stay within -8 to 8 and the slope differs from
// cell to cell.
float hill(float x, float z) {
    return 6.0f * std::sin(x * 0.05f) * std::cos(z * 0.04f) + 2.0f * std::sin(x * 0.13f + z * 0.11f);
}

void add_terrain(SurfaceTool& st) {
    // 2 x 210 / 168 gives 2.5 units per cell, so the grid runs from -210 to 210 on both axes.
    const float cell = 2.0f * HALF / CELLS;
    // Positions come from the integer grid index alone, so neighbouring cells compute identical
    // coordinates for the corners they share.
    auto p = [&](int i, int j) {
        const float x = -HALF + i * cell, z = -HALF + j * cell;
        return Vec3(x, hill(x, z), z);
    };
    for (int i = 0; i < CELLS; ++i)
        for (int j = 0; j < CELLS; ++j) {
            st.set_uv({float(i) / CELLS, float(j) / CELLS});
            st.add_vertex(p(i, j));
            st.add_vertex(p(i, j + 1));
            st.add_vertex(p(i + 1, j));
            st.add_vertex(p(i + 1, j));
            st.add_vertex(p(i, j + 1));
            st.add_vertex(p(i + 1, j + 1));
        }
}

void BM_TerrainGenerateNormals(benchmark::State& state) {
    SurfaceTool base;
    base.begin();
    add_terrain(base);
    for (auto _ : state) {
        // Each pass needs a surface without normals, so the prepared one is copied. The copy falls
        // inside the timed region and is part of the result.
        SurfaceTool st = base;
        st.generate_normals();
        benchmark::DoNotOptimize(st.vertex_count());
    }
    state.counters["vertices"] = double(base.vertex_count());
}
BENCHMARK(BM_TerrainGenerateNormals)->Unit(benchmark::kMillisecond);

void BM_TerrainBuildAndCommit(benchmark::State& state) {
    for (auto _ : state) {
        SurfaceTool st;
        st.begin();
        add_terrain(st);
        st.generate_normals();
        benchmark::DoNotOptimize(st.commit());
    }
}
BENCHMARK(BM_TerrainBuildAndCommit)->Unit(benchmark::kMillisecond);

void BM_MergeFrustumsUnderTransforms(benchmark::State& state) {
    // Built once outside the loop, so the time covers merging and committing but not making the
    // cylinder.
    Ref<Mesh> column = make_cylinder_mesh(0.32f, 0.36f, 5.4f, 14);
    for (auto _ : state) {
        SurfaceTool st;
        st.begin();
        // Copy k is turned k degrees about y and moved k units along x, so no two appends share a
        // transform.
        for (int k = 0; k < 500; ++k)
            st.append_from(*column, 0,
                           Transform3D(Basis::from_euler_deg({0, float(k), 0}), Vec3(float(k), 0, 0)));
        benchmark::DoNotOptimize(st.commit());
    }
}
BENCHMARK(BM_MergeFrustumsUnderTransforms)->Unit(benchmark::kMillisecond);

void BM_SeamlessNoise256(benchmark::State& state) {
    FractalNoise n;
    // The seed is fixed so that every run computes the same image and timings can be compared.
    n.seed = 20260888;
    n.frequency = 0.028f;
    n.octaves = 4;
    for (auto _ : state) benchmark::DoNotOptimize(n.make_seamless_image(256, 256));
}
BENCHMARK(BM_SeamlessNoise256)->Unit(benchmark::kMillisecond);

}  // namespace

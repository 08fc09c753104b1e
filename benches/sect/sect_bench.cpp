// Stage 3 headless: the whole sect laid out under its temporary node and batched, then the frame
// ended so the temporary tree and its bodies go. Counters: batch meshes, shapes in the compound
// body, merged triangles.
#include <benchmark/benchmark.h>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/physics/physics_server.h"
#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/world/sect_layout.h"

namespace {

void BM_SectStage3WithBatching(benchmark::State& state) {
    lx::set_log_level(lx::LogLevel::Error);
    size_t batches = 0, shapes = 0, triangles = 0;
    for (auto _ : state) {
        lx::PhysicsServer::main().reset();
        lx::SceneTree tree;
        lx::Node3D* world = tree.root()->add<lx::Node3D>("LanheWorld");
        lingxu::build_lingxu_sect_architecture(world);
        tree.end_frame();
        state.PauseTiming();
        batches = shapes = triangles = 0;
        lx::Node* group = world->find_child("BatchedLingXuArchitecture", false);
        for (size_t i = 0; group && i < group->child_count(); ++i) {
            if (auto* mi = dynamic_cast<lx::MeshInstance3D*>(group->child(i))) {
                ++batches;
                triangles += mi->mesh()->triangle_count();
            } else if (auto* body = dynamic_cast<lx::StaticBody3D*>(group->child(i))) {
                shapes += body->child_count();
            }
        }
        tree.root()->remove_child(world);
        state.ResumeTiming();
    }
    state.counters["batch_meshes"] = double(batches);
    state.counters["compound_shapes"] = double(shapes);
    state.counters["merged_triangles"] = double(triangles);
}
BENCHMARK(BM_SectStage3WithBatching)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

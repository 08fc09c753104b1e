// Frame cost of the node tree and of signal delivery.
#include <benchmark/benchmark.h>

#include "engine/core/engine.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"

namespace {

// Both callbacks do one addition, so the frame's time is mostly the tree's own walk and dispatch.
struct Ticker : lx::Node {
    Ticker() : lx::Node("Ticker") {}
    void _process(double d) override { acc += d; }
    void _physics_process(double d) override { acc += d; }
    double acc = 0.0;
};

// 10,000 nodes, ten levels of fan-out, every one ticking: one frame with two physics ticks.
void BM_TreeFrame10k(benchmark::State& state) {
    lx::SceneTree tree;
    std::vector<lx::Node*> parents{tree.root()};
    int made = 0;
    // Built breadth first, ten children to a parent: levels of 10, 100 and 1,000 nodes, then the
    // remaining 8,890, where the inner check stops at exactly 10,000.
    while (made < 10000) {
        std::vector<lx::Node*> next;
        for (lx::Node* p : parents) {
            for (int i = 0; i < 10 && made < 10000; ++i, ++made) next.push_back(p->add<Ticker>());
        }
        parents.swap(next);
    }
    lx::MainLoop loop(tree);
    // At 120 ticks a second, a step of 1/60 s holds two. The engine is shared by the whole
    // process, so the rate is set to 60 again after the loop.
    lx::Engine::get().set_physics_ticks_per_second(120);
    for (auto _ : state) loop.step(1.0 / 60.0);
    lx::Engine::get().set_physics_ticks_per_second(60);
}
BENCHMARK(BM_TreeFrame10k)->Unit(benchmark::kMicrosecond);

void BM_SignalTenListeners(benchmark::State& state) {
    lx::Signal<int, double> s;
    // Keeps the listeners' nodes alive while the signal is emitted; each emit adds 10 to `sum`,
    // one per listener.
    std::vector<std::unique_ptr<lx::Node>> owners;
    long sum = 0;
    for (int i = 0; i < 10; ++i) {
        owners.push_back(std::make_unique<lx::Node>("L"));
        s.connect(owners.back().get(), [&sum](int a, double) { sum += a; });
    }
    for (auto _ : state) {
        s.emit(1, 2.0);
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_SignalTenListeners)->Unit(benchmark::kNanosecond);

}  // namespace

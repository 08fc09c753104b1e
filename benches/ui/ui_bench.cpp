// Cost of the UI per frame: layout and drawing of a HUD-sized tree (68 controls, 40 of them labels),
// with the relabelling the HUD does (two labels and one tint a frame), on the CPU. The variants
// split the cost: a frame with no change, a tint only, the whole frame() with atlas upload and
// submission to the (null) renderer, and everything drawn again.
#include <benchmark/benchmark.h>

#include <string>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/ui/ui.h"

namespace {

struct Hud {
    lx::SceneTree tree;
    std::vector<lx::Label*> labels;
    std::vector<lx::Control*> movers;
    Hud() {
        lx::set_log_level(lx::LogLevel::Warn);
        lx::UiSystem::get().set_viewport_override({1280, 720});
        auto* layer = tree.root()->add<lx::CanvasLayer>("Hud");
        layer->set_layer(10);
        auto* root = layer->add<lx::Control>("Root");
        root->set_anchors_and_offsets_preset(lx::LayoutPreset::FullRect);
        root->set_mouse_filter(lx::MouseFilter::Ignore);
        // 4 panels x (1 panel + 1 box + 10 labels + 2 bars + 1 row + 2 buttons) = 68 controls, 40 labels.
        for (int p = 0; p < 4; ++p) {
            auto* panel = root->add<lx::PanelContainer>("Panel");
            panel->set_position({24.0f + p * 310.0f, 18.0f});
            auto* box = panel->add<lx::VBoxContainer>("Rows");
            for (int i = 0; i < 10; ++i) {
                auto* l = box->add<lx::Label>("L", "灵芝:3  妖丹:1  破境丹:2  剑碑:1/3");
                l->set_font_size(12 + i % 5 * 2);
                if (i == 3) l->set_outline_size(3);
                labels.push_back(l);
            }
            for (int i = 0; i < 2; ++i) {
                auto* bar = box->add<lx::ProgressBar>("Bar");
                bar->set_custom_minimum_size({280, 12});
                bar->set_value(40 + i * 20);
            }
            auto* row = box->add<lx::HBoxContainer>("Row");
            for (int i = 0; i < 2; ++i) movers.push_back(row->add<lx::Button>("B", "⚡ 渡劫突破!"));
        }
        lx::UiSystem::get().build_lists();
    }
};

// The HUD rewrites two labels every frame at most, and a tween fades a control.
void relabel(Hud& hud, int frame) {
    hud.labels[frame % 40]->set_text("海拔 " + std::to_string(frame % 500) + "m / 80m");
    hud.labels[(frame + 7) % 40]->set_text(std::to_string(60 + frame % 3) + " FPS | 极高画质 | 晴");
    hud.movers[frame % hud.movers.size()]->set_modulate(lx::Color(1, 1, 1, 0.5f + (frame % 2) * 0.5f));
}

void BM_UiFrame(benchmark::State& state) {
    Hud hud;
    int frame = 0;
    for (auto _ : state) {
        relabel(hud, frame);
        lx::UiSystem::get().layout();
        const auto& lists = lx::UiSystem::get().build_lists();
        benchmark::DoNotOptimize(lists.data());
        ++frame;
    }
}
BENCHMARK(BM_UiFrame)->Unit(benchmark::kMicrosecond);

// The same frame through UiSystem::frame(), as the main loop runs it.
void BM_UiFrameSubmit(benchmark::State& state) {
    Hud hud;
    int frame = 0;
    for (auto _ : state) {
        relabel(hud, frame++);
        lx::UiSystem::get().frame();
    }
}
BENCHMARK(BM_UiFrameSubmit)->Unit(benchmark::kMicrosecond);

// Only a tint changes: no layout, no redraw, the lists rebuilt from the caches.
void BM_UiFrameTintOnly(benchmark::State& state) {
    Hud hud;
    int frame = 0;
    for (auto _ : state) {
        hud.movers[frame % hud.movers.size()]->set_modulate(lx::Color(1, 1, 1, 0.5f + (frame % 2) * 0.5f));
        lx::UiSystem::get().layout();
        benchmark::DoNotOptimize(lx::UiSystem::get().build_lists().data());
        ++frame;
    }
}
BENCHMARK(BM_UiFrameTintOnly)->Unit(benchmark::kMicrosecond);

// Everything drawn again each frame (all caches dropped): the worst case, e.g. after a scale change.
void BM_UiFrameFullRedraw(benchmark::State& state) {
    Hud hud;
    for (auto _ : state) {
        for (lx::Label* l : hud.labels) l->queue_redraw();
        for (lx::Control* c : hud.movers) c->queue_redraw();
        lx::UiSystem::get().layout();
        benchmark::DoNotOptimize(lx::UiSystem::get().build_lists().data());
    }
}
BENCHMARK(BM_UiFrameFullRedraw)->Unit(benchmark::kMicrosecond);

}  // namespace

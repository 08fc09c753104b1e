// Frame cost on the GL backend for 300 mesh instances with 40 materials under a sun with four
// shadow splits, taken apart:
//   Prepare   the engine's own work per frame: culling (view and each shadow split), sort keys,
//             sorting, batching into instanced draws, packing instance transforms, uniform values.
//             The backend records the frame and issues no GL (RenderServer::set_record_only).
//   Submit    Prepare plus issuing the GL calls into a 64x36 window, without waiting for the GPU
//             (Mesa's llvmpipe does vertex work and binning inside the draw calls, on this thread).
//   Finish    Submit plus glFinish: the whole frame, rasterising included, at 64x36.
//   Llvmpipe720p  the whole frame at 1280x720 without and with 4x MSAA; reports frames per second.
//   ProbeCapture  Finish with a reflection probe over the scene captured again every frame (its
//             settings touched): minus Finish, the cost of one capture (six 128x128 views, a
//             shadow map round the probe, mipmaps). Real scenes pay it once per probe.
// "CPU" is this thread's CPU time. Run with SDL_VIDEODRIVER=offscreen.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <memory>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/render/render_server.h"
#include "engine/scene/camera_3d.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/world_environment.h"

namespace {

using namespace lx;

struct BenchScene {
    SDL_Window* window = nullptr;
    std::unique_ptr<SceneTree> tree;

    bool open(int w, int h) {
        set_log_level(LogLevel::Warn);
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return false;
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow("bench", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window) return false;
        auto rs = create_gl_render_server(window);
        if (!rs) return false;
        RenderServer::set(std::move(rs));
        RenderServer::get().set_viewport_size(Vec2(float(w), float(h)));
        SDL_GL_SetSwapInterval(0);
        build();
        return true;
    }
    void build() {
        tree = std::make_unique<SceneTree>();
        Node* root = tree->root();
        auto env = std::make_shared<Environment>();
        auto sky = std::make_shared<ProceduralSkyMaterial>();
        env->sky_material = sky;
        env->tonemap_mode = ToneMapper::ACES;
        env->glow_enabled = true;
        env->fog_enabled = true;
        root->add<WorldEnvironment>()->set_environment(env);
        auto* sun = root->add<DirectionalLight3D>();
        sun->set_rotation_degrees(Vec3(-40.0f, 30.0f, 0.0f));
        sun->set_shadow_enabled(true);
        sun->set_shadow_mode(ShadowMode::Parallel4Splits);
        sun->set_shadow_max_distance(120.0f);
        std::vector<Ref<Material>> mats;
        for (int i = 0; i < 40; ++i) {
            auto m = std::make_shared<StandardMaterial3D>();
            m->albedo_color = Color(0.3f + 0.015f * i, 0.5f, 0.8f - 0.015f * i);
            m->roughness = 0.3f + 0.015f * i;
            mats.push_back(m);
        }
        Ref<Mesh> meshes[3] = {make_box_mesh(Vec3(1.0f)), make_sphere_mesh(0.5f, 1.0f, 24, 12),
                               make_cylinder_mesh(0.3f, 0.5f, 1.2f, 12)};
        auto* ground = root->add<MeshInstance3D>();
        ground->set_mesh(make_plane_mesh(Vec2(300.0f, 300.0f)));
        for (int i = 0; i < 300; ++i) {
            auto* mi = root->add<MeshInstance3D>();
            mi->set_mesh(meshes[i % 3]);
            mi->set_material_override(mats[i % 40]);
            mi->set_position(Vec3(float(i % 20) * 3.0f - 30.0f, 0.5f, -float(i / 20) * 3.0f));
        }
        auto* cam = root->add<Camera3D>();
        cam->set_position(Vec3(0, 8, 14));
        cam->look_at(Vec3(0, 0, -15));
    }
    ~BenchScene() {
        tree.reset();
        RenderServer::set(nullptr);
        if (window) SDL_DestroyWindow(window);
        SDL_Quit();
    }
};

enum class Mode { Prepare, Submit, Finish };

void run_small(benchmark::State& state, Mode mode) {
    BenchScene s;
    if (!s.open(64, 36)) {
        state.SkipWithError("no GL context (run with SDL_VIDEODRIVER=offscreen)");
        return;
    }
    using FinishFn = void (*)();
    auto finish = reinterpret_cast<FinishFn>(SDL_GL_GetProcAddress("glFinish"));
    RenderServer& rs = RenderServer::get();
    rs.set_directional_shadow_size(1024);
    rs.draw_frame();  // uploads and compiles outside the timing
    const RenderStats st = rs.stats();
    rs.set_record_only(mode == Mode::Prepare);
    for (auto _ : state) {
        rs.draw_frame();
        if (mode == Mode::Finish && finish) finish();
    }
    rs.set_record_only(false);
    state.counters["draw_calls"] = st.draw_calls;
    state.counters["materials"] = st.materials;
    state.counters["triangles"] = st.triangles;
}

void BM_Prepare300Instances40Materials4Splits(benchmark::State& state) { run_small(state, Mode::Prepare); }
void BM_Submit300Instances40Materials4Splits(benchmark::State& state) { run_small(state, Mode::Submit); }
void BM_Finish300Instances40Materials4Splits(benchmark::State& state) { run_small(state, Mode::Finish); }
BENCHMARK(BM_Prepare300Instances40Materials4Splits)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Submit300Instances40Materials4Splits)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Finish300Instances40Materials4Splits)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ProbeCapture(benchmark::State& state) {
    BenchScene s;
    if (!s.open(64, 36)) {
        state.SkipWithError("no GL context (run with SDL_VIDEODRIVER=offscreen)");
        return;
    }
    using FinishFn = void (*)();
    auto finish = reinterpret_cast<FinishFn>(SDL_GL_GetProcAddress("glFinish"));
    RenderServer& rs = RenderServer::get();
    rs.set_directional_shadow_size(1024);
    const ProbeId probe = rs.probe_create();
    ReflectionProbeSettings ps;
    ps.size = Vec3(60.0f, 20.0f, 45.0f);
    ps.max_distance = 200.0f;
    rs.probe_set_transform(probe, Transform3D(Vec3(0.0f, 3.0f, -20.0f)));
    rs.probe_set(probe, ps);
    rs.draw_frame();  // compiles the capture's programs outside the timing
    for (auto _ : state) {
        rs.probe_set(probe, ps);  // same values: still a change to capture
        rs.draw_frame();
        if (finish) finish();
    }
    rs.probe_free(probe);
}
BENCHMARK(BM_ProbeCapture)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Llvmpipe720p(benchmark::State& state) {
    BenchScene s;
    if (!s.open(1280, 720)) {
        state.SkipWithError("no GL context (run with SDL_VIDEODRIVER=offscreen)");
        return;
    }
    RenderServer::get().set_msaa(int(state.range(0)));
    RenderServer::get().draw_frame();
    for (auto _ : state) RenderServer::get().draw_frame();
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["draw_calls"] = RenderServer::get().stats().draw_calls;
}
BENCHMARK(BM_Llvmpipe720p)->Arg(0)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace

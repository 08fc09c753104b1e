#include "app/harness.h"

#include <SDL2/SDL.h>
#include <unistd.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "app/about.h"
#include "engine/audio/audio_server.h"
#include "engine/audio/wav_file.h"
#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/core/state_dump.h"
#include "engine/input/input.h"
#include "engine/input/input_script.h"
#include "engine/io/user_data.h"
#include "engine/io/vfs.h"
#include "engine/net/http.h"
#include "engine/platform/platform.h"
#include "engine/resources/texture.h"
#if __has_include("engine/render/render_server.h")
#include "engine/render/render_server.h"
#define LINGXU_HAVE_RENDERER 1
#endif
#if __has_include("engine/ui/ui_system.h")
#include "engine/ui/ui_system.h"
#define LINGXU_HAVE_UI 1
#endif
#include "scripts/game_main.h"

namespace lingxu::app {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool write_file(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) {
        LX_LOG_ERROR("app", "cannot write '%s'", path.c_str());
        return false;
    }
    out << text;
    out.close();  // the bytes reach the file here; a full disk shows only now
    if (!out) {
        LX_LOG_ERROR("app", "could not finish writing '%s'", path.c_str());
        return false;
    }
    return true;
}

// Why an output file could not be written, checked before the run so a long run does not end in a
// lost dump; empty when it looks writable.
std::string output_path_problem(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path p(path);
    if (fs::is_directory(p, ec)) return "is a folder";
    if (fs::exists(p, ec)) return ::access(path.c_str(), W_OK) == 0 ? "" : "is not writable";
    fs::path folder = p.parent_path();
    if (folder.empty()) folder = ".";
    if (!fs::is_directory(folder, ec)) return "its folder '" + folder.string() + "' does not exist";
    if (::access(folder.c_str(), W_OK) != 0) return "its folder '" + folder.string() + "' is not writable";
    return "";
}

// Dumps as JSON text. A string that is not UTF-8 (a --server-url typed in another encoding) shows
// with U+FFFD in its place instead of ending the run.
std::string json_text(const json& j, int indent = 2) {
    return j.dump(indent, ' ', false, json::error_handler_t::replace);
}

json tree_to_json(const lx::Node* node) {
    json j;
    j["name"] = node->name();
    j["type"] = node->type_name();
    j["visible"] = node->dump_visible();
    json children = json::array();
    for (auto& c : node->children()) children.push_back(tree_to_json(c.get()));
    j["children"] = std::move(children);
    return j;
}

json state_dump(double time) {
    const lx::Engine& e = lx::Engine::get();
    json j = lx::StateDump::instance().collect();
    // Rounded so that float noise in the time sum never shows between identical runs.
    j["time"] = std::round(time * 1e6) / 1e6;
    j["frames"] = e.frames_drawn();
    j["physics_ticks"] = e.physics_frames();
    j["physics_hz"] = e.physics_ticks_per_second();
    j["max_fps"] = e.max_fps();
    j["vsync"] = lx::vsync_mode_name(e.vsync_in_force());
    return j;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0.0;
    std::sort(v.begin(), v.end());
    size_t i = static_cast<size_t>(std::ceil(p * static_cast<double>(v.size()))) - 1;
    return v[std::min(i, v.size() - 1)];
}

double mean(const std::vector<double>& v) {
    if (v.empty()) return 0.0;
    double s = 0;
    for (double x : v) s += x;
    return s / static_cast<double>(v.size());
}

double rss_mb() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
    return 0.0;
}

std::string default_user_data_dir() { return lx::platform::user_data_dir("LingXu", "lingxu"); }

bool save_screenshot(const std::string& path) {
#ifdef LINGXU_HAVE_RENDERER
    return lx::RenderServer::get().save_screenshot_png(path);
#else
    LX_LOG_WARN("app", "no renderer in this build: screenshot '%s' skipped", path.c_str());
    return false;
#endif
}

#ifdef LINGXU_HAVE_RENDERER
// What the driver offers once it has refused the 3.3 core context, for the message: a context of
// whatever kind it gives by default, made only to read its version and renderer.
std::string offered_gl(SDL_Window* window) {
    SDL_GL_ResetAttributes();
    SDL_GLContext ctx = SDL_GL_CreateContext(window);
    if (!ctx) return std::string("the driver gives no OpenGL context at all (") + SDL_GetError() + ")";
    SDL_GL_MakeCurrent(window, ctx);
    using GetString = const unsigned char* (*)(unsigned);
    const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned GL_RENDERER_ENUM = 0x1F01, GL_VERSION_ENUM = 0x1F02;  // the app does not include GL
    const unsigned char* version = get_string ? get_string(GL_VERSION_ENUM) : nullptr;
    const unsigned char* renderer = get_string ? get_string(GL_RENDERER_ENUM) : nullptr;
    std::string text = std::string("the driver offers OpenGL ") +
                       (version ? reinterpret_cast<const char*>(version) : "of an unknown version") + " on " +
                       (renderer ? reinterpret_cast<const char*>(renderer) : "an unnamed renderer");
    SDL_GL_MakeCurrent(window, nullptr);
    SDL_GL_DeleteContext(ctx);
    return text;
}
#endif

}  // namespace

int run(const AppOptions& o) {
    lx::Engine& engine = lx::Engine::get();
    const bool fixed_dt = o.headless || o.dt > 0;
    const double dt = o.dt > 0 ? o.dt : 1.0 / 60.0;
    // Runs on a fixed frame time (headless, or --dt) follow game time everywhere, clocks included, so
    // a script replays exactly however slowly the frames are drawn.
    engine._set_deterministic(fixed_dt && !o.realtime);
    engine.seed(o.seed_given ? o.seed : 0x4c58u);

    // ---- engine services ------------------------------------------------------------------------
    const std::string data_dir = find_data_dir(o);
    if (!lx::Vfs::instance().init(data_dir)) {
        LX_LOG_ERROR("app", "cannot read the game's data folder '%s'", data_dir.c_str());
        return 1;
    }
    if (!lx::UserData::instance().set_root(o.user_data.empty() ? default_user_data_dir() : o.user_data)) {
        LX_LOG_ERROR("app", "cannot use the user data folder");
        return 1;
    }
    if (!o.ca_file.empty()) lx::HttpClient::instance().set_ca_file(o.ca_file);
    // Without --realtime, game time runs ahead of the wall clock: let each frame's transfers finish
    // inside that frame's poll so the same run gives the same dump.
    lx::HttpClient::instance().set_settled_polling(engine.is_deterministic());
    if (o.mobile) lx::platform::set_mobile_override(true);
    // Nothing is drawn headless: images keep their sizes but are never decoded.
    if (o.headless) lx::Image::set_decode_pixels(false);

    GameSettings settings;
    settings.server_url = o.server_url;
    if (settings.server_url.empty() && std::getenv("LINGXU_SERVER_URL"))
        settings.server_url = std::getenv("LINGXU_SERVER_URL");
    settings.refresh_hz = o.refresh_hz;
    settings.mobile = o.mobile;
    settings.headless = o.headless;
    settings.new_game = o.new_game;
    set_game_settings(settings);

    std::vector<lx::ScriptLine> script;
    if (!o.input_script.empty()) {
        std::string text, err;
        if (!lx::read_input_script_file(o.input_script, text, err)) {
            LX_LOG_ERROR("app", "cannot read input script '%s': it %s", o.input_script.c_str(), err.c_str());
            return 1;
        }
        if (!lx::parse_input_script(text, script, err)) {
            LX_LOG_ERROR("app", "input script '%s': %s", o.input_script.c_str(), err.c_str());
            return 1;
        }
    }

    {
        std::vector<std::pair<const char*, std::string>> outputs = {{"--dump-state", o.dump_state},
                                                                    {"--dump-tree", o.dump_tree},
                                                                    {"--record-input", o.record_input},
                                                                    {"--screenshot", o.screenshot},
                                                                    {"--audio-out", o.audio_out}};
        for (const lx::ScriptLine& line : script)
            if (line.kind == lx::ScriptLine::Kind::Dump || line.kind == lx::ScriptLine::Kind::Screenshot)
                outputs.emplace_back("input script", line.path);
        for (auto& [what, path] : outputs) {
            if (path.empty()) continue;
            const std::string problem = output_path_problem(path);
            if (!problem.empty()) {
                LX_LOG_ERROR("app", "%s: cannot write '%s': %s", what, path.c_str(), problem.c_str());
                return 1;
            }
        }
    }

    std::unique_ptr<lx::platform::Window> window;
    if (!o.headless) {
        lx::platform::WindowSettings ws;
        ws.width = o.width;
        ws.height = o.height;
        ws.fullscreen = o.fullscreen;
        window = lx::platform::Window::create(ws);
        // With no display SDL falls back to its offscreen driver by itself: the game would run to the
        // end having shown nothing and report success. Drawing off screen is kept for those who ask.
        const char* driver = window ? SDL_GetCurrentVideoDriver() : nullptr;
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        const bool unseen =
            driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
        if (!window || (unseen && (!asked || !*asked))) {
            window.reset();
            LX_LOG_ERROR("app",
                         "no display to open a window on: run under a desktop, or use "
                         "SDL_VIDEODRIVER=offscreen (draw off screen), xvfb-run (a virtual display) or "
                         "--headless (no graphics)");
            return 1;
        }
#ifdef LINGXU_HAVE_RENDERER
        // A phone's renderer leaves the desktop's screen-space effects out.
        auto gl = lx::create_gl_render_server(
            window->sdl_window(), o.mobile ? lx::RendererClass::Mobile : lx::RendererClass::ForwardClustered);
        if (!gl) {
            LX_LOG_ERROR("app", "OpenGL 3.3 core is needed; %s",
                         offered_gl(static_cast<SDL_Window*>(window->sdl_window())).c_str());
            return 1;
        }
        if (!gl->broken().empty()) {
            LX_LOG_ERROR("app", "cannot draw the game: %s", gl->broken().c_str());
            return 1;
        }
        lx::RenderServer::set(std::move(gl));
#endif
    }
#ifdef LINGXU_HAVE_RENDERER
    lx::RenderServer::get().set_viewport_size(
        lx::Vec2(static_cast<float>(o.width), static_cast<float>(o.height)));
#endif

    // ---- sound: recorded in game time, silent headless, the speakers otherwise ---------------------
    lx::WavWriter wav;
    if (!o.audio_out.empty()) {
        if (!wav.open(o.audio_out, lx::AudioServer::SAMPLE_RATE, 2)) return 1;
        auto rec =
            lx::AudioServer::create_loopback([&wav](const float* st, int frames) { wav.write(st, frames); });
        if (!rec) {
            LX_LOG_ERROR("app", "--audio-out: OpenAL Soft's loopback device is not available");
            return 1;
        }
        lx::AudioServer::set(std::move(rec));
    } else if (o.headless) {
        lx::AudioServer::set(lx::AudioServer::create_null());
    } else {
        lx::AudioServer::set(lx::AudioServer::create_playback());
    }
    // Sound stops while the window is in the background (a phone's notification shade) and comes
    // back with the focus. Watched here, beside the window, so no game code sees SDL.
    struct FocusWatch {
        static int on_event(void*, SDL_Event* ev) {
            if (ev->type == SDL_APP_WILLENTERBACKGROUND ||
                (ev->type == SDL_WINDOWEVENT && ev->window.event == SDL_WINDOWEVENT_FOCUS_LOST))
                lx::AudioServer::get().set_paused(true);
            if (ev->type == SDL_APP_DIDENTERFOREGROUND ||
                (ev->type == SDL_WINDOWEVENT && ev->window.event == SDL_WINDOWEVENT_FOCUS_GAINED))
                lx::AudioServer::get().set_paused(false);
            return 0;
        }
    };
    if (window) SDL_AddEventWatch(&FocusWatch::on_event, nullptr);

    // ---- the game ------------------------------------------------------------------------------
    auto tree_owner = std::make_unique<lx::SceneTree>();
    lx::SceneTree& tree = *tree_owner;
    auto loop_owner = std::make_unique<lx::MainLoop>(tree);
    lx::MainLoop& loop = *loop_owner;
    loop.set_measure(o.bench);
    // A fixed --dt is game time exactly: every physics tick it asks for runs (--dt 0.1 at 120 Hz is 12).
    if (fixed_dt) loop.set_max_ticks_per_frame(1000);
    loop.add_frame_hook([](double) { lx::HttpClient::instance().poll(); });
#ifdef LINGXU_HAVE_UI
    // The UI sees input before the game's nodes and draws its layers after the frame tick.
    lx::UiSystem::get().install(tree);
    if (o.headless)
        lx::UiSystem::get().set_viewport_override(
            lx::Vec2(static_cast<float>(o.width), static_cast<float>(o.height)));
    loop.add_frame_hook([](double) { lx::UiSystem::get().frame(); });
    // Text fields paste from and copy to the system clipboard, and the device's text input (on a
    // phone, its keyboard) runs exactly while one has the focus.
    lx::UiSystem::get().clipboard_get = [] { return lx::platform::clipboard_text(); };
    lx::UiSystem::get().clipboard_set = [](const std::string& t) { lx::platform::set_clipboard_text(t); };
    lx::ConnectionId text_input_link = 0;
    if (window) {
        lx::platform::Window* w = window.get();
        text_input_link = lx::UiSystem::get().text_input_changed.connect([w](bool on) {
            if (!on) {
                w->stop_text_input();
                return;
            }
            const lx::Rect2 area = lx::UiSystem::get().text_input_rect();
            w->set_text_input_area(area.position.x, area.position.y, area.size.x, area.size.y);
            w->start_text_input();
        });
    }
#endif
    // Last hook: the game has placed its sources for this frame; the listener is where the camera is.
    loop.add_frame_hook([](double delta) {
        lx::AudioServer& audio = lx::AudioServer::get();
#ifdef LINGXU_HAVE_RENDERER
        audio.set_listener(lx::RenderServer::get().camera().transform);
#endif
        audio.update(delta);
    });

    auto build_t0 = Clock::now();
    create_services(tree);
    tree.set_main_scene(create_main_scene);
    const double world_build_ms = ms_since(build_t0);

    lx::InputRecorder recorder;
    size_t next_line = 0;
    std::vector<double> frame_ms;
    double time = 0.0;
    [[maybe_unused]] lx::VsyncMode applied_vsync = static_cast<lx::VsyncMode>(-1);
    auto last = Clock::now();
    uint64_t wall_begin = engine.wall_usec();  // the wall clock when the frame before began
    bool quit = false;
    int exit_code = 0;
    [[maybe_unused]] bool render_broken = false;  // no picture to save

    while (!quit) {
        if (o.frames >= 0 && static_cast<int64_t>(engine.frames_drawn()) >= o.frames) break;
        if (o.seconds >= 0 && time >= o.seconds - 1e-9) break;
        auto frame_t0 = Clock::now();

        double delta = dt;
        if (!fixed_dt) {
            delta = std::chrono::duration<double>(frame_t0 - last).count();
            delta = std::clamp(delta, 1e-4, 0.25);
        }
        last = frame_t0;
        const double frame_time = time + delta;

        // Input: the device's events, then the script's lines that are due by this frame's time. Each
        // event goes to the loop with the game time it happened at, so it reaches the physics tick
        // of that moment and a long frame keeps its presses apart; a recording writes that time, so
        // a replay brings the event back on the same frame and tick.
        const uint64_t wall_end = engine.wall_usec();
        const double wall_span = double(wall_end - std::min(wall_end, wall_begin));
        auto queue = [&](double at, lx::InputEvent e) {
            if (!o.record_input.empty()) recorder.record(at, e);
            loop.queue_input(at, [e = std::move(e), &tree]() {
                // An event with a non-finite value is dropped whole, not routed on.
                if (lx::Input::get().feed(e)) tree.dispatch_input(e);
            });
        };
        // A device event's place in the wall time since the last frame is its place in this frame's
        // game time, never quite its start (which belongs to the frame before).
        auto game_time_of = [&](uint64_t wall) {
            double f = wall_span > 0 ? double(wall - std::min(wall, wall_begin)) / wall_span : 1.0;
            return time + std::clamp(f, 0.01, 1.0) * delta;
        };
        if (window && !window->poll_events(
                          [&](const lx::InputEvent& device) {
                              lx::InputEvent e = device;
                              const double at = game_time_of(e.timestamp_usec);
                              if (engine.is_deterministic()) e.timestamp_usec = uint64_t(at * 1e6 + 0.5);
                              queue(at, std::move(e));
                          },
                          [&](uint64_t wall) {
                              loop.queue_input(game_time_of(wall), [] { lx::Input::get().release_all(); });
                          }))
            quit = true;
        while (next_line < script.size() && script[next_line].time <= frame_time + 1e-9) {
            const lx::ScriptLine& line = script[next_line++];
            switch (line.kind) {
                case lx::ScriptLine::Kind::Event: {
                    lx::InputEvent e = line.event;
                    // On a real clock the event's moment is its place in this frame's wall time.
                    const double f = std::clamp((line.time - time) / delta, 0.0, 1.0);
                    e.timestamp_usec = engine.is_deterministic() ? uint64_t(line.time * 1e6 + 0.5)
                                                                 : wall_begin + uint64_t(f * wall_span);
                    queue(std::max(line.time, time), std::move(e));
                    break;
                }
                case lx::ScriptLine::Kind::Dump:
                    if (!write_file(line.path, json_text(state_dump(time)) + "\n")) exit_code = 1;
                    break;
                case lx::ScriptLine::Kind::Screenshot:
                    if (!save_screenshot(line.path)) exit_code = 1;
                    break;
                case lx::ScriptLine::Kind::Quit:
                    quit = true;
                    break;
            }
        }
        wall_begin = wall_end;
        if (quit) break;

#ifdef LINGXU_HAVE_RENDERER
        // The UI lays out during the frame, so the window's current pixel size goes in first.
        if (window)
            lx::RenderServer::get().set_viewport_size(lx::Vec2(static_cast<float>(window->pixel_width()),
                                                               static_cast<float>(window->pixel_height())));
#endif
        // On a fixed frame time the rate is known before the frame runs, so even its first refresh shows it.
        if (fixed_dt) engine._set_fps(1.0 / delta);
        loop.step(delta);
        time = frame_time;
        if (tree.quit_requested()) quit = true;

#ifdef LINGXU_HAVE_RENDERER
        if (window) {
            if (engine.vsync_mode() != applied_vsync) {
                applied_vsync = engine.vsync_mode();
                engine._set_vsync_in_force(window->apply_vsync(applied_vsync));
            }
            window->apply_mouse_mode(lx::Input::get().mouse_mode());
        }
        lx::RenderServer::get().draw_frame();
        if (const std::string& why = lx::RenderServer::get().broken(); !why.empty()) {
            LX_LOG_ERROR("app", "cannot draw the game: %s", why.c_str());
            render_broken = true;
            exit_code = 1;
            break;
        }
#endif
        if (o.bench) frame_ms.push_back(ms_since(frame_t0));
#ifdef __GLIBC__
        // Building the world and its first uploads free far more than they keep (decoded images,
        // mesh scratch, the collider's build): once they are done, the allocator hands the freed
        // pages back instead of holding them for the rest of the run.
        if (engine.frames_drawn() == 2) malloc_trim(0);
#endif
        // What the frame cost to make, before any pacing sleep: the graphics service's measure of
        // whether the device keeps up. Fixed-Δt runs leave it unmeasured, so they draw alike anywhere.
        if (window && !fixed_dt) engine._set_frame_cost(ms_since(frame_t0) / 1000.0);

        // Pacing: the frame cap when windowed, the wall clock for --realtime headless runs.
        double target = 0.0;
        if (o.headless && o.realtime)
            target = dt;
        else if (!o.headless && engine.max_fps() > 0)
            target = 1.0 / engine.max_fps();
        if (target > 0.0) {
            auto until =
                frame_t0 + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(target));
            std::this_thread::sleep_until(until);
        }
        if (window && engine.low_processor_mode())
            std::this_thread::sleep_for(std::chrono::microseconds(lx::Engine::LOW_PROCESSOR_REST_USEC));
        if (!fixed_dt) {
            // The measured frame rate, smoothed over about half a second.
            double inst =
                1.0 / std::max(1e-4, std::chrono::duration<double>(Clock::now() - frame_t0).count());
            double prev = engine.frames_per_second();
            engine._set_fps(prev <= 0.0 ? inst : prev + (inst - prev) * 0.1);
        }
    }

    if (!o.screenshot.empty() && !render_broken && !save_screenshot(o.screenshot)) exit_code = 1;
    if (!o.dump_state.empty() && !write_file(o.dump_state, json_text(state_dump(time)) + "\n")) exit_code = 1;
    if (!o.dump_tree.empty() && !write_file(o.dump_tree, json_text(tree_to_json(tree.root())) + "\n"))
        exit_code = 1;
    if (!o.record_input.empty() && !write_file(o.record_input, recorder.text())) exit_code = 1;
    std::string bench_line;
    if (o.bench) {
        json b = lx::BenchReport::instance().values();
        b["world_build_ms"] = world_build_ms;
        if (!b.contains("stage_ms")) b["stage_ms"] = json::array({0.0, 0.0, 0.0, 0.0, 0.0});
        b["physics_tick_us_mean"] = mean(loop.physics_tick_us());
        b["physics_tick_us_p99"] = percentile(loop.physics_tick_us(), 0.99);
        b["frame_ms_mean"] = mean(frame_ms);
        b["frame_ms_p99"] = percentile(frame_ms, 0.99);
        b["rss_mb"] = rss_mb();
        bench_line = json_text(b, -1);
    }
    // The scene goes first (its nodes free their handles on the live server), then the GL server
    // while its window still exists, then the window.
    loop_owner.reset();
    tree_owner.reset();
#ifdef LINGXU_HAVE_UI
    // The window goes below; the UI outlives this run.
    if (text_input_link) lx::UiSystem::get().text_input_changed.disconnect(text_input_link);
    lx::UiSystem::get().clipboard_get = nullptr;
    lx::UiSystem::get().clipboard_set = nullptr;
#endif
    if (window) SDL_DelEventWatch(&FocusWatch::on_event, nullptr);
    // The recording is complete once the device has let go of it.
    lx::AudioServer::set(nullptr);
    if (wav.is_open() && !wav.close()) exit_code = 1;
#ifdef LINGXU_HAVE_RENDERER
    // The GL server lets go of its context while the window still exists.
    lx::RenderServer::set(nullptr);
#endif
    window.reset();
    if (!bench_line.empty()) {
        std::printf("%s\n", bench_line.c_str());
        std::fflush(stdout);
    }
    return exit_code;
}

}  // namespace lingxu::app

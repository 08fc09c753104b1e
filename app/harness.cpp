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

// Sound stops while the window is in the background (a phone's notification shade) and comes back
// with the focus. Watched here, beside the window, so no game code sees SDL.
int on_focus_event(void*, SDL_Event* ev) {
    if (ev->type == SDL_APP_WILLENTERBACKGROUND ||
        (ev->type == SDL_WINDOWEVENT && ev->window.event == SDL_WINDOWEVENT_FOCUS_LOST))
        lx::AudioServer::get().set_paused(true);
    if (ev->type == SDL_APP_DIDENTERFOREGROUND ||
        (ev->type == SDL_WINDOWEVENT && ev->window.event == SDL_WINDOWEVENT_FOCUS_GAINED))
        lx::AudioServer::get().set_paused(false);
    return 0;
}

// One run of the program: the engine's services, the window, the sound and the game, then frame
// after frame until a limit, the script or the player ends it. Each step of start-up returns false
// (having logged why) when the run cannot go on; whatever was opened is closed in order however
// the run ends.
class Session {
  public:
    explicit Session(const AppOptions& o)
        : o_(o), fixed_dt_(o.headless || o.dt > 0), dt_(o.dt > 0 ? o.dt : 1.0 / 60.0) {}
    ~Session() { shut_down(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool start_engine();
    bool read_input_script();
    bool outputs_writable() const;
    bool open_window();
    bool start_sound();
    void build_game();

    // Whether another frame is due: no frame or time limit reached, nothing asked to quit.
    bool running() const;
    void begin_frame();
    // The device's events, then the script's lines due by this frame's end; either may quit.
    void take_input();
    bool quitting() const { return quit_; }
    void step_game();
    // False when the renderer has broken down: the run ends without a picture.
    bool draw();
    void end_frame();

    // Writes what the command line asked for, closes everything, prints the benchmark line and
    // gives the exit code.
    int finish();

  private:
    void queue_event(double at, lx::InputEvent e);
    double game_time_of(uint64_t wall) const;
    void run_script_line(const lx::ScriptLine& line);
    std::string bench_line() const;
    void shut_down();

    const AppOptions& o_;
    lx::Engine& engine_ = lx::Engine::get();
    const bool fixed_dt_;
    const double dt_;
    std::vector<lx::ScriptLine> script_;
    std::unique_ptr<lx::platform::Window> window_;
    lx::WavWriter wav_;
    bool focus_watched_ = false;
    std::unique_ptr<lx::SceneTree> tree_;
    std::unique_ptr<lx::MainLoop> loop_;
    lx::ConnectionId text_input_link_ = 0;
    double world_build_ms_ = 0.0;

    lx::InputRecorder recorder_;
    size_t next_line_ = 0;
    std::vector<double> frame_ms_;
    double time_ = 0.0;
    lx::VsyncMode applied_vsync_ = static_cast<lx::VsyncMode>(-1);
    Clock::time_point last_ = Clock::now();
    uint64_t wall_begin_ = 0;  // the wall clock when the frame before began
    bool quit_ = false;
    int exit_code_ = 0;
    bool render_broken_ = false;  // no picture to save

    // The frame under way.
    Clock::time_point frame_t0_;
    double delta_ = 0.0, frame_time_ = 0.0;
    uint64_t wall_end_ = 0;
};

bool Session::start_engine() {
    // Runs on a fixed frame time (headless, or --dt) follow game time everywhere, clocks included, so
    // a script replays exactly however slowly the frames are drawn.
    engine_._set_deterministic(fixed_dt_ && !o_.realtime);
    engine_.seed(o_.seed_given ? o_.seed : 0x4c58u);

    const std::string data_dir = find_data_dir(o_);
    if (!lx::Vfs::instance().init(data_dir)) {
        LX_LOG_ERROR("app", "cannot read the game's data folder '%s'", data_dir.c_str());
        return false;
    }
    if (!lx::UserData::instance().set_root(o_.user_data.empty() ? default_user_data_dir() : o_.user_data)) {
        LX_LOG_ERROR("app", "cannot use the user data folder");
        return false;
    }
    if (!o_.ca_file.empty()) lx::HttpClient::instance().set_ca_file(o_.ca_file);
    // Without --realtime, game time runs ahead of the wall clock: let each frame's transfers finish
    // inside that frame's poll so the same run gives the same dump.
    lx::HttpClient::instance().set_settled_polling(engine_.is_deterministic());
    if (o_.mobile) lx::platform::set_mobile_override(true);
    // Nothing is drawn headless: images keep their sizes but are never decoded.
    if (o_.headless) lx::Image::set_decode_pixels(false);

    GameSettings settings;
    settings.server_url = o_.server_url;
    if (settings.server_url.empty() && std::getenv("LINGXU_SERVER_URL"))
        settings.server_url = std::getenv("LINGXU_SERVER_URL");
    settings.refresh_hz = o_.refresh_hz;
    settings.mobile = o_.mobile;
    settings.headless = o_.headless;
    settings.new_game = o_.new_game;
    set_game_settings(settings);
    // The textures decode on worker threads while the window and the renderer open.
    prepare_assets();
    return true;
}

bool Session::read_input_script() {
    if (o_.input_script.empty()) return true;
    std::string text, err;
    if (!lx::read_input_script_file(o_.input_script, text, err)) {
        LX_LOG_ERROR("app", "cannot read input script '%s': it %s", o_.input_script.c_str(), err.c_str());
        return false;
    }
    if (!lx::parse_input_script(text, script_, err)) {
        LX_LOG_ERROR("app", "input script '%s': %s", o_.input_script.c_str(), err.c_str());
        return false;
    }
    return true;
}

bool Session::outputs_writable() const {
    std::vector<std::pair<const char*, std::string>> outputs = {{"--dump-state", o_.dump_state},
                                                                {"--dump-tree", o_.dump_tree},
                                                                {"--record-input", o_.record_input},
                                                                {"--screenshot", o_.screenshot},
                                                                {"--audio-out", o_.audio_out}};
    for (const lx::ScriptLine& line : script_)
        if (line.kind == lx::ScriptLine::Kind::Dump || line.kind == lx::ScriptLine::Kind::Screenshot)
            outputs.emplace_back("input script", line.path);
    for (auto& [what, path] : outputs) {
        if (path.empty()) continue;
        const std::string problem = output_path_problem(path);
        if (!problem.empty()) {
            LX_LOG_ERROR("app", "%s: cannot write '%s': %s", what, path.c_str(), problem.c_str());
            return false;
        }
    }
    return true;
}

bool Session::open_window() {
    if (!o_.headless) {
        lx::platform::WindowSettings ws;
        ws.width = o_.width;
        ws.height = o_.height;
        ws.fullscreen = o_.fullscreen;
        window_ = lx::platform::Window::create(ws);
        // With no display SDL falls back to its offscreen driver by itself: the game would run to the
        // end having shown nothing and report success. Drawing off screen is kept for those who ask.
        const char* driver = window_ ? SDL_GetCurrentVideoDriver() : nullptr;
        const char* asked = std::getenv("SDL_VIDEODRIVER");
        const bool unseen =
            driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0);
        if (!window_ || (unseen && (!asked || !*asked))) {
            window_.reset();
            LX_LOG_ERROR("app",
                         "no display to open a window on: run under a desktop, or use "
                         "SDL_VIDEODRIVER=offscreen (draw off screen), xvfb-run (a virtual display) or "
                         "--headless (no graphics)");
            return false;
        }
#ifdef LINGXU_HAVE_RENDERER
        // A phone's renderer leaves the desktop's screen-space effects out.
        auto gl = lx::create_gl_render_server(
            window_->sdl_window(),
            o_.mobile ? lx::RendererClass::Mobile : lx::RendererClass::ForwardClustered);
        if (!gl) {
            LX_LOG_ERROR("app", "OpenGL 3.3 core is needed; %s",
                         offered_gl(static_cast<SDL_Window*>(window_->sdl_window())).c_str());
            return false;
        }
        if (!gl->broken().empty()) {
            LX_LOG_ERROR("app", "cannot draw the game: %s", gl->broken().c_str());
            return false;
        }
        lx::RenderServer::set(std::move(gl));
#endif
    }
#ifdef LINGXU_HAVE_RENDERER
    lx::RenderServer::get().set_viewport_size(
        lx::Vec2(static_cast<float>(o_.width), static_cast<float>(o_.height)));
#endif
    return true;
}

// Recorded in game time, silent headless, the speakers otherwise.
bool Session::start_sound() {
    if (!o_.audio_out.empty()) {
        if (!wav_.open(o_.audio_out, lx::AudioServer::SAMPLE_RATE, 2)) return false;
        auto rec =
            lx::AudioServer::create_loopback([this](const float* st, int frames) { wav_.write(st, frames); });
        if (!rec) {
            LX_LOG_ERROR("app", "--audio-out: OpenAL Soft's loopback device is not available");
            return false;
        }
        lx::AudioServer::set(std::move(rec));
    } else if (o_.headless) {
        lx::AudioServer::set(lx::AudioServer::create_null());
    } else {
        lx::AudioServer::set(lx::AudioServer::create_playback());
    }
    if (window_) {
        SDL_AddEventWatch(&on_focus_event, nullptr);
        focus_watched_ = true;
    }
    return true;
}

void Session::build_game() {
    tree_ = std::make_unique<lx::SceneTree>();
    loop_ = std::make_unique<lx::MainLoop>(*tree_);
    loop_->set_measure(o_.bench);
    // A fixed --dt is game time exactly: every physics tick it asks for runs (--dt 0.1 at 120 Hz is 12).
    if (fixed_dt_) loop_->set_max_ticks_per_frame(1000);
    loop_->add_frame_hook([](double) { lx::HttpClient::instance().poll(); });
#ifdef LINGXU_HAVE_UI
    // The UI sees input before the game's nodes and draws its layers after the frame tick.
    lx::UiSystem& ui = lx::UiSystem::get();
    ui.install(*tree_);
    if (o_.headless)
        ui.set_viewport_override(lx::Vec2(static_cast<float>(o_.width), static_cast<float>(o_.height)));
    loop_->add_frame_hook([](double) { lx::UiSystem::get().frame(); });
    // Text fields paste from and copy to the system clipboard, and the device's text input (on a
    // phone, its keyboard) runs exactly while one has the focus.
    ui.clipboard_get = [] { return lx::platform::clipboard_text(); };
    ui.clipboard_set = [](const std::string& t) { lx::platform::set_clipboard_text(t); };
    if (window_) {
        lx::platform::Window* w = window_.get();
        text_input_link_ = ui.text_input_changed.connect([w](bool on) {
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
    loop_->add_frame_hook([](double delta) {
        lx::AudioServer& audio = lx::AudioServer::get();
#ifdef LINGXU_HAVE_RENDERER
        audio.set_listener(lx::RenderServer::get().camera().transform);
#endif
        audio.update(delta);
    });

    const auto build_t0 = Clock::now();
    create_services(*tree_);
    tree_->set_main_scene(create_main_scene);
    world_build_ms_ = ms_since(build_t0);
#ifdef __GLIBC__
    // The build's scratch is freed: its pages go back before the first frame's targets and uploads.
    malloc_trim(0);
#endif
    last_ = Clock::now();
    wall_begin_ = engine_.wall_usec();
}

bool Session::running() const {
    if (quit_) return false;
    if (o_.frames >= 0 && static_cast<int64_t>(engine_.frames_drawn()) >= o_.frames) return false;
    if (o_.seconds >= 0 && time_ >= o_.seconds - 1e-9) return false;
    return true;
}

void Session::begin_frame() {
    frame_t0_ = Clock::now();
    delta_ = dt_;
    if (!fixed_dt_) {
        delta_ = std::chrono::duration<double>(frame_t0_ - last_).count();
        delta_ = std::clamp(delta_, 1e-4, 0.25);
    }
    last_ = frame_t0_;
    frame_time_ = time_ + delta_;
    wall_end_ = engine_.wall_usec();
}

void Session::queue_event(double at, lx::InputEvent e) {
    if (!o_.record_input.empty()) recorder_.record(at, e);
    lx::SceneTree& tree = *tree_;
    loop_->queue_input(at, [e = std::move(e), &tree]() {
        // An event with a non-finite value is dropped whole, not routed on.
        if (lx::Input::get().feed(e)) tree.dispatch_input(e);
    });
}

// A device event's place in the wall time since the last frame is its place in this frame's game
// time, never quite its start (which belongs to the frame before).
double Session::game_time_of(uint64_t wall) const {
    const double wall_span = double(wall_end_ - std::min(wall_end_, wall_begin_));
    const double f = wall_span > 0 ? double(wall - std::min(wall, wall_begin_)) / wall_span : 1.0;
    return time_ + std::clamp(f, 0.01, 1.0) * delta_;
}

// Input: each event goes to the loop with the game time it happened at, so it reaches the physics
// tick of that moment and a long frame keeps its presses apart; a recording writes that time, so a
// replay brings the event back on the same frame and tick.
void Session::take_input() {
    if (window_ && !window_->poll_events(
                       [&](const lx::InputEvent& device) {
                           lx::InputEvent e = device;
                           const double at = game_time_of(e.timestamp_usec);
                           if (engine_.is_deterministic()) e.timestamp_usec = uint64_t(at * 1e6 + 0.5);
                           queue_event(at, std::move(e));
                       },
                       [&](uint64_t wall) {
                           loop_->queue_input(game_time_of(wall), [] { lx::Input::get().release_all(); });
                       }))
        quit_ = true;
    while (next_line_ < script_.size() && script_[next_line_].time <= frame_time_ + 1e-9)
        run_script_line(script_[next_line_++]);
    wall_begin_ = wall_end_;
}

void Session::run_script_line(const lx::ScriptLine& line) {
    switch (line.kind) {
        case lx::ScriptLine::Kind::Event: {
            lx::InputEvent e = line.event;
            // On a real clock the event's moment is its place in this frame's wall time.
            const double wall_span = double(wall_end_ - std::min(wall_end_, wall_begin_));
            const double f = std::clamp((line.time - time_) / delta_, 0.0, 1.0);
            e.timestamp_usec = engine_.is_deterministic() ? uint64_t(line.time * 1e6 + 0.5)
                                                          : wall_begin_ + uint64_t(f * wall_span);
            queue_event(std::max(line.time, time_), std::move(e));
            break;
        }
        case lx::ScriptLine::Kind::Dump:
            if (!write_file(line.path, json_text(state_dump(time_)) + "\n")) exit_code_ = 1;
            break;
        case lx::ScriptLine::Kind::Screenshot:
            if (!save_screenshot(line.path)) exit_code_ = 1;
            break;
        case lx::ScriptLine::Kind::Quit:
            quit_ = true;
            break;
    }
}

void Session::step_game() {
#ifdef LINGXU_HAVE_RENDERER
    // The UI lays out during the frame, so the window's current pixel size goes in first.
    if (window_)
        lx::RenderServer::get().set_viewport_size(lx::Vec2(static_cast<float>(window_->pixel_width()),
                                                           static_cast<float>(window_->pixel_height())));
#endif
    // On a fixed frame time the rate is known before the frame runs, so even its first refresh shows it.
    if (fixed_dt_) engine_._set_fps(1.0 / delta_);
    loop_->step(delta_);
    time_ = frame_time_;
    if (tree_->quit_requested()) quit_ = true;
}

bool Session::draw() {
#ifdef LINGXU_HAVE_RENDERER
    if (window_) {
        if (engine_.vsync_mode() != applied_vsync_) {
            applied_vsync_ = engine_.vsync_mode();
            engine_._set_vsync_in_force(window_->apply_vsync(applied_vsync_));
        }
        window_->apply_mouse_mode(lx::Input::get().mouse_mode());
    }
    lx::RenderServer::get().draw_frame();
    if (const std::string& why = lx::RenderServer::get().broken(); !why.empty()) {
        LX_LOG_ERROR("app", "cannot draw the game: %s", why.c_str());
        render_broken_ = true;
        exit_code_ = 1;
        return false;
    }
#endif
    return true;
}

void Session::end_frame() {
    if (o_.bench) frame_ms_.push_back(ms_since(frame_t0_));
#ifdef __GLIBC__
    // Building the world and its first uploads free far more than they keep (decoded images,
    // mesh scratch, the collider's build): once they are done, the allocator hands the freed
    // pages back instead of holding them for the rest of the run.
    if (engine_.frames_drawn() == 2) malloc_trim(0);
#endif
    // What the frame cost to make, before any pacing sleep: the graphics service's measure of
    // whether the device keeps up. Fixed-Δt runs leave it unmeasured, so they draw alike anywhere.
    if (window_ && !fixed_dt_) engine_._set_frame_cost(ms_since(frame_t0_) / 1000.0);

    // Pacing: the frame cap when windowed, the wall clock for --realtime headless runs.
    double target = 0.0;
    if (o_.headless && o_.realtime)
        target = dt_;
    else if (!o_.headless && engine_.max_fps() > 0)
        target = 1.0 / engine_.max_fps();
    if (target > 0.0) {
        auto until =
            frame_t0_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(target));
        std::this_thread::sleep_until(until);
    }
    if (window_ && engine_.low_processor_mode())
        std::this_thread::sleep_for(std::chrono::microseconds(lx::Engine::LOW_PROCESSOR_REST_USEC));
    if (!fixed_dt_) {
        // The measured frame rate, smoothed over about half a second.
        double inst = 1.0 / std::max(1e-4, std::chrono::duration<double>(Clock::now() - frame_t0_).count());
        double prev = engine_.frames_per_second();
        engine_._set_fps(prev <= 0.0 ? inst : prev + (inst - prev) * 0.1);
    }
}

// The game's own figures (its start-up stages among them) with the run's.
std::string Session::bench_line() const {
    json b = lx::BenchReport::instance().values();
    b["world_build_ms"] = world_build_ms_;
    b["physics_tick_us_mean"] = mean(loop_->physics_tick_us());
    b["physics_tick_us_p99"] = percentile(loop_->physics_tick_us(), 0.99);
    b["frame_ms_mean"] = mean(frame_ms_);
    b["frame_ms_p99"] = percentile(frame_ms_, 0.99);
    b["rss_mb"] = rss_mb();
    return json_text(b, -1);
}

int Session::finish() {
    if (!o_.screenshot.empty() && !render_broken_ && !save_screenshot(o_.screenshot)) exit_code_ = 1;
    if (!o_.dump_state.empty() && !write_file(o_.dump_state, json_text(state_dump(time_)) + "\n"))
        exit_code_ = 1;
    if (!o_.dump_tree.empty() && !write_file(o_.dump_tree, json_text(tree_to_json(tree_->root())) + "\n"))
        exit_code_ = 1;
    if (!o_.record_input.empty() && !write_file(o_.record_input, recorder_.text())) exit_code_ = 1;
    const std::string bench = o_.bench ? bench_line() : "";
    shut_down();
    if (!bench.empty()) {
        std::printf("%s\n", bench.c_str());
        std::fflush(stdout);
    }
    return exit_code_;
}

void Session::shut_down() {
    // The scene goes first (its nodes free their handles on the live server), then the GL server
    // while its window still exists, then the window.
    loop_.reset();
    tree_.reset();
#ifdef LINGXU_HAVE_UI
    // The window goes below; the UI outlives this run.
    if (text_input_link_) lx::UiSystem::get().text_input_changed.disconnect(text_input_link_);
    text_input_link_ = 0;
    lx::UiSystem::get().clipboard_get = nullptr;
    lx::UiSystem::get().clipboard_set = nullptr;
#endif
    if (focus_watched_) SDL_DelEventWatch(&on_focus_event, nullptr);
    focus_watched_ = false;
    // The recording is complete once the device has let go of it.
    lx::AudioServer::set(nullptr);
    if (wav_.is_open() && !wav_.close()) exit_code_ = 1;
#ifdef LINGXU_HAVE_RENDERER
    // The GL server lets go of its context while the window still exists.
    lx::RenderServer::set(nullptr);
#endif
    window_.reset();
}

}  // namespace

int run(const AppOptions& o) {
    Session s(o);
    if (!s.start_engine() || !s.read_input_script() || !s.outputs_writable() || !s.open_window() ||
        !s.start_sound())
        return 1;
    s.build_game();
    while (s.running()) {
        s.begin_frame();
        s.take_input();
        if (s.quitting()) break;
        s.step_game();
        if (!s.draw()) break;
        s.end_frame();
    }
    return s.finish();
}

}  // namespace lingxu::app

// A headless game wired as the population stage wires it: GameEvents and GraphicsManager as services,
// a world root with the sunset sun, sky and environment bound to the graphics service, the real
// terrain as a layer-1 triangle mesh, the director first, then the player set up with it, then the
// director's set-up with the player, and (on request) the HUD last, with the UI installed so taps go
// through the real controls. Every toast and every tribulation_state_changed is recorded with the
// game time at which it was raised.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/input/input_event.h"
#include "engine/render/environment.h"
#include "engine/resources/material.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/physics_nodes.h"
#include "engine/scene/world_environment.h"
#include "engine/ui/ui_system.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/game_main.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/ui/mobile_hud.h"
#include "scripts/world/tribulation_director.h"
#include "tests/player/player_fixture.h"

namespace lingxu::test {

struct StateEvent {
    double time;
    bool active;
    int wave;
    int total;
};

struct TimedToast {
    double time;
    std::string text;
    lx::Color color;
};

struct TribulationOptions {
    bool with_hud = false;
    double base_max_hp = -1.0;  // > 0: a remote base_max_hp set before the player exists
    uint64_t seed = 16;
};

class TribulationGame {
  public:
    using Options = TribulationOptions;

    explicit TribulationGame(Options opt = Options()) {
        lx::set_log_level(lx::LogLevel::Warn);
        lx::Engine& engine = lx::Engine::get();
        engine._set_deterministic(true);
        engine._reset_counters();
        engine.seed(opt.seed);
        lx::PhysicsServer::main().reset();
        lx::Input& in = lx::Input::get();
        in.release_all();
        in.clear_actions();
        in.set_mouse_mode(lx::MouseMode::Visible);
        set_game_settings(GameSettings{});
        ui().set_viewport_override(lx::Vec2(1280, 720));
        ui().reset_input();

        tree = std::make_unique<lx::SceneTree>();
        if (opt.with_hud) ui().install(*tree);
        ge = tree->add_service(std::make_unique<GameEvents>());
        gfx = tree->add_service(std::make_unique<GraphicsManager>());
        tree->set_main_scene([] { return std::make_unique<lx::Node3D>("LanheWorld"); });
        world = dynamic_cast<lx::Node3D*>(tree->current_scene());
        _bind_sky();
        engine.set_physics_ticks_per_second(60);  // binding paced it for the display; tests tick at 60
        auto* body = world->add<lx::StaticBody3D>("TerrainBody");
        body->add<lx::CollisionShape3D>()->set_shape(terrain_shape());

        ge->toast_message.connect([this](const std::string& t, const lx::Color& c) {
            toasts.push_back({now(), t, c});
        });
        ge->tribulation_state_changed.connect([this](bool active, int wave, int total) {
            states.push_back({now(), active, wave, total});
        });
        if (opt.base_max_hp > 0.0) ge->cloud_config["base_max_hp"] = opt.base_max_hp;

        director = TribulationDirector::spawn_into(world);
        player = CultivatorPlayer::spawn_into(world, director);
        director->setup(player);
        if (opt.with_hud) {
            hud = MobileHud::spawn_into(world, player, director);
            ui().layout();
        }
        loop = std::make_unique<lx::MainLoop>(*tree);
        with_hud_ = opt.with_hud;
    }
    ~TribulationGame() {
        hud = nullptr;
        loop.reset();
        tree.reset();
        lx::Input::get().release_all();
        lx::PhysicsServer::main().reset();
        ui().reset_input();
        ui().set_reference_size(lx::Vec2(0.0f));
        ui().set_content_scale(1.0f);
    }

    static lx::UiSystem& ui() { return lx::UiSystem::get(); }

    double now() const { return frames_run * DT; }
    void frames(int n) {
        for (int i = 0; i < n; ++i) {
            ++frames_run;  // what happens inside a frame is stamped with the frame's end time
            loop->step(DT);
            if (with_hud_) ui().frame();
        }
    }
    void seconds(double s) { frames(int(s * 60.0 + 0.5)); }
    // Runs frames until `done` holds (true) or `limit` seconds have passed (false).
    template <class F>
    bool run_until(F done, double limit) {
        const int max_frames = int(limit * 60.0 + 0.5);
        for (int i = 0; i < max_frames; ++i) {
            if (done()) return true;
            frames(1);
        }
        return done();
    }

    // Full experience in the first realm, as the gains would leave it.
    void fill_experience() {
        ge->cultivation_exp = ge->max_cultivation_exp;
        ge->emit_cultivation_state();
    }
    void settle() { seconds(0.5); }

    void key(lx::Key k, bool down) {
        const lx::InputEvent e = lx::InputEvent::make_key(k, down);
        lx::Input::get().feed(e);
        tree->dispatch_input(e);
    }
    void tap_key(lx::Key k) {
        key(k, true);
        key(k, false);
    }
    void tap(const lx::Control* c) {
        const float s = ui().content_scale();
        const lx::Rect2 r = c->global_rect();
        const lx::Vec2 p = (r.position + r.size * 0.5f) * s;
        tree->dispatch_input(lx::InputEvent::make_touch(0, true, p));
        tree->dispatch_input(lx::InputEvent::make_touch(0, false, p));
    }

    bool saw_toast(const std::string& text) const {
        for (const auto& t : toasts)
            if (t.text == text) return true;
        return false;
    }
    int toast_index(const std::string& text) const {
        for (size_t i = 0; i < toasts.size(); ++i)
            if (toasts[i].text == text) return int(i);
        return -1;
    }

    // The director's children of one kind, in the order made.
    std::vector<lx::Node3D*> children_named(const std::string& name) const {
        std::vector<lx::Node3D*> out;
        for (const auto& c : director->children())
            if (c->name() == name && !c->is_queued_for_deletion())
                out.push_back(dynamic_cast<lx::Node3D*>(c.get()));
        return out;
    }

    std::unique_ptr<lx::SceneTree> tree;
    std::unique_ptr<lx::MainLoop> loop;
    GameEvents* ge = nullptr;
    GraphicsManager* gfx = nullptr;
    lx::Node3D* world = nullptr;
    TribulationDirector* director = nullptr;
    CultivatorPlayer* player = nullptr;
    MobileHud* hud = nullptr;
    std::vector<TimedToast> toasts;
    std::vector<StateEvent> states;
    int frames_run = 0;

  private:
    void _bind_sky() {
        auto sky = std::make_shared<lx::ProceduralSkyMaterial>();
        auto env = std::make_shared<lx::Environment>();
        env->sky_material = sky;
        auto* holder = world->add<lx::WorldEnvironment>("WorldEnvironment");
        holder->set_environment(env);
        auto* sun = world->add<lx::DirectionalLight3D>("SunLight");
        gfx->bind_scene_environment(holder, sun, sky);
    }
    bool with_hud_ = false;
};

}  // namespace lingxu::test

// A headless world for the player's tests: the GameEvents service, a world root holding the real
// terrain as a layer-1 triangle mesh, the player set up at the spawn point, and a main loop at a
// fixed 60 Hz with the millisecond clock following game time.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/main_loop.h"
#include "engine/core/scene_tree.h"
#include "engine/input/input.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/core/game_events.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/world/terrain_math.h"

namespace lingxu::test {

constexpr double DT = 1.0 / 60.0;

// The terrain's triangles, built once per process (the shape object survives physics resets).
inline lx::Ref<lx::Shape3D> terrain_shape() {
    static lx::Ref<lx::Shape3D> shape = [] {
        lx::SurfaceArrays a = TerrainMath::build_terrain_arrays();
        std::vector<lx::Vec3> tris;
        if (a.indices.empty()) {
            tris = a.positions;
        } else {
            tris.reserve(a.indices.size());
            for (uint32_t i : a.indices) tris.push_back(a.positions[i]);
        }
        return lx::Shape3D::trimesh(std::move(tris));
    }();
    return shape;
}

struct Toast {
    std::string text;
    lx::Color color;
};

class PlayerWorld {
  public:
    explicit PlayerWorld(bool with_terrain = true) {
        lx::set_log_level(lx::LogLevel::Warn);
        lx::Engine& engine = lx::Engine::get();
        engine._set_deterministic(true);
        engine._reset_counters();
        engine.set_physics_ticks_per_second(60);
        lx::PhysicsServer::main().reset();
        lx::Input& in = lx::Input::get();
        in.release_all();
        in.clear_actions();  // press stamps of earlier tests would match the restarted tick count
        in.set_mouse_mode(lx::MouseMode::Visible);

        tree = std::make_unique<lx::SceneTree>();
        ge = tree->add_service(std::make_unique<GameEvents>());
        tree->set_main_scene([] { return std::make_unique<lx::Node3D>("LanheWorld"); });
        world = dynamic_cast<lx::Node3D*>(tree->current_scene());
        if (with_terrain) {
            auto* body = world->add<lx::StaticBody3D>("TerrainBody");
            body->add<lx::CollisionShape3D>()->set_shape(terrain_shape());
        }
        ge->toast_message.connect([this](const std::string& t, const lx::Color& c) {
            toasts.push_back({t, c});
        });
        ge->vitals_changed.connect([this](double, double, double, double) { ++vitals_events; });
        loop = std::make_unique<lx::MainLoop>(*tree);
    }
    ~PlayerWorld() {
        loop.reset();
        tree.reset();
        lx::Input::get().release_all();
        lx::PhysicsServer::main().reset();
    }

    CultivatorPlayer* spawn(const lx::Vec3& at = CultivatorPlayer::SPAWN_POS) {
        player = world->add<CultivatorPlayer>();
        player->setup_player(world, at, nullptr);
        return player;
    }

    void frames(int n) {
        for (int i = 0; i < n; ++i) loop->step(DT);
    }
    void seconds(double s) { frames(int(s * 60.0 + 0.5)); }

    void event(const lx::InputEvent& e) {
        lx::Input::get().feed(e);
        tree->dispatch_input(e);
    }
    void key(lx::Key k, bool down) { event(lx::InputEvent::make_key(k, down)); }
    void tap(lx::Key k) {
        key(k, true);
        key(k, false);
    }

    bool saw_toast(const std::string& text) const {
        for (const auto& t : toasts)
            if (t.text == text) return true;
        return false;
    }
    int toast_count(const std::string& text) const {
        int n = 0;
        for (const auto& t : toasts) n += t.text == text ? 1 : 0;
        return n;
    }

    std::unique_ptr<lx::SceneTree> tree;
    std::unique_ptr<lx::MainLoop> loop;
    GameEvents* ge = nullptr;
    lx::Node3D* world = nullptr;
    CultivatorPlayer* player = nullptr;
    std::vector<Toast> toasts;
    int vitals_events = 0;
};

// Distance covered from rest in N physics ticks while the speed eases toward S at rate k. With
// q = 1 - k*dt the speed after tick n is v_n = S (1 - q^n), and each tick moves v_n * dt after
// easing, so the distance is S dt (N - q (1 - q^N) / (1 - q)).
inline double eased_distance(double speed, double rate, int ticks, double dt = DT) {
    const double q = 1.0 - rate * dt;
    return speed * dt * (ticks - q * (1.0 - std::pow(q, ticks)) / (1.0 - q));
}

}  // namespace lingxu::test

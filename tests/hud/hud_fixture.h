// A headless game as the program builds it: the three services, a world root with a floor, the real
// player and the HUD, the UI installed on the tree so scripted touches go through the UI's per-finger
// routing first and then to the game. Every toast is recorded.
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
#include "engine/platform/platform.h"
#include "engine/scene/physics_nodes.h"
#include "engine/ui/ui_system.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/game_main.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/ui/mobile_hud.h"

class HudTest : public ::testing::Test {
  protected:
    struct Toast {
        std::string text;
        lx::Color color;
    };

    void SetUp() override {
        lx::set_log_level(lx::LogLevel::Error);
        lx::Input::get().clear_actions();
        lingxu::set_game_settings(lingxu::GameSettings{});
        ui().set_viewport_override(lx::Vec2(1280, 720));
        ui().reset_input();
    }
    void TearDown() override {
        hud = nullptr;
        player = nullptr;
        loop.reset();
        tree.reset();
        ui().reset_input();
        ui().set_reference_size(lx::Vec2(0.0f));
        ui().set_content_scale(1.0f);
    }

    // Services, world and player; the HUD last, as the world's population stage does.
    void start(bool with_player = true, lx::Vec2 window = lx::Vec2(1280, 720)) {
        ui().set_viewport_override(window);
        tree = std::make_unique<lx::SceneTree>();
        ui().install(*tree);
        loop = std::make_unique<lx::MainLoop>(*tree);
        lingxu::create_services(*tree);
        ge = lingxu::GameEvents::instance();
        gfx = lingxu::GraphicsManager::instance();
        ASSERT_NE(ge, nullptr);
        ge->toast_message.connect([this](const std::string& t, const lx::Color& c) {
            toasts.push_back({t, c});
        });
        world = tree->root()->add<lx::Node3D>("World");
        auto* floor = world->add<lx::StaticBody3D>("Floor");
        floor->set_collision_layer(1);
        auto* shape = floor->add<lx::CollisionShape3D>("FloorShape");
        shape->set_shape(lx::Shape3D::box(lx::Vec3(400.0f, 2.0f, 400.0f)));
        shape->set_position(lx::Vec3(0.0f, 4.0f, 0.0f));  // top at y = 5, under the spawn point
        if (with_player) player = lingxu::CultivatorPlayer::spawn_into(world, nullptr);
        hud = lingxu::MobileHud::spawn_into(world, player, nullptr);
        ASSERT_NE(hud, nullptr);
        ui().layout();
    }

    static lx::UiSystem& ui() { return lx::UiSystem::get(); }

    // One frame of game time (physics ticks, the frame tick, the UI's frame).
    void frame(double dt = 1.0 / 60.0) {
        loop->step(dt);
        ui().frame();
    }
    void frames(int n, double dt = 1.0 / 60.0) {
        for (int i = 0; i < n; ++i) frame(dt);
    }

    // Touch events in window pixels, through the tree (the UI first, then the game's nodes).
    void touch(int finger, bool down, lx::Vec2 window_px) {
        tree->dispatch_input(lx::InputEvent::make_touch(finger, down, window_px));
    }
    void drag(int finger, lx::Vec2 from, lx::Vec2 to) {
        tree->dispatch_input(lx::InputEvent::make_drag(finger, to, to - from));
    }
    // A whole tap at a control's centre.
    void tap(const lx::Control* c, int finger = 0) {
        const lx::Vec2 p = center_px(c);
        touch(finger, true, p);
        touch(finger, false, p);
    }
    // A control's rectangle and centre in window pixels.
    static lx::Rect2 rect_px(const lx::Control* c) {
        const float s = ui().content_scale();
        const lx::Rect2 r = c->global_rect();
        return {r.position * s, r.size * s};
    }
    static lx::Vec2 center_px(const lx::Control* c) {
        const lx::Rect2 r = rect_px(c);
        return r.position + r.size * 0.5f;
    }

    std::unique_ptr<lx::SceneTree> tree;
    std::unique_ptr<lx::MainLoop> loop;
    lingxu::GameEvents* ge = nullptr;
    lingxu::GraphicsManager* gfx = nullptr;
    lx::Node3D* world = nullptr;
    lingxu::CultivatorPlayer* player = nullptr;
    lingxu::MobileHud* hud = nullptr;
    std::vector<Toast> toasts;
};

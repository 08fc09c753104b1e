// A scene tree holding the game's services, as the program creates them, with every toast recorded.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/core/engine.h"
#include "engine/core/scene_tree.h"
#include "engine/core/state_dump.h"
#include "engine/input/input.h"
#include "engine/platform/platform.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/game_main.h"

// Builds the game's services in a scene tree for a test and keeps the toasts they send once
// start() has connected its listener. A test changes settings first, since start() hands them over
// before it creates the services. Toasts pile up across runs until a test clears them.
struct Toast {
    std::string text;
    lx::Color color;
};

class ServicesTest : public ::testing::Test {
  protected:
    // Settings to start with (tests override before calling start()).
    lingxu::GameSettings settings;

    void start() {
        lingxu::set_game_settings(settings);
        lx::platform::set_mobile_override(settings.mobile);
        tree = std::make_unique<lx::SceneTree>();
        lingxu::create_services(*tree);
        ge = lingxu::GameEvents::instance();
        gfx = lingxu::GraphicsManager::instance();
        ASSERT_NE(ge, nullptr);
        ASSERT_NE(gfx, nullptr);
        // Connected after the services exist, so a toast sent during their creation wouldn't be
        // recorded.
        ge->toast_message.connect([this](const std::string& t, const lx::Color& c) {
            toasts.push_back({t, c});
        });
    }
    void SetUp() override { lx::Input::get().clear_actions(); }
    void TearDown() override {
        // The tree ends first, while the test's own settings still apply; the settings and the
        // mobile override are global and would otherwise carry over into the next test.
        tree.reset();
        lingxu::set_game_settings(lingxu::GameSettings{});
        lx::platform::set_mobile_override(false);
    }
    std::vector<std::string> toast_texts() const {
        std::vector<std::string> out;
        for (auto& t : toasts) out.push_back(t.text);
        return out;
    }

    std::unique_ptr<lx::SceneTree> tree;
    lingxu::GameEvents* ge = nullptr;
    lingxu::GraphicsManager* gfx = nullptr;
    std::vector<Toast> toasts;
};

// A scene tree with the UI installed on a fixed 1280x720 viewport, reset between tests.
#pragma once

#include <gtest/gtest.h>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/ui/ui.h"

// The UiSystem is one object shared by all tests while each test has its own tree, so SetUp() sets
// viewport, scale and input afresh before installing the tree, and TearDown() drops input left
// over.
class UiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        lx::set_log_level(lx::LogLevel::Warn);
        ui().set_viewport_override(lx::Vec2(1280, 720));
        ui().set_content_scale(1.0f);
        ui().reset_input();
        ui().install(tree);
    }
    void TearDown() override { ui().reset_input(); }
    static lx::UiSystem& ui() { return lx::UiSystem::get(); }
    template <class T, class... A>
    T* add(A&&... a) {
        return tree.root()->add<T>(std::forward<A>(a)...);
    }
    // True when the UI consumed the event.
    bool send(const lx::InputEvent& e) {
        bool consumed = ui().handle_input(e);
        return consumed;
    }
    lx::SceneTree tree;
};

// Opens a hidden SDL window (offscreen EGL under the tests) and installs the GL render server for
// one test; the null server comes back afterwards.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/log.h"
#include "engine/render/render_server.h"
#include "engine/resources/material.h"
#include "tests/support/gl_window.h"

namespace lx::test {

class GlTest : public ::testing::Test {
  protected:
    void open(int w, int h, RendererClass cls = RendererClass::Forward) {
        set_log_level(LogLevel::Warn);
        std::string error;
        ASSERT_TRUE(gl_.open(w, h, &error, cls)) << error;
        window_ = gl_.window();
    }
    void TearDown() override {
        gl_.close();
        window_ = nullptr;
    }
    lx_test::GlWindow gl_;
    SDL_Window* window_ = nullptr;
};

// A shader made in code, known to the renderer under `path` (its messages name it).
inline Ref<Shader> shader_from_code(const std::string& path, std::string code) {
    auto shader = std::make_shared<Shader>();
    shader->resource_path = path;
    shader->code = std::move(code);
    return shader;
}

// An RGBA picture read back from a PNG.
struct Picture {
    int w = 0, h = 0;
    std::vector<unsigned char> px;
    bool ok() const { return w > 0; }
    const unsigned char* at(int x, int y) const { return &px[(size_t(y) * w + x) * 4]; }
    float luma(int x, int y) const {
        const unsigned char* p = at(x, y);
        return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
    }
};

Picture load_png(const std::string& path);

}  // namespace lx::test

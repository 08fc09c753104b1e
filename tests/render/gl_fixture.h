// Opens a hidden SDL window (offscreen EGL under the tests) and installs the GL render server for
// one test; the null server comes back afterwards.
#pragma once

#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/log.h"
#include "engine/render/render_server.h"

namespace lx::test {

class GlTest : public ::testing::Test {
protected:
    void open(int w, int h) {
        set_log_level(LogLevel::Warn);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window_ = SDL_CreateWindow("test", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        auto rs = create_gl_render_server(window_);
        ASSERT_NE(rs, nullptr);
        RenderServer::set(std::move(rs));
        RenderServer::get().set_viewport_size(Vec2(float(w), float(h)));
    }
    void TearDown() override {
        RenderServer::set(nullptr);
        if (window_) SDL_DestroyWindow(window_);
        window_ = nullptr;  // a test may close and open again
        SDL_Quit();
    }
    SDL_Window* window_ = nullptr;
};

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

// A hidden SDL window with the GL render server installed, for tests that draw (offscreen EGL under
// CTest). Closing, or going out of scope, puts the null server back before the window goes.
#pragma once

#include <SDL2/SDL.h>

#include <memory>
#include <string>

#include "engine/render/render_server.h"

namespace lx_test {

class GlWindow {
  public:
    GlWindow() = default;
    GlWindow(const GlWindow&) = delete;
    GlWindow& operator=(const GlWindow&) = delete;
    ~GlWindow() { close(); }

    // Opens a w×h window and installs its GL server; false with the reason in `error`. The plain
    // forward class by default: pictures of the lit scene itself, without the desktop class's
    // screen-space effects over it (those have their own picture test).
    bool open(int w, int h, std::string* error = nullptr,
              lx::RendererClass cls = lx::RendererClass::Forward) {
        close();
        if (SDL_Init(SDL_INIT_VIDEO) != 0) return fail(error);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window_ = SDL_CreateWindow("lingxu-test", 0, 0, w, h, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window_) return fail(error);
        std::unique_ptr<lx::RenderServer> rs = lx::create_gl_render_server(window_, cls);
        if (!rs) {
            if (error) *error = "no OpenGL 3.3 context";
            close();
            return false;
        }
        lx::RenderServer::set(std::move(rs));
        lx::RenderServer::get().set_viewport_size(lx::Vec2(float(w), float(h)));
        return true;
    }
    void close() {
        if (!window_) return;
        lx::RenderServer::set(nullptr);
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        SDL_Quit();
    }
    SDL_Window* window() const { return window_; }

  private:
    bool fail(std::string* error) {
        if (error) *error = SDL_GetError();
        close();
        return false;
    }
    SDL_Window* window_ = nullptr;
};

}  // namespace lx_test

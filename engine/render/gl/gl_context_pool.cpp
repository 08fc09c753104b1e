// GL work side by side: see gl_context_pool.h.
#include "engine/render/gl/gl_context_pool.h"

#include <dlfcn.h>
#include <epoxy/egl.h>
#include <epoxy/gl.h>

namespace lx::gl {

void ContextPool::start(SDL_Window* window, SDL_GLContext ctx, int workers) {
    stop();
    // A worker holds its context without a window (the window's surface is the renderer's), which
    // is EGL's surfaceless context; SDL's contexts there are EGL's own. Elsewhere (GLX) everything
    // is done on the renderer's thread. Asked only when SDL has EGL loaded already: asking
    // would load it, and without it there is nothing to ask.
    void* egl_lib = dlopen("libEGL.so.1", RTLD_LAZY | RTLD_NOLOAD);
    if (!egl_lib) return;
    dlclose(egl_lib);
    display_ = eglGetCurrentDisplay();
    if (display_ == EGL_NO_DISPLAY || eglGetCurrentContext() != static_cast<EGLContext>(ctx) ||
        !epoxy_has_egl_extension(display_, "EGL_KHR_surfaceless_context"))
        return;
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 1);
    for (int i = 0; i < workers; ++i) {
        SDL_GL_MakeCurrent(window, ctx);                 // the one to share with
        SDL_GLContext c = SDL_GL_CreateContext(window);  // and now current
        if (!c) break;
        contexts_.push_back(c);
    }
    SDL_GL_SetAttribute(SDL_GL_SHARE_WITH_CURRENT_CONTEXT, 0);
    SDL_GL_MakeCurrent(window, ctx);
    for (SDL_GLContext c : contexts_) threads_.emplace_back([this, c] { work(c); });
}

void ContextPool::stop() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
    threads_.clear();
    // (each worker let go of its context on the way out)
    for (SDL_GLContext c : contexts_) SDL_GL_DeleteContext(c);
    contexts_.clear();
    stopping_ = false;
}

bool ContextPool::take(size_t& index) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!tasks_ || next_ >= tasks_->size()) return false;
    index = next_++;
    return true;
}

void ContextPool::work(SDL_GLContext ctx) {
    // EGL binds its client API per thread, and a thread starts on OpenGL ES
    eglBindAPI(EGL_OPENGL_API);
    const auto context = static_cast<EGLContext>(ctx);
    const bool current = eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, context) == EGL_TRUE &&
                         eglGetCurrentContext() == context;
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || batch_ != seen; });
            if (stopping_) break;
            seen = batch_;
        }
        size_t i = 0;
        while (current && take(i)) (*tasks_)[i]();
        if (current) glFinish();  // what this context made is complete before the renderer's uses it
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --busy_;
        }
        done_.notify_all();
    }
    if (current) eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

void ContextPool::run(const std::vector<std::function<void()>>& tasks) {
    if (threads_.empty() || tasks.size() == 1) {
        for (const auto& t : tasks) t();
        return;
    }
    if (tasks.empty()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        tasks_ = &tasks;
        next_ = 0;
        busy_ = int(threads_.size());
        ++batch_;
    }
    wake_.notify_all();
    size_t i = 0;
    while (take(i)) tasks[i]();
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    tasks_ = nullptr;
}

}  // namespace lx::gl

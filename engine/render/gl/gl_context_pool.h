// Internal to the GL backend: GL work done side by side. A driver compiles a program on the thread
// that links it and copies a texture on the thread that uploads it, and a software one is slow at
// both, so what a frame needs all at once (the first frame's score of programs and its textures)
// is shared out among worker threads, each with a GL context that shares objects with the
// renderer's; the renderer's own thread takes its share too. Where a worker cannot hold a context
// without a window of its own (anything but EGL with surfaceless contexts), everything is done on
// the renderer's thread, as before.
#pragma once

#include <SDL2/SDL.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lx::gl {

class ContextPool {
  public:
    ContextPool() = default;
    ContextPool(const ContextPool&) = delete;
    ContextPool& operator=(const ContextPool&) = delete;
    ~ContextPool() { stop(); }

    // Makes up to `workers` contexts sharing with `ctx`, which must be current on this thread (and
    // is again on return).
    void start(SDL_Window* window, SDL_GLContext ctx, int workers);
    // Ends the workers and deletes their contexts.
    void stop();
    // Runs every task, on any of the threads, each with a context current; returns when all are
    // done and what they made can be used on this thread. A task leaves the GL state it found
    // (bindings, pixel store) as it found it: it may run on this thread.
    void run(const std::vector<std::function<void()>>& tasks);
    int workers() const { return int(threads_.size()); }

  private:
    void work(SDL_GLContext ctx);
    // Takes the next task of the batch; false when none is left.
    bool take(size_t& index);

    std::vector<std::thread> threads_;
    std::vector<SDL_GLContext> contexts_;
    void* display_ = nullptr;  // the contexts' EGLDisplay
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::vector<std::function<void()>>* tasks_ = nullptr;
    size_t next_ = 0;
    uint64_t batch_ = 0;
    int busy_ = 0;  // workers still on the current batch
    bool stopping_ = false;
};

}  // namespace lx::gl

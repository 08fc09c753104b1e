// Internal to the GL backend: links programs side by side. A driver compiles a program on the
// thread that links it, and a software one compiles slowly, so the programs a frame needs all at
// once (the first frame's score or more) are shared out among worker threads, each with a GL
// context that shares objects with the renderer's; the renderer's own thread takes its share too.
// Where a worker cannot hold a context without a window of its own (anything but EGL with
// surfaceless contexts), everything is linked on the renderer's thread, as before.
#pragma once

#include <SDL2/SDL.h>
#include <epoxy/gl.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lx::gl {

class ProgramPool {
  public:
    struct Job {
        std::string vs, fs, what;  // the stages, and the name a failure is reported under
        GLuint id = 0;             // the linked program, 0 when it did not build
        std::string error;         // why not, for the caller to report
    };

    ProgramPool() = default;
    ProgramPool(const ProgramPool&) = delete;
    ProgramPool& operator=(const ProgramPool&) = delete;
    ~ProgramPool() { stop(); }

    // Makes up to `workers` contexts sharing with `ctx`, which must be current on this thread (and
    // is again on return).
    void start(SDL_Window* window, SDL_GLContext ctx, int workers);
    // Ends the workers and deletes their contexts (the renderer's context current).
    void stop();
    // Links every job; returns when all are done and their programs can be used on this thread.
    void run(std::vector<Job>& jobs);
    int workers() const { return int(threads_.size()); }

  private:
    void work(SDL_GLContext ctx);
    // Takes the next job of the batch; false when none is left.
    bool take(size_t& index);

    std::vector<std::thread> threads_;
    std::vector<SDL_GLContext> contexts_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::vector<Job>* jobs_ = nullptr;
    size_t next_ = 0;
    uint64_t batch_ = 0;
    int busy_ = 0;  // workers still on the current batch
    bool stopping_ = false;
    void* display_ = nullptr;  // the contexts' EGLDisplay
};

}  // namespace lx::gl

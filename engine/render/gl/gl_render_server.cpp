// The GL renderer's set-up, the order of a frame's steps, presenting and screenshots (see
// gl_render_server.h for where the rest lives).
#include "engine/render/gl/gl_render_server.h"

#include <cstring>
#include <ctime>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

#include "engine/core/log.h"
#include "engine/core/state_dump.h"

namespace lx {

namespace gl {

// ---- set-up ----------------------------------------------------------------------------------------

GlRenderServer::GlRenderServer(SDL_Window* window, SDL_GLContext ctx, RendererClass cls)
    : window_(window), ctx_(ctx), class_(cls) {
    gpu_.globals = &globals_;
    gpu_.init();
    if (class_ == RendererClass::ForwardClustered) effects_.init();
}

GlRenderServer::~GlRenderServer() {
    // When the window went first, SDL has already released the context: the GL objects went with
    // it and there is nothing left to delete (nor a context to call into).
    if (!context_current()) return;
    effects_.release();
    gpu_.destroy();
    probes_.for_each([](ProbeId, ProbeState& p) {
        if (p.gl) glDeleteTextures(1, &p.gl);
        p.gl = 0;
    });
    SDL_GL_DeleteContext(ctx_);
}

void GlRenderServer::_texture_created(TextureState& t, const void* pixels) {
    if (!context_current()) return;
    glGenTextures(1, &t.gl);
    glBindTexture(GL_TEXTURE_2D, t.gl);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (t.format == TextureFormat::R8)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, t.width, t.height, 0, GL_RED, GL_UNSIGNED_BYTE, pixels);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, t.width, t.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    if (t.mipmaps && pixels) glGenerateMipmap(GL_TEXTURE_2D);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, t.mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void GlRenderServer::_texture_updated(TextureState& t, int x, int y, int w, int h, const void* pixels) {
    if (!context_current() || !t.gl) return;
    glBindTexture(GL_TEXTURE_2D, t.gl);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, w, h, t.format == TextureFormat::R8 ? GL_RED : GL_RGBA,
                    GL_UNSIGNED_BYTE, pixels);
    if (t.mipmaps) glGenerateMipmap(GL_TEXTURE_2D);
}

void GlRenderServer::_texture_freed(TextureState& t) {
    if (t.gl && context_current()) glDeleteTextures(1, &t.gl);
    t.gl = 0;
}

void GlRenderServer::_probe_freed(ProbeState& p) {
    if (p.gl && context_current()) glDeleteTextures(1, &p.gl);
    p.gl = 0;
}

// ---- the frame -----------------------------------------------------------------------------------------

void GlRenderServer::draw_frame() {
    SDL_GL_MakeCurrent(window_, ctx_);
    ++frame_.index;
    ++pass_;
    gpu_.frame = frame_.index;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    if (w <= 0 || h <= 0) return;  // minimised
    gpu_.lite_shading = lite_shading_;
    frame_.shadow_still_animated = still_shadows_;
    gpu_.ensure_targets(w, h, render_scale_, msaa_, shadow_size_);
    begin_frame();

    // the engine's side: everything the frame draws, culled, sorted and batched, without GL
    effects_now_ = 0;
    frame_.setup(*this, gpu_.out_w, gpu_.out_h);
    // New or changed probes are captured once, after this frame is shown: the first picture does
    // not wait for six more views of the world. Until then their surfaces reflect the sky.
    const bool captures_pending = !record_only_ && probes_pending();
    frame_.setup_shadows(*this, gpu_.out_w, gpu_.out_h);
    if (!frame_.shadow_keepable) gpu_.free_kept_shadow();
    if (!frame_.shadow_keepable || gpu_.ensure_kept_shadow(shadow_size_)) frame_.shadow_settled_drawn = 0;
    frame_.setup_probes(*this);
    frame_.build_draws(frame_.main_view(camera_), *this, gpu_);
    effects_now_ = effects_.wanted(frame_.env);
    // smooth transparent surfaces (the stream) march the opaque scene for their reflections: they
    // read its depth and its colour
    if ((effects_now_ & SCREEN_EFFECT_SSR) && !frame_.transparent_batches.empty())
        frame_.need_copy = frame_.need_screen_copy = true;
    if (record_only_) {
        stats_ = frame_.stats;
        return;
    }

    // the driver's side
    gpu_.upload_textures({&frame_.shadow_casters, &frame_.shadow_movers, &frame_.opaque, &frame_.transparent},
                         *this);
    gpu_.upload_instances(frame_.inst_data);
    if (profile_passes_) mark_pass(-1);
    render_shadows();
    if (profile_passes_) mark_pass(RenderStats::SHADOWS);
    draw_scene();
    post_process();
    if (profile_passes_) mark_pass(RenderStats::POST);
    draw_canvas();
    if (profile_passes_) mark_pass(RenderStats::CANVAS);
    present(w, h);
    shown_before_capture_ = captures_pending;
    stats_ = frame_.stats;
    if (captures_pending) {
        effects_now_ = 0;  // probe captures are drawn without the screen effects
        capture_probes();  // from this frame's scene, as the next frame draws it
    }

    gpu_.collect_garbage();
    if (GLenum err = glGetError(); err != GL_NO_ERROR) {
        static int reported = 0;
        if (reported++ < 5) LX_LOG_WARN("render", "GL error 0x%x during the frame", err);
    }
}

void GlRenderServer::begin_frame() {
    frame_.stats = RenderStats{};
    frame_.default_material_counted = false;
    cur_prog_ = nullptr;
    cur_mat_ = nullptr;
    mat_bound_ = false;
    cur_blend_ = -2;
    cur_cull_ = cur_depth_test_ = cur_depth_write_ = -1;
}

void GlRenderServer::present(int w, int h) {
    // Drawn into the window texel for texel (see PRESENT_FS); only a window whose size changed
    // within the frame takes the scaling blit.
    if (w == gpu_.out_w && h == gpu_.out_h) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, w, h);
        glDisable(GL_SCISSOR_TEST);
        set_depth(false, false);
        set_blend(-1);
        set_cull(2);
        glBindVertexArray(gpu_.empty_vao);
        glUseProgram(gpu_.prog_present);
        cur_prog_ = nullptr;
        glActiveTexture(GL_TEXTURE0 + UNIT_SCREEN);
        glBindTexture(GL_TEXTURE_2D, gpu_.out.color);
        glUniform1i(glGetUniformLocation(gpu_.prog_present, "src"), UNIT_SCREEN);
        glDrawArrays(GL_TRIANGLES, 0, 3);
        glBindTexture(GL_TEXTURE_2D, gpu_.black_tex);  // what the passes expect on that unit
    } else {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, gpu_.out.fbo);
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
        glBlitFramebuffer(0, 0, gpu_.out_w, gpu_.out_h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    if (gpu_.broken().empty()) SDL_GL_SwapWindow(window_);  // never a world drawn without its programs
    if (!presented_) BenchReport::instance().set("first_picture_ms", BenchReport::ms_since_launch());
    presented_ = true;
}

void GlRenderServer::mark_pass(int pass) {
    glFinish();
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    const double cpu = double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
    const double wall = double(SDL_GetPerformanceCounter()) * 1e3 / double(SDL_GetPerformanceFrequency());
    if (pass >= 0) {
        frame_.stats.pass_cpu_ms[pass] = cpu - mark_cpu_;
        frame_.stats.pass_wall_ms[pass] = wall - mark_wall_;
    }
    mark_cpu_ = cpu;
    mark_wall_ = wall;
}

bool GlRenderServer::save_screenshot_png(const std::string& path) {
    SDL_GL_MakeCurrent(window_, ctx_);
    // The same scene again, now with its reflections: the picture the player sees from the next frame.
    if (!presented_ || shown_before_capture_) draw_frame();
    if (!presented_ || !gpu_.out.fbo) {
        LX_LOG_WARN("render", "screenshot '%s': nothing drawn yet", path.c_str());
        return false;
    }
    std::vector<uint8_t> px(size_t(gpu_.out_w) * size_t(gpu_.out_h) * 4);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gpu_.out.fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, gpu_.out_w, gpu_.out_h, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    // GL rows run bottom-up; PNG rows top-down. The picture is opaque.
    std::vector<uint8_t> flipped(px.size());
    const size_t row = size_t(gpu_.out_w) * 4;
    for (int y = 0; y < gpu_.out_h; ++y)
        std::memcpy(&flipped[size_t(y) * row], &px[size_t(gpu_.out_h - 1 - y) * row], row);
    for (size_t i = 3; i < flipped.size(); i += 4) flipped[i] = 255;
    if (!stbi_write_png(path.c_str(), gpu_.out_w, gpu_.out_h, 4, flipped.data(), int(row))) {
        LX_LOG_ERROR("render", "cannot write screenshot '%s'", path.c_str());
        return false;
    }
    return true;
}

}  // namespace gl

std::unique_ptr<RenderServer> create_gl_render_server(void* sdl_window, RendererClass cls) {
    auto* window = static_cast<SDL_Window*>(sdl_window);
    if (!window) {
        LX_LOG_ERROR("render", "no window to draw in");
        return nullptr;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GLContext ctx = SDL_GL_CreateContext(window);
    if (!ctx) {
        LX_LOG_ERROR("render", "cannot create an OpenGL 3.3 core context: %s", SDL_GetError());
        return nullptr;
    }
    SDL_GL_MakeCurrent(window, ctx);
    if (epoxy_gl_version() < 33) {
        const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        LX_LOG_ERROR("render", "OpenGL %d.%d found on %s, 3.3 needed", epoxy_gl_version() / 10,
                     epoxy_gl_version() % 10, renderer ? renderer : "an unnamed renderer");
        SDL_GL_DeleteContext(ctx);
        return nullptr;
    }
    if (SDL_GL_SetSwapInterval(-1) != 0 && SDL_GL_SetSwapInterval(1) != 0) SDL_GL_SetSwapInterval(0);
    return std::make_unique<gl::GlRenderServer>(window, ctx, cls);
}

}  // namespace lx

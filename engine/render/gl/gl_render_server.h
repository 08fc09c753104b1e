// Internal to the GL backend: the OpenGL 3.3 core forward renderer.
//
// A frame: directional shadow splits into one 16-bit depth atlas; the sky (a box around the camera
// drawn with the procedural sky function); opaque surfaces sorted by program, material and then
// front to back; transparent ones back to front; all into a multisampled half-float target. Then
// MSAA resolve, a glow chain of half-size blurred levels, tone mapping with glow blending into the
// output buffer at window size (so render scale is an upscale here), the canvas layers on top, and
// a blit to the window. The output buffer is kept, so a screenshot reads exactly what was shown.
//
// The work is shared out so:
//   engine/render/frame_builder.*  what the frame draws: lights, sky, shadow splits, culled, sorted
//                                  and batched draw lists, figures (no GL)
//   gl_objects.*                   every GL object: resource copies, programs, targets (the cache)
//   gl_render_server.cpp           set-up, the frame's order, presenting, screenshots
//   gl_passes.cpp                  the passes: shadow, probe capture, main, post, canvas
//   gl_draw.cpp                    turning batches into GL calls: state, uniforms, materials
//   gl_screen_effects.*            the desktop class's ambient occlusion, reflections and fog
#pragma once

#include <SDL2/SDL.h>

#include "engine/render/frame_builder.h"
#include "engine/render/gl/gl_objects.h"
#include "engine/render/gl/gl_screen_effects.h"

namespace lx::gl {

class GlRenderServer final : public StatefulRenderServer {
  public:
    GlRenderServer(SDL_Window* window, SDL_GLContext ctx, RendererClass cls);
    ~GlRenderServer() override;

    const char* renderer_class() const override { return renderer_class_name(class_); }
    ScreenEffectSupport screen_effects() const override {
        const uint32_t a = effects_.available();
        return {(a & SCREEN_EFFECT_SSAO) != 0, (a & SCREEN_EFFECT_SSR) != 0, (a & SCREEN_EFFECT_FOG) != 0};
    }
    std::string device_name() const override {
        const auto* name = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        return name ? name : "";
    }
    bool is_null() const override { return false; }
    void draw_frame() override;
    const std::string& broken() const override { return gpu_.broken(); }
    bool save_screenshot_png(const std::string& path) override;
    void set_record_only(bool on) override { record_only_ = on; }
    void set_profile_passes(bool on) override { profile_passes_ = on; }

  protected:
    void _texture_created(TextureState& t, const void* pixels) override;
    void _texture_updated(TextureState& t, int x, int y, int w, int h, const void* pixels) override;
    void _texture_freed(TextureState& t) override;
    void _probe_freed(ProbeState& p) override;

  private:
    bool context_current() const { return SDL_GL_GetCurrentContext() == ctx_; }
    // Resets what the draws remember of GL state, at the start of a frame.
    void begin_frame();
    // Closes the pass that ran since the last mark (profiling only).
    void mark_pass(int pass);

    // passes (gl_passes.cpp)
    void render_shadows();
    void render_kept_shadow();
    bool probes_pending() const;
    void capture_probes();
    void capture_probe(ProbeState& pr);
    void forget_draw_caches();
    void draw_scene();
    void bind_pass_inputs();
    // Resolves the multisampled scene into the hdr target (its depth too when `with_depth`),
    // leaving that target bound.
    void resolve_msaa(bool with_depth);
    void copy_scene_for_reads();
    void post_process();
    void draw_canvas();
    void present(int w, int h);
    // What the screen effects read of this frame.
    ScreenEffectsFrame effects_frame() const;
    // After a pass that set GL state behind the cache's back: everything is set again on next use.
    void forget_gl_state();

    // draws (gl_draw.cpp)
    void run_batches(const std::vector<Batch>& batches, bool shadow_pass);
    void bind_program(Program* p, bool shadow_pass);
    void upload_shared(Program* p, bool shadow_pass);
    void bind_material(Program* p, const Material* m);
    void draw_sky();
    void bind_probe(Program* p, uint16_t probe);
    void set_blend(int mode);
    void set_cull(int mode);
    void set_depth(bool test, bool write);

    SDL_Window* window_;
    SDL_GLContext ctx_;
    RendererClass class_;
    GpuObjects gpu_;
    ScreenEffects effects_;     // built for the desktop class only
    uint32_t effects_now_ = 0;  // drawn this frame
    GLuint shadow_read_ = 0;    // the shadow map this frame's draws sample: the live one or the kept one
    FrameBuilder frame_;
    uint64_t pass_ = 0;
    bool presented_ = false;
    // The picture shown was drawn while a reflection probe still waited for its capture (made
    // after the present, so the first picture comes sooner): a screenshot draws it again.
    bool shown_before_capture_ = false;
    bool record_only_ = false;
    bool profile_passes_ = false;
    double mark_cpu_ = 0, mark_wall_ = 0;

    // state cache
    Program* cur_prog_ = nullptr;
    const Material* cur_mat_ = nullptr;
    bool mat_bound_ = false;
    // -2: not known (blending's -1 means off, so "unknown" must differ from it)
    int cur_blend_ = -2, cur_cull_ = -1, cur_depth_test_ = -1, cur_depth_write_ = -1;
    GLuint bound_cube_ = 0;
};

}  // namespace lx::gl

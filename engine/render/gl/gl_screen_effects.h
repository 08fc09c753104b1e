// Internal to the GL backend: the screen-space effects of the desktop renderer class, drawn from
// the resolved scene's colour and depth. After the opaque surfaces: ambient occlusion and
// reflections of smooth opaque surfaces (their strength comes in the scene's alpha), traced at half
// size and laid over the scene. After the transparent ones: volumetric fog lit by the sun through
// its shadow map. Transparent surfaces trace their own reflections in the prelude
// (lx_screen_reflection), against the copy of the opaque scene they read anyway.
//
// Each effect is drawn only when the environment asks for it and its programs built here; a
// program the driver refuses leaves that effect out (logged once) instead of breaking the frame.
#pragma once

#include <epoxy/gl.h>

#include "engine/core/math.h"
#include "engine/render/environment.h"

namespace lx::gl {

enum ScreenEffect : uint32_t {
    SCREEN_EFFECT_SSAO = 1u << 0,
    SCREEN_EFFECT_SSR = 1u << 1,
    SCREEN_EFFECT_FOG = 1u << 2,
};

// What the passes read of the frame.
struct ScreenEffectsFrame {
    int w = 0, h = 0;             // the scene's size
    GLuint color = 0, depth = 0;  // the resolved scene's textures; the colour is drawn into
    GLuint empty_vao = 0;
    Mat4 proj{1.0f}, view{1.0f};
    Vec3 cam_pos{0.0f};
    const Environment* env = nullptr;
    bool sun = false;
    Vec3 sun_dir{0, 1, 0};  // towards the sun
    Vec3 sun_color{0.0f};   // linear, times energy
    Vec3 ambient{0.0f};     // the sky's light arriving from all around, times its energy
    GLuint shadow_map = 0;  // depth with comparison
    int shadow_count = 0;
    const Mat4* shadow_mats = nullptr;  // shadow_count of them
    Vec4 shadow_splits{0.0f};
};

class ScreenEffects {
  public:
    // Builds the programs; the effects whose programs fail are left out.
    void init();
    void release();
    // The effects `env` asks for that can be drawn here.
    uint32_t wanted(const Environment* env) const;
    uint32_t available() const { return available_; }

    // With the opaque scene resolved into frame.scene_fbo: occlusion and reflections over it.
    void after_opaque(const ScreenEffectsFrame& frame, uint32_t effects);
    // With the transparent surfaces drawn too: the fog over everything.
    void after_transparent(const ScreenEffectsFrame& frame, uint32_t effects);

    // Bytes of the targets held now (they follow the scene's size and the effects in use).
    size_t target_bytes() const;

  private:
    struct Target {
        GLuint fbo = 0, tex = 0;
        int w = 0, h = 0;
        GLenum format = 0;
    };
    void ensure(Target& t, int w, int h, GLenum format);
    void drop(Target& t);
    void bind_common(GLuint prog, const ScreenEffectsFrame& f);
    GLuint color_target(GLuint color);

    uint32_t available_ = 0;
    GLuint prog_ao_ = 0, prog_ao_blur_ = 0, prog_ssr_ = 0, prog_composite_ = 0, prog_fog_ = 0,
           prog_fog_composite_ = 0;
    Target ao_a_, ao_b_, ssr_, fog_;
    GLuint color_fbo_ = 0;
};

}  // namespace lx::gl

/*
 * Builds and draws three optional effects over the resolved scene: ambient occlusion, reflections
 * and volumetric fog. init() links the programs and records in available_ which effects can run,
 * and wanted() masks the environment's switches with that. after_opaque() and after_transparent()
 * render each effect at half size from the scene's depth into targets made on first use, then
 * blend the result into the scene's colour at full size. They share one frame buffer for that
 * blend and leave GL state changed, so the caller must set its own again. release() needs the
 * context current.
 */
#include "engine/render/gl/gl_screen_effects.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/log.h"
#include "engine/render/gl/gl_post.h"
#include "engine/render/gl/gl_screen_effects_shaders.h"
#include "engine/render/gl/gl_shader.h"

namespace lx::gl {

namespace {

// How far the effects reach: occlusion fades out where a metre is a few pixels, reflections march
// no further than the stream's banks and the next hall, the fog is gathered over its first stretch
// (what lies beyond takes the fog of that stretch).
constexpr float AO_FADE_DISTANCE = 120.0f;
constexpr float AO_STRENGTH = 1.0f;  // of the occlusion laid over the lit scene (direct light included)
constexpr float SSR_MAX_DISTANCE = 60.0f;
constexpr float SSR_THICKNESS = 0.35f;
constexpr float FOG_LENGTH = 64.0f;
constexpr float FOG_ANISOTROPY = 0.5f;  // haze scatters forwards: bright towards the sun
constexpr int FOG_STEPS = 24;
constexpr float FOG_AMBIENT_SHARE = 0.25f;  // of the sky's light the fog takes up (the sun lights it most)

// The shared source goes in front of the stage's own, so a stage must not declare those names
// again. A failed build costs only the effects that need the program: the 0 returned here keeps
// their bits out of available_.
GLuint build(const char* fs, const char* what) {
    const std::string src = std::string(SCREEN_EFFECTS_COMMON) + fs;
    GLuint p = build_raw_program(FULLSCREEN_VS, src.c_str(), what);
    if (!p) LX_LOG_WARN("render", "the %s program does not build here: drawn without it", what);
    return p;
}

// A name the linked program does not use gives -1, which the glUniform calls ignore, so a stage
// may leave out shared uniforms.
GLint loc(GLuint p, const char* name) { return glGetUniformLocation(p, name); }

}  // namespace

void ScreenEffects::init() {
    prog_ao_ = build(SSAO_FS, "ambient occlusion");
    prog_ao_blur_ = build(SSAO_BLUR_FS, "ambient occlusion blur");
    prog_ssr_ = build(SSR_FS, "screen reflection");
    prog_composite_ = build(SCREEN_COMPOSITE_FS, "screen composite");
    prog_fog_ = build(FOG_FS, "volumetric fog");
    prog_fog_composite_ = build(FOG_COMPOSITE_FS, "fog composite");
    available_ = 0;
    // Occlusion and reflection both need the composite program, so its failure switches off both;
    // fog has its own pair and is not affected.
    if (prog_ao_ && prog_ao_blur_ && prog_composite_) available_ |= SCREEN_EFFECT_SSAO;
    if (prog_ssr_ && prog_composite_) available_ |= SCREEN_EFFECT_SSR;
    if (prog_fog_ && prog_fog_composite_) available_ |= SCREEN_EFFECT_FOG;
}

// Names are zeroed once deleted, so a second call finds nothing to delete and init() can build
// afresh.
void ScreenEffects::release() {
    for (GLuint* p :
         {&prog_ao_, &prog_ao_blur_, &prog_ssr_, &prog_composite_, &prog_fog_, &prog_fog_composite_}) {
        if (*p) glDeleteProgram(*p);
        *p = 0;
    }
    for (Target* t : {&ao_a_, &ao_b_, &ssr_, &fog_}) drop(*t);
    if (color_fbo_) glDeleteFramebuffers(1, &color_fbo_);
    color_fbo_ = 0;
    available_ = 0;
}

// The draw methods read f.env without a check and rely on this mask: a null environment gives 0,
// and with no bit set they return before touching it. Fog of zero density is dropped here, which
// saves its passes.
uint32_t ScreenEffects::wanted(const Environment* env) const {
    if (!env) return 0;
    uint32_t e = 0;
    if (env->ssao_enabled) e |= SCREEN_EFFECT_SSAO;
    if (env->ssr_enabled) e |= SCREEN_EFFECT_SSR;
    if (env->volumetric_fog_enabled && env->volumetric_fog_density > 0.0f) e |= SCREEN_EFFECT_FOG;
    return e & available_;
}

// Counts 1 byte a texel for GL_R8 and 8 for half-float RGBA. A 1920x1080 scene has 960x540
// targets: 518,400 bytes for each occlusion target, 4,147,200 each for reflection and fog.
size_t ScreenEffects::target_bytes() const {
    size_t b = 0;
    for (const Target* t : {&ao_a_, &ao_b_, &ssr_, &fog_})
        if (t->fbo) b += size_t(t->w) * size_t(t->h) * (t->format == GL_R8 ? 1 : 8);
    return b;
}

void ScreenEffects::drop(Target& t) {
    if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
    if (t.tex) glDeleteTextures(1, &t.tex);
    t = Target{};
}

// Returns at once while size and format match, so it can be called every frame; otherwise the old
// target and its contents go. Making one binds a texture on whichever unit is active and changes
// the bound frame buffer, so call it before bind_common() and a pass's texture binds.
void ScreenEffects::ensure(Target& t, int w, int h, GLenum format) {
    w = std::max(w, 1);
    h = std::max(h, 1);
    if (t.fbo && t.w == w && t.h == h && t.format == format) return;
    drop(t);
    t.w = w;
    t.h = h;
    t.format = format;
    glGenTextures(1, &t.tex);
    glBindTexture(GL_TEXTURE_2D, t.tex);
    if (format == GL_R8)
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    else
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(format), w, h, 0, GL_RGBA, GL_HALF_FLOAT, nullptr);
    // read texel by texel: the composites do their own depth-guided filtering
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.tex, 0);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        LX_LOG_ERROR("render", "incomplete %dx%d screen-effect target", w, h);
}

// The scene's colour alone: the composites read its depth, which must then not be attached.
GLuint ScreenEffects::color_target(GLuint color) {
    if (!color_fbo_) glGenFramebuffers(1, &color_fbo_);
    glBindFramebuffer(GL_FRAMEBUFFER, color_fbo_);
    // attached every time: a scene target made anew (a resize, dynamic resolution) may reuse the
    // freed one's name, and this frame buffer would still hold the freed storage
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, color, 0);
    return color_fbo_;
}

// The depth on unit 0 and the camera's matrices, which every stage reads.
void ScreenEffects::bind_common(GLuint prog, const ScreenEffectsFrame& f) {
    glUseProgram(prog);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, f.depth);
    // A sampler object left on the unit would override the texture's own filtering and wrapping.
    glBindSampler(0, 0);
    glUniform1i(loc(prog, "depth_tex"), 0);
    glUniformMatrix4fv(loc(prog, "proj"), 1, GL_FALSE, glm::value_ptr(f.proj));
    const Mat4 inv = glm::inverse(f.proj);
    glUniformMatrix4fv(loc(prog, "inv_proj"), 1, GL_FALSE, glm::value_ptr(inv));
    glUniform2f(loc(prog, "full_texel"), 1.0f / float(f.w), 1.0f / float(f.h));
}

namespace {
void bind_texture(GLuint prog, const char* name, int unit, GLuint tex) {
    glActiveTexture(GLenum(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, tex);
    glBindSampler(GLuint(unit), 0);
    glUniform1i(glGetUniformLocation(prog, name), unit);
}
// The viewport must follow the target, as passes switch between half and full size. No vertex
// buffer is read: FULLSCREEN_VS turns gl_VertexID 0, 1, 2 into clip positions (-1,-1), (3,-1),
// (-1,3), one triangle covering the whole view.
void draw_to(GLuint fbo, int w, int h) {
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glViewport(0, 0, w, h);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}
// Full-screen triangles over the resolved scene: no depth, no blending, no culling.
void begin_screen_pass(const ScreenEffectsFrame& f) {
    glDisable(GL_DEPTH_TEST);
    glDepthMask(GL_FALSE);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    // The core profile needs a vertex array bound to draw, even one without attributes.
    glBindVertexArray(f.empty_vao);
}
}  // namespace

// Both effects are finished in their own targets before one blend lays them on the scene, so the
// reflection pass samples f.color while nothing is writing to it.
void ScreenEffects::after_opaque(const ScreenEffectsFrame& f, uint32_t effects) {
    effects &= SCREEN_EFFECT_SSAO | SCREEN_EFFECT_SSR;
    if (!effects || f.w <= 0 || f.h <= 0) return;
    const int hw = std::max(1, f.w / 2), hh = std::max(1, f.h / 2);
    begin_screen_pass(f);

    const bool ao = effects & SCREEN_EFFECT_SSAO;
    const bool ssr = effects & SCREEN_EFFECT_SSR;
    if (ao) {
        ensure(ao_a_, hw, hh, GL_R8);
        ensure(ao_b_, hw, hh, GL_R8);
        // The height in pixels of one metre seen from one metre away. With a 90 degree vertical
        // view proj[1][1] is 1, so a frame 1080 pixels high gives 540.
        const float pixels_per_metre = f.proj[1][1] * 0.5f * float(f.h);
        bind_common(prog_ao_, f);
        glUniform4f(loc(prog_ao_, "ao_params"), std::max(f.env->ssao_radius, 0.05f),
                    std::max(f.env->ssao_intensity, 0.0f), pixels_per_metre, AO_FADE_DISTANCE);
        draw_to(ao_a_.fbo, hw, hh);
        // Blurs along x from ao_a_ into ao_b_, then along y back into ao_a_, since a pass cannot
        // read the texture it draws to. The finished occlusion is therefore in ao_a_.
        bind_common(prog_ao_blur_, f);
        bind_texture(prog_ao_blur_, "src", 1, ao_a_.tex);
        glUniform2f(loc(prog_ao_blur_, "axis"), 1.0f, 0.0f);
        draw_to(ao_b_.fbo, hw, hh);
        bind_texture(prog_ao_blur_, "src", 1, ao_b_.tex);
        glUniform2f(loc(prog_ao_blur_, "axis"), 0.0f, 1.0f);
        draw_to(ao_a_.fbo, hw, hh);
    }
    if (ssr) {
        ensure(ssr_, hw, hh, GL_RGBA16F);
        bind_common(prog_ssr_, f);
        bind_texture(prog_ssr_, "color_tex", 1, f.color);
        // Half the environment's count, held to 8..48: 64 gives 32, 10 gives 8 and 200 gives 48.
        const int steps = std::clamp(f.env->ssr_max_steps / 2, 8, 48);
        glUniform4f(loc(prog_ssr_, "ssr_params"), float(steps), SSR_MAX_DISTANCE, SSR_THICKNESS, 0.0f);
        draw_to(ssr_.fbo, hw, hh);
    }

    bind_common(prog_composite_, f);
    // Both textures are bound whichever effect ran. The one not drawn may be 0 or hold an earlier
    // frame, and its entry in flags is 0.
    bind_texture(prog_composite_, "ao_tex", 1, ao_a_.tex);
    bind_texture(prog_composite_, "ssr_tex", 2, ssr_.tex);
    glUniform2f(loc(prog_composite_, "half_size"), float(hw), float(hh));
    glUniform4f(loc(prog_composite_, "flags"), ao ? 1.0f : 0.0f, ssr ? 1.0f : 0.0f, AO_STRENGTH, 0.0f);
    glEnable(GL_BLEND);
    // The result is rgb + scene * alpha: with rgb 0.1 and alpha 0.75, a scene value of 0.8 becomes
    // 0.7. The second pair of factors keeps the scene's own alpha.
    glBlendFuncSeparate(GL_ONE, GL_SRC_ALPHA, GL_ZERO, GL_ONE);
    draw_to(color_target(f.color), f.w, f.h);
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glActiveTexture(GL_TEXTURE0);
}

// Works without a sun or a shadow map: the sun's light or the shadow count is then zero, and the
// ambient light and emission still reach the fog.
void ScreenEffects::after_transparent(const ScreenEffectsFrame& f, uint32_t effects) {
    if (!(effects & SCREEN_EFFECT_FOG) || f.w <= 0 || f.h <= 0) return;
    const int hw = std::max(1, f.w / 2), hh = std::max(1, f.h / 2);
    begin_screen_pass(f);
    ensure(fog_, hw, hh, GL_RGBA16F);

    const Environment& env = *f.env;
    bind_common(prog_fog_, f);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, f.shadow_map);
    glBindSampler(1, 0);
    glUniform1i(loc(prog_fog_, "shadow_map"), 1);
    const Mat4 inv_view = glm::inverse(f.view);
    glUniformMatrix4fv(loc(prog_fog_, "inv_view"), 1, GL_FALSE, glm::value_ptr(inv_view));
    glUniform3fv(loc(prog_fog_, "cam_pos"), 1, glm::value_ptr(f.cam_pos));
    // A camera looks down its negative z axis, and the third column of the inverse view is that z
    // axis in world space.
    const Vec3 fwd = -glm::normalize(Vec3(inv_view[2]));
    glUniform3fv(loc(prog_fog_, "cam_fwd"), 1, glm::value_ptr(fwd));
    const int shadows = f.shadow_map && f.shadow_mats ? f.shadow_count : 0;
    glUniform1i(loc(prog_fog_, "shadow_count"), shadows);
    if (shadows > 0) {
        // Reads all the matrices from the first one's address, so shadow_mats must point to
        // shadow_count of them in a row.
        glUniformMatrix4fv(loc(prog_fog_, "shadow_mats"), shadows, GL_FALSE,
                           glm::value_ptr(f.shadow_mats[0]));
        glUniform4fv(loc(prog_fog_, "shadow_splits"), 1, glm::value_ptr(f.shadow_splits));
    }
    glUniform4f(loc(prog_fog_, "fog_params"), env.volumetric_fog_density, FOG_LENGTH, FOG_ANISOTROPY,
                float(FOG_STEPS));
    // Brings the environment's colours to linear light with a 2.2 power, so 0.5 becomes about
    // 0.22. Negative values give 0, as pow() would return NaN for them.
    auto linear = [](const Color& c) {
        auto l = [](float v) { return v <= 0.0f ? 0.0f : std::pow(v, 2.2f); };
        return Vec3(l(c.r), l(c.g), l(c.b));
    };
    const Vec3 albedo = linear(env.volumetric_fog_albedo);
    const Vec3 sun = f.sun ? f.sun_color * albedo : Vec3(0.0f);
    const Vec3 sky = f.ambient * albedo * FOG_AMBIENT_SHARE + linear(env.volumetric_fog_emission);
    glUniform1f(loc(prog_fog_, "sky_share"), std::clamp(env.fog_sky_affect, 0.0f, 1.0f));
    glUniform3fv(loc(prog_fog_, "sun_dir"), 1, glm::value_ptr(f.sun_dir));
    glUniform3fv(loc(prog_fog_, "sun_light"), 1, glm::value_ptr(sun));
    glUniform3fv(loc(prog_fog_, "sky_light"), 1, glm::value_ptr(sky));
    draw_to(fog_.fbo, hw, hh);

    bind_common(prog_fog_composite_, f);
    bind_texture(prog_fog_composite_, "fog_tex", 1, fog_.tex);
    glUniform2f(loc(prog_fog_composite_, "half_size"), float(hw), float(hh));
    glEnable(GL_BLEND);
    glBlendFuncSeparate(GL_ONE, GL_SRC_ALPHA, GL_ZERO, GL_ONE);
    draw_to(color_target(f.color), f.w, f.h);
    glDisable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glActiveTexture(GL_TEXTURE0);
}

}  // namespace lx::gl

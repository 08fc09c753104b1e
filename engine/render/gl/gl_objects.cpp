// The GPU object cache: see gl_objects.h. Sections: set-up, targets, meshes and textures, programs,
// garbage.
#include "engine/render/gl/gl_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>

#include "engine/core/log.h"
#include "engine/render/gl/gl_post.h"
#include "engine/render/render_server.h"

namespace lx::gl {

// ---- set-up --------------------------------------------------------------------------------------

// Tests: LINGXU_TEST_BREAK_PROGRAM names one of the renderer's own programs ("standard material",
// "sky", "fallback", "canvas", "tone map", ...) whose source is then spoilt, to show how a driver that
// refuses it is reported.
namespace {
// True when the variable is set and equals the name exactly; when it is unset nothing is spoilt.
bool broken_by_test(const char* what) {
    const char* name = std::getenv("LINGXU_TEST_BREAK_PROGRAM");
    return name && std::strcmp(name, what) == 0;
}
// The leading newline keeps the text from vanishing into a comment that ends the source it is
// added to.
constexpr const char* BREAK_SOURCE = "\nthis does not compile\n";

// Standard material switches that change the program (the rest are uniforms).
enum StdBits : uint32_t {
    // The bits go into the ProgramKey of a standard program, so two materials with the same bits
    // share one. Most become a #define in program_for, while the unshaded and transparent ones set
    // the parsed shader's modes.
    STD_ALBEDO_TEX = 1u << 0,
    STD_EMISSION_TEX = 1u << 1,
    STD_UNSHADED = 1u << 2,
    STD_TRANSPARENT = 1u << 3,
    STD_VERTEX_COLOR = 1u << 4,
    STD_TRIPLANAR = 1u << 5,
    STD_BILLBOARD = 1u << 6,
};

// Declared ahead because destroy uses it before its definition further down.
void delete_surface(GpuSurface& s);
}  // namespace

// Records that the renderer cannot work here. The first failure is kept and later ones return at
// once, so broken_ names the program that failed first.
void GpuObjects::own_program_failed(const char* what) {
    if (!broken_.empty()) return;
    const char* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    // snprintf cuts a long driver string to fit, so the message ends within 512 bytes. The two
    // tests before it cover glGetString giving null.
    char text[512];
    std::snprintf(text, sizeof text, "the renderer's own %s program does not build on %s (OpenGL %s)", what,
                  renderer ? renderer : "an unnamed renderer", version ? version : "of unknown version");
    broken_ = text;
    LX_LOG_ERROR("render", "%s", broken_.c_str());
}

// Needs a current GL context. The shaders are parsed, and spoilt where a test asks, before
// anything is built from them; the shared GL objects come next, then the programs that must work
// before a first frame.
void GpuObjects::init() {
    standard_parsed_ = parse_shader(standard_shader_source(), "standard material");
    fallback_parsed_ = parse_shader(fallback_shader_source(), "fallback");
    for (auto [parsed, what] :
         {std::pair{&standard_parsed_, "standard material"}, {&fallback_parsed_, "fallback"}})
        if (broken_by_test(what)) parsed->fragment += BREAK_SOURCE;
    // The sky is an ordinary parsed shader: its colour along the view ray, mixed with the fog
    // found 100000 units out. lx_fog_params.w is the environment's fog_sky_affect, so 0 there
    // leaves the sky free of fog.
    sky_parsed_ = parse_shader(
        "// @render unshaded, fog_disabled, depth_draw_never, cull_disabled, shadows_disabled\n"
        "// @fragment\nvoid fragment() {\n"
        "    vec3 dir = -VIEW;\n"
        "    vec3 c = lx_sky_color_ex(dir, true);\n"
        "    vec4 f = lx_fog_amount(CAMERA_POSITION + dir * 100000.0);\n"
        "    ALBEDO = mix(c, f.rgb, f.a * lx_fog_params.w);\n"
        "}\n",
        "sky");
    if (broken_by_test("sky")) sky_parsed_.fragment += BREAK_SOURCE;
    sky_box_ = make_box_mesh(Vec3(2.0f));
    sky_marker_ = std::make_shared<ShaderMaterial>();  // no shader: its programs come from sky_parsed_

    // Mesa's software anisotropic filter walks the whole footprint along its long axis, unclamped: a
    // surface seen edge-on with a repeating texture (a roof trim at a grazing angle) costs seconds,
    // and a sliver's stretched derivatives keep one rasteriser thread busy for minutes. Trilinear
    // filtering there; real GPUs bound the taps themselves.
    const char* device = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    anisotropic_ = epoxy_has_gl_extension("GL_EXT_texture_filter_anisotropic") &&
                   !is_software_rasteriser(device ? device : "");
    // The limit may be queried only where the extension exists. Elsewhere max_aniso_ is not used,
    // since the sampler loop tests anisotropic_ first.
    if (anisotropic_) glGetFloatv(GL_MAX_TEXTURE_MAX_ANISOTROPY_EXT, &max_aniso_);

    glGenVertexArrays(1, &empty_vao);
    // Must exist before the first surface is uploaded, because each inst_vao records this buffer's
    // name. Refilling the buffer later keeps the name, so those vertex arrays stay valid.
    glGenBuffers(1, &inst_vbo);
    const uint8_t white[4] = {255, 255, 255, 255}, black[4] = {0, 0, 0, 255};
    for (GLuint* t : {&white_tex, &black_tex}) {
        glGenTextures(1, t);
        glBindTexture(GL_TEXTURE_2D, *t);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     t == &white_tex ? white : black);
        // The default minifying filter wants mipmaps, and a texture with a single level would
        // count as incomplete and sample as black.
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    }
    // what draws outside any probe's box read from their (unused) probe unit
    glGenTextures(1, &black_cube);
    glBindTexture(GL_TEXTURE_CUBE_MAP, black_cube);
    for (int f = 0; f < 6; ++f)
        glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), 0, GL_RGBA8, 1, 1, 0, GL_RGBA,
                     GL_UNSIGNED_BYTE, black);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // One level is all there is; the limit keeps the cube complete under a filter that uses
    // mipmaps as well.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, 0);
    glEnable(GL_TEXTURE_CUBE_MAP_SEAMLESS);  // rough levels filter across face edges (always so on GLES 3)
    // samplers per TextureFilter and repeat
    for (int f = 0; f < 5; ++f)
        for (int r = 0; r < 2; ++r) {
            GLuint s;
            glGenSamplers(1, &s);
            // Rows by filter: 0 nearest, 1 linear, 2 nearest within a level but blended between
            // levels, 3 trilinear, 4 anisotropic. Column 1 repeats and column 0 clamps;
            // bind_material indexes the table by these numbers.
            const bool nearest = f == 0 || f == 2;
            const GLint mag = nearest ? GL_NEAREST : GL_LINEAR;
            GLint min = mag;
            if (f == 2) min = GL_NEAREST_MIPMAP_LINEAR;
            if (f >= 3) min = GL_LINEAR_MIPMAP_LINEAR;
            glSamplerParameteri(s, GL_TEXTURE_MIN_FILTER, min);
            glSamplerParameteri(s, GL_TEXTURE_MAG_FILTER, mag);
            const GLint wrap = r ? GL_REPEAT : GL_CLAMP_TO_EDGE;
            glSamplerParameteri(s, GL_TEXTURE_WRAP_S, wrap);
            glSamplerParameteri(s, GL_TEXTURE_WRAP_T, wrap);
            // At most 8 taps, or fewer if the driver allows less. Without the extension row 4
            // behaves like row 3.
            if (f == 4 && anisotropic_)
                glSamplerParameterf(s, GL_TEXTURE_MAX_ANISOTROPY_EXT, std::min(8.0f, max_aniso_));
            samplers[f][r] = s;
        }

    struct Own {
        GLuint* prog;
        const char *vs, *fs, *what;
    };
    for (const Own& o : {Own{&prog_down, FULLSCREEN_VS, GLOW_DOWN_FS, "glow downsample"},
                         Own{&prog_blur, FULLSCREEN_VS, GLOW_BLUR_FS, "glow blur"},
                         Own{&prog_canvas, CANVAS_VS, CANVAS_DEFAULT_FS, "canvas"},
                         Own{&prog_present, FULLSCREEN_VS, PRESENT_FS, "present"}}) {
        // The string copy has to outlive the build call, which takes a plain pointer into it.
        const std::string fs = broken_by_test(o.what) ? std::string(o.fs) + BREAK_SOURCE : std::string(o.fs);
        *o.prog = build_raw_program(o.vs, fs.c_str(), o.what);
        // A failure does not stop the set-up: the name stays 0 and broken_ carries the reason.
        if (!*o.prog) own_program_failed(o.what);
    }
    // What a game shader that does not build is drawn with: known good before anything needs it.
    Program fallback = build_program(fallback_parsed_, 0, "fallback");
    if (!fallback.ok) own_program_failed("fallback");
    fallback.serial = ++program_serial_;
    programs_.emplace(ProgramKey{&fallback_parsed_, 0, 0, 0}, std::move(fallback));
    // the usual look (ACES under soft-light glow from levels 2 and 4), known good before the first frame
    if (!tonemap_program(ToneMapVariant{3, 2, 0x14, false, false})) own_program_failed("tone map");

    glGenVertexArrays(1, &canvas_vao);
    glGenBuffers(1, &canvas_vbo);
    glGenBuffers(1, &canvas_ibo);
    // The vertex array records the index buffer and the attribute pointers bound while it is
    // current. Locations 0, 1 and 2 are position, UV and colour, and CANVAS_VS has to agree.
    glBindVertexArray(canvas_vao);
    glBindBuffer(GL_ARRAY_BUFFER, canvas_vbo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, canvas_ibo);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, sizeof(CanvasVertex), (void*)offsetof(CanvasVertex, pos));
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, sizeof(CanvasVertex), (void*)offsetof(CanvasVertex, uv));
    glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, sizeof(CanvasVertex),
                          (void*)offsetof(CanvasVertex, color));
    // Unbound so that an index buffer bound later for something else does not replace the one
    // recorded here.
    glBindVertexArray(0);
    LX_LOG_INFO("render", "GL %s on %s", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
                reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
}

// Returns the tone mapping program for one set of options, building it on first use. The options
// are compiled in as #defines, so each combination is a program of its own.
GLuint GpuObjects::tonemap_program(const ToneMapVariant& v) {
    // Curve takes bits 0 to 1, glow mode 2 to 4, levels 5 to 11, sharpen 12 and adjust 13. The + 1
    // lets a glow mode of -1 pack as 0. The variant built in init, {3, 2, 0x14, false, false},
    // gives 3 + (3 << 2) + (20 << 5) = 655.
    const uint32_t key = uint32_t(v.curve & 3) | uint32_t((v.glow_mode + 1) & 7) << 2 |
                         uint32_t(v.glow_levels & 0x7f) << 5 | uint32_t(v.sharpen) << 12 |
                         uint32_t(v.adjust) << 13;
    if (auto it = tonemap_programs_.find(key); it != tonemap_programs_.end()) return it->second;
    char defines[160];
    std::snprintf(defines, sizeof defines,
                  "#define LX_CURVE %d\n#define LX_GLOW_MODE %d\n#define LX_GLOW_LEVELS %d\n%s%s",
                  v.curve & 3, v.glow_mode, v.glow_levels & 0x7f, v.sharpen ? "#define LX_SHARPEN\n" : "",
                  v.adjust ? "#define LX_ADJUST\n" : "");
    std::string fs = std::string(defines) + TONEMAP_FS;
    if (broken_by_test("tone map")) fs += BREAK_SOURCE;
    const GLuint prog = build_raw_program(FULLSCREEN_VS, fs.c_str(), "tone map");
    if (prog) {
        // Sampler uniforms can be set only on a current program, and they keep their values, so
        // the units are assigned once here: the scene on 0 and glow0 to glow6 on 1 to 7. The new
        // program stays current afterwards.
        glUseProgram(prog);
        const char* names[8] = {"scene", "glow0", "glow1", "glow2", "glow3", "glow4", "glow5", "glow6"};
        for (int i = 0; i < 8; ++i) glUniform1i(glGetUniformLocation(prog, names[i]), i);
    } else if (!tonemap_programs_.empty()) {
        // The map is empty only for the build in init, which reports a failure itself.
        own_program_failed("tone map");
    }
    tonemap_programs_.emplace(key, prog);  // a failed build is not tried again every frame
    return prog;
}

// Runs while the GL context is still current. The maps keep their entries, now with dead names, so
// nothing may be looked up in the cache afterwards.
void GpuObjects::destroy() {
    for (auto& [k, m] : meshes_)
        for (auto& s : m.surfaces) delete_surface(s);
    glDeleteBuffers(1, &inst_vbo);
    for (auto& [k, m] : multimeshes_) {
        glDeleteBuffers(1, &m.inst_vbo);
        glDeleteVertexArrays(GLsizei(m.vaos.size()), m.vaos.data());
    }
    for (auto& [k, t] : textures_gpu_) glDeleteTextures(1, &t.tex);
    for (auto& [k, p] : programs_) glDeleteProgram(p.id);
    for (auto& [k, p] : tonemap_programs_) glDeleteProgram(p);
    glDeleteTextures(1, &black_cube);
    if (capture_fbo) glDeleteFramebuffers(1, &capture_fbo);
    if (capture_depth) glDeleteRenderbuffers(1, &capture_depth);
}

// ---- targets -------------------------------------------------------------------------------------

void GpuObjects::destroy_target(RenderTarget& t) {
    // Works on a target that was never made, since names of 0 are skipped.
    if (t.fbo) glDeleteFramebuffers(1, &t.fbo);
    if (t.color) glDeleteTextures(1, &t.color);
    if (t.depth) glDeleteTextures(1, &t.depth);
    // With the names back at 0 a second call does nothing, and the ensure functions see that the
    // target has to be made again.
    t = RenderTarget{};
}

namespace {

// `color_fmt` 0: depth only.
RenderTarget make_target(int w, int h, GLenum color_fmt, bool depth) {
    RenderTarget t;
    // A zero-sized window or a small render scale still gives a 1x1 target, because a frame buffer
    // without any area is incomplete.
    t.w = std::max(w, 1);
    t.h = std::max(h, 1);
    glGenFramebuffers(1, &t.fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
    if (color_fmt) {
        glGenTextures(1, &t.color);
        glBindTexture(GL_TEXTURE_2D, t.color);
        // No pixels are passed, but GL still checks that the type suits the format. Colour formats
        // other than RGBA8 are taken to be half float.
        const GLenum type = color_fmt == GL_RGBA8 ? GL_UNSIGNED_BYTE : GL_HALF_FLOAT;
        glTexImage2D(GL_TEXTURE_2D, 0, GLint(color_fmt), t.w, t.h, 0, GL_RGBA, type, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, t.color, 0);
    } else {
        // Without a colour attachment the draw and read buffers are switched off, or some drivers
        // call the frame buffer incomplete.
        glDrawBuffer(GL_NONE);
        glReadBuffer(GL_NONE);
    }
    if (depth) {
        // Depth is a texture and not a renderbuffer, so shaders can sample it. Nearest filtering
        // keeps depths on either side of an edge from being averaged.
        glGenTextures(1, &t.depth);
        glBindTexture(GL_TEXTURE_2D, t.depth);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT24, t.w, t.h, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_INT,
                     nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, t.depth, 0);
    }
    // An incomplete target is reported and returned all the same, with its names set, so
    // destroy_target can free it. The new frame buffer stays bound.
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        LX_LOG_ERROR("render", "incomplete %dx%d frame buffer", t.w, t.h);
    return t;
}

}  // namespace

// Brings the render targets in line with the window, render scale, sample count and shadow size.
// It is cheap to call when nothing changed; after a change the affected targets are new and their
// contents undefined.
void GpuObjects::ensure_targets(int w, int h, float render_scale, int msaa, int shadow_size) {
    // Rounds half away from zero and stays at 1 or more: 1280 at a scale of 0.75 gives 960, and
    // 1281 at 0.5 gives 641.
    const int want_rw = std::max(1, int(std::lround(w * render_scale)));
    const int want_rh = std::max(1, int(std::lround(h * render_scale)));
    if (w != out_w || h != out_h || want_rw != rw || want_rh != rh || msaa != samples) {
        out_w = w;
        out_h = h;
        rw = want_rw;
        rh = want_rh;
        // Keeps the count that was asked for, not the one granted. If the driver caps or refuses
        // it, the comparison above still matches next time and the targets are not rebuilt again
        // and again.
        samples = msaa;
        destroy_target(hdr);
        destroy_target(copy);
        destroy_target(out);
        destroy_target(screen_copy);
        for (auto& t : glow_a) destroy_target(t);
        for (auto& t : glow_b) destroy_target(t);
        glow_a.clear();
        glow_b.clear();
        // Used for the old buffers now and again when the new ones turn out incomplete. Zeroing
        // the names makes a repeated call harmless.
        auto drop_msaa = [this] {
            if (msaa_fbo) glDeleteFramebuffers(1, &msaa_fbo);
            if (msaa_color) glDeleteRenderbuffers(1, &msaa_color);
            if (msaa_depth) glDeleteRenderbuffers(1, &msaa_depth);
            msaa_fbo = msaa_color = msaa_depth = 0;
        };
        drop_msaa();
        // The 3D scene is drawn at the scaled size in half float, while the output has the
        // window's size and 8 bits per channel.
        hdr = make_target(rw, rh, GL_RGBA16F, true);
        out = make_target(out_w, out_h, GL_RGBA8, false);
        // The copies for surfaces and overlays that read the screen come with the first of them.
        if (msaa > 0) {
            GLint max_samples = 0;
            glGetIntegerv(GL_MAX_SAMPLES, &max_samples);
            const int s = std::min(msaa, int(max_samples));
            glGenFramebuffers(1, &msaa_fbo);
            glBindFramebuffer(GL_FRAMEBUFFER, msaa_fbo);
            glGenRenderbuffers(1, &msaa_color);
            glBindRenderbuffer(GL_RENDERBUFFER, msaa_color);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, s, GL_RGBA16F, rw, rh);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, msaa_color);
            glGenRenderbuffers(1, &msaa_depth);
            glBindRenderbuffer(GL_RENDERBUFFER, msaa_depth);
            glRenderbufferStorageMultisample(GL_RENDERBUFFER, s, GL_DEPTH_COMPONENT24, rw, rh);
            glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, msaa_depth);
            // After a refusal msaa_fbo is 0, which tells that there is no multisampled target; hdr
            // has a depth buffer of its own and can be drawn to directly.
            if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
                LX_LOG_WARN("render", "%dx MSAA unavailable, drawing without it", s);
                drop_msaa();
            }
        }
        // Halves the size up to seven times, stopping once a side has reached 1. From 1920x1080
        // come 960x540, 480x270, 240x135, 120x67, 60x33, 30x16 and 15x8. Levels come in pairs of
        // equal size, and seven matches glow0 to glow6 in the tone mapping program.
        int gw = rw, gh = rh;
        for (int i = 0; i < 7 && gw > 1 && gh > 1; ++i) {
            gw = std::max(1, gw / 2);
            gh = std::max(1, gh / 2);
            glow_a.push_back(make_target(gw, gh, GL_RGBA16F, false));
            glow_b.push_back(make_target(gw, gh, GL_RGBA16F, false));
        }
    }
    // Kept apart from the block above, so resizing the window does not throw away the shadow map.
    if (shadow_tex_size != shadow_size) {
        make_shadow_map(shadow_size, shadow_tex, shadow_fbo);
        shadow_tex_size = shadow_size;
    }
}

// A 16-bit depth map that shaders sample with the compare built in, and its framebuffer.
void GpuObjects::make_shadow_map(int size, GLuint& tex, GLuint& fbo) {
    // The texture is replaced while an existing frame buffer is kept and attached to the new one.
    // Both references must be 0 or live names on entry.
    if (tex) glDeleteTextures(1, &tex);
    if (!fbo) glGenFramebuffers(1, &fbo);
    glGenTextures(1, &tex);
    glBindTexture(GL_TEXTURE_2D, tex);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT16, size, size, 0, GL_DEPTH_COMPONENT, GL_UNSIGNED_SHORT,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    // With the compare mode on, a lookup gives 1 where the reference depth is at or before the
    // stored one. Linear filtering then blends the results of the comparisons and not the depths.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, GL_COMPARE_REF_TO_TEXTURE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_FUNC, GL_LEQUAL);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, tex, 0);
    // Depth only, so colour output is switched off. This is state of the frame buffer bound just
    // above.
    glDrawBuffer(GL_NONE);
    glReadBuffer(GL_NONE);
}

// Returns true when the map has just been made. Its contents are undefined then, so the caller has
// to draw into it before it is read.
bool GpuObjects::ensure_kept_shadow(int size) {
    if (kept_shadow_tex && kept_shadow_size == size) return false;
    make_shadow_map(size, kept_shadow_tex, kept_shadow_fbo);
    kept_shadow_size = size;
    return true;
}

void GpuObjects::free_kept_shadow() {
    if (!kept_shadow_tex) return;
    glDeleteTextures(1, &kept_shadow_tex);
    glDeleteFramebuffers(1, &kept_shadow_fbo);
    // make_shadow_map tests both names, so zeroing them lets ensure_kept_shadow start afresh.
    kept_shadow_tex = kept_shadow_fbo = 0;
    kept_shadow_size = 0;
}

void GpuObjects::ensure_scene_copy(bool with_color) {
    // A copy that has colour also serves a request for depth alone, so frames that alternate
    // between the two do not rebuild it. A copy with depth alone is replaced once colour is
    // wanted.
    if (copy.fbo && copy.w == rw && copy.h == rh && (copy.color || !with_color)) return;
    destroy_target(copy);
    copy = make_target(rw, rh, with_color ? GL_RGBA16F : 0, true);
}

void GpuObjects::ensure_screen_copy() {
    // Compared with the output size, not the scaled 3D size. ensure_targets drops this copy on a
    // change and it is made again on the next request.
    if (screen_copy.fbo && screen_copy.w == out_w && screen_copy.h == out_h) return;
    destroy_target(screen_copy);
    screen_copy = make_target(out_w, out_h, GL_RGBA8, false);
}

// ---- meshes and textures -------------------------------------------------------------------------

namespace {

// Points attributes 0..3 of the bound vertex array at a surface's buffer (positions, then normals,
// UVs and colours where the surface has them, one after the other).
void point_vertex_attribs(const VertexLayout& layout, GLuint vbo) {
    // For 100 vertices with normals and UVs but no colours, positions start at byte 0, normals at
    // 1200 and UVs at 2400, 3200 bytes in all. The order must match the one upload_surface writes
    // in.
    const size_t n = layout.vertices;
    const bool has_n = layout.normals, has_uv = layout.uvs, has_c = layout.colors;
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    size_t off = 0;
    auto put = [&](GLuint loc, GLint comps, bool has, size_t size) {
        if (!has) {
            // A vertex array is reused when a mesh is uploaded again, so an attribute the surface
            // no longer has must be switched off, or it would read past its data. A disabled
            // attribute gives the shader one constant value.
            glDisableVertexAttribArray(loc);
            return;
        }
        glEnableVertexAttribArray(loc);
        glVertexAttribPointer(loc, comps, GL_FLOAT, GL_FALSE, 0, reinterpret_cast<void*>(off));
        off += size;
    };
    put(0, 3, true, n * sizeof(Vec3));
    put(1, 3, has_n, n * sizeof(Vec3));
    put(2, 2, has_uv, n * sizeof(Vec2));
    put(3, 4, has_c, n * sizeof(Color));
}

// Attributes 4..7: a mat4 per instance from `vbo` (the offset is set per draw for the frame buffer).
void point_instance_attribs(GLuint vbo) {
    // Applies to the bound vertex array. The pointer call records the buffer bound at that moment,
    // so it must be bound before the loop.
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    for (int c = 0; c < 4; ++c) {
        glEnableVertexAttribArray(GLuint(4 + c));
        glVertexAttribPointer(GLuint(4 + c), 4, GL_FLOAT, GL_FALSE, sizeof(Mat4),
                              reinterpret_cast<void*>(sizeof(Vec4) * c));
        // A mat4 attribute takes four locations, one per column 16 bytes apart. Divisor 1 moves
        // them on once per instance instead of once per vertex.
        glVertexAttribDivisor(GLuint(4 + c), 1);
    }
}

void delete_surface(GpuSurface& s) {
    // GL ignores the name 0 when deleting, so a surface that was never uploaded passes through.
    glDeleteVertexArrays(1, &s.vao);
    glDeleteVertexArrays(1, &s.inst_vao);
    glDeleteBuffers(1, &s.vbo);
    glDeleteBuffers(1, &s.ibo);
    s = GpuSurface{};
}

// Surfaces this big are cut into patches that each view culls on its own: one mesh for a whole
// terrain or a whole batched sect is otherwise drawn in full, behind the camera and outside every
// shadow split too, and a software rasteriser shades every vertex of it on one thread.
constexpr size_t CLUSTER_MIN_TRIANGLES = 4096;
// At most 64 patches. Height plays no part: a triangle is placed by the x and z of its centre.
constexpr int CLUSTER_GRID = 8;  // patches per side, over the surface's ground plan

// Index order grouping the triangles by patch, and the patches (in a serpentine order, so the ones a
// view sees tend to run on and merge into fewer ranges).
std::vector<uint32_t> cluster_indices(const SurfaceArrays& a, std::vector<Cluster>& clusters) {
    // A counting sort of triangles by patch: count them, turn the counts into start positions,
    // then write each triangle to its place. Triangles within a patch keep their order, and the
    // result is an index list even for a surface that had none.
    const size_t tris = a.triangle_count();
    auto vertex = [&](size_t t, int k) -> uint32_t {
        return a.indices.empty() ? uint32_t(t * 3 + size_t(k)) : a.indices[t * 3 + size_t(k)];
    };
    const AABB box = a.aabb();
    // A surface with no extent along x or z would divide by zero below, so the side is taken as at
    // least 0.001.
    const float sx = std::max(box.size.x, 1e-3f) / CLUSTER_GRID,
                sz = std::max(box.size.z, 1e-3f) / CLUSTER_GRID;
    auto cell_of = [&](size_t t) {
        Vec3 c(0.0f);
        for (int k = 0; k < 3; ++k) c += a.positions[vertex(t, k)];
        c /= 3.0f;
        // A centre on the far edge falls one cell outside: with x running from 0 to 80 the cells
        // are 10 wide, and 80 gives cell 8, which is clamped to 7.
        const int cx = clampv(int((c.x - box.position.x) / sx), 0, CLUSTER_GRID - 1);
        const int cz = clampv(int((c.z - box.position.z) / sz), 0, CLUSTER_GRID - 1);
        // Odd rows run backwards. Cell 7 ends row 0 at cx = 7, and cell 8 is cx = 7 of row 1,
        // right beside it, so neighbours in number are neighbours on the ground.
        return cz * CLUSTER_GRID + (cz % 2 ? CLUSTER_GRID - 1 - cx : cx);
    };
    std::vector<int> cell(tris);
    std::vector<uint32_t> start(CLUSTER_GRID * CLUSTER_GRID + 1, 0);
    // Counts go one slot higher than their cell, so the running sum in the next line leaves the
    // first triangle of cell i in start[i]. Counts of 2, 0 and 3 become 0, 2, 2, 5.
    for (size_t t = 0; t < tris; ++t) ++start[size_t((cell[t] = cell_of(t))) + 1];
    for (size_t i = 1; i < start.size(); ++i) start[i] += start[i - 1];
    std::vector<uint32_t> order(tris * 3);
    // A copy used as write positions, moving on as triangles are placed, while start stays intact
    // for the cluster ranges.
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    // Inside-out bounds that the first vertex of a patch replaces. A patch without triangles keeps
    // them, but it is skipped below.
    std::vector<Vec3> lo(fill.size(), Vec3(1e30f)), hi(fill.size(), Vec3(-1e30f));
    for (size_t t = 0; t < tris; ++t) {
        const size_t c = size_t(cell[t]);
        const uint32_t at = fill[c]++;
        for (int k = 0; k < 3; ++k) {
            const uint32_t v = vertex(t, k);
            order[size_t(at) * 3 + size_t(k)] = v;
            lo[c] = glm::min(lo[c], a.positions[v]);
            hi[c] = glm::max(hi[c], a.positions[v]);
        }
    }
    clusters.clear();
    for (size_t c = 0; c + 1 < start.size(); ++c) {
        if (start[c + 1] == start[c]) continue;
        // First index and index count, so triangle numbers are multiplied by 3. The box covers
        // whole triangles, which may reach beyond the patch they were sorted into.
        clusters.push_back(Cluster{AABB{lo[c], hi[c] - lo[c]}, start[c] * 3, (start[c + 1] - start[c]) * 3});
    }
    return order;
}

// A plain triangle list whose corners repeat (a grid emitted per triangle) as one copy of each
// distinct vertex and an index list: the same triangles in the same order, in a fraction of the
// memory, and the driver shades each vertex once. Null when few corners repeat.
std::unique_ptr<SurfaceArrays> welded(const SurfaceArrays& a) {
    const size_t n = a.positions.size();
    // Surfaces that already have indices, and those below 768 corners, are left alone.
    if (!a.indices.empty() || n < 3 * 256) return nullptr;
    // An attribute counts as present only when it has one entry per vertex.
    const bool has_n = a.normals.size() == n, has_uv = a.uvs.size() == n, has_c = a.colors.size() == n;
    // A corner is its attributes' bits (so -0 and 0 stay apart, as the driver would see them). The
    // table is open-addressed and holds indices of the distinct corners: a node-based map costs a
    // windowed start some 40 ms on the terrain and the sect alone.
    static_assert(sizeof(Vec3) == 12 && sizeof(Vec2) == 8 && sizeof(Color) == 16, "12 floats a corner");
    struct Key {
        // Zeroed so that an attribute the surface lacks compares equal for all its corners.
        uint64_t w[6] = {};  // position, normal, uv, colour: 12 floats
        bool operator==(const Key& o) const { return std::memcmp(w, o.w, sizeof w) == 0; }
    };
    auto hash = [](const Key& k) {
        uint64_t h = 0x9e3779b97f4a7c15ull;
        for (uint64_t w : k.w) h = (h ^ w) * 0xff51afd7ed558ccdull;
        // The slot is taken from the low bits, so the well-mixed high half is folded down into
        // them.
        return h ^ (h >> 32);
    };
    // A power of two, so that & (cap - 1) can stand for a remainder: 3000 corners need 6000 slots
    // and get 8192. With half the table empty, the probing loop is sure to meet a free slot or an
    // equal key.
    size_t cap = 2048;  // twice the corners or more: never more than half full
    while (cap < 2 * n) cap *= 2;
    constexpr uint32_t EMPTY = ~uint32_t(0);
    std::vector<uint32_t> slots(cap, EMPTY);
    std::vector<Key> keys;
    keys.reserve(n / 2);
    auto out = std::make_unique<SurfaceArrays>();
    out->indices.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        Key k;
        float* f = reinterpret_cast<float*>(k.w);
        std::memcpy(f, &a.positions[i], sizeof(Vec3));
        if (has_n) std::memcpy(f + 3, &a.normals[i], sizeof(Vec3));
        if (has_uv) std::memcpy(f + 6, &a.uvs[i], sizeof(Vec2));
        if (has_c) std::memcpy(f + 8, &a.colors[i], sizeof(Color));
        size_t at = size_t(hash(k)) & (cap - 1);
        while (slots[at] != EMPTY && !(keys[slots[at]] == k)) at = (at + 1) & (cap - 1);
        if (slots[at] == EMPTY) {
            // The size before the push is the new vertex's index, so keys and the output arrays
            // must grow together.
            slots[at] = uint32_t(keys.size());
            keys.push_back(k);
            out->positions.push_back(a.positions[i]);
            if (has_n) out->normals.push_back(a.normals[i]);
            if (has_uv) out->uvs.push_back(a.uvs[i]);
            if (has_c) out->colors.push_back(a.colors[i]);
        }
        out->indices.push_back(slots[at]);
    }
    // Indices cost 4 bytes a corner: only worth it when most corners are shared.
    const size_t stride =
        sizeof(Vec3) + (has_n ? sizeof(Vec3) : 0) + (has_uv ? sizeof(Vec2) : 0) + (has_c ? sizeof(Color) : 0);
    // Welding has to save at least a quarter. Take 6000 corners of 32 bytes, 192000 in all: the
    // limit is 144000 and the indices use 24000, so up to 3750 distinct vertices are accepted.
    if (out->positions.size() * stride + n * sizeof(uint32_t) > n * stride * 3 / 4) return nullptr;
    return out;
}

PreparedSurface prepare_surface(const SurfaceArrays& given) {
    PreparedSurface p;
    // Welding comes first, because the patch order is made of indices into the vertices that are
    // uploaded. Nothing in this step calls GL. A small surface leaves clustered and clusters
    // empty.
    p.weld = welded(given);
    const SurfaceArrays& a = p.weld ? *p.weld : given;
    if (a.triangle_count() >= CLUSTER_MIN_TRIANGLES) p.clustered = cluster_indices(a, p.clusters);
    return p;
}

// Fills a surface's buffers and describes them in two vertex arrays: vao for the vertex data alone
// and inst_vao with a matrix per instance as well. The prepared data must come from the same
// arrays as given, since given is used whenever there was no weld.
void upload_surface(GpuSurface& g, VertexLayout& layout, const SurfaceArrays& given, PreparedSurface prep,
                    GLuint inst_vbo) {
    const SurfaceArrays& a = prep.weld ? *prep.weld : given;
    const size_t n = a.positions.size();
    const bool has_n = a.normals.size() == n, has_uv = a.uvs.size() == n, has_c = a.colors.size() == n;
    // Kept beside the surface so that gpu_multimesh can point its own vertex arrays at the same
    // buffer.
    layout = VertexLayout{n, has_n, has_uv, has_c};
    const size_t bytes = n * (sizeof(Vec3) + (has_n ? sizeof(Vec3) : 0) + (has_uv ? sizeof(Vec2) : 0) +
                              (has_c ? sizeof(Color) : 0));
    // Names are made once and refilled on later uploads.
    if (!g.vao) {
        glGenVertexArrays(1, &g.vao);
        glGenVertexArrays(1, &g.inst_vao);
        glGenBuffers(1, &g.vbo);
        glGenBuffers(1, &g.ibo);
    }
    glBindVertexArray(g.vao);
    glBindBuffer(GL_ARRAY_BUFFER, g.vbo);
    // Reserves the whole store without data; the attribute blocks are then copied in one after
    // another.
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(bytes), nullptr, GL_STATIC_DRAW);
    size_t off = 0;
    auto put = [&](const void* data, size_t size) {
        glBufferSubData(GL_ARRAY_BUFFER, GLintptr(off), GLsizeiptr(size), data);
        off += size;
    };
    put(a.positions.data(), n * sizeof(Vec3));
    if (has_n) put(a.normals.data(), n * sizeof(Vec3));
    if (has_uv) put(a.uvs.data(), n * sizeof(Vec2));
    if (has_c) put(a.colors.data(), n * sizeof(Color));
    point_vertex_attribs(layout, g.vbo);
    g.clusters = std::move(prep.clusters);
    // The patch order, when there is one, replaces the surface's own indices: it holds the same
    // triangles, and the cluster ranges count into it.
    const std::vector<uint32_t>& indices = prep.clustered.empty() ? a.indices : prep.clustered;
    g.indexed = !indices.empty();
    if (g.indexed) {
        // The index buffer binding is stored in the current vertex array, so it is bound here for
        // vao and once more below for inst_vao.
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indices.size() * sizeof(uint32_t)), indices.data(),
                     GL_STATIC_DRAW);
        g.count = GLsizei(indices.size());
    } else {
        g.count = GLsizei(n);
    }
    glBindVertexArray(g.inst_vao);
    point_vertex_attribs(layout, g.vbo);
    if (g.indexed) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.ibo);
    point_instance_attribs(inst_vbo);
    g.triangles = int(a.triangle_count());
    glBindVertexArray(0);
}

}  // namespace

// Gives the GPU copy of a mesh, uploading it when it is new or has changed. Null comes back only
// for a null mesh.
GpuMesh* GpuObjects::gpu_mesh(const Ref<Mesh>& mesh) {
    if (!mesh) return nullptr;
    GpuMesh& g = meshes_[mesh.get()];
    // Stamped before the early return, so a mesh that is merely drawn also counts as in use for
    // collect_garbage.
    g.last_used = frame;
    // The map is keyed by address, and a new mesh can land where a dead one was. The weak owner
    // tells them apart, and the version catches edits to the same mesh.
    if (g.owner.lock() == mesh && g.version == mesh->version()) return &g;
    g.owner = mesh;
    g.version = mesh->version();
    // Surfaces beyond the new count give back their GL objects before resize drops their names.
    for (size_t i = mesh->surface_count(); i < g.surfaces.size(); ++i) delete_surface(g.surfaces[i]);
    g.surfaces.resize(mesh->surface_count());
    g.layouts.resize(mesh->surface_count());
    for (size_t i = 0; i < mesh->surface_count(); ++i) {
        const SurfaceArrays& arrays = mesh->surface(i).arrays;
        upload_surface(g.surfaces[i], g.layouts[i], arrays, prepare_surface(arrays), inst_vbo);
        // A fresh number after each upload, so a surface whose contents changed can be told from
        // its earlier self.
        g.surfaces[i].serial = ++surface_serial_;
    }
    g.aabb = mesh->aabb();
    return &g;
}

GpuMultiMesh* GpuObjects::gpu_multimesh(const Ref<MultiMesh>& mm) {
    if (!mm || !mm->mesh) return nullptr;
    // The mesh is brought up to date first: its bounds and buffers are used below, and this also
    // marks it as used in this frame.
    GpuMesh* gm = gpu_mesh(mm->mesh);
    GpuMultiMesh& g = multimeshes_[mm.get()];
    g.last_used = frame;
    // The mesh's version counts as well, since an edited mesh can have another layout and the
    // vertex arrays here hold offsets into its buffers.
    if (g.owner.lock() == mm && g.version == mm->version() && g.mesh.lock() == mm->mesh &&
        g.mesh_version == mm->mesh->version())
        return &g;
    g.owner = mm;
    g.version = mm->version();
    g.mesh = mm->mesh;
    g.mesh_version = mm->mesh->version();
    g.count = mm->instance_count();
    std::vector<Mat4> mats;
    mats.reserve(g.count);
    Vec3 lo(1e30f), hi(-1e30f);
    for (const Transform3D& t : mm->transforms()) {
        mats.push_back(t.to_mat4());
        // The box covers the mesh's own box moved by each transform, so culling the whole group by
        // it cannot drop a visible instance.
        const AABB b = transform_aabb(gm->aabb, mats.back());
        lo = glm::min(lo, b.position);
        hi = glm::max(hi, b.end());
    }
    // With no instances lo and hi are still inside out, so an empty box is stored instead.
    g.aabb = g.count ? AABB{lo, hi - lo} : AABB{};
    if (!g.inst_vbo) glGenBuffers(1, &g.inst_vbo);
    glBindBuffer(GL_ARRAY_BUFFER, g.inst_vbo);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(mats.size() * sizeof(Mat4)), mats.data(), GL_STATIC_DRAW);
    // The old vertex arrays may refer to earlier buffers or to another number of surfaces, so they
    // are made anew.
    glDeleteVertexArrays(GLsizei(g.vaos.size()), g.vaos.data());
    g.vaos.assign(gm->surfaces.size(), 0);
    for (size_t i = 0; i < gm->surfaces.size(); ++i) {
        glGenVertexArrays(1, &g.vaos[i]);
        glBindVertexArray(g.vaos[i]);
        point_vertex_attribs(gm->layouts[i], gm->surfaces[i].vbo);
        if (gm->surfaces[i].indexed) glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gm->surfaces[i].ibo);
        point_instance_attribs(g.inst_vbo);
        glBindVertexArray(0);
    }
    return &g;
}

// The levels below an RGBA8 image's own, each the 2x2 mean of the one above (an odd edge repeats
// its last texel), down to 1x1: what the driver's mipmap generation gives, made on the CPU, where
// images can be done side by side and the driver's queue is not stopped for each.
namespace {

std::vector<std::vector<uint8_t>> rgba_mip_chain(const uint8_t* px, int w, int h) {
    std::vector<std::vector<uint8_t>> levels;
    const uint8_t* src = px;
    while (w > 1 || h > 1) {
        // Halves and rounds down, stopping at 1 per side: 5x3 is followed by 2x1 and then 1x1.
        const int nw = std::max(1, w / 2), nh = std::max(1, h / 2);
        std::vector<uint8_t> dst(size_t(nw) * size_t(nh) * 4);
        for (int y = 0; y < nh; ++y) {
            const uint8_t* r0 = src + size_t(std::min(2 * y, h - 1)) * size_t(w) * 4;
            // The clamp matters once a side is down to 1: there is no row 1 to read, so row 0
            // counts twice.
            const uint8_t* r1 = src + size_t(std::min(2 * y + 1, h - 1)) * size_t(w) * 4;
            uint8_t* out = &dst[size_t(y) * size_t(nw) * 4];
            for (int x = 0; x < nw; ++x) {
                const size_t a = size_t(std::min(2 * x, w - 1)) * 4,
                             b = size_t(std::min(2 * x + 1, w - 1)) * 4;
                // The + 2 rounds to the nearest value: 10, 10, 11 and 11 add up to 42, and 44 / 4
                // gives 11 where plain division gives 10. Alpha is averaged like the colours.
                for (int c = 0; c < 4; ++c)
                    out[size_t(x) * 4 + size_t(c)] =
                        uint8_t((r0[a + c] + r0[b + c] + r1[a + c] + r1[b + c] + 2) / 4);
            }
        }
        levels.push_back(std::move(dst));
        // Points into the level just stored. When levels grows, the inner vectors are moved and
        // keep their memory, so the pointer stays good.
        src = levels.back().data();
        w = nw;
        h = nh;
    }
    return levels;
}

}  // namespace

// Four things must match, because a texture can be edited, be given another image, or have its
// image edited in place. This only looks: it does not mark the texture as used.
bool GpuObjects::texture_current(const Texture2D& tex, const GpuTexture& g) const {
    return g.tex && g.owner.lock().get() == &tex && g.version == tex.version() &&
           g.image.lock() == tex.image && g.image_version == tex.image->version();
}

// Returns a GL name when the caller has to fill it. 0 means one of three things: there is no
// image, the copy is current, or the pixels are too few. gpu_texture tells these apart.
GLuint GpuObjects::claim_texture(const Ref<Texture2D>& tex) {
    if (!tex || !tex->image || tex->image->width <= 0 || tex->image->height <= 0) return 0;
    GpuTexture& g = textures_gpu_[tex.get()];
    g.last_used = frame;
    if (g.owner.lock() == tex && g.version == tex->version() && g.image.lock() == tex->image &&
        g.image_version == tex->image->version())
        return 0;
    // Recorded before the pixels are checked, so an image with too few bytes is warned about once
    // per version and not at each draw.
    g.owner = tex;
    g.image = tex->image;
    g.version = tex->version();
    g.image_version = tex->image->version();
    Image& img = *tex->image;
    img.restore_pixels();  // given up after an earlier upload; the file has them
    const size_t need = size_t(img.width) * size_t(img.height) * size_t(img.channels());
    if (img.pixels.size() < need) {
        LX_LOG_WARN("render", "texture '%s': %zu bytes for %dx%d, drawing white", tex->resource_path.c_str(),
                    img.pixels.size(), img.width, img.height);
        return 0;
    }
    // A changed texture keeps its name and has its contents replaced.
    if (!g.tex) glGenTextures(1, &g.tex);
    return g.tex;
}

void GpuObjects::fill_texture(GLuint id, const Image& img, bool mipmaps,
                              const std::vector<std::vector<uint8_t>>* mips) {
    // Made while a draw's textures are being bound: the unit in use keeps what it held, or the
    // first use of a texture would replace the one bound just before it (a material's albedo by
    // its noise, say) for that draw.
    GLint held = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &held);
    glBindTexture(GL_TEXTURE_2D, id);
    // Rows are packed without gaps. GL's default alignment of 4 would read an R8 image 5 pixels
    // wide as having rows of 8 bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    int max_level = 0;
    if (img.format == ImageFormat::R8) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, img.width, img.height, 0, GL_RED, GL_UNSIGNED_BYTE,
                     img.pixels.data());
        // One channel is read as grey: red is repeated in green and blue, and alpha is 1.
        const GLint swz[4] = {GL_RED, GL_RED, GL_RED, GL_ONE};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swz);
        if (mipmaps) {
            glGenerateMipmap(GL_TEXTURE_2D);
            // 1000 is GL's own default and in effect means no limit, as the driver has made the
            // whole chain.
            max_level = 1000;
        }
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     img.pixels.data());
        if (mipmaps) {
            std::vector<std::vector<uint8_t>> own;
            // The chain is built here unless upload_textures has already made it on another
            // thread.
            if (!mips) {
                own = rgba_mip_chain(img.pixels.data(), img.width, img.height);
                mips = &own;
            }
            int w = img.width, h = img.height;
            for (const std::vector<uint8_t>& level : *mips) {
                // The sizes must follow the same halving as rgba_mip_chain, or a level's bytes
                // would not match the size given for it.
                w = std::max(1, w / 2);
                h = std::max(1, h / 2);
                glTexImage2D(GL_TEXTURE_2D, ++max_level, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                             level.data());
            }
        }
    }
    // Without mipmaps the limit is level 0. The samplers may ask for mipmaps, and the texture
    // would be incomplete if GL expected levels that are not there.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, max_level);
    glBindTexture(GL_TEXTURE_2D, GLuint(held));
}

// Gives the GL name for a texture, uploading it first when needed, or 0 when there is nothing
// usable. Callers put white_tex in place of 0.
GLuint GpuObjects::gpu_texture(const Ref<Texture2D>& tex, const std::vector<std::vector<uint8_t>>* mips) {
    if (!tex || !tex->image || tex->image->width <= 0 || tex->image->height <= 0) return 0;
    const GLuint id = claim_texture(tex);
    // No name to fill means current or unusable, and the cache entry decides which.
    if (!id) {
        auto it = textures_gpu_.find(tex.get());
        return it != textures_gpu_.end() && texture_current(*tex, it->second) ? it->second.tex : 0;
    }
    fill_texture(id, *tex->image, tex->mipmaps, mips);
    // Must follow the upload. claim_texture calls restore_pixels before the pixels are needed
    // again.
    tex->image
        ->release_pixels();  // a file's pixels now live on the GPU (in llvmpipe's memory, a second copy)
    return id;
}

// Uploads what the draw lists need ahead of drawing, so that the mip chains can be made side by
// side. A texture it misses is still uploaded by gpu_texture when bind_material asks for it.
void GpuObjects::upload_textures(const std::vector<const std::vector<DrawItem>*>& lists,
                                 const RenderServer& globals) {
    std::vector<Ref<Texture2D>> stale;
    auto want = [&](const Ref<Texture2D>& t) {
        if (!t || !t->image || t->image->width <= 0 || t->image->height <= 0) return;
        auto it = textures_gpu_.find(t.get());
        if (it != textures_gpu_.end() && texture_current(*t, it->second)) return;
        // A texture used by several materials is listed once, so its chain is not computed twice.
        if (std::find(stale.begin(), stale.end(), t) == stale.end()) stale.push_back(t);
    };
    const Material* last = nullptr;
    for (const std::vector<DrawItem>* items : lists)
        for (const DrawItem& d : *items) {
            const Material* m = d.material;
            // Lists tend to hold runs of one material, so comparing with the last one skips most
            // repeats. Draws without a program have no uniforms to look through.
            if (!m || m == last || !d.program) continue;
            last = m;
            const auto* p = static_cast<const Program*>(d.program);
            if (m->kind() == Material::Kind::Shader) {
                const auto* sm = static_cast<const ShaderMaterial*>(m);
                for (const UserUniform& u : p->uniforms) {
                    if (u.decl.type != UniformType::Sampler2D) continue;
                    const ShaderValue* v = sm->get_shader_parameter(u.decl.name);
                    if (!v) v = globals.global_shader_parameter_get(u.decl.name);
                    if (v)
                        if (auto* t = std::get_if<Ref<Texture2D>>(v)) want(*t);
                }
            } else if (m->kind() == Material::Kind::Standard) {
                const auto* s = static_cast<const StandardMaterial3D*>(m);
                // A location below zero means that this program does not sample the texture, as
                // with emission in a depth-only program.
                if (p->loc.std_albedo_tex >= 0) want(s->albedo_texture);
                if (p->loc.std_emission_tex >= 0) want(s->emission_texture);
            }
        }
    if (stale.empty()) return;
    using Chain = std::vector<std::vector<uint8_t>>;
    std::vector<std::future<Chain>> chains(stale.size());
    for (size_t i = 0; i < stale.size(); ++i) {
        Image& img = *stale[i]->image;
        img.restore_pixels();  // on this thread: it reads the file system
        // Limited to complete RGBA8 images: the chain reads four bytes per pixel, and R8 mipmaps
        // are left to the driver in fill_texture.
        const bool chain = stale[i]->mipmaps && img.format == ImageFormat::RGBA8 &&
                           img.pixels.size() >= size_t(img.width) * size_t(img.height) * 4;
        if (chain)
            chains[i] = std::async(std::launch::async, [&img] {
                return rgba_mip_chain(img.pixels.data(), img.width, img.height);
            });
    }
    // GL calls stay on this thread, since the context is current here. get() waits for the chain
    // of that texture and hands it on.
    for (size_t i = 0; i < stale.size(); ++i) {
        if (!chains[i].valid()) {
            gpu_texture(stale[i]);
            continue;
        }
        const Chain levels = chains[i].get();
        gpu_texture(stale[i], &levels);
    }
}

// The view points into the cache entry. It holds until the mesh is uploaded again or
// collect_garbage drops it, so it should be asked for anew each frame.
MeshView GpuObjects::mesh(const Ref<Mesh>& mesh) {
    const GpuMesh* g = gpu_mesh(mesh);
    if (!g) return {};
    return {g->surfaces.data(), g->surfaces.size(), g->aabb};
}

MultiMeshView GpuObjects::multimesh(const Ref<MultiMesh>& mm) {
    const GpuMultiMesh* g = gpu_multimesh(mm);
    if (!g) return {};
    // Cannot be null here: gpu_multimesh has already turned away a multimesh without a mesh.
    const GpuMesh* gm = gpu_mesh(mm->mesh);
    return {{gm->surfaces.data(), gm->surfaces.size(), gm->aabb}, g->vaos.data(), g->count, g->aabb};
}

// Puts the frame's instance matrices at the start of inst_vbo. It has to run before run_batches,
// whose offsets count into this data.
void GpuObjects::upload_instances(const std::vector<Mat4>& inst_data) {
    glBindBuffer(GL_ARRAY_BUFFER, inst_vbo);
    const size_t inst_bytes = inst_data.size() * sizeof(Mat4);
    // Grows to at least double, so a slowly rising count does not resize each frame: with room for
    // 100 matrices, 6400 bytes, a need of 6464 gives 12800. The size does not shrink.
    if (inst_bytes > inst_vbo_bytes) inst_vbo_bytes = std::max(inst_bytes, inst_vbo_bytes * 2);
    // re-specifying the whole store each frame lets the driver hand out fresh memory instead of
    // waiting for last frame's draws
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(inst_vbo_bytes), nullptr, GL_STREAM_DRAW);
    if (inst_bytes) glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(inst_bytes), inst_data.data());
}

void GpuObjects::forget_program_caches() {
    // Zero stamps differ from any frame or pass number above 0, so the next bind_program uploads
    // the shared uniforms, model matrix and probe again.
    for (auto& [k, p] : programs_) {
        p.cache_frame = 0;
        p.frame_uploaded = 0;
        p.seen_frame = 0;
    }
}

// ---- programs ------------------------------------------------------------------------------------

Program* GpuObjects::program_for_shader(const Ref<Shader>& shader, uint32_t variant, ShaderMode want,
                                        const ShaderMaterial* material) {
    // The fallback is assumed until a usable shader is found, so a null shader, empty code or a
    // wrong mode all end up with it.
    const ParsedShader* ps = &fallback_parsed_;
    const void* src = &fallback_parsed_;
    uint64_t version = 0;
    std::string path = "fallback";
    if (shader && !shader->code.empty()) {
        ParsedEntry& e = parsed_[shader.get()];
        if (e.owner.lock() != shader || e.version != shader->version()) {
            // Done while e.serial still names the old parse, because the programs are found by
            // that number.
            if (e.serial) release_programs(shader.get(), e.serial);  // built from code that is gone
            e.owner = shader;
            e.version = shader->version();
            // The number is not repeated between parses and is part of the program key, so a new
            // shader at an old address cannot pick up the old one's programs.
            e.serial = ++parse_serial_;
            e.mode_reported = false;
            e.failure_reported = false;
            e.parsed = parse_shader(shader->code, shader->resource_path);
        }
        // A shader of the wrong mode keeps the fallback and is reported once per parse.
        if (e.parsed.mode == want) {
            ps = &e.parsed;
            src = shader.get();
            version = e.serial;
            path = shader->resource_path.empty() ? "shader" : shader->resource_path;
        } else if (!e.mode_reported) {
            e.mode_reported = true;
            LX_LOG_WARN("render", "%s: a %s shader used as %s", shader->resource_path.c_str(),
                        e.parsed.mode == ShaderMode::Canvas ? "canvas" : "spatial",
                        want == ShaderMode::Canvas ? "canvas" : "spatial");
        }
    }
    // The fallback is a spatial shader. A canvas caller gets null instead and has to manage
    // without a program.
    if (want == ShaderMode::Canvas && ps == &fallback_parsed_) return nullptr;
    // The fallback is not folded, so the materials that end up with it share its programs.
    const uint32_t fold = material && ps != &fallback_parsed_ ? fold_id(*material, *ps, version) : 0;
    const ProgramKey key{src, version, fold, variant};
    auto it = programs_.find(key);
    if (it == programs_.end()) {
        // a program that does not build is kept as it failed (a canvas one) or as the fallback, so
        // it is compiled and reported once, not every frame
        ProgramOrder order;
        order.key = key;
        // Fold 0 stands for no constants; any other id picks the set that fold_id stored.
        order.parsed = fold ? fold_uniforms(*ps, fold_sets_[fold]) : *ps;
        order.variant = variant;
        order.path = path;
        // Points to the parse entry so that a failure is logged once per shader and not once per
        // variant.
        order.entry = ps != &fallback_parsed_ && shader ? &parsed_[shader.get()] : nullptr;
        order.may_fall_back = ps != &fallback_parsed_ && want == ShaderMode::Spatial;
        if (want == ShaderMode::Canvas) {
            // drawn at once, after the frame's lists
            Program p =
                build_program(order.parsed, variant, path, "", order.entry && order.entry->failure_reported);
            if (!p.ok && order.entry) order.entry->failure_reported = true;
            // Stored even when it failed, with ok false, so later calls find it and return null
            // without compiling again.
            p.serial = ++program_serial_;
            it = programs_.emplace(key, std::move(p)).first;
        } else {
            return make_program(std::move(order));
        }
    }
    if (want == ShaderMode::Canvas && !it->second.ok) return nullptr;
    return &it->second;
}

// A shader material's switches, its int and bool uniforms, become constants of its programs: a
// material keeps its look for good, and a software rasteriser, which runs both sides of every
// branch under a mask, then shades only the look it has (the terrain's rock and grass no longer
// cost every roof and wall). A uniform that a renderer-wide value of its name may feed stays one.
// Cached per material until it or its shader changes; a material that changes a switch gets (and
// keeps) a program for the new value.
uint32_t GpuObjects::fold_id(const ShaderMaterial& m, const ParsedShader& ps, uint64_t parse_serial) {
    FoldEntry& e = folds_[&m];
    const std::weak_ptr<void> token = m.life_token();
    // Two weak pointers where neither orders before the other share one owner. This tells a new
    // material at a dead one's address from the one the entry was made for.
    const bool same = !e.token.expired() && !e.token.owner_before(token) && !token.owner_before(e.token);
    if (same && e.version == m.version() && e.parse == parse_serial) return e.id;
    std::vector<FoldedUniform> folded;
    std::string signature;
    for (const UniformDecl& u : ps.uniforms) {
        if (u.type != UniformType::Int && u.type != UniformType::Bool) continue;
        const ShaderValue* v = m.get_shader_parameter(u.name);
        if (!v && globals && globals->count(u.name)) continue;
        // Without a value in the material, the declared default becomes the constant.
        double value = u.def[0];
        if (v) {
            if (auto* i = std::get_if<int>(v))
                value = *i;
            else if (auto* b = std::get_if<bool>(v))
                value = *b ? 1.0 : 0.0;
            else if (auto* f = std::get_if<float>(v))
                value = *f;
            else
                continue;  // not a number: left to the uniform (which reads zero)
        }
        // Rounds as set_user_uniform does, so a float of 0.6 switches a bool on whether it is
        // folded or not.
        const long n = std::lround(value);
        FoldedUniform fu{u.name,
                         u.type == UniformType::Bool ? (n != 0 ? "true" : "false") : std::to_string(n)};
        // Materials with equal switches give the same text and share an id, and with it their
        // programs. A bool a that is on and an int b of 3 give "a=true;b=3;".
        signature += fu.name + "=" + fu.literal + ";";
        folded.push_back(std::move(fu));
    }
    // 0 is kept for nothing folded, so this relies on index 0 of fold_sets_ being taken before the
    // first real set is added.
    uint32_t id = 0;
    if (!folded.empty()) {
        // The id is the list's size before the push, which is the index the new set then gets.
        auto [it, fresh] = fold_ids_.emplace(signature, uint32_t(fold_sets_.size()));
        if (fresh) fold_sets_.push_back(std::move(folded));
        id = it->second;
    }
    e = FoldEntry{token, m.version(), parse_serial, id};
    return id;
}

// Deletes the programs built from one parse of a shader file (all its variants).
void GpuObjects::release_programs(const void* src, uint64_t version) {
    for (auto it = programs_.begin(); it != programs_.end();) {
        // The fold and variant parts of the key are left out of the test, so the programs for each
        // combination go together. erase gives the next iterator, as the current one is no longer
        // valid.
        if (it->first.src == src && it->first.version == version) {
            if (it->second.id) glDeleteProgram(it->second.id);
            it = programs_.erase(it);
        } else {
            ++it;
        }
    }
}

// Finds or builds the program for a material in one variant. There are three sources: the sky, a
// game's shader, and the standard shader, which also serves a null material.
Program* GpuObjects::program_for(const Material* m, uint32_t variant) {
    // Depth-only programs do no shading and are left as they are. The flag is part of the key, so
    // switching lite shading picks other programs and keeps the earlier ones for switching back.
    if (lite_shading && !(variant & VARIANT_DEPTH_ONLY)) variant |= VARIANT_LITE;
    // The marker is recognised by its address. This test must come before the shader one, as the
    // marker is a shader material without a shader and would get the fallback.
    if (m == sky_marker_.get()) {
        const ProgramKey key{&sky_parsed_, 0, 0, variant};
        auto it = programs_.find(key);
        if (it != programs_.end()) return &it->second;
        ProgramOrder order;
        order.key = key;
        order.parsed = sky_parsed_;
        order.variant = variant;
        order.path = "sky";
        order.defines = "#define LX_SKY\n";
        order.own = "sky";
        return make_program(std::move(order));
    }
    if (m && m->kind() == Material::Kind::Shader)
        return program_for_shader(static_cast<const ShaderMaterial*>(m)->shader, variant, ShaderMode::Spatial,
                                  static_cast<const ShaderMaterial*>(m));
    static const StandardMaterial3D default_material;
    const StandardMaterial3D* s = m && m->kind() == Material::Kind::Standard
                                      ? static_cast<const StandardMaterial3D*>(m)
                                      : &default_material;
    uint32_t bits = 0;
    if (s->albedo_texture) bits |= STD_ALBEDO_TEX;
    // An emission texture on a material with emission switched off needs no sampling, so it does
    // not ask for another program.
    if (s->emission_enabled && s->emission_texture) bits |= STD_EMISSION_TEX;
    if (s->shading_mode == ShadingMode::Unshaded) bits |= STD_UNSHADED;
    if (s->transparency == Transparency::Alpha || s->transparency == Transparency::AlphaDepthPrepass)
        bits |= STD_TRANSPARENT;
    if (s->vertex_color_use_as_albedo) bits |= STD_VERTEX_COLOR;
    if (s->uv1_triplanar) bits |= STD_TRIPLANAR;
    if (s->billboard) bits |= STD_BILLBOARD;
    // Depth needs few of the switches, and dropping the rest lets more materials share a program:
    // albedo texture, unshaded and vertex colour, 1 + 4 + 16 = 21, come down to 1.
    if (variant & VARIANT_DEPTH_ONLY) bits &= (STD_ALBEDO_TEX | STD_TRIPLANAR | STD_BILLBOARD);
    const ProgramKey key{&standard_parsed_, 0, bits, variant};
    auto it = programs_.find(key);
    if (it != programs_.end()) return &it->second;
    ProgramOrder order;
    order.key = key;
    // A copy, because the modes set below belong to this program and the parsed original is the
    // base for the next one.
    order.parsed = standard_parsed_;
    order.parsed.modes.unshaded = bits & STD_UNSHADED;
    order.parsed.modes.transparent = bits & STD_TRANSPARENT;
    std::string& defs = order.defines;
    if (bits & STD_ALBEDO_TEX) defs += "#define STD_ALBEDO_TEX\n";
    if (bits & STD_EMISSION_TEX) defs += "#define STD_EMISSION_TEX\n";
    if (bits & STD_VERTEX_COLOR) defs += "#define STD_VERTEX_COLOR\n";
    if (bits & STD_TRIPLANAR) defs += "#define STD_TRIPLANAR\n";
    if (bits & STD_BILLBOARD) defs += "#define STD_BILLBOARD\n";
    order.variant = variant;
    order.path = "standard material";
    // Marks the program as the renderer's own, so that a failed build is recorded in broken_ and
    // not blamed on a game's shader.
    order.own = "standard material";
    return make_program(std::move(order));
}

// Builds what the order asks for and stores it under the order's key, whether it worked or not.
// Callers have looked the key up first, so emplace adds a new entry here.
Program* GpuObjects::make_program(ProgramOrder order) {
    const ProgramKey key = order.key;
    const ProgramSource src = program_source(order.parsed, order.variant, order.defines);
    std::string error;
    Program p = finish_program(order.parsed, link_program(src.vs, src.fs, order.path, error));
    // The stored program may thus be the fallback under the failed shader's key; the next lookup
    // finds it and compiles nothing.
    if (!p.ok) p = failed_program(order, error);
    p.serial = ++program_serial_;
    return &programs_.emplace(key, std::move(p)).first->second;
}

Program GpuObjects::failed_program(const ProgramOrder& order, const std::string& error) {
    // The renderer's own programs have no substitute. The result has its modes but no GL program,
    // and ok stays unset.
    if (order.own) {
        LX_LOG_ERROR("render", "%s", error.c_str());
        own_program_failed(order.own);
        Program p;
        p.modes = order.parsed.modes;
        return p;
    }
    // The flag lasts for one parse of the shader, so edited code that fails again is reported
    // again.
    if (!order.entry || !order.entry->failure_reported) LX_LOG_ERROR("render", "%s", error.c_str());
    if (order.entry) order.entry->failure_reported = true;
    Program p;
    // Built for the same variant, as a program of this key's own, so release_programs can delete
    // it without touching another entry. When falling back is not allowed, the failed order was
    // for the fallback itself.
    if (order.may_fall_back) p = build_program(fallback_parsed_, order.variant, "fallback");
    if (!p.ok) own_program_failed("fallback");
    return p;
}

namespace {

// Drops the GPU copies whose resource is gone or has not been drawn for CACHE_IDLE_FRAMES;
// `release` gives back the entry's GL objects first.
constexpr uint64_t CACHE_IDLE_FRAMES = 600;
template <class Map, class Release>
void evict_idle(Map& cache, uint64_t frame, Release release) {
    for (auto it = cache.begin(); it != cache.end();) {
        // The subtraction is unsigned, so last_used must not be ahead of frame. With a check every
        // 300 frames an idle entry goes after 601 to 900 frames: last used at frame 10, it
        // survives the check at 600 and is dropped at 900.
        if (it->second.owner.expired() || frame - it->second.last_used > CACHE_IDLE_FRAMES) {
            release(it->second);
            it = cache.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace

void GpuObjects::collect_garbage() {
    if (frame % 300 != 0) return;
    evict_idle(meshes_, frame, [](GpuMesh& m) {
        for (auto& s : m.surfaces) delete_surface(s);
    });
    // gpu_multimesh touches the mesh each time as well, so a mesh is not dropped as idle while a
    // multimesh that reads its buffers is still drawn.
    evict_idle(multimeshes_, frame, [](GpuMultiMesh& mm) {
        glDeleteBuffers(1, &mm.inst_vbo);
        glDeleteVertexArrays(GLsizei(mm.vaos.size()), mm.vaos.data());
    });
    evict_idle(textures_gpu_, frame, [](GpuTexture& t) { glDeleteTextures(1, &t.tex); });
    // Only the per-material entries go. The constant sets stay, because their ids are indices into
    // the list and are part of program keys.
    for (auto it = folds_.begin(); it != folds_.end();)
        it = it->second.token.expired() ? folds_.erase(it) : std::next(it);
    for (auto it = parsed_.begin(); it != parsed_.end();) {
        if (it->second.owner.expired()) {
            // Programs built from a shader are deleted with it, not by age. The serial in the
            // entry finds them, so they are released before the entry is erased.
            release_programs(it->first, it->second.serial);
            it = parsed_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace lx::gl

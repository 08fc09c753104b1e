// The GL renderer's passes: the shadow splits, reflection probe captures, the main scene (sky,
// opaque, transparent), post-processing (glow, tone mapping) and the canvas. Each walks the batches
// the frame builder left and draws them through gl_draw.cpp.
#include <algorithm>

#include "engine/core/log.h"
#include "engine/render/gl/gl_render_server.h"

namespace lx::gl {

// ---- shadows -----------------------------------------------------------------------------------------

void GlRenderServer::render_shadows() {
    shadow_read_ = gpu_.shadow_tex;
    if (frame_.shadow_count == 0) return;
    set_depth(true, true);
    glEnable(GL_POLYGON_OFFSET_FILL);
    glPolygonOffset(1.5f, 2.0f);
    if (frame_.shadow_kept) {
        render_kept_shadow();
    } else {
        glBindFramebuffer(GL_FRAMEBUFFER, gpu_.shadow_fbo);
        glViewport(0, 0, shadow_size_, shadow_size_);
        glClear(GL_DEPTH_BUFFER_BIT);
        for (int i = 0; i < frame_.shadow_count; ++i) {
            const int vx = frame_.shadow_count == 1 ? 0 : (i % 2) * frame_.shadow_tile,
                      vy = frame_.shadow_count == 1 ? 0 : (i / 2) * frame_.shadow_tile;
            glViewport(vx, vy, frame_.shadow_tile, frame_.shadow_tile);
            frame_.vp = frame_.shadow_vps[i];  // the depth pass draws with the light's view-projection
            ++pass_;
            run_batches(frame_.shadow_batches[i], true);
        }
    }
    glDisable(GL_POLYGON_OFFSET_FILL);
    frame_.vp = frame_.proj * frame_.view;
}

// The single split from its kept map: the settled casters are drawn into it only when what it
// shows changed; the movers go on a copy of it each frame (or, with none, the kept map is read).
void GlRenderServer::render_kept_shadow() {
    frame_.vp = frame_.shadow_vps[0];
    glViewport(0, 0, shadow_size_, shadow_size_);
    if (!frame_.shadow_settled_current) {
        glBindFramebuffer(GL_FRAMEBUFFER, gpu_.kept_shadow_fbo);
        glClear(GL_DEPTH_BUFFER_BIT);
        ++pass_;
        run_batches(frame_.shadow_batches[0], true);
        frame_.shadow_settled_drawn = frame_.shadow_settled_key;
    }
    if (frame_.shadow_mover_batches.empty()) {
        shadow_read_ = gpu_.kept_shadow_tex;
        return;
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gpu_.kept_shadow_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gpu_.shadow_fbo);
    glBlitFramebuffer(0, 0, shadow_size_, shadow_size_, 0, 0, shadow_size_, shadow_size_, GL_DEPTH_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, gpu_.shadow_fbo);
    ++pass_;
    run_batches(frame_.shadow_mover_batches, true);
}

// ---- reflection probes ---------------------------------------------------------------------------
//
// A probe is captured once: six 90-degree views from its capture point into a small half-float
// cubemap (sky, opaque and transparent surfaces, one shadow map round the probe; no particles, no
// post), mipmapped so rough surfaces read blurred levels. Draws then sample it through lx_probe_*.

void GlRenderServer::forget_draw_caches() {
    gpu_.forget_program_caches();
    cur_prog_ = nullptr;
    cur_mat_ = nullptr;
    mat_bound_ = false;
    bound_cube_ = 0;
}

bool GlRenderServer::probes_pending() const {
    bool any = false;
    probes_.for_each([&](ProbeId, const ProbeState& pr) { any = any || pr.captured != pr.version; });
    return any;
}

// Runs after the frame's figures are taken: they are the player's view only.
void GlRenderServer::capture_probes() {
    probes_.for_each([&](ProbeId, ProbeState& pr) {
        if (pr.captured != pr.version) capture_probe(pr);
    });
    forget_draw_caches();
}

void GlRenderServer::capture_probe(ProbeState& pr) {
    const ReflectionProbeSettings& s = pr.settings;
    forget_draw_caches();  // a capture before this one left its own lists behind
    if (!pr.gl) {
        glGenTextures(1, &pr.gl);
        glBindTexture(GL_TEXTURE_CUBE_MAP, pr.gl);
        int levels = 0;
        for (int size = PROBE_SIZE; size >= 1; size /= 2, ++levels)
            for (int f = 0; f < 6; ++f)
                glTexImage2D(GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), levels, GL_RGBA16F, size, size, 0,
                             GL_RGBA, GL_HALF_FLOAT, nullptr);
        pr.mips = levels;
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAX_LEVEL, levels - 1);
        for (GLenum w : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
            glTexParameteri(GL_TEXTURE_CUBE_MAP, w, GL_CLAMP_TO_EDGE);
    }
    if (!gpu_.capture_fbo) {
        glGenFramebuffers(1, &gpu_.capture_fbo);
        glGenRenderbuffers(1, &gpu_.capture_depth);
        glBindRenderbuffer(GL_RENDERBUFFER, gpu_.capture_depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, PROBE_SIZE, PROBE_SIZE);
        glBindFramebuffer(GL_FRAMEBUFFER, gpu_.capture_fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, gpu_.capture_depth);
    }

    // what the capture itself draws with: an interior's own ambient inside its box, no reflections
    // of any capture (this one does not exist yet)
    FrameProbe self = frame_.frame_probe(pr);
    self.cube = 0;
    self.params.y = 1.0f;
    frame_.probes.assign(1, FrameProbe{});
    if (s.interior) frame_.probes.push_back(self);

    const Transform3D box(pr.xform.basis.orthonormalized(), pr.xform.origin);
    const Vec3 eye = box.xform(Vec3(self.origin));
    DrawView v;
    v.capture = true;
    v.eye = eye;
    v.far = s.max_distance > 0.0f ? s.max_distance : std::max(camera_.far, 1.0f);
    v.sky = frame_.sky_bg && !s.interior;  // an interior's walls and openings only: the sky is not its light
    const float near = clampv(v.far * 1e-4f, 0.02f, 0.5f);

    const Mat4 keep_view = frame_.view, keep_proj = frame_.proj;
    const Vec3 keep_eye = frame_.cam_pos;
    frame_.cam_pos = eye;
    const Vec3 half = Vec3(self.box);
    frame_.setup_probe_shadow(eye, std::max(glm::length(half), 20.0f), shadow_size_);
    frame_.build_draws(v, *this, gpu_);
    gpu_.upload_instances(frame_.inst_data);
    frame_.proj = glm::perspective(float(PI * 0.5), 1.0f, near, v.far);
    frame_.view = glm::lookAt(eye, eye + Vec3(0, 0, -1), Vec3(0, 1, 0));  // for the shadow split's depth only
    render_shadows();

    // faces in the cubemap's own orientation (+x, -x, +y, -y, +z, -z)
    const Vec3 dirs[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const Vec3 ups[6] = {{0, -1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}, {0, -1, 0}, {0, -1, 0}};
    Vec3 clear = frame_.sky_bg ? frame_.sky.horizon : frame_.bg_color;
    if (s.interior) clear = Vec3(self.ambient);
    glBindFramebuffer(GL_FRAMEBUFFER, gpu_.capture_fbo);
    glViewport(0, 0, PROBE_SIZE, PROBE_SIZE);
    bind_pass_inputs();  // the probe sees black, not the cubemap drawn into
    for (int f = 0; f < 6; ++f) {
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                               GLenum(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f), pr.gl, 0);
        if (f == 0 && glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
            LX_LOG_ERROR("render", "reflection probe: incomplete capture target, reflecting the sky");
            break;
        }
        frame_.view = glm::lookAt(eye, eye + dirs[f], ups[f]);
        frame_.vp = frame_.proj * frame_.view;
        set_depth(true, true);
        glClearColor(clear.x, clear.y, clear.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        ++pass_;
        run_batches(frame_.opaque_batches, false);
        draw_sky();
        run_batches(frame_.transparent_batches, false);
    }
    glBindTexture(GL_TEXTURE_CUBE_MAP, pr.gl);
    glGenerateMipmap(GL_TEXTURE_CUBE_MAP);
    glBindTexture(GL_TEXTURE_CUBE_MAP, gpu_.black_cube);
    pr.captured = pr.version;
    frame_.view = keep_view;
    frame_.proj = keep_proj;
    frame_.vp = frame_.proj * frame_.view;
    frame_.cam_pos = keep_eye;
    frame_.shadow_count = 0;
    LX_LOG_INFO(
        "render", "reflection probe captured at (%.1f, %.1f, %.1f), %d draws", double(eye.x), double(eye.y),
        double(eye.z),
        int(frame_.opaque_batches.size() + frame_.transparent_batches.size() + frame_.sky_batch.size()) * 6);
}

// ---- the main scene ----------------------------------------------------------------------------------

// Sky, opaque and transparent surfaces into the multisampled target (or the hdr one without MSAA),
// leaving the scene resolved in the hdr target.
void GlRenderServer::draw_scene() {
    const GLuint scene_fbo = gpu_.msaa_fbo ? gpu_.msaa_fbo : gpu_.hdr.fbo;
    glBindFramebuffer(GL_FRAMEBUFFER, scene_fbo);
    glViewport(0, 0, gpu_.rw, gpu_.rh);
    set_depth(true, true);
    const Vec3 clear = frame_.sky_bg ? frame_.sky.horizon : frame_.bg_color;
    glClearColor(clear.x, clear.y, clear.z, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    ++pass_;
    bind_pass_inputs();
    run_batches(frame_.opaque_batches, false);
    draw_sky();
    if (profile_passes_) mark_pass(RenderStats::OPAQUE);
    // The multisampled scene is resolved once. Transparent surfaces that read the screen go after
    // the resolve, into the resolved target: their soft edges need no samples of their own. The
    // screen effects read the resolved depth too, so they take the same early resolve.
    const bool early_resolve = frame_.need_copy || effects_now_ != 0;
    if (gpu_.msaa_fbo && early_resolve) resolve_msaa(true);
    if (effects_now_) {
        effects_.after_opaque(effects_frame(), effects_now_);
        forget_gl_state();
        glBindFramebuffer(GL_FRAMEBUFFER, gpu_.hdr.fbo);
        glViewport(0, 0, gpu_.rw, gpu_.rh);
    }
    if (frame_.need_copy) copy_scene_for_reads();
    run_batches(frame_.transparent_batches, false);
    if (profile_passes_) mark_pass(RenderStats::TRANSPARENT);
    if (gpu_.msaa_fbo && !early_resolve) resolve_msaa(false);
    if (effects_now_) {
        effects_.after_transparent(effects_frame(), effects_now_);
        forget_gl_state();
    }
}

// What the screen effects read of this frame: the resolved scene, the camera, the sun and its
// shadow splits, the sky's light.
ScreenEffectsFrame GlRenderServer::effects_frame() const {
    ScreenEffectsFrame f;
    f.w = gpu_.rw;
    f.h = gpu_.rh;
    f.color = gpu_.hdr.color;
    f.depth = gpu_.hdr.depth;
    f.empty_vao = gpu_.empty_vao;
    f.proj = frame_.proj;
    f.view = frame_.view;
    f.cam_pos = frame_.cam_pos;
    f.env = frame_.env;
    f.sun = frame_.sun != nullptr;
    if (frame_.sun) {
        f.sun_dir = frame_.sky.sun_dir;
        f.sun_color = frame_.sky.sun_color;
    }
    f.ambient = (frame_.amb_up + frame_.amb_side * 2.0f + frame_.amb_down) * 0.25f * frame_.amb_energy;
    f.shadow_map = shadow_read_;
    f.shadow_count = frame_.shadow_count;
    f.shadow_mats = frame_.shadow_mats;
    f.shadow_splits = frame_.shadow_splits;
    return f;
}

void GlRenderServer::forget_gl_state() {
    cur_prog_ = nullptr;
    cur_blend_ = -2;
    cur_cull_ = cur_depth_test_ = cur_depth_write_ = -1;
    ++pass_;  // programs upload their shared values again
    bind_pass_inputs();
}

// The units every pass reads besides its materials: the shadow map, black for the screen and depth
// copies until a pass makes them, and the black cubemap until a surface picks its probe.
void GlRenderServer::bind_pass_inputs() {
    glActiveTexture(GL_TEXTURE0 + UNIT_SHADOW);
    glBindTexture(GL_TEXTURE_2D, shadow_read_ ? shadow_read_ : gpu_.shadow_tex);
    glBindSampler(UNIT_SHADOW, 0);
    for (int u : {UNIT_SCREEN, UNIT_DEPTH}) {
        glActiveTexture(GLenum(GL_TEXTURE0 + u));
        glBindTexture(GL_TEXTURE_2D, gpu_.black_tex);
    }
    glActiveTexture(GL_TEXTURE0 + UNIT_PROBE);
    glBindTexture(GL_TEXTURE_CUBE_MAP, gpu_.black_cube);
    glBindSampler(UNIT_PROBE, 0);
    bound_cube_ = gpu_.black_cube;
}

// The sky lies on the far plane and goes after the opaque world, so it shades only the pixels the
// world left uncovered instead of every pixel under it.
void GlRenderServer::draw_sky() {
    if (frame_.sky_batch.empty()) return;
    glDepthFunc(GL_LEQUAL);
    run_batches(frame_.sky_batch, false);
    glDepthFunc(GL_LESS);
}

void GlRenderServer::resolve_msaa(bool with_depth) {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, gpu_.msaa_fbo);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gpu_.hdr.fbo);
    glBlitFramebuffer(0, 0, gpu_.rw, gpu_.rh, 0, 0, gpu_.rw, gpu_.rh,
                      GL_COLOR_BUFFER_BIT | (with_depth ? GL_DEPTH_BUFFER_BIT : 0), GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, gpu_.hdr.fbo);
}

// Called with the scene resolved into gpu_.hdr (or drawn there without MSAA).
void GlRenderServer::copy_scene_for_reads() {
    gpu_.ensure_scene_copy(frame_.need_screen_copy);
    const GLuint src = gpu_.hdr.fbo;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, src);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gpu_.copy.fbo);
    if (gpu_.copy.color)
        glBlitFramebuffer(0, 0, gpu_.rw, gpu_.rh, 0, 0, gpu_.rw, gpu_.rh, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glBlitFramebuffer(0, 0, gpu_.rw, gpu_.rh, 0, 0, gpu_.rw, gpu_.rh, GL_DEPTH_BUFFER_BIT, GL_NEAREST);
    glBindFramebuffer(GL_FRAMEBUFFER, src);
    glActiveTexture(GL_TEXTURE0 + UNIT_SCREEN);
    glBindTexture(GL_TEXTURE_2D, gpu_.copy.color ? gpu_.copy.color : gpu_.black_tex);
    glBindSampler(UNIT_SCREEN, 0);
    glActiveTexture(GL_TEXTURE0 + UNIT_DEPTH);
    glBindTexture(GL_TEXTURE_2D, gpu_.copy.depth);
    glBindSampler(UNIT_DEPTH, 0);
}

// ---- post ----------------------------------------------------------------------------------------------

void GlRenderServer::post_process() {
    set_depth(false, false);
    set_blend(-1);
    set_cull(2);
    glBindVertexArray(gpu_.empty_vao);
    const bool glow = frame_.env && frame_.env->glow_enabled && !gpu_.glow_a.empty();
    float weights[7] = {0, 0, 0, 0, 0, 0, 0};
    if (glow) {
        glUseProgram(gpu_.prog_down);
        const GLint src_l = glGetUniformLocation(gpu_.prog_down, "src"),
                    texel_l = glGetUniformLocation(gpu_.prog_down, "src_texel"),
                    params_l = glGetUniformLocation(gpu_.prog_down, "params");
        glUniform1i(src_l, 0);
        glActiveTexture(GL_TEXTURE0);
        glBindSampler(0, 0);
        GLuint src = gpu_.hdr.color;
        int sw = gpu_.rw, sh = gpu_.rh;
        int last = 0;
        for (size_t i = 0; i < gpu_.glow_a.size(); ++i) {
            if (frame_.env->glow_levels[i] > 0.0f) last = int(i);
        }
        for (int i = 0; i <= last; ++i) {
            glUseProgram(gpu_.prog_down);
            glBindFramebuffer(GL_FRAMEBUFFER, gpu_.glow_a[i].fbo);
            glViewport(0, 0, gpu_.glow_a[i].w, gpu_.glow_a[i].h);
            glBindTexture(GL_TEXTURE_2D, src);
            glUniform2f(texel_l, 1.0f / sw, 1.0f / sh);
            glUniform4f(params_l, frame_.env->glow_hdr_threshold, frame_.env->glow_hdr_scale,
                        frame_.env->glow_bloom, i == 0 ? 1.0f : 0.0f);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            // blur a -> b (horizontal) -> a (vertical)
            glUseProgram(gpu_.prog_blur);
            glUniform1i(glGetUniformLocation(gpu_.prog_blur, "src"), 0);
            const GLint step_l = glGetUniformLocation(gpu_.prog_blur, "step_dir");
            glBindFramebuffer(GL_FRAMEBUFFER, gpu_.glow_b[i].fbo);
            glBindTexture(GL_TEXTURE_2D, gpu_.glow_a[i].color);
            glUniform2f(step_l, frame_.env->glow_strength / gpu_.glow_a[i].w, 0.0f);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            glBindFramebuffer(GL_FRAMEBUFFER, gpu_.glow_a[i].fbo);
            glBindTexture(GL_TEXTURE_2D, gpu_.glow_b[i].color);
            glUniform2f(step_l, 0.0f, frame_.env->glow_strength / gpu_.glow_a[i].h);
            glDrawArrays(GL_TRIANGLES, 0, 3);
            src = gpu_.glow_a[i].color;
            sw = gpu_.glow_a[i].w;
            sh = gpu_.glow_a[i].h;
            weights[i] = frame_.env->glow_levels[i];
        }
    }
    // Sharper the further the scene was scaled down: none at full size, 0.2 at half.
    const float shrink = gpu_.out_w > 0 ? 1.0f - float(gpu_.rw) / float(gpu_.out_w) : 0.0f;
    GpuObjects::ToneMapVariant variant;
    variant.curve = frame_.env ? int(frame_.env->tonemap_mode) : 0;
    variant.glow_mode = glow ? int(frame_.env->glow_blend_mode) : -1;
    for (int i = 0; i < 7; ++i)
        if (weights[i] != 0.0f) variant.glow_levels |= 1 << i;
    variant.sharpen = shrink > 0.01f;
    variant.adjust = frame_.env && frame_.env->adjustment_enabled;
    const GLuint tonemap = gpu_.tonemap_program(variant);
    glBindFramebuffer(GL_FRAMEBUFFER, gpu_.out.fbo);
    glViewport(0, 0, gpu_.out_w, gpu_.out_h);
    glUseProgram(tonemap);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, gpu_.hdr.color);
    glBindSampler(0, 0);
    for (int i = 0; i < 7; ++i) {
        glActiveTexture(GLenum(GL_TEXTURE1 + i));
        glBindTexture(GL_TEXTURE_2D, i < int(gpu_.glow_a.size()) ? gpu_.glow_a[i].color : gpu_.black_tex);
        glBindSampler(GLuint(1 + i), 0);
    }
    glUniform1fv(glGetUniformLocation(tonemap, "glow_w"), 7, weights);
    glUniform4f(glGetUniformLocation(tonemap, "tone"), 0.0f, frame_.env ? frame_.env->tonemap_exposure : 1.0f,
                frame_.env ? frame_.env->tonemap_white : 1.0f, 0.0f);
    glUniform4f(glGetUniformLocation(tonemap, "glowp"), glow ? frame_.env->glow_intensity : 0.0f, 0.0f, 0.0f,
                0.0f);
    glUniform4f(glGetUniformLocation(tonemap, "upscale"),
                shrink > 0.01f ? std::min(0.2f, shrink * 0.4f) : 0.0f, 1.0f / float(gpu_.rw),
                1.0f / float(gpu_.rh), 0.0f);
    glUniform4f(glGetUniformLocation(tonemap, "adjust"), 0.0f,
                frame_.env ? frame_.env->adjustment_brightness : 1.0f,
                frame_.env ? frame_.env->adjustment_contrast : 1.0f,
                frame_.env ? frame_.env->adjustment_saturation : 1.0f);
    glDrawArrays(GL_TRIANGLES, 0, 3);
}

// ---- canvas --------------------------------------------------------------------------------------------

void GlRenderServer::draw_canvas() {
    if (canvas_.empty()) return;
    const Vec2 size = viewport_;
    glBindFramebuffer(GL_FRAMEBUFFER, gpu_.out.fbo);
    glViewport(0, 0, gpu_.out_w, gpu_.out_h);
    set_depth(false, false);
    set_cull(2);
    set_blend(0);
    glBindVertexArray(gpu_.canvas_vao);
    const float sx = gpu_.out_w / std::max(size.x, 1.0f), sy = gpu_.out_h / std::max(size.y, 1.0f);
    cur_prog_ = nullptr;
    for (const CanvasList& list : canvas_) {
        if (list.vertices.empty() || list.indices.empty()) continue;
        glBindBuffer(GL_ARRAY_BUFFER, gpu_.canvas_vbo);
        glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(list.vertices.size() * sizeof(CanvasVertex)),
                     list.vertices.data(), GL_STREAM_DRAW);
        glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, gpu_.canvas_ibo);
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(list.indices.size() * sizeof(uint32_t)),
                     list.indices.data(), GL_STREAM_DRAW);
        for (const CanvasCommand& c : list.commands) {
            if (c.index_count == 0 || size_t(c.first_index) + c.index_count > list.indices.size()) continue;
            if (c.clip.size.x > 0 && c.clip.size.y > 0) {
                glEnable(GL_SCISSOR_TEST);
                const int x = int(std::floor(c.clip.position.x * sx));
                const int y = int(std::floor(gpu_.out_h - (c.clip.position.y + c.clip.size.y) * sy));
                glScissor(x, y, int(std::ceil(c.clip.size.x * sx)), int(std::ceil(c.clip.size.y * sy)));
            } else {
                glDisable(GL_SCISSOR_TEST);
            }
            const TextureState* ts = textures_.get(c.texture);
            const GLuint tex = ts ? ts->gl : 0;
            Program* sp = nullptr;
            if (c.shader) {
                if (const CanvasMaterialState* cm = canvas_materials_.get(c.shader))
                    if (cm->material)
                        sp = gpu_.program_for_shader(cm->material->shader, 0, ShaderMode::Canvas);
            }
            if (sp && sp->ok) {
                if (sp->modes.needs_screen) {
                    gpu_.ensure_screen_copy();  // before the binds: making it binds its own
                    glBindFramebuffer(GL_READ_FRAMEBUFFER, gpu_.out.fbo);
                    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, gpu_.screen_copy.fbo);
                    glBlitFramebuffer(0, 0, gpu_.out_w, gpu_.out_h, 0, 0, gpu_.out_w, gpu_.out_h,
                                      GL_COLOR_BUFFER_BIT, GL_NEAREST);
                    glBindFramebuffer(GL_FRAMEBUFFER, gpu_.out.fbo);
                    glActiveTexture(GL_TEXTURE0 + UNIT_SCREEN);
                    glBindTexture(GL_TEXTURE_2D, gpu_.screen_copy.color);
                    glBindSampler(UNIT_SCREEN, 0);
                }
                glUseProgram(sp->id);
                cur_prog_ = sp;
                ++pass_;
                upload_shared(sp, true);
                if (sp->loc.canvas_size >= 0) glUniform2f(sp->loc.canvas_size, size.x, size.y);
                glActiveTexture(GL_TEXTURE0 + UNIT_CANVAS);
                glBindTexture(GL_TEXTURE_2D, tex ? tex : gpu_.white_tex);
                glBindSampler(UNIT_CANVAS, 0);
                const CanvasMaterialState* cm = canvas_materials_.get(c.shader);
                bind_material(sp, cm->material.get());
                set_blend(sp->modes.blend == 1 ? 1 : 0);
            } else {
                glUseProgram(gpu_.prog_canvas);
                cur_prog_ = nullptr;
                glUniform2f(glGetUniformLocation(gpu_.prog_canvas, "lx_canvas_size"), size.x, size.y);
                glUniform1i(glGetUniformLocation(gpu_.prog_canvas, "tex"), UNIT_CANVAS);
                glUniform1i(glGetUniformLocation(gpu_.prog_canvas, "mode"), !tex                      ? 0
                                                                            : c.texture_is_alpha_mask ? 2
                                                                                                      : 1);
                glActiveTexture(GL_TEXTURE0 + UNIT_CANVAS);
                glBindTexture(GL_TEXTURE_2D, tex ? tex : gpu_.white_tex);
                glBindSampler(UNIT_CANVAS, 0);
                set_blend(0);
            }
            glDrawElements(GL_TRIANGLES, GLsizei(c.index_count), GL_UNSIGNED_INT,
                           reinterpret_cast<void*>(size_t(c.first_index) * sizeof(uint32_t)));
        }
    }
    glDisable(GL_SCISSOR_TEST);
    cur_prog_ = nullptr;
}

}  // namespace lx::gl

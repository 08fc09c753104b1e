// Turning the frame builder's batches into GL calls: fixed-function state kept from draw to draw,
// the uniforms every program shares (camera, sky, lights, shadows, fog) set once per pass, material
// values and textures, probes, particles, and the instanced draw calls themselves.
#include <algorithm>
#include <cstring>

#include "engine/render/gl/gl_render_server.h"

namespace lx::gl {

namespace {
// cache_model otherwise holds an object index, so the two highest values are reserved: this one
// for the identity matrix and MODEL_IDENTITY - 1 for nothing known. A real object index has to
// stay below both.
constexpr uint32_t MODEL_IDENTITY = 0xffffffffu;  // cache_model of auto-instanced draws
}  // namespace

// ---- drawing -----------------------------------------------------------------------------------------

void GlRenderServer::set_blend(int mode) {
    // The cached mode saves a driver call when neighbouring draws blend alike. It holds as long as
    // code that changes GL blending elsewhere also updates or resets cur_blend_.
    if (mode == cur_blend_) return;
    cur_blend_ = mode;
    if (mode < 0) {
        glDisable(GL_BLEND);
        return;
    }
    glEnable(GL_BLEND);
    // Mode 0 also accumulates coverage in the target's alpha: source alpha 0.25 over 0.5 gives
    // 0.25 + 0.5 * 0.75 = 0.625. The additive and multiply modes take ZERO, ONE for alpha and so
    // leave the target's alpha as it was.
    if (mode == 0)
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    else if (mode == 1)
        glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE, GL_ZERO, GL_ONE);
    else
        glBlendFuncSeparate(GL_DST_COLOR, GL_ZERO, GL_ZERO, GL_ONE);
}

void GlRenderServer::set_cull(int mode) {
    if (mode == cur_cull_) return;
    cur_cull_ = mode;
    // Mode 2 draws both sides. Of the rest, 1 drops front faces and any other value drops back
    // faces.
    if (mode == 2) {
        glDisable(GL_CULL_FACE);
    } else {
        glEnable(GL_CULL_FACE);
        glCullFace(mode == 1 ? GL_FRONT : GL_BACK);
    }
}

// Test and write are tracked apart, so a draw that differs in one of them costs one GL call. The
// mask left here also governs a later glClear of the depth buffer, which clears nothing while
// writing is off.
void GlRenderServer::set_depth(bool test, bool write) {
    if (int(test) != cur_depth_test_) {
        cur_depth_test_ = test;
        test ? glEnable(GL_DEPTH_TEST) : glDisable(GL_DEPTH_TEST);
    }
    if (int(write) != cur_depth_write_) {
        cur_depth_write_ = write;
        glDepthMask(write ? GL_TRUE : GL_FALSE);
    }
}

// Uniform values belong to the program object and survive a switch to another program, so one
// upload per program and pass is enough. The program must already be current, since glUniform
// writes to the current one; bind_program sees to that.
void GlRenderServer::upload_shared(Program* p, bool shadow_pass) {
    // The stamp is a pass number, not a frame number: a program used again under a new pass_ gets
    // that pass's camera.
    if (p->frame_uploaded == pass_) return;
    p->frame_uploaded = pass_;
    const BuiltinLocs& l = p->loc;
    // A location below zero means that the linked program has no such uniform; GL would ignore the
    // call, and the test saves making it.
    auto m4 = [](GLint loc, const Mat4& m) {
        if (loc >= 0) glUniformMatrix4fv(loc, 1, GL_FALSE, glm::value_ptr(m));
    };
    auto v3 = [](GLint loc, const Vec3& v) {
        if (loc >= 0) glUniform3fv(loc, 1, glm::value_ptr(v));
    };
    auto v4 = [](GLint loc, const Vec4& v) {
        if (loc >= 0) glUniform4fv(loc, 1, glm::value_ptr(v));
    };
    m4(l.view, frame_.view);
    m4(l.projection, frame_.proj);
    m4(l.view_projection, frame_.vp);
    v3(l.camera_pos, frame_.cam_pos);
    // This is the size of the scaled 3D target, which differs from the output size when the render
    // scale is not 1.
    if (l.screen_size >= 0) glUniform2f(l.screen_size, float(gpu_.rw), float(gpu_.rh));
    if (l.time >= 0) glUniform1f(l.time, float(render_time()));
    // The program is already stamped for this pass, so the lighting below would be skipped if it
    // were used again under the same number. A colour pass therefore needs a pass_ of its own
    // after a shadow pass.
    if (shadow_pass) return;
    v3(l.sky_top, frame_.sky.top);
    v3(l.sky_horizon, frame_.sky.horizon);
    v3(l.ground_bottom, frame_.sky.gbottom);
    v3(l.ground_horizon, frame_.sky.ghorizon);
    v4(l.sky_params,
       Vec4(frame_.sky.sky_curve, frame_.sky.ground_curve, frame_.sky.sky_energy, frame_.sky.ground_energy));
    v4(l.sun_params, Vec4(frame_.sky.sun_max, frame_.sky.sun_curve, frame_.sky.sun_size,
                          frame_.sky.procedural ? 1.0f : 0.0f));
    // The flag is sent even without a sun, because the direction and colour from an earlier pass
    // stay in the program.
    if (l.sun_enabled >= 0) glUniform1i(l.sun_enabled, frame_.sun ? 1 : 0);
    if (frame_.sun) {
        v3(l.sun_dir, frame_.sky.sun_dir);
        v3(l.sun_color, frame_.sky.sun_color);
    }
    v3(l.amb_up, frame_.amb_up);
    v3(l.amb_side, frame_.amb_side);
    v3(l.amb_down, frame_.amb_down);
    // Without an environment, reflections stay on; an explicit Disabled is what turns them off.
    const bool refl = !frame_.env || frame_.env->reflected_light_source != ReflectionSource::Disabled;
    // z: transparent surfaces trace screen reflections (the copy of the scene they march is made)
    const bool screen_refl = (effects_now_ & SCREEN_EFFECT_SSR) && frame_.need_copy;
    v4(l.env_params, Vec4(refl ? 1.0f : 0.0f, frame_.amb_energy, screen_refl ? 1.0f : 0.0f, 0.0f));
    if (l.shadow_count >= 0) glUniform1i(l.shadow_count, frame_.shadow_count);
    // A count above zero implies a sun, whose settings are read below without a null check. The
    // matrix upload takes four matrices whatever the count is, so shadow_mats has to hold four in
    // a row.
    if (frame_.shadow_count > 0) {
        if (l.shadow_mats >= 0)
            glUniformMatrix4fv(l.shadow_mats, 4, GL_FALSE, glm::value_ptr(frame_.shadow_mats[0]));
        v4(l.shadow_splits, frame_.shadow_splits);
        v4(l.shadow_texel, frame_.shadow_texel);
        v4(l.shadow_biasv, frame_.shadow_bias);
        const LightSettings& s = frame_.sun->settings;
        v4(l.shadow_params, Vec4(s.shadow_bias, s.shadow_normal_bias, s.shadow_opacity, s.shadow_blur));
    }
    if (l.omni_count >= 0) glUniform1i(l.omni_count, frame_.omni_count);
    // Only the first omni_count entries are sent, and the rest of the shader's array keeps old
    // values. The count must fit both the frame's arrays and the array the shader declares.
    if (frame_.omni_count > 0) {
        if (l.omni_pos >= 0) glUniform4fv(l.omni_pos, frame_.omni_count, glm::value_ptr(frame_.omni_pos[0]));
        if (l.omni_color >= 0)
            glUniform4fv(l.omni_color, frame_.omni_count, glm::value_ptr(frame_.omni_color[0]));
    }
    const bool fog = frame_.env && frame_.env->fog_enabled;
    // The w of fog_color is the switch: 1 with fog and 0 without. When it is 0 the other fog
    // uniforms are left with whatever they last held.
    if (fog) {
        v4(l.fog_color,
           Vec4(srgb_to_linear(frame_.env->fog_light_color) * frame_.env->fog_light_energy, 1.0f));
        v4(l.fog_params, Vec4(frame_.env->fog_density, frame_.env->fog_aerial_perspective,
                              frame_.env->fog_sun_scatter, frame_.env->fog_sky_affect));
        v4(l.fog_params2, Vec4(frame_.env->fog_height, frame_.env->fog_height_density, 0.0f, 0.0f));
    } else {
        v4(l.fog_color, Vec4(0.0f));
    }
}

namespace {

// Widens a parameter to 16 floats so that its type need not match the uniform's. A scalar is
// spread over four components: int 3 given to a vec3 uniform arrives as (3, 3, 3). A Vec3 given to
// a vec4 leaves w at 0, and a texture leaves nothing but zeros.
void value_to_floats(const ShaderValue& v, float* out) {
    // The caller passes an uninitialised array, and set_user_uniform may read more components than
    // the value has.
    std::fill(out, out + 16, 0.0f);
    if (auto* f = std::get_if<float>(&v))
        out[0] = out[1] = out[2] = out[3] = *f;
    else if (auto* i = std::get_if<int>(&v))
        out[0] = out[1] = out[2] = out[3] = float(*i);
    else if (auto* b = std::get_if<bool>(&v))
        out[0] = out[1] = out[2] = out[3] = *b ? 1.0f : 0.0f;
    else if (auto* v2 = std::get_if<Vec2>(&v)) {
        out[0] = v2->x;
        out[1] = v2->y;
    } else if (auto* v3 = std::get_if<Vec3>(&v)) {
        out[0] = v3->x;
        out[1] = v3->y;
        out[2] = v3->z;
    } else if (auto* v4 = std::get_if<Vec4>(&v)) {
        out[0] = v4->x;
        out[1] = v4->y;
        out[2] = v4->z;
        out[3] = v4->w;
    } else if (auto* c = std::get_if<Color>(&v)) {
        out[0] = c->r;
        out[1] = c->g;
        out[2] = c->b;
        out[3] = c->a;
    } else if (auto* m = std::get_if<Mat4>(&v))
        std::memcpy(out, glm::value_ptr(*m), 16 * sizeof(float));
}

void set_user_uniform(const UserUniform& u, const float* f) {
    // The declared type picks the GL call, because GL rejects a call that does not match the
    // uniform. Samplers reach the default case and are bound in bind_material instead.
    switch (u.decl.type) {
        case UniformType::Float:
            glUniform1f(u.loc, f[0]);
            break;
        case UniformType::Int:
        case UniformType::Bool:
            // Rounds instead of truncating, so a float parameter of 0.6 turns a bool on and 0.4
            // leaves it off.
            glUniform1i(u.loc, int(std::lround(f[0])));
            break;
        case UniformType::Vec2:
            glUniform2fv(u.loc, 1, f);
            break;
        case UniformType::Vec3:
            glUniform3fv(u.loc, 1, f);
            break;
        case UniformType::Vec4:
            glUniform4fv(u.loc, 1, f);
            break;
        case UniformType::Mat4:
            glUniformMatrix4fv(u.loc, 1, GL_FALSE, f);
            break;
        default:
            break;
    }
}

}  // namespace

// Writes a material's values into the current program and its textures into their units. A shader
// material goes through the uniforms its program declares; anything else is treated as a standard
// material.
void GlRenderServer::bind_material(Program* p, const Material* m) {
    const BuiltinLocs& l = p->loc;
    if (m && m->kind() == Material::Kind::Shader) {
        const auto* sm = static_cast<const ShaderMaterial*>(m);
        for (const UserUniform& u : p->uniforms) {
            // The material's own value wins, then the renderer-wide one of that name, then the
            // default in the declaration. upload_textures looks in the same order, so a change
            // here belongs there too.
            const ShaderValue* v = sm->get_shader_parameter(u.decl.name);
            if (!v) v = global_shader_parameter_get(u.decl.name);
            if (u.decl.type == UniformType::Sampler2D) {
                // White stands in when the parameter is missing, is not a texture, or has no GPU
                // copy.
                GLuint tex = gpu_.white_tex;
                if (v)
                    if (auto* t = std::get_if<Ref<Texture2D>>(v))
                        if (GLuint g = gpu_.gpu_texture(*t)) tex = g;
                glActiveTexture(GLenum(GL_TEXTURE0 + u.unit));
                glBindTexture(GL_TEXTURE_2D, tex);
                // Row 3, column 1 is the trilinear, repeating sampler made in init. The sampler
                // object overrides the filter and wrap settings stored in the texture.
                glBindSampler(GLuint(u.unit), gpu_.samplers[3][1]);
                continue;
            }
            float f[16];
            // A texture given to a uniform that is not a sampler counts as no value, and the
            // declared default is used.
            if (v && !std::holds_alternative<Ref<Texture2D>>(*v))
                value_to_floats(*v, f);
            else
                std::copy(u.decl.def.begin(), u.decl.def.end(), f);
            set_user_uniform(u, f);
        }
        return;
    }
    // Draws with no material, or one of another kind, share this one instance with its default
    // settings.
    static const StandardMaterial3D default_material;
    const StandardMaterial3D* s = m && m->kind() == Material::Kind::Standard
                                      ? static_cast<const StandardMaterial3D*>(m)
                                      : &default_material;
    if (l.std_albedo >= 0)
        glUniform4fv(l.std_albedo, 1,
                     glm::value_ptr(Vec4(srgb_to_linear(s->albedo_color), s->albedo_color.a)));
    // In w, 0 means no alpha scissor. A scissor threshold of 0 is therefore raised to 0.001, so
    // that it still reads as switched on.
    if (l.std_params >= 0)
        glUniform4f(l.std_params, s->roughness, s->metallic, s->metallic_specular,
                    s->transparency == Transparency::AlphaScissor
                        ? std::max(s->alpha_scissor_threshold, 1e-3f)
                        : 0.0f);
    if (l.std_emission >= 0) {
        const Vec3 e =
            s->emission_enabled ? srgb_to_linear(s->emission) * s->emission_energy_multiplier : Vec3(0.0f);
        glUniform4f(l.std_emission, e.x, e.y, e.z,
                    s->emission_operator == EmissionOperator::Multiply ? 1.0f : 0.0f);
    }
    if (l.std_uv >= 0)
        glUniform4f(l.std_uv, s->uv1_scale.x, s->uv1_scale.y, s->uv1_offset.x, s->uv1_offset.y);
    // A feature that is off is sent as strength 0, so switching rim or subsurface scatter needs no
    // other program.
    if (l.std_rim >= 0)
        glUniform4f(l.std_rim, s->rim_enabled ? s->rim : 0.0f, s->rim_tint,
                    s->subsurf_scatter_enabled ? s->subsurf_scatter_strength : 0.0f, 0.0f);
    // The sampler table has five rows, so a filter value outside 0 to 4 is pulled back into it.
    const int filter = clampv(int(s->texture_filter), 0, 4);
    if (l.std_albedo_tex >= 0) {
        // The texture is fetched before its unit is selected. A first use may upload it here, on
        // whichever unit is active, and fill_texture puts that unit's binding back.
        GLuint t = gpu_.gpu_texture(s->albedo_texture);
        glActiveTexture(GL_TEXTURE0 + UNIT_STD_ALBEDO);
        glBindTexture(GL_TEXTURE_2D, t ? t : gpu_.white_tex);
        glBindSampler(UNIT_STD_ALBEDO,
                      gpu_.samplers[filter][s->albedo_texture && !s->albedo_texture->repeat ? 0 : 1]);
    }
    if (l.std_emission_tex >= 0) {
        GLuint t = gpu_.gpu_texture(s->emission_texture);
        glActiveTexture(GL_TEXTURE0 + UNIT_STD_EMISSION);
        glBindTexture(GL_TEXTURE_2D, t ? t : gpu_.white_tex);
        glBindSampler(UNIT_STD_EMISSION, gpu_.samplers[filter][1]);
    }
}

// Makes a program ready for a draw: current first, then its per-frame caches, then the shared
// uniforms, which need it to be current.
void GlRenderServer::bind_program(Program* p, bool shadow_pass) {
    if (p != cur_prog_) {
        glUseProgram(p->id);
        cur_prog_ = p;
        // Material values live in the program, so a switch forces bind_material to run again even
        // when the next draw has the same material.
        mat_bound_ = false;
    }
    // Object and probe indices are given out per frame. Index 5 may be another object now, so what
    // the program remembers from an earlier frame cannot be compared.
    if (p->cache_frame != frame_.index) {
        p->cache_frame = frame_.index;
        p->cache_model = MODEL_IDENTITY - 1;  // nothing known
        p->cache_probe = -1;
    }
    upload_shared(p, shadow_pass);
}

// Draws the batches in the order given, changing state only where it differs from the last draw.
// The matrices must already be in inst_vbo through upload_instances, since b.first counts into
// that buffer.
void GlRenderServer::run_batches(const std::vector<Batch>& batches, bool shadow_pass) {
    if (batches.empty()) return;
    glBindBuffer(GL_ARRAY_BUFFER, gpu_.inst_vbo);  // the instance pointers set below read from it
    for (const Batch& b : batches) {
        const DrawItem& d = *b.item;
        Program* p = static_cast<Program*>(d.program);  // the cache made every program of the lists
        bind_program(p, shadow_pass);
        set_blend(d.state.blend);
        set_depth(d.state.depth_test, d.state.depth_write);
        set_cull(d.state.cull);
        if (!mat_bound_ || d.material != cur_mat_) {
            bind_material(p, d.material);
            cur_mat_ = d.material;
            mat_bound_ = true;
        }
        const BuiltinLocs& l = p->loc;
        // A mesh draw gets its world matrix from the instance attributes, so its model uniform is
        // the identity and whole runs of meshes share one upload. Other kinds send the matrix of
        // their object.
        const uint32_t model = d.kind == DrawKind::Mesh ? MODEL_IDENTITY : d.object;
        if (l.model >= 0 && p->cache_model != model) {
            p->cache_model = model;
            glUniformMatrix4fv(
                l.model, 1, GL_FALSE,
                glm::value_ptr(model == MODEL_IDENTITY ? Mat4(1.0f) : frame_.objects[d.object].model));
        }
        if (!shadow_pass) bind_probe(p, d.probe);
        if (d.kind == DrawKind::Particles && d.particles) {
            const ParticlesSettings& s = d.particles->settings;
            const Mat4& m = frame_.objects[d.object].model;
            // The subtraction comes before the cast to float, which keeps small steps exact after
            // a long run. Three seconds at a speed scale of 0.5 give an age of 1.5.
            const float age = float((render_time() - d.particles->start_time) * s.speed_scale);
            // The 3x3 part leaves out the translation, and its inverse undoes rotation and scale.
            // Under an emitter scaled by 2, gravity of -9.8 becomes -4.9 here and is -9.8 again
            // once the model matrix is applied.
            const Mat3 inv = glm::inverse(Mat3(m));
            const Vec3 g = inv * s.gravity;  // gravity is a world direction; particles live in emitter space
            if (l.p_params0 >= 0) glUniform4f(l.p_params0, float(s.amount), s.lifetime, age, s.explosiveness);
            if (l.p_params1 >= 0)
                glUniform4f(l.p_params1, s.emission_sphere_radius,
                            float(deg_to_rad(clampv(s.spread, 0.0f, 180.0f))), s.initial_velocity_min,
                            s.initial_velocity_max);
            // Sixteen bits of the seed fit a float exactly: 70000 is sent as 4464.
            if (l.p_params2 >= 0)
                glUniform4f(l.p_params2, s.scale_min, s.scale_max, s.scale_end, float(s.seed % 65536u));
            if (l.p_dir >= 0)
                glUniform4f(l.p_dir, s.direction.x, s.direction.y, s.direction.z, s.one_shot ? 1.0f : 0.0f);
            if (l.p_gravity >= 0) glUniform4f(l.p_gravity, g.x, g.y, g.z, s.fade_in);
            if (l.p_color >= 0) glUniform4f(l.p_color, s.color.r, s.color.g, s.color.b, s.color.a);
            if (l.p_fade_out >= 0) glUniform1f(l.p_fade_out, s.fade_out);
        }
        const GpuSurface& s = *d.surface;
        if (d.kind == DrawKind::Mesh) {
            glBindVertexArray(s.inst_vao);
            // The first instance is chosen by moving the attribute pointers: for b.first = 10 the
            // matrices start at byte 640, and column c at 640 + 16 * c. This rewrites inst_vao at
            // each draw, so the offsets it holds between draws mean nothing.
            const size_t base = size_t(b.first) * sizeof(Mat4);
            for (int c = 0; c < 4; ++c)
                glVertexAttribPointer(GLuint(4 + c), 4, GL_FLOAT, GL_FALSE, sizeof(Mat4),
                                      reinterpret_cast<void*>(base + sizeof(Vec4) * c));
        } else {
            glBindVertexArray(d.vao);
        }
        if (d.kind == DrawKind::Sky) {
            if (s.indexed)
                glDrawElements(GL_TRIANGLES, s.count, GL_UNSIGNED_INT, nullptr);
            else
                glDrawArrays(GL_TRIANGLES, 0, s.count);
        } else if (b.range_count) {
            // This call is not instanced: it draws one instance, which for a mesh is the matrix at
            // b.first. The offsets are byte positions in the index buffer, so the surface must be
            // indexed.
            glMultiDrawElements(GL_TRIANGLES, &frame_.range_counts[b.range_first], GL_UNSIGNED_INT,
                                &frame_.range_offsets[b.range_first], GLsizei(b.range_count));
        } else {
            if (s.indexed)
                glDrawElementsInstanced(GL_TRIANGLES, s.count, GL_UNSIGNED_INT, nullptr, GLsizei(b.count));
            else
                glDrawArraysInstanced(GL_TRIANGLES, 0, s.count, GLsizei(b.count));
        }
    }
}

// Sends the probe a draw lies in, skipping the work when the program already has that probe or
// does not read probes.
void GlRenderServer::bind_probe(Program* p, uint16_t probe) {
    const BuiltinLocs& l = p->loc;
    if (p->cache_probe == probe || l.probe_params < 0) return;
    p->cache_probe = probe;
    // An index past the list falls back to entry 0, so the list must hold at least one probe by
    // now.
    const FrameProbe& fp = frame_.probes[probe < frame_.probes.size() ? probe : 0];
    glUniform4fv(l.probe_params, 1, glm::value_ptr(fp.params));
    if (l.probe_ambient >= 0) glUniform4fv(l.probe_ambient, 1, glm::value_ptr(fp.ambient));
    if (probe == 0) return;  // the rest is only read inside a box
    if (l.probe_xform >= 0) glUniformMatrix4fv(l.probe_xform, 1, GL_FALSE, glm::value_ptr(fp.to_box));
    if (l.probe_box >= 0) glUniform4fv(l.probe_box, 1, glm::value_ptr(fp.box));
    if (l.probe_origin >= 0) glUniform4fv(l.probe_origin, 1, glm::value_ptr(fp.origin));
    const GLuint cube = fp.cube ? fp.cube : gpu_.black_cube;
    // Texture units are shared between programs while uniforms are not. The bound cube is
    // therefore remembered for the whole renderer and the probe index per program.
    if (l.probe_map >= 0 && cube != bound_cube_) {
        glActiveTexture(GL_TEXTURE0 + UNIT_PROBE);
        glBindTexture(GL_TEXTURE_CUBE_MAP, cube);
        // Sampler 0 removes any sampler object from the unit, so the cube map's own filter
        // settings apply.
        glBindSampler(UNIT_PROBE, 0);
        bound_cube_ = cube;
    }
}

}  // namespace lx::gl

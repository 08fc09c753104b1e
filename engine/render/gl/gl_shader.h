// Internal to the GL backend: the game's shader files (see engine/render/SHADERS.md) split into
// sections, their uniform declarations and defaults read out (GLSL ES 3.00 has no uniform
// initialisers, so defaults are set by the engine), wrapped in the engine's prelude for a pass
// variant and linked. Every program built here shares the same built-in uniform names.
#pragma once

#include <epoxy/gl.h>

#include <array>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/render/draw_program.h"

namespace lx::gl {

enum class ShaderMode { Spatial, Canvas };

enum class UniformType { Float, Int, Bool, Vec2, Vec3, Vec4, Mat4, Sampler2D, Unknown };

struct UniformDecl {
    std::string name;
    UniformType type = UniformType::Unknown;
    std::array<float, 16> def{};  // default value (floats; ints and bools as 0/1)
    bool has_default = false;
};

struct ParsedShader {
    ShaderMode mode = ShaderMode::Spatial;
    RenderModes modes;
    std::string common;    // shared declarations (uniforms rewritten without initialisers)
    std::string vertex;    // user code of the vertex section (defines vertex())
    std::string fragment;  // user code of the fragment section (defines fragment())
    std::vector<UniformDecl> uniforms;
    bool has_vertex = false;
    bool has_fragment = false;
};

ParsedShader parse_shader(const std::string& code, const std::string& path);

// A material's switch: an int or bool uniform and the GLSL literal of its value.
struct FoldedUniform {
    std::string name;
    std::string literal;  // "2", "true"
};
// `ps` with the given uniforms turned into constants of their values and dropped from its
// uniform list, so the driver removes the branches they rule out. A rasteriser that runs every
// branch of a shader under a mask pays for untaken ones in full; folded, it pays only for its own.
ParsedShader fold_uniforms(const ParsedShader& ps, const std::vector<FoldedUniform>& folded);

// Locations of the built-in uniforms (-1 when the program does not use one).
struct BuiltinLocs {
    GLint model = -1, view = -1, projection = -1, view_projection = -1, camera_pos = -1, time = -1;
    GLint screen_size = -1;
    GLint sky_top = -1, sky_horizon = -1, ground_bottom = -1, ground_horizon = -1, sky_params = -1,
          sun_params = -1;
    GLint sun_dir = -1, sun_color = -1, sun_enabled = -1;
    GLint amb_up = -1, amb_side = -1, amb_down = -1, env_params = -1;
    GLint shadow_map = -1, shadow_mats = -1, shadow_splits = -1, shadow_texel = -1, shadow_params = -1,
          shadow_biasv = -1, shadow_count = -1;
    GLint omni_count = -1, omni_pos = -1, omni_color = -1;
    GLint fog_color = -1, fog_params = -1, fog_params2 = -1;
    GLint probe_ambient = -1, probe_map = -1, probe_xform = -1, probe_box = -1, probe_origin = -1,
          probe_params = -1;
    GLint screen_texture = -1, depth_texture = -1, canvas_texture = -1, canvas_size = -1;
    GLint p_params0 = -1, p_params1 = -1, p_params2 = -1, p_dir = -1, p_gravity = -1, p_color = -1,
          p_fade_out = -1;
    GLint std_albedo = -1, std_params = -1, std_emission = -1, std_uv = -1, std_rim = -1, std_albedo_tex = -1,
          std_emission_tex = -1;
};

struct UserUniform {
    UniformDecl decl;
    GLint loc = -1;
    int unit = -1;  // texture unit of a sampler
};

struct Program : ProgramInfo {
    GLuint id = 0;
    BuiltinLocs loc;
    std::vector<UserUniform> uniforms;
    uint64_t frame_uploaded = 0;  // pass whose shared uniforms are already set
    // What the per-draw uniforms hold now, so repeated values are not sent again (valid in cache_frame)
    uint64_t cache_frame = 0;
    uint32_t cache_model = 0;
    int cache_probe = -1;
};

// Texture units the prelude reserves; user samplers start at UNIT_USER.
constexpr int UNIT_SHADOW = 0;
constexpr int UNIT_SCREEN = 1;
constexpr int UNIT_DEPTH = 2;
constexpr int UNIT_STD_ALBEDO = 3;
constexpr int UNIT_STD_EMISSION = 4;
constexpr int UNIT_CANVAS = 5;
constexpr int UNIT_PROBE = 6;  // samplerCube only
constexpr int UNIT_USER = 7;

// The two stages of a parsed file's program for a variant, wrapped in the prelude.
struct ProgramSource {
    std::string vs, fs;
};
ProgramSource program_source(const ParsedShader& parsed, uint32_t variant, const std::string& defines = "");
// Compiles and links the stages. Logs nothing, so it may run on any thread with a context current:
// 0 when they do not build, with the driver's message (naming `what`) in `error`.
GLuint link_program(const std::string& vs, const std::string& fs, const std::string& what,
                    std::string& error);
// The program record of a linked program (0: one that did not build, ok = false): its built-in and
// parameter locations, its samplers' units (on the program, so it is left in use).
Program finish_program(const ParsedShader& parsed, GLuint id);

// Builds a program from a parsed file for a variant. A compile or link failure logs the path and
// the driver's message (unless quiet: a file already reported) and returns ok = false; the caller
// then builds the magenta fallback.
Program build_program(const ParsedShader& parsed, uint32_t variant, const std::string& path,
                      const std::string& defines = "", bool quiet = false);
// A plain program from whole sources (post-processing passes, the default canvas program); the
// version line is added here. 0 when it does not build (logged).
GLuint build_raw_program(const char* vs, const char* fs, const char* what);
// The canvas vertex stage: pixel positions (y down) over lx_canvas_size to clip space. Shared by
// canvas shader files and the default canvas program, so both place items alike.
extern const char* const CANVAS_VS;

// The built-in standard material, in the game's shader file format (its switches as #defines).
const std::string& standard_shader_source();
// The magenta fallback used for broken or missing programs.
const std::string& fallback_shader_source();

}  // namespace lx::gl

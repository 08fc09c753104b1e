// The renderer's built-in materials in the game's own shader file format: the standard material
// (its switches arrive as #defines) and the magenta fallback drawn for broken or missing programs.
#include <string>

#include "engine/render/gl/gl_shader.h"

namespace lx::gl {

// Both functions hand out shader text held in function-local statics, built on the first call and
// the same string on every later one. In the standard source the STD_ defines choose which inputs
// are compiled in, and with none set albedo and emission come from the uniforms alone.
const std::string& standard_shader_source() {
    // Texture and vertex colours are converted to linear before multiplying, since lx_albedo is
    // linear already; alpha is not converted. ALBEDO must be set before the emission step, which
    // multiplies by it when lx_emission.w is above 0.5. Triplanar weights sum to 1: a normal of
    // (1, 1, 0) gives 0.5, 0.5, 0. The billboard step takes column lengths first, so scale
    // survives when the rotation is replaced.
    static const std::string src = R"(
uniform vec4 lx_albedo;       // linear colour, alpha
uniform vec4 lx_material;     // roughness, metallic, specular, scissor threshold
uniform vec4 lx_emission;     // linear colour * energy, operator (0 add, 1 multiply)
uniform vec4 lx_uv;           // scale xy, offset xy
uniform vec4 lx_rim;          // rim, rim tint, subsurface, triplanar sharpness
uniform sampler2D lx_albedo_tex;
uniform sampler2D lx_emission_tex;
#ifdef STD_TRIPLANAR
varying vec3 v_tri_pos;
varying vec3 v_tri_normal;
#endif
// @vertex
void vertex() {
#ifdef STD_TRIPLANAR
    v_tri_pos = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz * lx_uv.x;
    v_tri_normal = mat3(MODEL_MATRIX) * NORMAL;
#endif
    UV = UV * lx_uv.xy + lx_uv.zw;
#ifdef STD_BILLBOARD
    vec3 s = vec3(length(MODEL_MATRIX[0].xyz), length(MODEL_MATRIX[1].xyz), length(MODEL_MATRIX[2].xyz));
    mat3 cam = transpose(mat3(VIEW_MATRIX));
    MODEL_MATRIX = mat4(vec4(cam[0] * s.x, 0.0), vec4(cam[1] * s.y, 0.0), vec4(cam[2] * s.z, 0.0), MODEL_MATRIX[3]);
#endif
}
// @fragment
vec4 std_sample(sampler2D t) {
#ifdef STD_TRIPLANAR
    vec3 w = pow(abs(normalize(v_tri_normal)), vec3(4.0));
    w /= (w.x + w.y + w.z);
    return texture(t, v_tri_pos.zy) * w.x + texture(t, v_tri_pos.xz) * w.y + texture(t, v_tri_pos.xy) * w.z;
#else
    return texture(t, UV);
#endif
}
void fragment() {
    vec4 base = lx_albedo;
#ifdef STD_VERTEX_COLOR
    base *= vec4(lx_srgb_to_linear(COLOR.rgb), COLOR.a);
#endif
#ifdef STD_ALBEDO_TEX
    vec4 t = std_sample(lx_albedo_tex);
    base *= vec4(lx_srgb_to_linear(t.rgb), t.a);
#endif
    ALBEDO = base.rgb;
    ALPHA = base.a;
    ROUGHNESS = lx_material.x;
    METALLIC = lx_material.y;
    SPECULAR = lx_material.z;
    ALPHA_SCISSOR_THRESHOLD = lx_material.w;
    vec3 e = lx_emission.rgb;
#ifdef STD_EMISSION_TEX
    e *= lx_srgb_to_linear(std_sample(lx_emission_tex).rgb);
#endif
    if (lx_emission.w > 0.5) e *= ALBEDO;
    EMISSION = e;
    RIM = lx_rim.x;
    RIM_TINT = lx_rim.y;
    SUBSURFACE = lx_rim.z;
}
)";
    return src;
}

const std::string& fallback_shader_source() {
    // The \n after each marker matters: without it the // would swallow the code that follows.
    static const std::string src =
        "// @render unshaded\n// @fragment\nvoid fragment() { ALBEDO = vec3(1.0, 0.0, 1.0); }\n";
    return src;
}

}  // namespace lx::gl

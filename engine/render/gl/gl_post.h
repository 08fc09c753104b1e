// Internal to the GL backend: the full-screen passes after the 3D frame (glow bright pass and blur
// chain, tone mapping with glow blending, presenting) and the fragment stage of the default canvas
// program. Sources without a version line; build_raw_program() adds it.
#pragma once

namespace lx::gl {

inline const char* FULLSCREEN_VS = R"(
out vec2 v_uv;
void main() {
    vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
    v_uv = p;
    gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}
)";

// Downsamples by two with a 4-tap box; on the first level keeps only what is brighter than the
// threshold (plus the bloom share of everything).
inline const char* GLOW_DOWN_FS = R"(
in vec2 v_uv;
out vec4 frag;
uniform sampler2D src;
uniform vec2 src_texel;
uniform vec4 params;  // threshold, hdr scale, bloom, first level (1)
void main() {
    vec3 c = texture(src, v_uv + src_texel * vec2(-0.5, -0.5)).rgb + texture(src, v_uv + src_texel * vec2(0.5, -0.5)).rgb +
             texture(src, v_uv + src_texel * vec2(-0.5, 0.5)).rgb + texture(src, v_uv + src_texel * vec2(0.5, 0.5)).rgb;
    c *= 0.25;
    if (params.w > 0.5) {
        c = min(c, vec3(64.0));
        float lum = max(max(c.r, c.g), c.b);
        vec3 bright = c * (max(lum - params.x, 0.0) / max(lum, 1e-4)) * params.y;
        c = bright + c * params.z;
    }
    frag = vec4(c, 1.0);
}
)";

// Separable 9-tap Gaussian as 5 bilinear fetches.
inline const char* GLOW_BLUR_FS = R"(
in vec2 v_uv;
out vec4 frag;
uniform sampler2D src;
uniform vec2 step_dir;  // texel size along the blur axis
void main() {
    vec3 c = texture(src, v_uv).rgb * 0.2270270270;
    c += texture(src, v_uv + step_dir * 1.3846153846).rgb * 0.3162162162;
    c += texture(src, v_uv - step_dir * 1.3846153846).rgb * 0.3162162162;
    c += texture(src, v_uv + step_dir * 3.2307692308).rgb * 0.0702702703;
    c += texture(src, v_uv - step_dir * 3.2307692308).rgb * 0.0702702703;
    frag = vec4(c, 1.0);
}
)";

// Tone mapping with the glow laid over, the upscale's sharpening and the colour adjustment. What a
// frame's environment picks is compiled in (GpuObjects::tonemap_program): a software rasteriser
// runs both sides of every branch, and this pass covers every pixel of the window.
//   LX_CURVE        0 linear, 1 Reinhard, 2 filmic, 3 ACES
//   LX_GLOW_MODE    -1 no glow; else 0 add, 1 screen, 2 soft light, 3 replace, 4 mix
//   LX_GLOW_LEVELS  bit i: glow level i is blended in
//   LX_SHARPEN      the scene was drawn smaller: sharpen while upscaling
//   LX_ADJUST       brightness, contrast and saturation
inline const char* TONEMAP_FS = R"(
in vec2 v_uv;
out vec4 frag;
uniform sampler2D scene;
uniform sampler2D glow0;
uniform sampler2D glow1;
uniform sampler2D glow2;
uniform sampler2D glow3;
uniform sampler2D glow4;
uniform sampler2D glow5;
uniform sampler2D glow6;
uniform float glow_w[7];
uniform vec4 tone;   // unused, exposure, white, unused
uniform vec4 glowp;  // intensity, unused, unused, unused
uniform vec4 adjust; // unused, brightness, contrast, saturation
uniform vec4 upscale; // sharpening (0 = none), scene texel size x, y, unused

vec3 tonemap_reinhard(vec3 c, float white) { return (white * c + c) / (c * white + white); }
vec3 tonemap_filmic(vec3 c, float white) {
    const float A = 0.15, B = 0.50, C = 0.10, D = 0.20, E = 0.02, F = 0.30;
    const float exposure_bias = 2.0;
    vec3 x = c * exposure_bias;
    vec3 ct = ((x * (A * x + C * B) + D * E) / (x * (A * x + B) + D * F)) - E / F;
    float w = white;
    float wt = ((w * (A * w + C * B) + D * E) / (w * (A * w + B) + D * F)) - E / F;
    return ct / wt;
}
// ACES fitted curve (input transform, RRT+ODT rational fit, output transform).
vec3 tonemap_aces(vec3 color, float white) {
    const float exposure_bias = 1.8;
    const float A = 0.0245786, B = 0.000090537, C = 0.983729, D = 0.432951, E = 0.238081;
    const mat3 rgb_to_rrt = mat3(vec3(0.59719, 0.35458, 0.04823) * exposure_bias,
                                 vec3(0.07600, 0.90834, 0.01566) * exposure_bias,
                                 vec3(0.02840, 0.13383, 0.83777) * exposure_bias);
    const mat3 odt_to_rgb = mat3(vec3(1.60475, -0.53108, -0.07367), vec3(-0.10208, 1.10813, -0.00605),
                                 vec3(-0.00327, -0.07276, 1.07602));
    color *= rgb_to_rrt;
    vec3 t = (color * (color + A) - B) / (color * (C * color + D) + E);
    t *= odt_to_rgb;
    white *= exposure_bias;
    float wt = (white * (white + A) - B) / (white * (C * white + D) + E);
    return t / wt;
}
vec3 tonemap(vec3 c) {
    c = max(c, vec3(0.0));
#if LX_CURVE == 3
    return tonemap_aces(c, max(tone.z, 1.0));
#elif LX_CURVE == 2
    return tonemap_filmic(c, max(tone.z, 1.0));
#elif LX_CURVE == 1
    return tonemap_reinhard(c, max(tone.z, 1e-3));
#else
    return c;
#endif
}
vec3 to_srgb(vec3 c) {
    c = clamp(c, 0.0, 1.0);
    return mix(c * 12.92, 1.055 * pow(c, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), c));
}
// The scene, bilinearly upscaled when it was drawn smaller; then a light unsharp mask over the
// four neighbours, held within their range so edges do not ring.
vec3 scene_color() {
    vec3 c = texture(scene, v_uv).rgb;
#ifndef LX_SHARPEN
    return c;
#else
    vec3 n = texture(scene, v_uv + vec2(0.0, upscale.z)).rgb;
    vec3 s = texture(scene, v_uv - vec2(0.0, upscale.z)).rgb;
    vec3 e = texture(scene, v_uv + vec2(upscale.y, 0.0)).rgb;
    vec3 w = texture(scene, v_uv - vec2(upscale.y, 0.0)).rgb;
    vec3 lo = min(c, min(min(n, s), min(e, w)));
    vec3 hi = max(c, max(max(n, s), max(e, w)));
    return clamp(c + (4.0 * c - n - s - e - w) * upscale.x, lo, hi);
#endif
}
void main() {
    vec3 c = scene_color() * tone.y;
#if LX_GLOW_MODE >= 0
    vec3 g = vec3(0.0);
    // constant conditions: the compiler drops the levels not blended in
    if ((LX_GLOW_LEVELS & 1) != 0) g += texture(glow0, v_uv).rgb * glow_w[0];
    if ((LX_GLOW_LEVELS & 2) != 0) g += texture(glow1, v_uv).rgb * glow_w[1];
    if ((LX_GLOW_LEVELS & 4) != 0) g += texture(glow2, v_uv).rgb * glow_w[2];
    if ((LX_GLOW_LEVELS & 8) != 0) g += texture(glow3, v_uv).rgb * glow_w[3];
    if ((LX_GLOW_LEVELS & 16) != 0) g += texture(glow4, v_uv).rgb * glow_w[4];
    if ((LX_GLOW_LEVELS & 32) != 0) g += texture(glow5, v_uv).rgb * glow_w[5];
    if ((LX_GLOW_LEVELS & 64) != 0) g += texture(glow6, v_uv).rgb * glow_w[6];
    g *= glowp.x * tone.y;
#if LX_GLOW_MODE == 0
    c += g;
#elif LX_GLOW_MODE == 3
    c = g;
#elif LX_GLOW_MODE == 4
    c = mix(c, g, 0.5);
#endif
#endif
    c = tonemap(c);
#if LX_GLOW_MODE == 1 || LX_GLOW_MODE == 2
    vec3 gl = clamp(tonemap(g), 0.0, 1.0);
    c = clamp(c, 0.0, 1.0);
#if LX_GLOW_MODE == 1
    c = max(c + gl - c * gl, vec3(0.0));
#else
    vec3 gg = gl * 0.5 + 0.5;
    c = mix(2.0 * c * gg + c * c * (1.0 - 2.0 * gg), sqrt(c) * (2.0 * gg - 1.0) + 2.0 * c * (1.0 - gg),
            step(0.5, gg));
#endif
#elif LX_GLOW_MODE >= 0
    c = clamp(c, 0.0, 1.0);
#endif
#ifdef LX_ADJUST
    c *= adjust.y;
    c = mix(vec3(0.5), c, adjust.z);
    float l = dot(c, vec3(0.2126, 0.7152, 0.0722));
    c = mix(vec3(l), c, adjust.w);
#endif
    frag = vec4(to_srgb(c), 1.0);
}
)";

// The default canvas program: CANVAS_VS (gl_shader.h) with this fragment stage.
inline const char* CANVAS_DEFAULT_FS = R"(
in vec2 v_uv;
in vec4 v_color;
out vec4 frag;
uniform sampler2D tex;
uniform int mode;  // 0 colour, 1 texture, 2 single-channel mask
void main() {
    vec4 c = v_color;
    if (mode == 1) c *= texture(tex, v_uv);
    else if (mode == 2) c.a *= texture(tex, v_uv).r;
    frag = c;
}
)";

// The finished picture to the window, texel for texel. A blit between the two formats would have
// the driver build a shader of its own on the first frame, tens of milliseconds on a software one.
inline const char* PRESENT_FS = R"(
out vec4 frag;
uniform sampler2D src;
void main() { frag = texelFetch(src, ivec2(gl_FragCoord.xy), 0); }
)";

}  // namespace lx::gl

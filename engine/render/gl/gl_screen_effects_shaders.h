// Internal to the GL backend: the fragment stages of the screen-space effects (ambient occlusion,
// reflections of opaque surfaces, volumetric fog), run with FULLSCREEN_VS (gl_post.h). The traces
// run at half the scene's size; the composites upsample them with the full-size depth as a guide,
// so the results do not bleed over silhouettes. Sources without a version line.
#pragma once

namespace lx::gl {

// Shared by every stage: positions and normals rebuilt from the scene's depth.
inline const char* SCREEN_EFFECTS_COMMON = R"(
in vec2 v_uv;
out vec4 frag;
uniform sampler2D depth_tex;  // the scene's depth, 0..1 non-linear
uniform mat4 proj;
uniform mat4 inv_proj;
uniform vec2 full_texel;      // one texel of the scene

vec3 view_pos_d(vec2 uv, float d) {
    vec4 p = inv_proj * vec4(uv * 2.0 - 1.0, d * 2.0 - 1.0, 1.0);
    return p.xyz / p.w;
}
vec3 view_pos(vec2 uv) { return view_pos_d(uv, texture(depth_tex, uv).r); }
// Distance in front of the camera of a stored depth.
float view_depth(float d) { return proj[3][2] / (d * 2.0 - 1.0 + proj[2][2]); }
// The surface normal from the nearer of each pair of neighbours, so edges keep their own side's.
vec3 view_normal(vec2 uv, vec3 p) {
    vec3 r = view_pos(uv + vec2(full_texel.x, 0.0)), l = view_pos(uv - vec2(full_texel.x, 0.0));
    vec3 u = view_pos(uv + vec2(0.0, full_texel.y)), d = view_pos(uv - vec2(0.0, full_texel.y));
    vec3 dx = abs(r.z - p.z) < abs(p.z - l.z) ? r - p : p - l;
    vec3 dy = abs(u.z - p.z) < abs(p.z - d.z) ? u - p : p - d;
    vec3 n = cross(dx, dy);
    return dot(n, n) > 0.0 ? normalize(n) : vec3(0.0, 0.0, 1.0);
}
// A half-size pixel's place in the scene: the centre of its first full-size texel, so that it and
// its neighbours read whole texels of the depth.
vec2 half_pixel_uv() { return (floor(gl_FragCoord.xy) * 2.0 + 0.5) * full_texel; }
// Per-pixel noise that differs between neighbours and tiles without a pattern.
float pixel_noise(vec2 px) { return fract(52.9829189 * fract(dot(px, vec2(0.06711056, 0.00583715)))); }
)";

// Ambient occlusion: how much of the hemisphere above each point nearby geometry hides, sampled
// along a spiral whose size is a fixed radius in metres.
inline const char* SSAO_FS = R"(
uniform vec4 ao_params;  // radius (m), intensity (the occlusion's power), pixels per metre at 1 m, fade-out distance (m)
void main() {
    vec2 uv0 = half_pixel_uv();
    float d = texture(depth_tex, uv0).r;
    vec3 p = view_pos_d(uv0, d);
    float dist = -p.z;
    if (d >= 1.0 || dist > ao_params.w) {
        frag = vec4(1.0);
        return;
    }
    vec3 n = view_normal(uv0, p);
    float radius_px = min(ao_params.x * ao_params.z / dist, 96.0);
    if (radius_px < 1.5) {
        frag = vec4(1.0);
        return;
    }
    const int N = 12;
    float turn = pixel_noise(gl_FragCoord.xy) * 6.2831853;
    float jitter = pixel_noise(gl_FragCoord.yx + 17.0);
    float r2 = ao_params.x * ao_params.x;
    float sum = 0.0;
    for (int i = 0; i < N; ++i) {
        float a = (float(i) + jitter) / float(N);
        float th = turn + float(i) * 2.3999632;
        vec2 uv = uv0 + floor(vec2(cos(th), sin(th)) * (a * a * radius_px + 1.5)) * full_texel;
        vec3 v = view_pos(uv) - p;
        float vv = dot(v, v);
        float cosv = dot(v, n) * inversesqrt(vv + 1e-6);
        sum += max(cosv - 0.12, 0.0) * max(1.0 - vv / r2, 0.0);
    }
    // a hemisphere hidden all round averages a cosine of one half: that counts as fully occluded
    float ao = pow(clamp(1.0 - 2.0 * sum / float(N), 0.0, 1.0), ao_params.y);
    ao = mix(1.0, ao, 1.0 - smoothstep(ao_params.w * 0.6, ao_params.w, dist));
    frag = vec4(clamp(ao, 0.0, 1.0));
}
)";

// Depth-aware blur of the half-size occlusion along one axis.
inline const char* SSAO_BLUR_FS = R"(
uniform sampler2D src;
uniform vec2 axis;  // (1, 0) or (0, 1)
void main() {
    vec2 pix = floor(gl_FragCoord.xy);
    vec2 half_size = vec2(textureSize(src, 0));
    float z = view_depth(texture(depth_tex, (pix * 2.0 + 0.5) * full_texel).r);
    float sum = 0.0, wsum = 0.0;
    for (int i = -3; i <= 3; ++i) {
        vec2 q = clamp(pix + axis * float(i), vec2(0.0), half_size - 1.0);
        float zi = view_depth(texture(depth_tex, (q * 2.0 + 0.5) * full_texel).r);
        float w = (4.0 - abs(float(i))) * max(0.0, 1.0 - abs(zi - z) / (0.03 * z + 0.05));
        sum += texture(src, (q + 0.5) / half_size).r * w;
        wsum += w;
    }
    frag = vec4(wsum > 0.0 ? sum / wsum : texture(src, (pix + 0.5) / half_size).r);
}
)";

// Reflections of what is on screen in smooth opaque surfaces. The scene's alpha holds how strongly
// each surface reflects (1 - weight, so plain surfaces keep alpha 1). A ray marches out with
// growing steps; a hit is refined by halving, then weighed down near the screen's edges, with
// distance and for rays turning back towards the camera. Premultiplied: rgb = colour x share.
inline const char* SSR_FS = R"(
uniform sampler2D color_tex;
uniform vec4 ssr_params;  // steps, max distance (m), thickness (m), unused
void main() {
    vec2 uv0 = half_pixel_uv();
    float d = texture(depth_tex, uv0).r;
    // how strongly the 2x2 block this pixel stands for mirrors, on average
    float w = 1.0 - texture(color_tex, v_uv).a;
    if (d >= 1.0 || w < 0.004) {
        frag = vec4(0.0);
        return;
    }
    vec3 p = view_pos_d(uv0, d);
    vec3 n = view_normal(uv0, p);
    vec3 r = reflect(normalize(p), n);
    float facing = 1.0 - smoothstep(0.1, 0.55, r.z);
    if (facing <= 0.0) {
        frag = vec4(0.0);
        return;
    }
    int steps = int(ssr_params.x);
    float max_t = ssr_params.y;
    // a quarter-step of jitter: enough to hide the steps' bands, too little to fray the edges
    float jitter = 0.5 + 0.25 * (pixel_noise(gl_FragCoord.xy) - 0.5);
    vec3 origin = p + n * (0.02 + 0.002 * -p.z);
    float prev_t = 0.0, hit_t = -1.0;
    vec2 hit_uv = vec2(0.0);
    for (int i = 1; i <= 48; ++i) {
        if (i > steps) break;
        float f = (float(i) - 1.0 + jitter) / float(steps);
        float t = max_t * f * f + 0.05;
        vec3 q = origin + r * t;
        if (q.z > -0.05) break;
        vec4 c = proj * vec4(q, 1.0);
        vec2 uv = c.xy / c.w * 0.5 + 0.5;
        if (any(lessThan(uv, vec2(0.0))) || any(greaterThan(uv, vec2(1.0)))) break;
        float behind = -q.z - view_depth(texture(depth_tex, uv).r);
        float thick = ssr_params.z + (t - prev_t) * 1.5;
        if (behind > 0.0 && behind < thick) {
            // halve between the last point in front and this one
            float lo = prev_t, hi = t;
            for (int k = 0; k < 5; ++k) {
                float m = 0.5 * (lo + hi);
                vec3 qm = origin + r * m;
                vec4 cm = proj * vec4(qm, 1.0);
                vec2 um = cm.xy / cm.w * 0.5 + 0.5;
                if (-qm.z - view_depth(texture(depth_tex, um).r) > 0.0) hi = m; else lo = m;
            }
            vec3 qh = origin + r * hi;
            vec4 ch = proj * vec4(qh, 1.0);
            hit_uv = ch.xy / ch.w * 0.5 + 0.5;
            hit_t = hi;
            break;
        }
        prev_t = t;
    }
    if (hit_t < 0.0 || texture(depth_tex, hit_uv).r >= 1.0) {
        frag = vec4(0.0);
        return;
    }
    vec2 edge = min(hit_uv, 1.0 - hit_uv);
    float conf = smoothstep(0.0, 0.08, min(edge.x, edge.y)) * facing * (1.0 - smoothstep(0.6, 1.0, hit_t / max_t));
    vec3 col = min(texture(color_tex, hit_uv).rgb, vec3(16.0));
    frag = vec4(col * w * conf, w * conf);
}
)";

// Upsamples occlusion and reflections to the scene's size, guided by its depth, and lays them
// over it with the blend (ONE, SRC_ALPHA): result = reflection + scene x occlusion x (1 - share).
inline const char* SCREEN_COMPOSITE_FS = R"(
uniform sampler2D ao_tex;
uniform sampler2D ssr_tex;
uniform vec2 half_size;
uniform vec4 flags;  // occlusion on, reflections on, occlusion strength, unused
void main() {
    float d = texture(depth_tex, v_uv).r;
    if (d >= 1.0) {
        frag = vec4(0.0, 0.0, 0.0, 1.0);
        return;
    }
    float z = view_depth(d);
    // half-size texel i was traced at full-size texel 2i
    vec2 base = (v_uv / full_texel - 0.5) * 0.5;
    vec2 i0 = floor(base), f = base - i0;
    float ao = 0.0, wsum = 0.0;
    vec4 refl = vec4(0.0);
    for (int k = 0; k < 4; ++k) {
        vec2 o = vec2(float(k & 1), float(k >> 1));
        vec2 q = clamp(i0 + o, vec2(0.0), half_size - 1.0);
        vec2 uv = (q + 0.5) / half_size;
        float zi = view_depth(texture(depth_tex, (q * 2.0 + 0.5) * full_texel).r);
        vec2 bw = mix(1.0 - f, f, o);
        float w = bw.x * bw.y * (1.0 / (1e-3 + abs(zi - z) / z)) + 1e-5;
        ao += texture(ao_tex, uv).r * w;
        refl += texture(ssr_tex, uv) * w;
        wsum += w;
    }
    ao = flags.x > 0.5 ? mix(1.0, ao / wsum, flags.z) : 1.0;
    refl = flags.y > 0.5 ? refl / wsum : vec4(0.0);
    frag = vec4(refl.rgb, ao * (1.0 - refl.a));
}
)";

// Volumetric fog: light the sun (through its shadow map) and the sky scatter towards the camera
// from a uniform medium, marched from the camera to the surface or the fog's far end. rgb = light
// gathered, a = transmittance.
inline const char* FOG_FS = R"(
uniform sampler2DShadow shadow_map;
uniform mat4 inv_view;
uniform vec3 cam_pos;
uniform vec3 cam_fwd;
uniform mat4 shadow_mats[4];
uniform vec4 shadow_splits;
uniform int shadow_count;
uniform vec4 fog_params;  // density, length (m), anisotropy, steps
uniform float sky_share;  // of the fog's length that lies over the sky
uniform vec3 sun_dir;     // towards the sun
uniform vec3 sun_light;   // colour x energy x albedo; zero without a sun
uniform vec3 sky_light;   // ambient arriving from all around x albedo, plus emission
float sun_visible(vec3 q, float depth) {
    if (shadow_count == 0) return 1.0;
    int split = 0;
    if (depth > shadow_splits.x) split = 1;
    if (depth > shadow_splits.y) split = 2;
    if (depth > shadow_splits.z) split = 3;
    if (split >= shadow_count || depth > shadow_splits[shadow_count - 1]) return 1.0;
    vec4 sc = shadow_mats[split] * vec4(q, 1.0);
    vec3 uvz = sc.xyz / sc.w;
    return texture(shadow_map, vec3(uvz.xy, uvz.z - 0.002));
}
void main() {
    vec2 uv0 = half_pixel_uv();
    float d0 = texture(depth_tex, uv0).r;
    vec3 vp = view_pos_d(uv0, d0);
    vec3 wp = (inv_view * vec4(vp, 1.0)).xyz;
    vec3 to = wp - cam_pos;
    float dist = length(to);
    vec3 dir = to / max(dist, 1e-4);
    float len = d0 >= 1.0 ? fog_params.y * sky_share : min(dist, fog_params.y);
    int steps = int(fog_params.w);
    float dt = len / float(steps);
    float g = fog_params.z;
    float c = dot(dir, sun_dir);
    // Henyey-Greenstein: sunlit haze scattering evenly is a quarter as bright as a white wall
    // facing the sun
    float phase = 0.25 * (1.0 - g * g) / pow(1.0 + g * g - 2.0 * g * c, 1.5);
    float ext = exp(-fog_params.x * dt);
    float along = dot(dir, cam_fwd);
    float jitter = pixel_noise(gl_FragCoord.xy);
    vec3 gathered = vec3(0.0);
    float trans = 1.0;
    for (int i = 0; i < 32; ++i) {
        if (i >= steps) break;
        float t = (float(i) + jitter) * dt;
        vec3 q = cam_pos + dir * t;
        vec3 light = sky_light + sun_light * (phase * sun_visible(q, t * along));
        gathered += trans * (1.0 - ext) * light;
        trans *= ext;
    }
    frag = vec4(gathered, trans);
}
)";

// Lays the half-size fog over the scene with the blend (ONE, SRC_ALPHA): result = light + scene x
// transmittance, upsampled guided by depth.
inline const char* FOG_COMPOSITE_FS = R"(
uniform sampler2D fog_tex;
uniform vec2 half_size;
void main() {
    float z = view_depth(texture(depth_tex, v_uv).r);
    // half-size texel i was traced at full-size texel 2i
    vec2 base = (v_uv / full_texel - 0.5) * 0.5;
    vec2 i0 = floor(base), f = base - i0;
    vec4 sum = vec4(0.0);
    float wsum = 0.0;
    for (int k = 0; k < 4; ++k) {
        vec2 o = vec2(float(k & 1), float(k >> 1));
        vec2 q = clamp(i0 + o, vec2(0.0), half_size - 1.0);
        vec2 uv = (q + 0.5) / half_size;
        float zi = view_depth(texture(depth_tex, (q * 2.0 + 0.5) * full_texel).r);
        vec2 bw = mix(1.0 - f, f, o);
        float w = bw.x * bw.y * (1.0 / (1e-3 + abs(zi - z) / z)) + 1e-5;
        sum += texture(fog_tex, uv) * w;
        wsum += w;
    }
    frag = sum / wsum;
}
)";

}  // namespace lx::gl

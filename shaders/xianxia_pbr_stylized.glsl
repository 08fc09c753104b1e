// The sect's stylised surface: world-projected textures (boxes, frusta and batched meshes share
// one texture scale in metres), a relief taken from the texture's brightness, macro variation from
// the shared noise so tiling never shows, and four looks chosen by style_mode:
//   0 terrain: grass (secondary texture) on flats over rock (albedo texture) on slopes
//   1 stone, wood, metal
//   2 glazed roof tiles: tile columns run down every slope, a wet glaze catching the sky
//   3 lacquered wood: deep colour under a clear coat with gilded edges from accent_color
// Colours are given as sRGB; textures are sRGB images.

uniform int style_mode = 1;
uniform bool use_albedo_tex = false;
uniform sampler2D albedo_tex;
uniform bool use_secondary_tex = false;
uniform sampler2D secondary_tex;
uniform vec4 primary_color = vec4(0.8, 0.78, 0.74, 1.0);
uniform vec4 secondary_color = vec4(1.0, 1.0, 1.0, 1.0);
uniform vec4 accent_color = vec4(0.95, 0.82, 0.5, 1.0);
uniform float world_uv_scale = 0.22;
uniform vec2 uv_scale = vec2(1.0, 1.0);
uniform float base_roughness = 0.52;
uniform float base_metallic = 0.08;
uniform float bump_intensity = 0.65;
uniform sampler2D noise_tex;

// @fragment
vec3 srgb(vec3 c) { return lx_srgb_to_linear(c); }

// Triplanar sample; for roofs the top projection turns with the slope so tile columns run downhill.
vec4 tri_sample(sampler2D tex, vec3 p, vec3 n, float scale, bool follow_slope) {
    vec3 w = pow(abs(n), vec3(4.0));
    w /= max(w.x + w.y + w.z, 1e-4);
    vec2 top = p.xz;
    if (follow_slope && abs(n.x) > abs(n.z)) top = p.zx;
    vec4 cx = texture(tex, p.zy * scale * uv_scale);
    vec4 cy = texture(tex, top * scale * uv_scale);
    vec4 cz = texture(tex, p.xy * scale * uv_scale);
    return cx * w.x + cy * w.y + cz * w.z;
}

// Relief from a height via screen-space derivatives (no tangents needed).
vec3 bump_normal(vec3 n, vec3 p, float h) {
    vec3 dpdx = dFdx(p);
    vec3 dpdy = dFdy(p);
    float dhdx = dFdx(h);
    float dhdy = dFdy(h);
    vec3 r1 = cross(dpdy, n);
    vec3 r2 = cross(n, dpdx);
    float det = dot(dpdx, r1);
    vec3 grad = sign(det) * (dhdx * r1 + dhdy * r2);
    return normalize(abs(det) * n - grad);
}

float luma(vec3 c) { return dot(c, vec3(0.3, 0.59, 0.11)); }

void fragment() {
    vec3 p = WORLD_POSITION;
    vec3 n = normalize(NORMAL);
    float scale = max(world_uv_scale, 1e-4);
    // Large-scale variation: two octaves of the shared noise in metres.
    float macro = texture(noise_tex, p.xz * 0.0045).r * 0.6 + texture(noise_tex, p.xz * 0.021 + 0.37).r * 0.4;
    float detail = texture(noise_tex, p.xz * 0.13 + p.y * 0.05).r;
    vec3 tint = srgb(primary_color.rgb);
    vec3 albedo;
    float height = 0.0;
    float rough = base_roughness;
    float metal = base_metallic;

    if (style_mode == 0) {
        // Slope measure broken up by noise so the grass line wanders.
        float flat_w = smoothstep(0.62, 0.86, n.y + (macro - 0.5) * 0.28 + (detail - 0.5) * 0.1);
        vec3 rock, grass;
        if (use_albedo_tex) {
            vec4 r0 = tri_sample(albedo_tex, p, n, scale, false);
            // A second, larger scale of the same rock hides the repeat on long cliffs.
            vec4 r1 = tri_sample(albedo_tex, p * 0.27 + 13.0, n, scale, false);
            rock = srgb(mix(r0.rgb, r1.rgb, 0.35)) * tint;
        } else {
            rock = tint;
        }
        if (use_secondary_tex) {
            vec3 g0 = texture(secondary_tex, p.xz * scale * 1.6 * uv_scale).rgb;
            vec3 g1 = texture(secondary_tex, p.xz * scale * 0.41 * uv_scale + 0.5).rgb;
            grass = srgb(mix(g0, g1, 0.4)) * srgb(secondary_color.rgb);
        } else {
            grass = srgb(secondary_color.rgb);
        }
        // Sun-warmed meadow tones and cooler damp hollows.
        grass *= mix(vec3(0.66, 0.78, 0.62), vec3(1.14, 1.04, 0.8), smoothstep(0.2, 0.8, macro));
        // Weathering streaks run down steep faces; the foot of a cliff is darker and damper.
        float streak = texture(noise_tex, vec2(dot(p.xz, vec2(0.7, 0.7)) * 0.09, p.y * 0.012)).r;
        rock *= mix(vec3(0.78, 0.82, 0.88), vec3(1.1, 1.0, 0.92), macro) * (0.8 + 0.35 * streak);
        albedo = mix(rock, grass, flat_w);
        height = luma(albedo) * (1.0 - flat_w * 0.6);
        rough = mix(base_roughness, min(base_roughness + 0.12, 1.0), flat_w);
    } else {
        bool roof = style_mode == 2;
        vec3 base = tint;
        if (use_albedo_tex) {
            vec4 t = tri_sample(albedo_tex, p, n, scale, roof);
            base = srgb(t.rgb) * tint;
            height = luma(t.rgb);
        } else {
            // Untextured: a soft two-tone body with accent flecks.
            base = mix(tint, srgb(secondary_color.rgb), smoothstep(0.35, 0.85, detail) * 0.35);
            height = detail * 0.5;
        }
        base *= 0.9 + 0.2 * macro;
        albedo = base;
        if (roof) {
            rough = base_roughness * 0.8;
        } else if (style_mode == 3) {
            // Lacquer: deepen the colour, gild the grazing edges.
            albedo = base * base * 1.35;
            float edge = pow(1.0 - max(dot(n, VIEW), 0.0), 3.0);
            EMISSION = srgb(accent_color.rgb) * edge * 0.08;
            rough = base_roughness * 0.7;
        } else {
            // Weathering: darker, rougher toward the ground and in the noise's hollows.
            float grime = smoothstep(0.55, 0.2, macro) * 0.18;
            albedo *= 1.0 - grime;
            rough = clamp(base_roughness + grime * 0.4, 0.0, 1.0);
        }
    }

    NORMAL = bump_normal(n, p, height * bump_intensity * 0.045 / scale * 0.22);
    ALBEDO = albedo;
    ROUGHNESS = rough;
    METALLIC = metal;
    SPECULAR = style_mode == 2 ? 0.7 : 0.5;
    // A touch of painterly rim light from the sun's side.
    RIM = style_mode == 0 ? 0.15 : 0.25;
    RIM_TINT = 0.6;
    AO = mix(0.78, 1.0, smoothstep(0.1, 0.7, height));
}

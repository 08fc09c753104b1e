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
        float flat_w = smoothstep(0.64, 0.84, n.y + (macro - 0.5) * 0.3 + (detail - 0.5) * 0.12);
        vec3 rock, grass;
        float rock_l = 0.5;
        if (use_albedo_tex) {
            vec4 r0 = tri_sample(albedo_tex, p, n, scale, false);
            // A second, larger scale of the same rock hides the repeat on long cliffs.
#ifdef LX_LITE
            vec3 rt = srgb(r0.rgb);  // the broad second layer only breaks up repeats: left to the full tiers
#else
            vec4 r1 = tri_sample(albedo_tex, p * 0.27 + 13.0, n, scale, false);
            vec3 rt = srgb(mix(r0.rgb, r1.rgb, 0.25));
#endif
            rock_l = luma(rt);
            rock = rt * tint;
        } else {
            rock = tint * 0.5;
        }
        // Strata: wavering horizontal beds, each with its own tone, cut by dark seams.
        float bed = p.y * 0.21 + (texture(noise_tex, p.xz * 0.011).r - 0.5) * 2.2 + detail * 0.35;
        float bed_id = floor(bed);
        float bed_f = fract(bed);
        float bed_tone = fract(sin(bed_id * 91.7) * 4375.85);
        float seam = smoothstep(0.1, 0.0, bed_f) + smoothstep(0.9, 1.0, bed_f) * 0.5;
        // Painted palette over the texture's structure: cool slate in the beds, warm ochre where
        // the sun has weathered it, near-black in the cracks.
        vec3 slate = srgb(vec3(0.42, 0.45, 0.47)), ochre = srgb(vec3(0.62, 0.5, 0.37));
        vec3 paint = mix(slate, ochre, clamp(bed_tone * 0.7 + macro * 0.5 - 0.2, 0.0, 1.0));
        // High crags turn the azure and jade of a blue-green landscape painting.
        float high = smoothstep(16.0, 70.0, p.y);
        paint = mix(paint, srgb(vec3(0.3, 0.44, 0.46)), high * 0.7);
        rock = mix(rock, paint * (0.35 + rock_l * 1.1), 0.6);
        rock *= 1.0 - seam * 0.35;
        // Weathering streaks run down steep faces.
        float streak = texture(noise_tex, vec2(dot(p.xz, vec2(0.7, 0.7)) * 0.09, p.y * 0.012)).r;
        rock *= 0.82 + 0.3 * streak;
        // Moss on every ledge and on the tops of the beds, thicker in damp hollows.
        float ledge = smoothstep(0.2, 0.6, n.y);
        float moss_w = clamp(ledge * 0.85 + smoothstep(0.25, 0.0, bed_f) * 0.4 * smoothstep(0.0, 0.35, n.y), 0.0, 1.0);
        moss_w *= smoothstep(0.3, 0.6, macro * 0.6 + detail * 0.5 + streak * 0.2);
        moss_w = max(moss_w, high * smoothstep(0.3, 0.55, n.y + (macro - 0.5) * 0.5) * 0.8);
        vec3 moss = mix(srgb(vec3(0.29, 0.42, 0.17)), srgb(vec3(0.16, 0.36, 0.24)), high) * (0.75 + 0.5 * detail);
        rock = mix(rock, moss * (0.55 + rock_l * 0.8), moss_w * 0.8);
        if (use_secondary_tex) {
            vec3 g0 = texture(secondary_tex, p.xz * scale * 1.6 * uv_scale).rgb;
            vec3 g1 = texture(secondary_tex, p.xz * scale * 0.41 * uv_scale + 0.5).rgb;
            grass = srgb(mix(g0, g1, 0.4)) * srgb(secondary_color.rgb);
        } else {
            grass = srgb(secondary_color.rgb) * srgb(vec3(0.35, 0.5, 0.2));
        }
        // Sun-warmed meadow tones, cooler damp hollows, and a few patches gone gold with autumn.
        grass *= mix(vec3(0.62, 0.8, 0.6), vec3(1.16, 1.06, 0.74), smoothstep(0.2, 0.8, macro));
        float autumn = smoothstep(0.66, 0.8, texture(noise_tex, p.xz * 0.017 + 0.71).r);
        grass = mix(grass, grass * vec3(1.45, 1.05, 0.45), autumn * 0.5);
        // The turf thins to moss and bare rock toward the cliff edge.
        float edge = smoothstep(0.0, 0.35, flat_w) * (1.0 - smoothstep(0.35, 1.0, flat_w));
        grass = mix(grass, moss, edge * 0.5);
        albedo = mix(rock, grass, flat_w);
        height = mix(rock_l * (1.0 - seam * 0.5), luma(grass), flat_w) * (1.0 - flat_w * 0.6);
        rough = mix(base_roughness, min(base_roughness + 0.12, 1.0), flat_w);
        // Far slopes deepen in colour so the warm haze lays over them as a tint, not a wash.
        float dist = length(p - lx_camera_pos);
        float far_k = smoothstep(50.0, 230.0, dist);
        albedo = mix(albedo, albedo * vec3(0.5, 0.72, 0.78) * 0.55, far_k);
        // Mountains seen from afar: spurs and gullies running down from the summits. They follow
        // the direction the slope faces, so on a peak they fan out from the top like ridge lines
        // in a landscape painting; the relief they add catches the sun on one flank of each spur.
        float ridge_w = smoothstep(30.0, 110.0, dist) * smoothstep(0.12, 0.4, 1.0 - n.y) * (1.0 - flat_w * 0.7) *
                        smoothstep(12.0, 30.0, p.y);
        // Near ground has no ridges and no drowned feet: it skips their work.
        if (ridge_w > 0.0) {
            vec2 facing_dir = n.xz / max(length(n.xz), 1e-3);
            float az = atan(facing_dir.y, facing_dir.x);
            // an explicit level: implicit ones are undefined where neighbouring pixels branch apart
            float wander = (textureLod(noise_tex, p.xz * 0.013 + 0.21, 0.0).r - 0.5) * 3.0 + p.y * 0.03;
            float spur = sin(az * 6.0 + wander) * 0.65 + sin(az * 13.0 + wander * 1.7 + 1.7) * 0.35;
            float gully = smoothstep(0.35, -0.5, spur);
            float crest = smoothstep(0.3, 0.9, spur);
            albedo *= mix(vec3(1.0), vec3(0.16, 0.2, 0.26), gully * ridge_w);
            albedo *= 1.0 + crest * ridge_w * 0.8;
            height += spur * ridge_w * 3.0;
        }
        // The feet of the cliffs drown in the cloud sea's warm haze.
        float drown = smoothstep(-3.0, -14.0, p.y) * 0.75;
        if (drown > 0.0) {
            vec4 haze = lx_fog_amount(p);
            EMISSION = haze.rgb * drown * 0.8;
            albedo *= 1.0 - drown;
        }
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

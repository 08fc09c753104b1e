// The one glow of the game (projectiles, auras, shields, bolts, beams, waterfall mist). Unlit and
// see-through, drawn as light: each layer adds its glow and veils what is behind only a little, so
// it never darkens the scene. A volume is thickest where it faces the eye and thins to nothing at
// its silhouette, so spheres read as soft glowing mist rather than glass. core_color fills the
// body and gives way to edge_color in a fresnel band toward the rim; wisps of noise drift up
// through it at flow_speed; emission_boost scales the light it gives (values above 1 bloom);
// alpha_master scales its opacity.
// @render transparent, unshaded, shadows_disabled, cull_disabled, fog_disabled

uniform vec4 core_color = vec4(0.85, 0.95, 1.0, 1.0);
uniform vec4 edge_color = vec4(0.3, 0.7, 1.0, 1.0);
uniform float emission_boost = 2.2;
uniform float alpha_master = 0.6;
uniform float flow_speed = 1.0;

varying vec3 v_obj;

// @vertex
void vertex() {
    v_obj = VERTEX;
}

// @fragment
float aura_hash(vec3 p) {
    p = fract(p * 0.3183099 + 0.1);
    p *= 17.0;
    return fract(p.x * p.y * p.z * (p.x + p.y + p.z));
}
float aura_noise(vec3 x) {
    vec3 i = floor(x);
    vec3 f = fract(x);
    f = f * f * (3.0 - 2.0 * f);
    return mix(mix(mix(aura_hash(i), aura_hash(i + vec3(1, 0, 0)), f.x),
                   mix(aura_hash(i + vec3(0, 1, 0)), aura_hash(i + vec3(1, 1, 0)), f.x), f.y),
               mix(mix(aura_hash(i + vec3(0, 0, 1)), aura_hash(i + vec3(1, 0, 1)), f.x),
                   mix(aura_hash(i + vec3(0, 1, 1)), aura_hash(i + vec3(1, 1, 1)), f.x), f.y), f.z);
}

void fragment() {
    vec3 n = normalize(NORMAL);
    float facing = abs(dot(n, VIEW));
    float fresnel = pow(1.0 - facing, 2.5);
    float t = TIME * flow_speed;
    // Wisps: noise rising slowly through the body, its own coordinates bent by a second, slower
    // noise so the veils curl instead of sliding as one sheet.
    vec3 q = v_obj * 0.9 + vec3(0.0, -t * 0.18, t * 0.05);
    vec3 warp = vec3(aura_noise(q * 0.7 + 3.1), aura_noise(q * 0.7 + 7.7), aura_noise(q * 0.7 + 1.9)) - 0.5;
    float flow = aura_noise(q + warp * 1.6) * 0.65 + aura_noise(q * 2.1 + warp - 5.3) * 0.35;
    float wisp = smoothstep(0.3, 0.75, flow);
    // The colour turns from core to edge across a broad fresnel band, nudged by the wisps.
    vec3 core = lx_srgb_to_linear(core_color.rgb);
    vec3 edge = lx_srgb_to_linear(edge_color.rgb);
    vec3 col = mix(core, edge, clamp(fresnel * 1.6 + (wisp - 0.5) * 0.35, 0.0, 1.0));
    // Thickness: full where the surface faces the eye, feathered to zero at the silhouette, with
    // a faint fresnel glow toward the rim.
    float feather = smoothstep(0.0, 0.75, facing);
    float body = feather * feather * (0.25 + 0.75 * wisp) * (0.85 + 0.4 * fresnel);
    float opacity = clamp(alpha_master * core_color.a, 0.0, 1.0);
    float boost = max(emission_boost, 0.0);
    // Light added, premultiplied by the body; the veil in front of the scene is kept thinner than
    // the light so the sum over what lies behind only ever brightens it.
    vec3 light = col * boost * body * opacity * 0.3;
    float veil = clamp(body * opacity * 0.22, 0.0, 1.0);
    ALPHA = veil;
    ALBEDO = light / max(veil, 1e-3);
}

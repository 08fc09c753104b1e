// The one glow of the game (projectiles, auras, shields, bolts, beams, waterfall mist). Unlit and
// see-through: core_color fills the body of the surface and gives way to edge_color toward the
// silhouette; an internal flow of noise drifts across it at flow_speed; emission_boost scales the
// light it gives (values above 1 bloom); alpha_master scales its opacity.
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
    float rim = pow(1.0 - facing, 2.0);
    float t = TIME * flow_speed;
    vec3 q = v_obj * 1.7 + vec3(0.0, -t * 0.6, t * 0.25);
    float flow = aura_noise(q) * 0.6 + aura_noise(q * 2.3 + 4.1) * 0.4;
    vec3 core = lx_srgb_to_linear(core_color.rgb);
    vec3 edge = lx_srgb_to_linear(edge_color.rgb);
    vec3 col = mix(core, edge, clamp(rim * 1.3 + (flow - 0.5) * 0.3, 0.0, 1.0));
    float boost = max(emission_boost, 0.0);
    ALBEDO = col * boost * (0.8 + flow * 0.4);
    // Dense in the body, a bright rim, and soft right at the silhouette.
    // Wisps: the flow noise thins the body into drifting veils.
    float body = mix(0.22, 0.75, rim) * smoothstep(0.2, 0.8, flow);
    float soft = smoothstep(0.0, 0.3, facing);
    ALPHA = clamp(body * soft * alpha_master * core_color.a, 0.0, 1.0);
}

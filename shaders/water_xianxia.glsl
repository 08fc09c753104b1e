// The turquoise spirit stream: a ribbon whose v runs downstream (one unit per segment) and u across.
// Gentle waves lift the surface by wave_height; two layers of the water texture flow downstream at
// different speeds, the shared noise ripples them, the banks foam, and the sky shows in the
// glancing reflection. A faint inner glow keeps the water luminous at dusk.
// @render transparent, shadows_disabled

uniform sampler2D water_tex;
uniform sampler2D noise_tex;
uniform float wave_height = 0.07;

varying vec2 v_flow_uv;

// @vertex
void vertex() {
    vec3 wp = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
    float w = sin(wp.x * 0.55 + TIME * 1.6) * 0.5 + sin(wp.z * 0.8 - TIME * 2.1) * 0.35 +
              sin((wp.x + wp.z) * 1.3 + TIME * 2.9) * 0.15;
    // The banks stay put; the middle of the stream breathes.
    float across = 1.0 - abs(UV.x * 2.0 - 1.0);
    VERTEX.y += w * wave_height * (0.35 + 0.65 * across);
    v_flow_uv = UV;
}

// @fragment
void fragment() {
    vec2 uv = v_flow_uv;
    float t = TIME;
    vec2 n_uv = WORLD_POSITION.xz * 0.045;
    vec2 wobble = (texture(noise_tex, n_uv + vec2(0.0, -t * 0.05)).rg - 0.5) * 0.12;
    // Stream-space texture coordinates: 3 repeats across, 7 per segment, flowing downstream.
    vec2 a = vec2(uv.x * 1.6, uv.y * 3.5 - t * 0.42) + wobble;
    vec2 b = vec2(uv.x * 2.3 + 0.31, uv.y * 5.0 - t * 0.71) - wobble * 1.4;
    vec3 ta = lx_srgb_to_linear(texture(water_tex, a).rgb);
    vec3 tb = lx_srgb_to_linear(texture(water_tex, b).rgb);
    vec3 water = mix(ta, tb, 0.45);
    float caustic = max(dot(water, vec3(0.33)) - 0.35, 0.0);

    // Ripple normal from the noise, a little stronger with the waves.
    float h0 = texture(noise_tex, n_uv * 2.0 + vec2(t * 0.03, -t * 0.09)).r;
    float h1 = texture(noise_tex, n_uv * 2.0 + vec2(0.013, 0.0) + vec2(t * 0.03, -t * 0.09)).r;
    float h2 = texture(noise_tex, n_uv * 2.0 + vec2(0.0, 0.013) + vec2(t * 0.03, -t * 0.09)).r;
    vec3 n = normalize(NORMAL + vec3(h0 - h1, 0.0, h0 - h2) * (2.0 + wave_height * 20.0));
    NORMAL = n;

    // Deeper (greener) in the middle, bright and foamy at the banks.
    float across = abs(uv.x * 2.0 - 1.0);
    float foam = smoothstep(0.78, 0.98, across + (h0 - 0.5) * 0.25);
    vec3 deep = vec3(0.02, 0.22, 0.24);
    vec3 body = mix(deep, water * vec3(0.75, 1.0, 0.98), 0.72 - across * 0.25);
    body = mix(body, vec3(0.85, 0.97, 0.95), foam * 0.7);

    float fres = pow(1.0 - max(dot(n, VIEW), 0.0), 4.0);
    vec3 sky = lx_sky_color(reflect(-VIEW, n));
    ALBEDO = body;
    ROUGHNESS = 0.08;
    METALLIC = 0.0;
    SPECULAR = 0.6;
    EMISSION = body * vec3(0.06, 0.16, 0.15) + vec3(0.05, 0.2, 0.18) * caustic + sky * fres * 0.35;
    ALPHA = clamp(0.72 + fres * 0.25 + foam * 0.2, 0.0, 1.0);
}

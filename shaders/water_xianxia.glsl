// The turquoise spirit stream: a ribbon whose v runs downstream (one unit per segment) and u across.
// Gentle waves lift the surface by wave_height; two layers of the water texture flow downstream at
// different speeds, the shared noise ripples them, and the sky shows in the glancing reflection.
// The depth of water under each point (from the scene's depth) decides its look: clear and foamy
// where it laps the banks, deep jade in the channel, and gone where the ribbon runs out over the
// cliff at the mouth, where the waterfall takes over.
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
float view_depth(float d) {
    float z = d * 2.0 - 1.0;
    return lx_projection[3][2] / (z + lx_projection[2][2]);
}

void fragment() {
    vec2 uv = v_flow_uv;
    float t = TIME;
    vec2 n_uv = WORLD_POSITION.xz * 0.045;
    vec2 wobble = (texture(noise_tex, n_uv + vec2(0.0, -t * 0.05)).rg - 0.5) * 0.12;
    vec2 a = vec2(uv.x * 1.6, uv.y * 3.5 - t * 0.42) + wobble;
    vec2 b = vec2(uv.x * 2.3 + 0.31, uv.y * 5.0 - t * 0.71) - wobble * 1.4;
    vec3 ta = lx_srgb_to_linear(texture(water_tex, a).rgb);
    vec3 tb = lx_srgb_to_linear(texture(water_tex, b).rgb);
    vec3 water = mix(ta, tb, 0.5);
    float caustic = max(dot(water, vec3(0.33)) - 0.3, 0.0);

    // Ripple normal from the noise, a little stronger with the waves.
    vec2 rp = n_uv * 2.0 + vec2(t * 0.03, -t * 0.09);
    float h0 = texture(noise_tex, rp).r;
    float h1 = texture(noise_tex, rp + vec2(0.013, 0.0)).r;
    float h2 = texture(noise_tex, rp + vec2(0.0, 0.013)).r;
    vec3 n = normalize(NORMAL + vec3(h0 - h1, 0.0, h0 - h2) * (2.0 + wave_height * 20.0));
    NORMAL = n;

    // Water between this surface and the ground behind it, along the view ray (metres).
    vec3 to_frag = WORLD_POSITION - lx_camera_pos;
    float mine = dot(to_frag, -vec3(lx_view[0][2], lx_view[1][2], lx_view[2][2]));
    float behind = view_depth(texture(DEPTH_TEXTURE, SCREEN_UV).r) - mine;
    float thick = behind * max(dot(n, VIEW), 0.15);  // roughly the vertical depth
    float shallow = 1.0 - smoothstep(0.0, 1.6, thick);
    // Foam where the water laps the banks and rocks, broken up by the ripples.
    float lap = 1.0 - smoothstep(0.0, 0.45 + h0 * 0.35, thick);
    float foam = clamp(lap * (0.55 + caustic * 2.0), 0.0, 1.0);

    vec3 deep = vec3(0.01, 0.16, 0.17);
    vec3 jade = water * vec3(0.62, 1.0, 0.92);
    vec3 body = mix(deep, jade, 0.55 + shallow * 0.45);
    body = mix(body, vec3(0.82, 0.97, 0.93), foam * 0.75);

    float fres = pow(1.0 - max(dot(n, VIEW), 0.0), 4.0);
    vec3 sky = lx_sky_color(reflect(-VIEW, n));
    // where the screen shows what lies along the reflection (the banks, the bridge), that instead
    vec4 seen = lx_screen_reflection(WORLD_POSITION, lx_screen_reflection_dir(n));
    sky = mix(sky, seen.rgb, seen.a);
    ALBEDO = body;
    ROUGHNESS = 0.06;
    METALLIC = 0.0;
    SPECULAR = 0.65;
    EMISSION = body * vec3(0.05, 0.14, 0.13) + vec3(0.04, 0.18, 0.16) * caustic + sky * fres * 0.45;
    // Clear at the edges, denser in the deep, and fading out where nothing lies close beneath
    // (the ribbon's end hanging over the cliff). The ribbon's own rims are feathered too: the banks
    // cover them along the channel, and where a bank drops away below the water (at the lip) the
    // surface thins out instead of ending in a cut edge.
    float over_void = smoothstep(6.0, 14.0, thick) * smoothstep(3.75, 3.97, uv.y);
    float across = 1.0 - abs(uv.x * 2.0 - 1.0);
    float rim = smoothstep(0.0, 0.22, across) * (1.0 - smoothstep(3.9, 4.0, uv.y));
    float alpha = mix(0.55, 0.9, smoothstep(0.1, 1.8, thick)) + fres * 0.2 + foam * 0.3;
    ALPHA = clamp(alpha * smoothstep(0.0, 0.12, thick) * (1.0 - over_void) * rim, 0.0, 1.0);
}

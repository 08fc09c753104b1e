// The sea of clouds below the sect: a wide plane whose puffs are built from the cloud texture in
// world space at two scales drifting in different directions, carved by the shared noise. The
// tops take the sun's colour, the folds the sky's; the sea thins out toward its far rim so the
// plane never shows an edge, and softly where it meets cliffs and peaks.
// @render transparent, unshaded, shadows_disabled, cull_disabled

uniform sampler2D cloud_tex;
uniform sampler2D noise_tex;

varying float v_swell;

// @vertex
void vertex() {
    vec3 wp = (MODEL_MATRIX * vec4(VERTEX, 1.0)).xyz;
    float n = textureLod(noise_tex, wp.xz * 0.004 + vec2(TIME * 0.002, 0.0), 0.0).r;
    float n2 = textureLod(noise_tex, wp.xz * 0.011 - vec2(0.0, TIME * 0.003), 0.0).r;
    v_swell = n * 0.65 + n2 * 0.35;
    VERTEX.y += (v_swell - 0.5) * 3.0;
}

// @fragment
void fragment() {
    vec3 p = WORLD_POSITION;
    float t = TIME;
    vec2 q = p.xz;
    vec3 sun_dir = lx_sun_enabled != 0 ? lx_sun_dir : vec3(0.0, 1.0, 0.0);
    vec2 to_sun = normalize(sun_dir.xz + vec2(1e-4));
    vec2 drift0 = vec2(t * 0.0032, t * 0.0011), drift1 = vec2(-t * 0.0043, t * 0.0027);
    vec4 c0 = texture(cloud_tex, q * 0.0075 + drift0);
    vec4 c1 = texture(cloud_tex, q * 0.019 + drift1 + 0.5);
    // The same puffs a little toward the sun: where they are denser there, this side is in shade.
    float s0 = texture(cloud_tex, (q + to_sun * 9.0) * 0.0075 + drift0).a;
    float s1 = texture(cloud_tex, (q + to_sun * 4.0) * 0.019 + drift1 + 0.5).a;
    float carve = texture(noise_tex, q * 0.0022 + vec2(t * 0.0007, 0.0)).r;
    float raw = c0.a * 0.7 + c1.a * 0.4;
    float dist = length(p - lx_camera_pos);
    // Far away the sea closes into an unbroken floor of cloud.
    float far_k = smoothstep(120.0, 380.0, dist);
    float density = smoothstep(0.2, 0.75, raw * (0.6 + carve * 0.8) + v_swell * 0.25);
    density = mix(density, 1.0, far_k * 0.85);
    float shade = clamp(0.55 + (raw - (s0 * 0.7 + s1 * 0.4)) * 2.2, 0.0, 1.0);

    vec3 sky_up = lx_ambient(vec3(0.0, 1.0, 0.0));
    vec3 sky_side = lx_sky_color(normalize(vec3(-to_sun.x, 0.15, -to_sun.y)));
    vec3 base = lx_srgb_to_linear(mix(c0.rgb, c1.rgb, 0.4));
    // Lit tops glow with the low sun; the shaded flanks keep the sky's lavender and blue.
    vec3 lit = lx_sun_color * shade * mix(0.45, 1.0, density);
    vec3 col = base * (sky_up * 0.75 + sky_side * 0.25 + lit * 0.62);
    // Billow relief: folds fall into the sky's blue-violet, crowns keep the sun's peach.
    col *= mix(0.55, 1.0, smoothstep(0.2, 0.9, shade)) * mix(0.7, 1.0, raw);
    col = mix(col * vec3(0.82, 0.84, 1.02), col, shade);
    vec3 to_frag = normalize(p - lx_camera_pos);
    float silver = pow(max(dot(to_frag.xz, to_sun), 0.0), 4.0) * (1.0 - density * 0.5);
    col += lx_sun_color * silver * 0.35;
    // Toward the horizon the clouds take the colour of the sky just above it, so the edge of the
    // plane never shows.
    vec3 horizon = lx_sky_color(normalize(vec3(to_frag.x, 0.03, to_frag.z)));
    col = mix(col, horizon * 0.95, smoothstep(200.0, 460.0, dist) * 0.8);
    float rim = 1.0 - smoothstep(440.0, 470.0, length(q));
    ALBEDO = col;
    ALPHA = clamp(density * rim, 0.0, 1.0);
}

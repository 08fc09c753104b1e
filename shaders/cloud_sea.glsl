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
    vec4 c0 = texture(cloud_tex, q * 0.0085 + vec2(t * 0.0032, t * 0.0011));
    vec4 c1 = texture(cloud_tex, q * 0.021 + vec2(-t * 0.0043, t * 0.0027) + 0.5);
    float carve = texture(noise_tex, q * 0.0022 + vec2(t * 0.0007, 0.0)).r;
    float density = c0.a * 0.65 + c1.a * 0.45;
    density = smoothstep(0.18, 0.85, density * (0.55 + carve * 0.9) + v_swell * 0.25);

    vec3 albedo = lx_srgb_to_linear(mix(c0.rgb, c1.rgb, 0.4));
    // The upper sides of the billows take the low sun; the folds stay in sky light.
    vec3 sun_dir = lx_sun_enabled != 0 ? lx_sun_dir : vec3(0.0, 1.0, 0.0);
    float lit = clamp(0.35 + density * 0.65, 0.0, 1.0);
    vec3 sky = lx_ambient(vec3(0.0, 1.0, 0.0));
    vec3 toward_sun = normalize(vec3(sun_dir.x, 0.0, sun_dir.z) + vec3(1e-4));
    vec3 to_frag = normalize(p - lx_camera_pos);
    float forward = pow(max(dot(to_frag, toward_sun), 0.0), 3.0);  // silver lining toward the sun
    vec3 col = albedo * (sky * 1.6 + lx_sun_color * (0.38 * lit + forward * 0.5));
    col += lx_sun_color * forward * density * 0.15;

    // Thin out toward the rim of the plane and far from the viewer.
    float rim = 1.0 - smoothstep(300.0, 455.0, length(q));
    ALBEDO = col;
    ALPHA = clamp(density * rim * 0.96, 0.0, 1.0);
    NORMAL = vec3(0.0, 1.0, 0.0);
    ROUGHNESS = 1.0;
    SPECULAR = 0.0;
    EMISSION = vec3(0.0);
}

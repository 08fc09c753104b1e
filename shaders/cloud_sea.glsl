// The sea of clouds below the sect: a wide plane whose billows are built from the cloud texture's
// density in world space at two scales drifting in different directions, heaped into slow swells
// by the shared noise. Each billow is lit like a cloud: the side toward the sun takes its gold,
// the tops a rosy cream, the folds the sky's lilac; looking toward the sun the sea glows through.
// Far away it closes into an unbroken floor that melts into the horizon haze, and it thins softly
// where it meets cliffs and peaks so no hard line shows.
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
// Heap height (r) and density (a) of the two drifting layers of billows.
vec2 cloud_heap(vec2 q, vec2 d0, vec2 d1) {
    vec4 a = texture(cloud_tex, q * 0.0062 + d0);
    vec4 b = texture(cloud_tex, q * 0.0155 + d1 + 0.5);
    float heap = texture(noise_tex, q * 0.0026).r;
    return vec2(a.r * 0.66 + b.r * 0.34 + (heap - 0.5) * 0.3, a.a * 0.6 + b.a * 0.4 + (heap - 0.5) * 0.4);
}

// Distance along the view axis of a depth-buffer value.
float view_depth(float d) {
    float z = d * 2.0 - 1.0;
    return lx_projection[3][2] / (z + lx_projection[2][2]);
}

void fragment() {
    vec3 p = WORLD_POSITION;
    float t = TIME;
    vec2 q = p.xz;
    bool sun_on = lx_sun_enabled != 0;
    vec3 sun_dir = sun_on ? lx_sun_dir : vec3(0.0, 1.0, 0.0);
    vec3 sun_col = sun_on ? lx_sun_color : vec3(0.0);
    vec2 to_sun = normalize(sun_dir.xz + vec2(1e-4));
    vec2 d0 = vec2(t * 0.0032, t * 0.0011), d1 = vec2(-t * 0.0043, t * 0.0027);

    vec2 c = cloud_heap(q, d0, d1);
    float raw = c.y + (v_swell - 0.5) * 0.35;
    // Billow normals from the heap's slope; the heap stands some metres tall.
    float e = 1.6;
    float hx = cloud_heap(q + vec2(e, 0.0), d0, d1).x, hz = cloud_heap(q + vec2(0.0, e), d0, d1).x;
    vec3 bn = normalize(vec3((c.x - hx) * 16.0, 1.0, (c.x - hz) * 16.0));
    // Self-shadow: the heap a few metres toward the sun standing above this point.
    float toward = cloud_heap(q + to_sun * 7.0, d0, d1).x;
    float occl = smoothstep(0.0, 0.18, toward - c.x);
    float wrap = clamp((dot(bn, sun_dir) + 0.35) / 1.35, 0.0, 1.0);
    float shade = wrap * (1.0 - occl * 0.7);
    vec3 to_frag = p - lx_camera_pos;
    float dist = length(to_frag);
    vec3 dir = to_frag / max(dist, 1e-3);
    float far_k = smoothstep(110.0, 360.0, dist);
    float density = smoothstep(0.04, 0.5, raw);
    density = mix(density, 1.0, far_k * 0.9);

    // Low sun: the lower it stands, the more of the sea its light grazes in gold.
    float low_sun = 1.0 - smoothstep(0.35, 0.7, sun_dir.y);
    vec3 sky_up = lx_ambient(vec3(0.0, 1.0, 0.0));
    vec3 horizon = lx_sky_color(normalize(vec3(dir.x, 0.04, dir.z)));
    vec3 cream = vec3(1.0, 0.84, 0.8);
    vec3 gold = vec3(1.0, 0.7, 0.42);
    // At dusk the shaded folds turn rose; by day and night they keep the sky's own colour.
    float sky_lum = dot(sky_up, vec3(0.3, 0.59, 0.11));
    vec3 fold_tint = mix(sky_up * vec3(0.9, 0.92, 1.05), sky_lum * vec3(0.98, 0.6, 0.74), low_sun * 0.85);
    // Heads of the billows are lit, the folds between them fall into the sky's light.
    float head = smoothstep(0.2, 0.85, c.x);
    vec3 lit = sun_col * mix(cream, gold, low_sun * (0.3 + 0.5 * shade)) * (0.06 + 0.94 * shade * shade) * (0.45 + 0.55 * head);
    vec3 fold = fold_tint * 0.85 + horizon * 0.1;
    vec3 col = fold * mix(0.55, 1.0, head) * (0.75 + 0.25 * bn.y) + lit * 0.68;
    // Looking toward the sun the thin edges glow through.
    float toward_sun = pow(max(dot(normalize(dir.xz), to_sun), 0.0), 3.0);
    col += sun_col * gold * toward_sun * (1.1 - density * 0.6) * 0.35 * low_sun;
    // Distance melts the sea into the haze just above the horizon.
    col = mix(col, horizon * 0.92, smoothstep(160.0, 450.0, dist) * 0.75);

    // Soft where cliffs, peaks and the waterfall rise through it.
    float scene = view_depth(texture(DEPTH_TEXTURE, SCREEN_UV).r);
    float mine = dot(to_frag, -vec3(lx_view[0][2], lx_view[1][2], lx_view[2][2]));
    float contact = smoothstep(0.0, 4.5, scene - mine);
    float rim = 1.0 - smoothstep(430.0, 468.0, length(q));
    ALBEDO = col;
    ALPHA = clamp(density * rim * contact, 0.0, 1.0);
}

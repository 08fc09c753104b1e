// Tree crowns of puffed ellipsoids without texture coordinates: the foliage texture is projected
// from the world at tex_scale, tinted from base_color low in the crown to tip_color at its top.
// The crown bends with the wind: the sway grows with height (bend_height_scale metres to full
// bend) and with the renderer-wide global_wind_strength that every weather preset sets. Leaves
// let light through (wrap lighting) and the silhouette is frayed into leaf clusters.
// @render cull_disabled

uniform bool use_foliage_tex = true;
uniform sampler2D foliage_tex;
uniform vec4 base_color = vec4(1.0, 1.0, 1.0, 1.0);
uniform vec4 tip_color = vec4(1.08, 1.08, 1.02, 1.0);
uniform float tex_scale = 0.35;
uniform float sway_amplitude = 0.25;
uniform float bend_height_scale = 7.0;
// Set renderer-wide by the graphics service from the weather preset.
uniform float global_wind_strength;

varying float v_height;
varying vec3 v_local;

// @vertex
void vertex() {
    v_height = VERTEX.y;
    v_local = VERTEX;
    vec3 root = MODEL_MATRIX[3].xyz;
    float phase = root.x * 0.37 + root.z * 0.23;
    float wind = 0.35 + max(global_wind_strength, 0.0);
    float bend = pow(clamp(VERTEX.y / max(bend_height_scale, 0.1), 0.0, 1.6), 2.0);
    float gust = sin(TIME * 1.1 + phase) * 0.7 + sin(TIME * 2.7 + phase * 1.7) * 0.3;
    float flutter = sin(TIME * 6.0 + dot(VERTEX, vec3(3.1, 1.7, 2.3))) * 0.08;
    vec3 dir = normalize(vec3(0.8, 0.0, 0.6));
    WORLD_OFFSET = dir * (gust + flutter) * sway_amplitude * wind * bend + vec3(0.0, -abs(gust) * 0.05 * bend, 0.0);
}

// @fragment
void fragment() {
    vec3 p = WORLD_POSITION;
    vec3 n = normalize(NORMAL);
    vec3 w = pow(abs(n), vec3(3.0));
    w /= max(w.x + w.y + w.z, 1e-4);
    vec3 leaves = vec3(0.3, 0.5, 0.25);
    float cover = 1.0;
    if (use_foliage_tex) {
        float s = max(tex_scale, 1e-3);
        vec4 tx = texture(foliage_tex, p.zy * s);
        vec4 ty = texture(foliage_tex, p.xz * s);
        vec4 tz = texture(foliage_tex, p.xy * s);
        vec4 t = tx * w.x + ty * w.y + tz * w.z;
        leaves = lx_srgb_to_linear(t.rgb);
        cover = t.a;
    }
    float up = smoothstep(3.2, 7.0, v_height);
    vec3 tint = mix(base_color.rgb, tip_color.rgb, up);
    // Needles are green, leaves warm: the texture's overall hue (its smallest mip) tells a pine
    // crown from a maple's, so the conifer look below never leaks into the gaps between leaves.
    vec3 hue = use_foliage_tex ? textureLod(foliage_tex, vec2(0.5), 12.0).rgb : leaves;
    float conifer = 1.0 - smoothstep(0.0, 0.12, hue.r - hue.g);
    float red = smoothstep(0.02, 0.2, leaves.r - leaves.g);
    // Each tier is dark and cool underneath and catches the light on top, which is what makes
    // flat crowns read as stacked layers of foliage.
    float under = mix(smoothstep(0.1, -0.7, n.y), smoothstep(0.3, -0.35, n.y), conifer);
    float top = smoothstep(0.2, 0.9, n.y);
    float inner = mix(0.5, 1.0, smoothstep(2.8, 6.4, v_height));
    // Tufts round each tier's edge: needles hang in clumps, so the side of a tier is a ring of
    // light and dark bunches, and the hanging tips fray the lower edge.
    float ang = atan(v_local.z, v_local.x);
    float tuft = sin(ang * 23.0 + v_local.y * 5.0 + sin(ang * 7.0) * 1.5) * 0.5 + 0.5;
    float side = 1.0 - smoothstep(0.25, 0.75, abs(n.y));
    // Gaps between tufts and leaves fall into the crown's own shade.
    vec3 col = leaves * tint * inner * mix(0.4, 1.15, cover);
    col *= mix(1.0, mix(0.55, 1.12, tuft), side * conifer);
    // Beneath a tier the needles of the one above shade it nearly black-green.
    vec3 shade = mix(vec3(0.42, 0.5, 0.62), vec3(0.1, 0.17, 0.2), conifer);
    col *= mix(vec3(1.0), shade, under);
    col *= 1.0 + top * mix(0.3, 0.45, conifer);
    // Old pines are a deep blue-green so their layers stand dark against the haze.
    col *= mix(vec3(1.0), vec3(0.55, 0.7, 0.64), conifer);
    ALBEDO = col;
    // Frayed silhouette: toward the rim of each tier only the needles and leaves themselves stay;
    // under a pine's tier the hanging tufts break the edge into fringes.
    float facing = abs(dot(n, VIEW));
    float rim = 1.0 - smoothstep(0.12, 0.55, facing);
    float fringe = conifer * smoothstep(-0.05, -0.5, n.y) * (1.0 - smoothstep(0.2, 0.7, facing));
    ALPHA = mix(1.0, smoothstep(0.55, 0.9, cover), rim) * (1.0 - fringe * (1.0 - tuft) * 0.9);
    ALPHA_SCISSOR_THRESHOLD = 0.5;
    ROUGHNESS = 0.8;
    SPECULAR = 0.25;
    // Under a pine's tier neither sky nor wrapped sunlight reaches: that shade is the layering.
    float deep = under * conifer;
    SUBSURFACE = 0.5 * (1.0 - deep * 0.85);
    RIM = 0.4 * (1.0 - deep);
    RIM_TINT = 0.85;
    AO = inner * mix(1.0, 0.7, under) * (1.0 - deep * 0.55);
    // Low sun shining through the leaves: warm-coloured crowns glow against the light.
    if (lx_sun_enabled != 0) {
        float through = pow(max(dot(-VIEW, lx_sun_dir), 0.0), 3.0);
        float lit_side = max(dot(n, lx_sun_dir), 0.0);
        // The upper lip of each pine tier catches the low sun in a warm rim, outlining the layer.
        float lip = smoothstep(-0.05, 0.2, n.y) * (1.0 - smoothstep(0.35, 0.7, n.y));
        float rim_light = lip * pow(1.0 - facing, 1.2) * (0.5 + 0.5 * lit_side) * conifer;
        EMISSION = leaves * lx_sun_color * (through * (0.35 + 0.5 * red) + lit_side * red * 0.22) * cover +
                   mix(leaves, vec3(0.9, 0.75, 0.4), 0.35) * lx_sun_color * rim_light * 0.9 * cover;
    }
}

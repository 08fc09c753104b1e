// The spirit waterfall's curtains: a quad with v growing downwards. Two layers of the flow texture
// fall at flow_speed (one slower and wider for depth), the water thins at the edges and at the lip,
// brightens into spray toward the foot, and glows by emission_boost. Lit by the sky and the sun so
// it dims at night, never by shadows.
// @render transparent, unshaded, shadows_disabled, cull_disabled

uniform sampler2D waterfall_tex;
uniform float flow_speed = 1.25;
uniform float emission_boost = 1.18;

varying vec2 v_fall_uv;

// @vertex
void vertex() {
    // A slight sway of the falling sheet, stronger further down.
    VERTEX.z += sin(TIME * 1.3 + UV.y * 5.0) * 0.12 * UV.y;
    v_fall_uv = UV;
}

// @fragment
void fragment() {
    vec2 uv = v_fall_uv;
    float t = TIME * flow_speed;
    // Water accelerates as it falls: stretch the texture down the curtain.
    float fall = uv.y * uv.y * 0.6 + uv.y * 0.8;
    vec4 a = texture(waterfall_tex, vec2(uv.x * 1.2, fall * 2.2 - t * 0.9));
    vec4 b = texture(waterfall_tex, vec2(uv.x * 0.7 + 0.37, fall * 1.3 - t * 0.55));
    vec3 col = lx_srgb_to_linear(mix(a.rgb, b.rgb, 0.4));
    float density = mix(a.a, b.a, 0.4);

    float edge = smoothstep(0.0, 0.18, uv.x) * smoothstep(1.0, 0.82, uv.x);
    float lip = smoothstep(0.0, 0.05, uv.y);
    float spray = smoothstep(0.3, 0.55, uv.y);
    col = mix(col, vec3(0.95, 1.0, 1.0), spray * 0.5);

    // Light it ourselves: sky from all around, the sun from its side, a turquoise inner glow.
    vec3 light = lx_ambient(vec3(0.0, 1.0, 0.0)) * 1.4 + lx_sun_color * 0.45 + vec3(0.04, 0.12, 0.12);
    ALBEDO = col * light * emission_boost;
    // The fall vanishes into the cloud sea instead of showing through it.
    float into_clouds = smoothstep(-12.5, -6.0, WORLD_POSITION.y);
    ALPHA = clamp(density * edge * lip * (0.82 + spray * 0.2) * into_clouds, 0.0, 1.0);
}

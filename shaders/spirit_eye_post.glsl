// The spirit eye: a full-screen overlay that drains the world's colour into a cool jade wash,
// lifts bright things (spirit energy) into a pulsing glow, and closes a breathing vignette.
// intensity 0 shows nothing; 1 is the full effect.
// @mode canvas

uniform float intensity = 0.0;

// @fragment
void fragment() {
    float k = clamp(intensity, 0.0, 1.0);
    vec3 scene = texture(SCREEN_TEXTURE, SCREEN_UV).rgb;
    float lum = dot(scene, vec3(0.299, 0.587, 0.114));
    vec3 jade = mix(vec3(0.03, 0.12, 0.14), vec3(0.55, 1.0, 0.9), lum);
    float pulse = 0.5 + 0.5 * sin(TIME * 2.4);
    vec3 glow = vec3(0.6, 1.0, 0.92) * smoothstep(0.55, 0.95, lum) * (0.35 + 0.25 * pulse);
    vec2 c = SCREEN_UV - 0.5;
    float vignette = smoothstep(0.35 + 0.03 * pulse, 0.8, length(c * vec2(1.25, 1.0)));
    vec3 col = mix(jade + glow, vec3(0.0, 0.05, 0.06), vignette * 0.85);
    // Faint scan rings drifting outwards.
    float rings = smoothstep(0.92, 1.0, sin(length(c) * 60.0 - TIME * 3.0)) * 0.08 * (1.0 - vignette);
    col += vec3(0.5, 1.0, 0.9) * rings;
    COLOR = vec4(col, k * 0.92);
}

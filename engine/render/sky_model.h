// The procedural sky's shape, stated once: the numbers below are handed to the shaders as
// #defines (sky_shape_glsl) and read by the CPU copy of the sky (sky_color), which the frame
// builder integrates its ambient light from. SkyParams is what a frame sets from the environment's
// sky material and its sun; the shaders get the same values as uniforms.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/core/math.h"

namespace lx {

struct SkyShape {
    // The ground half meets the sky in a short blend just below the horizon (in the direction's
    // height), so neither the sky beyond the clouds nor the haze on distant slopes, which takes the
    // sky's colour, shows a seam at eye level.
    static constexpr float ground_blend_from = -0.12f;
    static constexpr float ground_blend_to = 0.0f;
    // What the sun's colour counts for at the heart of its halo when the disc is left out (light
    // and reflections); the drawn sky carries the full colour round its disc.
    static constexpr float halo_without_disc = 0.25f;
    static constexpr double sun_disc_degrees = 0.75;
};

// The shape as GLSL #defines, for the shader prelude's lx_sky_color_ex.
std::string sky_shape_glsl();

struct SkyParams {
    Vec3 top, horizon, gbottom, ghorizon;
    float sky_curve, ground_curve, sky_energy, ground_energy;
    float sun_max, sun_curve, sun_size;
    bool procedural = true;  // false: a flat background colour, `top`, in every direction
    bool sun = false;
    Vec3 sun_dir, sun_color;
};

inline float sky_curve_fn(float c, float k) {
    return clampv(1.0f - std::pow(std::max(1.0f - c, 0.0f), 1.0f / std::max(k, 1e-4f)), 0.0f, 1.0f);
}

inline float sky_smoothstep(float e0, float e1, float x) {
    const float t = clampv((x - e0) / (e1 - e0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// The sky seen along the unit direction `d` (linear light), without the sun's disc. Inline: the
// ambient integration calls it a few hundred times a frame.
inline Vec3 sky_color(const SkyParams& s, const Vec3& d) {
    if (!s.procedural) return s.top;
    const float v = std::acos(clampv(d.y, -1.0f, 1.0f));
    Vec3 sky =
        glm::mix(s.horizon, s.top, sky_curve_fn(1.0f - v / float(PI * 0.5), s.sky_curve)) * s.sky_energy;
    if (s.sun) {
        const float a = std::acos(clampv(glm::dot(s.sun_dir, d), -1.0f, 1.0f));
        if (a < s.sun_max) {
            const float c2 = (a - s.sun_size) / std::max(s.sun_max - s.sun_size, 1e-4f);
            sky = glm::mix(s.sun_color * SkyShape::halo_without_disc, sky,
                           sky_curve_fn(std::max(c2, 0.0f), s.sun_curve));
        }
    }
    const Vec3 ground = glm::mix(s.ghorizon, s.gbottom,
                                 sky_curve_fn((v - float(PI * 0.5)) / float(PI * 0.5), s.ground_curve)) *
                        s.ground_energy;
    return glm::mix(ground, sky, sky_smoothstep(SkyShape::ground_blend_from, SkyShape::ground_blend_to, d.y));
}

}  // namespace lx

// The procedural sky on the CPU: the parameters a frame sets from the environment's sky material
// and its sun, and the colour seen along a direction, the same sky the shaders draw (without the
// sun's disc). The frame builder integrates the ambient light from it.
#pragma once

#include <algorithm>
#include <cmath>

#include "engine/core/math.h"

namespace lx {

struct SkyParams {
    Vec3 top, horizon, gbottom, ghorizon;
    float sky_curve, ground_curve, sky_energy, ground_energy;
    float sun_max, sun_curve, sun_size;
    bool sun = false;
    Vec3 sun_dir, sun_color;
};

inline float sky_curve_fn(float c, float k) {
    return clampv(1.0f - std::pow(std::max(1.0f - c, 0.0f), 1.0f / std::max(k, 1e-4f)), 0.0f, 1.0f);
}

// Inline: the ambient integration calls it a few hundred times a frame.
inline Vec3 sky_color(const SkyParams& s, const Vec3& d) {
    const float v = std::acos(clampv(d.y, -1.0f, 1.0f));
    Vec3 sky =
        glm::mix(s.horizon, s.top, sky_curve_fn(1.0f - v / float(PI * 0.5), s.sky_curve)) * s.sky_energy;
    if (s.sun) {
        const float a = std::acos(clampv(glm::dot(s.sun_dir, d), -1.0f, 1.0f));
        if (a < s.sun_max) {
            const float c2 = (a - s.sun_size) / std::max(s.sun_max - s.sun_size, 1e-4f);
            sky = glm::mix(s.sun_color * 0.25f, sky, sky_curve_fn(std::max(c2, 0.0f), s.sun_curve));
        }
    }
    const Vec3 ground = glm::mix(s.ghorizon, s.gbottom,
                                 sky_curve_fn((v - float(PI * 0.5)) / float(PI * 0.5), s.ground_curve)) *
                        s.ground_energy;
    return d.y >= 0 ? sky : ground;
}

}  // namespace lx

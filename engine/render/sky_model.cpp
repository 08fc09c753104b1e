// The sky's shape as GLSL: see sky_model.h.
#include "engine/render/sky_model.h"

#include <cstdio>
#include <cstring>

namespace lx {

namespace {

// A GLSL float literal that reads back as the same float.
std::string glsl_float(double v) {
    char text[48];
    std::snprintf(text, sizeof text, "%.9g", v);
    std::string s = text;
    if (s.find_first_of(".e") == std::string::npos) s += ".0";
    return s;
}

}  // namespace

std::string sky_shape_glsl() {
    std::string s;
    s += "#define LX_SKY_GROUND_BLEND_FROM " + glsl_float(SkyShape::ground_blend_from) + "\n";
    s += "#define LX_SKY_GROUND_BLEND_TO " + glsl_float(SkyShape::ground_blend_to) + "\n";
    s += "#define LX_SKY_HALO_WITHOUT_DISC " + glsl_float(SkyShape::halo_without_disc) + "\n";
    return s;
}

}  // namespace lx

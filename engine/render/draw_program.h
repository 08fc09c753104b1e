// What the frame builder knows of a backend's shader program: whether it built, its render
// switches, its pass variants and a serial to sort by. Backends derive their program from
// ProgramInfo and add their own objects; the builder never sees those.
#pragma once

#include <cstdint>

namespace lx {

// Render switches a shader file asks for with `// @render ...`.
struct RenderModes {
    bool unshaded = false;
    bool transparent = false;  // alpha-blended, drawn back to front, no depth write
    int blend = 0;             // 0 mix, 1 add, 2 multiply
    int cull = 0;              // 0 back, 1 front, 2 disabled
    bool depth_test = true;
    bool depth_write = true;
    bool shadows = true;  // casts shadows
    bool fog = true;
    bool needs_screen = false;  // reads SCREEN_TEXTURE
    bool needs_depth = false;   // reads DEPTH_TEXTURE
    bool reads_time = false;    // reads TIME: what it draws changes by itself (wind, flow)
};

// Pass variants of a spatial program.
enum VariantBits : uint32_t {
    VARIANT_INSTANCED = 1u << 0,    // per-instance transforms in attributes 4..7
    VARIANT_PARTICLES = 1u << 1,    // transforms computed from gl_InstanceID and age
    VARIANT_DEPTH_ONLY = 1u << 2,   // shadow pass
    VARIANT_DEPTH_PLAIN = 1u << 3,  // with DEPTH_ONLY: no fragment() and no discard (opaque casters)
    VARIANT_LITE = 1u << 4,         // cheaper lighting: fewer shadow taps, sky light from its gradient
};

struct ProgramInfo {
    bool ok = false;
    RenderModes modes;
    int serial = 0;           // for sorting
    uint64_t seen_frame = 0;  // last frame counted in the figures
};

}  // namespace lx

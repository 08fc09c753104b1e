// The 2D canvas as the renderer receives it: one triangle list per overlay layer, already
// tessellated on the CPU (rounded rectangles, anti-aliased lines, discs, glyph quads), split into
// commands that share a texture, a clip rectangle and optionally a shader material. The UI toolkit
// fills these (headless too); the GL backend only uploads and draws them, layer by layer, over the
// 3D frame.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/core/math.h"
#include "engine/render/rid.h"

namespace lx {

struct CanvasVertex {
    Vec2 pos;     // viewport (drawable) pixels, origin top-left
    Vec2 uv;      // texture coordinates (0..1); ignored without a texture
    Color color;  // straight (not premultiplied) alpha, modulation already applied
};

struct CanvasCommand {
    uint32_t first_index = 0;
    uint32_t index_count = 0;
    TextureId texture;  // null: untextured colour
    Rect2 clip;         // pixels; size 0 means no clipping
    MaterialId shader;  // non-null: full-screen/rect shader material drawn with these triangles
    bool texture_is_alpha_mask = false;  // single-channel glyph atlas: colour.rgb, alpha * texel.r
};

struct CanvasList {
    int layer = 0;
    std::vector<CanvasVertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<CanvasCommand> commands;

    void clear() {
        vertices.clear();
        indices.clear();
        commands.clear();
    }
};

}  // namespace lx

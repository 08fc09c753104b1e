// CPU tessellation of the UI into CanvasLists: anti-aliased rounded rectangles with per-corner radii
// and per-side borders, polylines, polygons, discs and arcs, and glyph quads. Callers draw in a
// control's own units; the drawer maps them to window pixels (origin and content scale) and adds a
// one-pixel feather ring so edges stay smooth at any scale. Untextured shapes share the glyph atlas's
// white texel, so a whole layer of panels and text is usually one or two commands.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/render/canvas_list.h"
#include "engine/resources/material.h"
#include "engine/ui/font.h"

namespace lx {

// A flat style: background, per-side border, per-corner radius and content margins.
class StyleBoxFlat : public Resource {
  public:
    Color bg_color{0.6f, 0.6f, 0.6f, 1.0f};
    bool draw_center = true;
    Color border_color{0.8f, 0.8f, 0.8f, 1.0f};
    float border_width[4] = {0, 0, 0, 0};    // left, top, right, bottom
    float corner_radius[4] = {0, 0, 0, 0};   // top-left, top-right, bottom-right, bottom-left
    float content_margin[4] = {0, 0, 0, 0};  // left, top, right, bottom
    bool anti_aliased = true;

    enum Side { LEFT = 0, TOP = 1, RIGHT = 2, BOTTOM = 3 };
    void set_border_width_all(float w) {
        for (float& b : border_width) b = w;
    }
    void set_corner_radius_all(float r) {
        for (float& c : corner_radius) c = r;
    }
    void set_content_margin_all(float m) {
        for (float& c : content_margin) c = m;
    }
    // Space the content keeps from the edges: the margin, or the border where no margin is set.
    float content_margin_side(int side) const {
        return content_margin[side] > 0 ? content_margin[side] : border_width[side];
    }
    Vec2 minimum_size() const {
        return {content_margin_side(LEFT) + content_margin_side(RIGHT),
                content_margin_side(TOP) + content_margin_side(BOTTOM)};
    }
};

// Text drawing options for draw_string.
struct TextStyle {
    int font_size = 16;
    Color color{1, 1, 1, 1};
    int outline_size = 0;
    Color outline_color{0, 0, 0, 1};
};

class CanvasDrawer {
  public:
    // Atlas stand-ins put into commands while drawing; UiSystem swaps in the real textures.
    static TextureId mask_atlas_marker();
    static TextureId color_atlas_marker();

    explicit CanvasDrawer(CanvasList& list) : list_(list) {}

    // --- state (set by UiSystem per control) --------------------------------------------------
    void set_transform(Vec2 origin_px, float scale) {
        origin_ = origin_px;
        scale_ = scale;
    }
    void set_modulate(Color m) { modulate_ = m; }
    void set_clip(Rect2 clip_px) { clip_ = clip_px; }  // size 0: none
    Rect2 clip() const { return clip_; }
    float scale() const { return scale_; }
    Vec2 origin() const { return origin_; }
    Color modulate() const { return modulate_; }

    // --- drawing in local units ----------------------------------------------------------------
    void draw_rect(const Rect2& rect, Color color, bool filled = true, float width = 1.0f);
    void draw_style_box(const StyleBoxFlat& style, const Rect2& rect);
    void draw_circle(Vec2 center, float radius, Color color);
    // Angles in radians, clockwise on screen from +x (y down).
    void draw_arc(Vec2 center, float radius, float start_angle, float end_angle, int point_count, Color color,
                  float width = 1.0f, bool antialiased = true);
    void draw_line(Vec2 a, Vec2 b, Color color, float width = 1.0f, bool antialiased = true);
    void draw_polyline(const std::vector<Vec2>& points, Color color, float width = 1.0f,
                       bool antialiased = true, bool closed = false);
    // A filled simple polygon (convex or not), anti-aliased edge.
    void draw_polygon(const std::vector<Vec2>& points, Color color, bool antialiased = true);
    // Text from a baseline point; `width` > 0 aligns within [pos.x, pos.x + width].
    void draw_string(Font& font, Vec2 baseline, const std::string& text, const TextStyle& style,
                     HAlign align = HAlign::Left, float width = 0.0f);
    void draw_string32(Font& font, Vec2 baseline, const std::u32string& text, size_t begin, size_t end,
                       const TextStyle& style);
    // A rectangle drawn by a shader material (the renderer runs the program over these pixels).
    void draw_shader_rect(const Rect2& rect, MaterialId material, Color color);

    // --- pixel-space primitives (used by the above) ----------------------------------------------
    // Fills a closed contour (pixels) with an outward feather of one pixel.
    void fill_contour_px(const std::vector<Vec2>& pts, Color color, bool aa, bool convex);
    void polyline_px(const std::vector<Vec2>& pts, Color color, float width_px, bool aa, bool closed);

    // Converts texel uvs of atlas commands to 0..1 (the atlases may grow while a frame is drawn) and
    // closes the drawer's frame: a draw after this breaks its contract (see engine/core/contract.h)
    // and is left out, since the list's commands no longer know where their vertices start.
    void finish();
    bool finished() const { return finished_; }

    Vec2 to_px(Vec2 p) const { return origin_ + p * scale_; }

  private:
    struct Range {
        uint32_t first_vertex;
    };
    void use(TextureId tex, bool alpha_mask, MaterialId shader = MaterialId());
    uint32_t vtx(Vec2 p, Vec2 uv, Color c);
    void tri(uint32_t a, uint32_t b, uint32_t c);
    Color mod(Color c) const {
        return {c.r * modulate_.r, c.g * modulate_.g, c.b * modulate_.b, c.a * modulate_.a};
    }

    CanvasList& list_;
    // False (reported as a breach of `check`) once the frame is finished.
    bool open(const char* check) { return !finished_ || report_finished(check); }
    bool report_finished(const char* check);

    std::vector<uint32_t> cmd_first_vertex_;
    bool finished_ = false;
    Vec2 origin_{0.0f};
    float scale_ = 1.0f;
    Color modulate_{1, 1, 1, 1};
    Rect2 clip_;
    Vec2 white_uv_{1.0f, 1.0f};
};

// Outer contour of a rounded rectangle in pixels (clockwise from the top-left corner's start);
// radii are clamped so adjacent corners never overlap.
void rounded_rect_contour(const Rect2& r, const float radius[4], std::vector<Vec2>& out,
                          int segments_hint = 0);

}  // namespace lx

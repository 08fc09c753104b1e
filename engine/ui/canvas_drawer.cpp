/*
 * Turns 2D draw calls into one growing list of vertices, indices and commands. Shapes are
 * converted to pixels with to_px() and scale_, then built as triangles by fill_contour_px(),
 * polyline_px() or draw_style_box(), while text becomes one quad per glyph. use() has to run
 * before vtx() and tri(), because it opens the command whose index count tri() raises. Atlas
 * coordinates stay in texels under marker texture ids until finish() divides them by the atlas
 * size, so finish() comes last and drawing afterwards is reported as a breach.
 */
#include "engine/ui/canvas_drawer.h"

#include <algorithm>
#include <cmath>

#include "engine/core/contract.h"

namespace lx {

namespace {

constexpr float FEATHER = 1.0f;  // pixels of alpha ramp at every anti-aliased edge

// Points out of the contour when orient is the sign of its signed area. For the square (0,0),
// (1,0), (1,1), (0,1) the area is +1, and the first edge (1,0) gives (0,-1), away from the
// interior.
Vec2 perp_out(Vec2 d, float orient) { return Vec2(d.y, -d.x) * orient; }

// Shoelace sum, positive for a contour that runs clockwise on screen, where y points down. The
// callers here use just the sign, to accept either winding.
float signed_area(const std::vector<Vec2>& p) {
    float a = 0.0f;
    for (size_t i = 0, n = p.size(); i < n; ++i) {
        const Vec2& u = p[i];
        const Vec2& v = p[(i + 1) % n];
        a += u.x * v.y - v.x * u.y;
    }
    return a * 0.5f;
}

// Miter offset direction at each vertex of a closed contour: unit distance from both edges.
void contour_normals(const std::vector<Vec2>& p, std::vector<Vec2>& out) {
    const size_t n = p.size();
    out.assign(n, Vec2(0.0f));
    const float orient = signed_area(p) >= 0.0f ? 1.0f : -1.0f;
    for (size_t i = 0; i < n; ++i) {
        // Skip repeated points so collapsed corners still get the corner's direction.
        size_t ip = (i + n - 1) % n, in = (i + 1) % n;
        // The bound on k ends the walk when all points coincide. The length test below then leaves
        // that vertex a zero normal instead of dividing by zero.
        for (size_t k = 0; k < n && glm::length(p[i] - p[ip]) < 1e-4f; ++k) ip = (ip + n - 1) % n;
        for (size_t k = 0; k < n && glm::length(p[in] - p[i]) < 1e-4f; ++k) in = (in + 1) % n;
        Vec2 d0 = p[i] - p[ip], d1 = p[in] - p[i];
        const float l0 = glm::length(d0), l1 = glm::length(d1);
        if (l0 < 1e-6f || l1 < 1e-6f) continue;
        const Vec2 n0 = perp_out(d0 / l0, orient), n1 = perp_out(d1 / l1, orient);
        Vec2 m = n0 + n1;
        // Dividing the sum by 1 + dot makes its projection on either edge normal exactly 1. At a
        // square corner (0,-1) + (1,0) has dot 0, so the result is (1,-1): 1.41 long, yet one unit
        // from both edges.
        const float dot = 1.0f + glm::dot(n0, n1);
        // The contour folds back on itself here and the normals nearly cancel, so the division
        // would blow up. One edge's normal is used instead.
        if (dot < 1e-3f) {
            out[i] = n0;
            continue;
        }
        m /= dot;
        const float len = glm::length(m);
        // Caps the spike at corners sharper than about 39 degrees, where the offset then stays
        // short of unit distance from the edges.
        if (len > 3.0f) m *= 3.0f / len;
        out[i] = m;
    }
}

// Works for either winding by testing whether the three cross products have mixed signs. Points
// exactly on an edge count as inside, which makes triangulate() reject an ear that touches another
// vertex.
bool point_in_tri(Vec2 p, Vec2 a, Vec2 b, Vec2 c) {
    auto cross = [](Vec2 u, Vec2 v) { return u.x * v.y - u.y * v.x; };
    const float d1 = cross(b - a, p - a), d2 = cross(c - b, p - b), d3 = cross(a - c, p - c);
    const bool neg = d1 < 0 || d2 < 0 || d3<0, pos = d1> 0 || d2 > 0 || d3 > 0;
    return !(neg && pos);
}

// Ear clipping; indices into pts. Gives a fan when the polygon is degenerate.
void triangulate(const std::vector<Vec2>& pts, std::vector<uint32_t>& tris) {
    const size_t n = pts.size();
    std::vector<uint32_t> idx(n);
    for (size_t i = 0; i < n; ++i) idx[i] = static_cast<uint32_t>(i);
    const float orient = signed_area(pts) >= 0 ? 1.0f : -1.0f;
    size_t guard = 0;
    // A pass either clips one vertex or leaves the loop, so at most n - 3 passes do work. The
    // guard is a second stop.
    while (idx.size() > 3 && guard++ < n * n) {
        bool clipped = false;
        for (size_t i = 0; i < idx.size(); ++i) {
            const uint32_t a = idx[(i + idx.size() - 1) % idx.size()], b = idx[i],
                           c = idx[(i + 1) % idx.size()];
            const Vec2 ab = pts[b] - pts[a], bc = pts[c] - pts[b];
            // Zero is rejected too, so a collinear or repeated point is not taken as the tip of an
            // ear. Multiplying by orient makes the test hold for both windings.
            if ((ab.x * bc.y - ab.y * bc.x) * orient <= 0) continue;  // reflex
            bool inside = false;
            for (uint32_t k : idx)
                if (k != a && k != b && k != c && point_in_tri(pts[k], pts[a], pts[b], pts[c])) {
                    inside = true;
                    break;
                }
            if (inside) continue;
            tris.insert(tris.end(), {a, b, c});
            idx.erase(idx.begin() + static_cast<long>(i));
            clipped = true;
            break;
        }
        if (!clipped) break;
    }
    // Emits the last triangle when three vertices remain, or fans whatever is left if no ear was
    // found. Either way n points yield n - 2 triangles.
    for (size_t i = 1; i + 1 < idx.size(); ++i) tris.insert(tris.end(), {idx[0], idx[i], idx[i + 1]});
}

// About one segment per two pixels of radius plus two: 10 px gives 5 + 2 = 7. Radii up to 2 px get
// the minimum of 3, and those above 42 px the maximum of 24.
int corner_segments(float r_px) {
    if (r_px <= 0.0f) return 1;
    return std::clamp(static_cast<int>(std::ceil(r_px / 2.0f)) + 2, 3, 24);
}

}  // namespace

// Stands in for the mask atlas while drawing. finish() compares against it to pick the atlas size
// for the UVs and leaves it in the command, so whatever reads the list has to recognise it.
TextureId CanvasDrawer::mask_atlas_marker() {
    TextureId t;
    t.index = 0xFFFFFFF0u;
    t.generation = 1;
    return t;
}

// Its index differs from the mask marker's, which keeps colour glyphs and alpha-mask geometry in
// separate commands.
TextureId CanvasDrawer::color_atlas_marker() {
    TextureId t;
    t.index = 0xFFFFFFF1u;
    t.generation = 1;
    return t;
}

// Batches consecutive draws: the last command is extended when texture, mask flag, shader and clip
// all match, otherwise a new one starts at the current end of the index list.
void CanvasDrawer::use(TextureId tex, bool alpha_mask, MaterialId shader) {
    if (!list_.commands.empty()) {
        const CanvasCommand& c = list_.commands.back();
        if (c.texture == tex && c.texture_is_alpha_mask == alpha_mask && c.shader == shader &&
            c.clip.position == clip_.position && c.clip.size == clip_.size)
            return;
        // A command can be left empty, for example when fill_contour_px() returns on zero alpha
        // after calling use(). It is dropped together with its first-vertex entry, since the two
        // arrays must stay parallel.
        if (c.index_count == 0) {
            list_.commands.pop_back();
            cmd_first_vertex_.pop_back();
        }
    }
    CanvasCommand c;
    c.first_index = static_cast<uint32_t>(list_.indices.size());
    c.texture = tex;
    c.texture_is_alpha_mask = alpha_mask;
    c.shader = shader;
    c.clip = clip_;
    list_.commands.push_back(c);
    cmd_first_vertex_.push_back(static_cast<uint32_t>(list_.vertices.size()));
}

// The returned index counts from the start of the whole list, not of the command, so callers can
// add offsets to the first vertex of a shape.
uint32_t CanvasDrawer::vtx(Vec2 p, Vec2 uv, Color c) {
    list_.vertices.push_back(CanvasVertex{p, uv, c});
    return static_cast<uint32_t>(list_.vertices.size() - 1);
}

// Requires a preceding use(): the triangle is counted on the last command, which must exist and
// carry the right texture and clip.
void CanvasDrawer::tri(uint32_t a, uint32_t b, uint32_t c) {
    list_.indices.push_back(a);
    list_.indices.push_back(b);
    list_.indices.push_back(c);
    list_.commands.back().index_count += 3;
}

// The result is false in every case, so a check can return it directly and the draw call stops.
bool CanvasDrawer::report_finished(const char* check) {
    contract_breach(check, "drawing into a canvas list after its drawer's frame was finished");
    return false;
}

// Normalises glyph UVs by the size the atlas has now, whatever it was when a glyph was drawn:
// texel 512 in a 1024-wide atlas becomes 0.5. Run it once per list, because it scales in place and
// clears the first-vertex entries it depends on.
void CanvasDrawer::finish() {
    finished_ = true;
    for (size_t k = 0; k < list_.commands.size(); ++k) {
        const CanvasCommand& c = list_.commands[k];
        GlyphAtlas* a = nullptr;
        if (c.texture == mask_atlas_marker())
            a = &Font::mask_atlas();
        else if (c.texture == color_atlas_marker())
            a = &Font::color_atlas();
        // Other textures, such as the null one of draw_shader_rect(), already carry final UVs and
        // must not be scaled.
        if (!a) continue;
        // Vertices are only appended, so a command's vertices end where the next command's begin,
        // or at the end of the list for the last one.
        const uint32_t v0 = cmd_first_vertex_[k];
        const uint32_t v1 = k + 1 < cmd_first_vertex_.size() ? cmd_first_vertex_[k + 1]
                                                             : static_cast<uint32_t>(list_.vertices.size());
        const Vec2 inv(1.0f / a->width(), 1.0f / a->height());
        for (uint32_t v = v0; v < v1; ++v) list_.vertices[v].uv *= inv;
    }
    cmd_first_vertex_.clear();
}

// ---- pixel-space primitives --------------------------------------------------------------------

void CanvasDrawer::fill_contour_px(const std::vector<Vec2>& pts, Color color, bool aa, bool convex) {
    if (!open("fill_contour_px")) return;
    const size_t n = pts.size();
    if (n < 3) return;
    use(mask_atlas_marker(), true);
    const Color c = mod(color);
    if (c.a <= 0.0f) return;
    const Color clear = c.with_alpha(0.0f);
    std::vector<Vec2> normals;
    if (aa) contour_normals(pts, normals);
    const uint32_t base = static_cast<uint32_t>(list_.vertices.size());
    // With anti-aliasing the solid part stops half a pixel inside the contour and the outer ring
    // lies half a pixel outside. A right edge at x = 10 fades from full alpha at 9.5 to none at
    // 10.5, so the apparent size is kept.
    for (size_t i = 0; i < n; ++i) vtx(aa ? pts[i] - normals[i] * (FEATHER * 0.5f) : pts[i], white_uv_, c);
    if (convex) {
        // A fan from the first point covers exactly the shape only if it is convex, so the
        // caller's convex flag must be true to the points.
        for (size_t i = 1; i + 1 < n; ++i)
            tri(base, base + static_cast<uint32_t>(i), base + static_cast<uint32_t>(i + 1));
    } else {
        std::vector<uint32_t> t;
        triangulate(pts, t);
        // The triangulation indexes pts, and the vertices were added in the same order, so adding
        // base is enough even though they were inset.
        for (size_t i = 0; i + 2 < t.size(); i += 3) tri(base + t[i], base + t[i + 1], base + t[i + 2]);
    }
    if (!aa) return;
    const uint32_t outer = static_cast<uint32_t>(list_.vertices.size());
    for (size_t i = 0; i < n; ++i) vtx(pts[i] + normals[i] * (FEATHER * 0.5f), white_uv_, clear);
    // Each contour edge gets a quad from the solid ring to the transparent one, and interpolation
    // between the two makes the ramp.
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t j = (i + 1) % static_cast<uint32_t>(n);
        tri(base + i, outer + i, outer + j);
        tri(base + i, outer + j, base + j);
    }
}

void CanvasDrawer::polyline_px(const std::vector<Vec2>& in, Color color, float width_px, bool aa,
                               bool closed) {
    if (!open("polyline_px")) return;
    std::vector<Vec2> pts;
    pts.reserve(in.size());
    // Near-duplicate points must go, because normalising a zero-length segment below would give
    // invalid directions.
    for (const Vec2& p : in)
        if (pts.empty() || glm::length(p - pts.back()) > 1e-3f) pts.push_back(p);
    // A closed line that repeats its first point at the end, as a full-circle arc does, would
    // otherwise have a zero-length closing segment.
    if (closed && pts.size() > 2 && glm::length(pts.front() - pts.back()) < 1e-3f) pts.pop_back();
    const size_t n = pts.size();
    if (n < 2) return;
    use(mask_atlas_marker(), true);
    Color c = mod(color);
    float hw = width_px * 0.5f;
    // A 0.25 px line is drawn one pixel wide at a quarter of its alpha.
    if (aa && width_px < 1.0f) {  // thinner than a pixel: fade instead of shrinking
        c.a *= std::max(width_px, 0.0f);
        hw = 0.5f;
    }
    if (c.a <= 0.0f) return;
    const Color clear = c.with_alpha(0.0f);
    // Miter normal per point.
    std::vector<Vec2> nrm(n);
    for (size_t i = 0; i < n; ++i) {
        const bool has_prev = closed || i > 0, has_next = closed || i + 1 < n;
        Vec2 n0(0.0f), n1(0.0f);
        if (has_prev) {
            const Vec2 d = glm::normalize(pts[i] - pts[(i + n - 1) % n]);
            n0 = Vec2(-d.y, d.x);
        }
        if (has_next) {
            const Vec2 d = glm::normalize(pts[(i + 1) % n] - pts[i]);
            n1 = Vec2(-d.y, d.x);
        }
        // The ends of an open line have one neighbour, so that segment's normal serves for both
        // and the end is cut square.
        if (!has_prev) n0 = n1;
        if (!has_next) n1 = n0;
        Vec2 m = n0 + n1;
        const float dot = 1.0f + glm::dot(n0, n1);
        // The same miter rule as in contour_normals(): unit distance from both segments, with a
        // fallback where the line doubles back.
        m = dot < 1e-3f ? n0 : m / dot;
        const float len = glm::length(m);
        // Limits a sharp joint to 2.5 half-widths from the point, so it does not shoot out in a
        // long spike.
        if (len > 2.5f) m *= 2.5f / len;
        nrm[i] = m;
    }
    // A 4 px line has hw 2, so it is solid out to 1.5 and gone at 2.5. At 1 px the core is 0 and
    // the alpha falls from the centre line to nothing one pixel away.
    const float core = aa ? std::max(0.0f, hw - FEATHER * 0.5f) : hw;
    const float edge = aa ? hw + FEATHER * 0.5f : hw;
    const uint32_t base = static_cast<uint32_t>(list_.vertices.size());
    // Vertices per point across the line. The anti-aliased order is clear, solid, solid, clear, so
    // the strips between neighbours are fade, core and fade.
    const uint32_t per = aa ? 4 : 2;
    for (size_t i = 0; i < n; ++i) {
        if (aa) {
            vtx(pts[i] + nrm[i] * edge, white_uv_, clear);
            vtx(pts[i] + nrm[i] * core, white_uv_, c);
            vtx(pts[i] - nrm[i] * core, white_uv_, c);
            vtx(pts[i] - nrm[i] * edge, white_uv_, clear);
        } else {
            vtx(pts[i] + nrm[i] * core, white_uv_, c);
            vtx(pts[i] - nrm[i] * core, white_uv_, c);
        }
    }
    // Closing adds one segment from the last point to the first; the modulo below wraps for that
    // segment alone.
    const size_t segs = closed ? n : n - 1;
    for (size_t s = 0; s < segs; ++s) {
        const uint32_t a = base + static_cast<uint32_t>(s) * per;
        const uint32_t b = base + static_cast<uint32_t>((s + 1) % n) * per;
        for (uint32_t k = 0; k + 1 < per; ++k) {
            tri(a + k, b + k, b + k + 1);
            tri(a + k, b + k + 1, a + k + 1);
        }
    }
}

// ---- shapes --------------------------------------------------------------------------------------

void rounded_rect_contour(const Rect2& r, const float radius[4], std::vector<Vec2>& out, int segments_hint) {
    out.clear();
    float rad[4];
    // Negative radii become square corners.
    for (int i = 0; i < 4; ++i) rad[i] = std::max(0.0f, radius[i]);
    // Scale all radii down together when two neighbours would overlap (as CSS does).
    float f = 1.0f;
    const float w = r.size.x, h = r.size.y;
    // With width 100 and two top radii of 80, f is 100 / 160 = 0.625 and both shrink to 50. One
    // factor for all four corners keeps their proportions.
    if (rad[0] + rad[1] > w) f = std::min(f, w / (rad[0] + rad[1]));
    if (rad[3] + rad[2] > w) f = std::min(f, w / (rad[3] + rad[2]));
    if (rad[0] + rad[3] > h) f = std::min(f, h / (rad[0] + rad[3]));
    if (rad[1] + rad[2] > h) f = std::min(f, h / (rad[1] + rad[2]));
    const Vec2 p = r.position, e = r.end();
    const Vec2 centers[4] = {{p.x + rad[0] * f, p.y + rad[0] * f},
                             {e.x - rad[1] * f, p.y + rad[1] * f},
                             {e.x - rad[2] * f, e.y - rad[2] * f},
                             {p.x + rad[3] * f, e.y - rad[3] * f}};
    // Corners run top left, top right, bottom right, bottom left. With y down, the angle PI points
    // left and 1.5 PI up, so each quarter turn starts where the preceding straight side ends.
    const float start[4] = {static_cast<float>(PI), static_cast<float>(PI * 1.5), 0.0f,
                            static_cast<float>(PI * 0.5)};
    for (int k = 0; k < 4; ++k) {
        const float rr = rad[k] * f;
        const int segs = segments_hint > 0 ? segments_hint : corner_segments(rr);
        // Without a radius the centre is the corner itself, and a single point avoids a stack of
        // duplicates.
        if (rr <= 0.0f) {
            out.push_back(centers[k]);
            continue;
        }
        // Both ends of the arc are included, so a corner gives segs + 1 points and the straight
        // sides simply join neighbouring corners.
        for (int i = 0; i <= segs; ++i) {
            const float a = start[k] + static_cast<float>(PI * 0.5) * i / segs;
            out.push_back(centers[k] + Vec2(std::cos(a), std::sin(a)) * rr);
        }
    }
}

void CanvasDrawer::draw_rect(const Rect2& rect, Color color, bool filled, float width) {
    if (!open("draw_rect")) return;
    const Vec2 a = to_px(rect.position), b = to_px(rect.end());
    if (filled) {
        // Axis-aligned fills are not feathered: they sit on pixel edges in the usual case.
        fill_contour_px({a, {b.x, a.y}, b, {a.x, b.y}}, color, false, true);
    } else {
        // The outline is centred on the rectangle's edge, so half of its width falls outside.
        polyline_px({a, {b.x, a.y}, b, {a.x, b.y}}, color, width * scale_, true, true);
    }
}

// Builds an outer contour and, with a border, an inner one with the same number of points, then
// stitches rings between points of equal index. Any change to how one contour emits points has to
// be made to the other as well.
void CanvasDrawer::draw_style_box(const StyleBoxFlat& s, const Rect2& rect) {
    if (!open("draw_style_box")) return;
    if (rect.size.x <= 0 || rect.size.y <= 0) return;
    const Rect2 r{to_px(rect.position), rect.size * scale_};
    float rad[4];
    for (int i = 0; i < 4; ++i) rad[i] = s.corner_radius[i] * scale_;
    float bw[4];
    bool border = false;
    for (int i = 0; i < 4; ++i) {
        // Widths are ordered left, top, right, bottom, so even indices are measured against the
        // box width. Capping at half lets opposite borders meet but not cross: two 15 px sides of
        // a 20 px box become 10 each.
        bw[i] = std::min(s.border_width[i] * scale_, (i % 2 == 0 ? r.size.x : r.size.y) * 0.5f);
        border |= bw[i] > 0.0f;
    }
    // Same clamped radii and segment counts for both contours so their points pair up.
    float f = 1.0f;
    if (rad[0] + rad[1] > r.size.x) f = std::min(f, r.size.x / (rad[0] + rad[1]));
    if (rad[3] + rad[2] > r.size.x) f = std::min(f, r.size.x / (rad[3] + rad[2]));
    if (rad[0] + rad[3] > r.size.y) f = std::min(f, r.size.y / (rad[0] + rad[3]));
    if (rad[1] + rad[2] > r.size.y) f = std::min(f, r.size.y / (rad[1] + rad[2]));
    for (float& x : rad) x *= f;
    const bool aa = s.anti_aliased;
    const Color bg = mod(s.bg_color), bc = mod(s.border_color);

    std::vector<Vec2> outer;
    std::vector<int> segs(4);
    std::vector<Vec2> outer_n;  // analytic outward direction per point
    const Vec2 p = r.position, e = r.end();
    const Vec2 oc[4] = {{p.x + rad[0], p.y + rad[0]},
                        {e.x - rad[1], p.y + rad[1]},
                        {e.x - rad[2], e.y - rad[2]},
                        {p.x + rad[3], e.y - rad[3]}};
    const Vec2 sharp[4] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    const float start[4] = {static_cast<float>(PI), static_cast<float>(PI * 1.5), 0.0f,
                            static_cast<float>(PI * 0.5)};
    // Zero segments marks a square corner, which adds one point to each contour.
    for (int k = 0; k < 4; ++k) segs[k] = rad[k] > 0 ? corner_segments(rad[k]) : 0;
    for (int k = 0; k < 4; ++k) {
        if (segs[k] == 0) {
            outer.push_back(oc[k]);
            // The diagonal has length 1 on each axis, so a half-pixel offset along it moves both
            // adjoining edges by half a pixel.
            outer_n.push_back(sharp[k]);
            continue;
        }
        for (int i = 0; i <= segs[k]; ++i) {
            const float a = start[k] + static_cast<float>(PI * 0.5) * i / segs[k];
            const Vec2 d(std::cos(a), std::sin(a));
            outer.push_back(oc[k] + d * rad[k]);
            outer_n.push_back(d);
        }
    }
    const size_t n = outer.size();
    // Inner contour: the border's inside edge, corners as ellipses of the remaining radius.
    std::vector<Vec2> inner;
    if (border) {
        const Vec2 ip(p.x + bw[0], p.y + bw[1]), ie(e.x - bw[2], e.y - bw[3]);
        // Thickness of the vertical and horizontal side that meet at each corner, in corner order.
        const float side_x[4] = {bw[0], bw[2], bw[2], bw[0]}, side_y[4] = {bw[1], bw[1], bw[3], bw[3]};
        for (int k = 0; k < 4; ++k) {
            // A radius of 10 with a 4 px left and a 14 px top border leaves rx 6 and ry 0. The arc
            // collapses to a flat line but keeps its point count, so the pairing holds.
            const float rx = std::max(0.0f, rad[k] - side_x[k]), ry = std::max(0.0f, rad[k] - side_y[k]);
            const Vec2 corner = k == 0 ? ip : k == 1 ? Vec2(ie.x, ip.y) : k == 2 ? ie : Vec2(ip.x, ie.y);
            const Vec2 c(corner.x - sharp[k].x * rx, corner.y - sharp[k].y * ry);
            if (segs[k] == 0) {
                inner.push_back(corner);
                continue;
            }
            for (int i = 0; i <= segs[k]; ++i) {
                const float a = start[k] + static_cast<float>(PI * 0.5) * i / segs[k];
                inner.push_back(c + Vec2(std::cos(a) * rx, std::sin(a) * ry));
            }
        }
    }

    use(mask_atlas_marker(), true);
    const float half = aa ? FEATHER * 0.5f : 0.0f;
    // Pixel-edge alignment: inset the solid part half a pixel and feather half a pixel out.
    std::vector<Vec2> solid(n);
    for (size_t i = 0; i < n; ++i) solid[i] = outer[i] - outer_n[i] * half;

    // With a border the background stops at the border's inside edge, so a translucent border does
    // not blend over it.
    const std::vector<Vec2>& fill = border ? inner : solid;
    if (s.draw_center && bg.a > 0.0f) {
        const uint32_t b0 = static_cast<uint32_t>(list_.vertices.size());
        for (const Vec2& v : fill) vtx(v, white_uv_, bg);
        // A fan is enough because a rounded rectangle is convex.
        for (uint32_t i = 1; i + 1 < n; ++i) tri(b0, b0 + i, b0 + i + 1);
    }
    const Color edge_c = border ? bc : bg;
    if (border && bc.a > 0.0f) {
        const uint32_t o0 = static_cast<uint32_t>(list_.vertices.size());
        for (const Vec2& v : solid) vtx(v, white_uv_, bc);
        const uint32_t i0 = static_cast<uint32_t>(list_.vertices.size());
        for (const Vec2& v : inner) vtx(v, white_uv_, bc);
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t j = (i + 1) % static_cast<uint32_t>(n);
            tri(o0 + i, o0 + j, i0 + j);
            tri(o0 + i, i0 + j, i0 + i);
        }
    }
    // The feather takes the colour of whatever touches the outer edge. Without a border that is
    // the background, so nothing is feathered when the centre is not drawn.
    if (aa && edge_c.a > 0.0f && (border || s.draw_center)) {
        const uint32_t s0 = static_cast<uint32_t>(list_.vertices.size());
        for (const Vec2& v : solid) vtx(v, white_uv_, edge_c);
        const uint32_t f0 = static_cast<uint32_t>(list_.vertices.size());
        for (size_t i = 0; i < n; ++i) vtx(outer[i] + outer_n[i] * half, white_uv_, edge_c.with_alpha(0.0f));
        for (uint32_t i = 0; i < n; ++i) {
            const uint32_t j = (i + 1) % static_cast<uint32_t>(n);
            tri(s0 + i, f0 + i, f0 + j);
            tri(s0 + i, f0 + j, s0 + j);
        }
    }
}

void CanvasDrawer::draw_circle(Vec2 center, float radius, Color color) {
    if (!open("draw_circle")) return;
    const Vec2 c = to_px(center);
    const float r = radius * scale_;
    if (r <= 0.0f) return;
    // Point count grows with the pixel radius: r = 10 gives 12 + 8 = 20. It stays at 12 for tiny
    // circles and stops at 96 above about 72 px.
    const int n = std::clamp(static_cast<int>(std::ceil(r * 1.2f)) + 8, 12, 96);
    std::vector<Vec2> pts(n);
    for (int i = 0; i < n; ++i) {
        const float a = static_cast<float>(TAU) * i / n;
        pts[i] = c + Vec2(std::cos(a), std::sin(a)) * r;
    }
    fill_contour_px(pts, color, true, true);
}

void CanvasDrawer::draw_arc(Vec2 center, float radius, float a0, float a1, int point_count, Color color,
                            float width, bool aa) {
    if (!open("draw_arc")) return;
    // Two points are the least that make a segment, and they keep the division by point_count - 1
    // below from being by zero.
    point_count = std::max(point_count, 2);
    std::vector<Vec2> pts(point_count);
    for (int i = 0; i < point_count; ++i) {
        const float a = a0 + (a1 - a0) * i / (point_count - 1);
        pts[i] = to_px(center + Vec2(std::cos(a), std::sin(a)) * radius);
    }
    // A sweep of a full turn or more is joined into a ring, so no cut ends show at the seam.
    const bool closed = std::fabs(a1 - a0) >= static_cast<float>(TAU) - 1e-4f;
    polyline_px(pts, color, width * scale_, aa, closed);
}

// Ends less than a thousandth of a pixel apart merge in polyline_px(), and nothing is drawn.
void CanvasDrawer::draw_line(Vec2 a, Vec2 b, Color color, float width, bool aa) {
    if (!open("draw_line")) return;
    polyline_px({to_px(a), to_px(b)}, color, width * scale_, aa, false);
}

void CanvasDrawer::draw_polyline(const std::vector<Vec2>& points, Color color, float width, bool aa,
                                 bool closed) {
    if (!open("draw_polyline")) return;
    std::vector<Vec2> px(points.size());
    for (size_t i = 0; i < points.size(); ++i) px[i] = to_px(points[i]);
    polyline_px(px, color, width * scale_, aa, closed);
}

void CanvasDrawer::draw_polygon(const std::vector<Vec2>& points, Color color, bool aa) {
    if (!open("draw_polygon")) return;
    std::vector<Vec2> px(points.size());
    for (size_t i = 0; i < points.size(); ++i) px[i] = to_px(points[i]);
    // Passed as not convex because the caller's outline may be concave, so it is ear-clipped.
    // Fewer than three points draw nothing.
    fill_contour_px(px, color, aa, false);
}

void CanvasDrawer::draw_shader_rect(const Rect2& rect, MaterialId material, Color color) {
    if (!open("draw_shader_rect")) return;
    // The null texture never matches an atlas marker, so finish() leaves these 0 to 1 UVs alone
    // and the material sees the position within the rectangle.
    use(TextureId(), false, material);
    const Color c = mod(color);
    const Vec2 a = to_px(rect.position), b = to_px(rect.end());
    const uint32_t v0 = vtx(a, {0, 0}, c);
    vtx({b.x, a.y}, {1, 0}, c);
    vtx(b, {1, 1}, c);
    vtx({a.x, b.y}, {0, 1}, c);
    tri(v0, v0 + 1, v0 + 2);
    tri(v0, v0 + 2, v0 + 3);
}

// ---- text ----------------------------------------------------------------------------------------

void CanvasDrawer::draw_string32(Font& font, Vec2 baseline, const std::u32string& text, size_t begin,
                                 size_t end, const TextStyle& style) {
    if (!open("draw_string32")) return;
    // The size is rounded after scaling, so glyphs are requested at whole pixels: 13 at scale 1.5
    // is 19.5 and becomes 20.
    const int px = std::max(1, static_cast<int>(std::lround(style.font_size * scale_)));
    const Vec2 start = to_px(baseline);
    const float by = std::round(start.y);
    const int outline_px = static_cast<int>(std::lround(style.outline_size * scale_));
    end = std::min(end, text.size());

    auto quad = [&](const Glyph& g, float pen, Color c) {
        // Each glyph snaps to a whole pixel by itself while pen stays unrounded, so rounding
        // errors do not add up along the line. A pen of 10.4 with left 1 gives x = 11.
        const float x = std::round(pen) + g.left, y = by - g.top;
        const uint32_t v0 = vtx({x, y}, {float(g.x), float(g.y)}, c);
        vtx({x + g.w, y}, {float(g.x + g.w), float(g.y)}, c);
        vtx({x + g.w, y + g.h}, {float(g.x + g.w), float(g.y + g.h)}, c);
        vtx({x, y + g.h}, {float(g.x), float(g.y + g.h)}, c);
        tri(v0, v0 + 1, v0 + 2);
        tri(v0, v0 + 2, v0 + 3);
    };

    // Outlines under the whole run first, so a neighbour's outline never covers a letter.
    if (outline_px > 0 && style.outline_color.a > 0.0f) {
        const Color oc = mod(style.outline_color);
        float pen = start.x;
        for (size_t i = begin; i < end; ++i) {
            const Glyph& base = font.glyph(text[i], px);
            // Only mask glyphs get an outline; colour glyphs are passed over but still advance the
            // pen.
            if (base.atlas == 1) {
                const Glyph& g = font.glyph(text[i], px, outline_px);
                if (g.atlas == 1) {
                    use(mask_atlas_marker(), true);
                    quad(g, pen, oc);
                }
            }
            pen += base.advance;
        }
    }
    const Color tc = mod(style.color);
    float pen = start.x;
    for (size_t i = begin; i < end; ++i) {
        const char32_t cp = text[i];
        if (cp == '\n') continue;
        const Glyph& g = font.glyph(cp, px);
        if (g.atlas == 1) {
            use(mask_atlas_marker(), true);
            quad(g, pen, tc);
        } else if (g.atlas == 2) {
            use(color_atlas_marker(), false);
            // White tint keeps the glyph's own colours, and just the alpha of the text style
            // applies.
            quad(g, pen, mod(Color(1, 1, 1, style.color.a)));
        } else if (g.missing) {
            // A visible box for a character no installed font covers.
            const float w = g.advance - 2.0f, h = px * 0.7f;
            const float x = std::round(pen) + 1.0f;
            // Takes the raw style colour, since polyline_px() applies mod() itself; passing tc
            // would apply it twice.
            polyline_px({{x, by - h}, {x + w, by - h}, {x + w, by}, {x, by}}, style.color, 1.0f, false, true);
        }
        pen += g.advance;
    }
}

void CanvasDrawer::draw_string(Font& font, Vec2 baseline, const std::string& text, const TextStyle& style,
                               HAlign align, float width) {
    if (!open("draw_string")) return;
    const std::u32string t = utf8_decode(text);
    const int px = std::max(1, static_cast<int>(std::lround(style.font_size * scale_)));
    const std::vector<TextLine> lines = wrap_text(font, t, px, 0.0f);
    // Font measurements are in pixels, while positions here are scaled later by draw_string32().
    // At scale 2 a 40 px line height is 20 units.
    const float lh = font.line_height(px) / scale_;
    Vec2 pos = baseline;
    for (const TextLine& l : lines) {
        float x = pos.x;
        const float lw = l.width / scale_;
        // Alignment needs a positive width; otherwise lines start at baseline.x. In a width of
        // 200, a line of 120 moves by 40 when centred and 80 when right-aligned.
        if (width > 0.0f && align == HAlign::Center)
            x += (width - lw) * 0.5f;
        else if (width > 0.0f && align == HAlign::Right)
            x += width - lw;
        draw_string32(font, Vec2(x, pos.y), t, l.begin, l.end, style);
        pos.y += lh;
    }
}

}  // namespace lx

/*
 * Turns a container's size and its children's minimum sizes into child rectangles. Sizes flow up:
 * each get_minimum_size merges the combined minimums of the visible children, then adds gaps,
 * margins or style insets where the container has them. Rectangles flow down: _layout_children
 * divides the size the container already has and gives children rectangles in its own local units.
 * Apart from centring, these pass through fit_child_in_rect, which applies the child's size flags.
 * Both directions take their children from layout_children, so they agree on who counts.
 */
#include "engine/ui/containers.h"

#include <algorithm>

namespace lx {

Container::Container(std::string name) : Control(std::move(name)) {
    is_container_ = true;
    set_mouse_filter(MouseFilter::Pass);
}

// Builds a new list on each call. The pointers are borrowed from the node tree, so they hold only
// while those children exist. Child nodes that are not controls are skipped.
std::vector<Control*> Container::layout_children() const {
    std::vector<Control*> out;
    for (auto& ch : children())
        if (auto* c = as_control(ch.get()))
            if (c->is_visible()) out.push_back(c);
    return out;
}

void Container::fit_child_in_rect(Control* child, const Rect2& rect) {
    const Vec2 min = child->get_combined_minimum_size();
    Rect2 r = rect;
    // Handles one axis at a time. Fill wins if shrink flags are set too, and with neither the
    // child sits at the start with its minimum size.
    auto axis = [](int flags, float pos, float avail, float min_size, float& out_pos, float& out_size) {
        if (flags & SIZE_FILL) {
            out_pos = pos;
            // The minimum wins over the room on offer, so a child can stick out past the
            // rectangle.
            out_size = std::max(avail, min_size);
            return;
        }
        out_size = min_size;
        // With room 100 at position 10 and a minimum of 41, centring gives 10 + floor(29.5) = 39.
        // If the minimum is larger than the room the offset turns negative and the child overhangs
        // both ends.
        if (flags & SIZE_SHRINK_CENTER)
            out_pos = pos + std::floor((avail - min_size) * 0.5f);
        else if (flags & SIZE_SHRINK_END)
            out_pos = pos + avail - min_size;
        else
            out_pos = pos;
    };
    axis(child->h_size_flags(), rect.position.x, rect.size.x, min.x, r.position.x, r.size.x);
    axis(child->v_size_flags(), rect.position.y, rect.size.y, min.y, r.position.y, r.size.y);
    child->_set_rect(r);
}

// ---- boxes ---------------------------------------------------------------------------------------------

BoxContainer::BoxContainer(std::string name, bool vertical)
    : Container(std::move(name)), vertical_(vertical) {}

Vec2 BoxContainer::get_minimum_size() const {
    const auto kids = layout_children();
    float main = 0.0f, cross = 0.0f;
    for (size_t i = 0; i < kids.size(); ++i) {
        const Vec2 m = kids[i]->get_combined_minimum_size();
        main += vertical_ ? m.y : m.x;
        cross = std::max(cross, vertical_ ? m.x : m.y);
    }
    // Three children of 20, 30 and 10 with a gap of 4 need 60 + 8 = 68. The guard also keeps the
    // unsigned size() - 1 from wrapping when there are no children.
    if (kids.size() > 1) main += separation_ * (kids.size() - 1);
    return vertical_ ? Vec2(cross, main) : Vec2(main, cross);
}

void BoxContainer::_layout_children() {
    const auto kids = layout_children();
    if (kids.empty()) return;
    const int n = static_cast<int>(kids.size());
    const float size_main = vertical_ ? size().y : size().x;
    const float size_cross = vertical_ ? size().x : size().y;
    std::vector<float> min(n), slot(n);
    std::vector<bool> expand(n);
    float total_min = separation_ * (n - 1);
    for (int i = 0; i < n; ++i) {
        const Vec2 m = kids[i]->get_combined_minimum_size();
        min[i] = vertical_ ? m.y : m.x;
        slot[i] = min[i];
        total_min += min[i];
        // Only the main axis flag decides expansion; the cross axis is left to fit_child_in_rect.
        expand[i] = ((vertical_ ? kids[i]->v_size_flags() : kids[i]->h_size_flags()) & SIZE_EXPAND) != 0;
    }
    // Clamped so that a box smaller than its minimums has nothing to share; the children then run
    // past its end.
    float extra = std::max(0.0f, size_main - total_min);
    const bool any_expand = std::find(expand.begin(), expand.end(), true) != expand.end();
    float start = 0.0f;
    if (any_expand) {
        // Share the room among expanding children by stretch ratio; one whose share is below its
        // minimum keeps the minimum and drops out of the sharing.
        std::vector<bool> sharing = expand;
        // The pool holds whole slots, not just additions to the minimums. In a box of 200 with no
        // gap, ratios 1 and 1 and minimums 120 and 20, the pool is 60 + 140 = 200. The first
        // child's share of 100 is too small, so it keeps 120 and the second ends up with 80.
        float pool = extra;
        for (int i = 0; i < n; ++i)
            if (expand[i]) pool += min[i];
        // Each repeated pass has dropped at least one child, so n + 1 passes are enough.
        for (int iter = 0; iter < n + 1; ++iter) {
            float ratio_sum = 0.0f;
            for (int i = 0; i < n; ++i)
                if (sharing[i]) ratio_sum += std::max(kids[i]->stretch_ratio(), 0.0f);
            // Nobody is left to share, or the ratios left are all zero or below. Stopping here
            // avoids dividing by zero, and the slots stay at their minimums.
            if (ratio_sum <= 0.0f) break;
            bool refit = false;
            for (int i = 0; i < n; ++i) {
                if (!sharing[i]) continue;
                const float share = pool * std::max(kids[i]->stretch_ratio(), 0.0f) / ratio_sum;
                if (share < min[i]) {
                    sharing[i] = false;
                    slot[i] = min[i];
                    pool -= min[i];
                    refit = true;
                }
            }
            if (refit) continue;
            for (int i = 0; i < n; ++i)
                if (sharing[i]) slot[i] = pool * std::max(kids[i]->stretch_ratio(), 0.0f) / ratio_sum;
            break;
        }
    } else if (alignment_ == BoxAlignment::Center) {
        // Alignment matters only when no child expands.
        start = std::floor(extra * 0.5f);
    } else if (alignment_ == BoxAlignment::End) {
        start = extra;
    }
    float pos = start;
    for (int i = 0; i < n; ++i) {
        // Both edges are rounded from the unrounded running position, so errors don't add up.
        // Three slots of 33.33 without a gap get edges 0, 33, 67 and 100, leaving no seam.
        const float a = std::round(pos), b = std::round(pos + slot[i]);
        const Rect2 r = vertical_ ? Rect2{Vec2(0.0f, a), Vec2(size_cross, b - a)}
                                  : Rect2{Vec2(a, 0.0f), Vec2(b - a, size_cross)};
        fit_child_in_rect(kids[i], r);
        pos += slot[i] + separation_;
    }
}

// ---- margins -------------------------------------------------------------------------------------------

Vec2 MarginContainer::get_minimum_size() const {
    Vec2 m(0.0f);
    // Children share one rectangle and overlap, so the largest minimum counts, not the sum.
    for (Control* c : layout_children()) m = glm::max(m, c->get_combined_minimum_size());
    return m + Vec2(margins_[SIDE_LEFT] + margins_[SIDE_RIGHT], margins_[SIDE_TOP] + margins_[SIDE_BOTTOM]);
}

void MarginContainer::_layout_children() {
    // The size can go negative when the container is smaller than its margins; fit_child_in_rect
    // then falls back on the child's minimum.
    const Rect2 r{Vec2(margins_[SIDE_LEFT], margins_[SIDE_TOP]),
                  size() - Vec2(margins_[SIDE_LEFT] + margins_[SIDE_RIGHT],
                                margins_[SIDE_TOP] + margins_[SIDE_BOTTOM])};
    for (Control* c : layout_children()) fit_child_in_rect(c, r);
}

// ---- centre --------------------------------------------------------------------------------------------

Vec2 CenterContainer::get_minimum_size() const {
    Vec2 m(0.0f);
    for (Control* c : layout_children()) m = glm::max(m, c->get_combined_minimum_size());
    return m;
}

void CenterContainer::_layout_children() {
    // Size flags are ignored here: each child gets exactly its minimum size, at a whole-unit
    // position.
    for (Control* c : layout_children()) {
        const Vec2 m = c->get_combined_minimum_size();
        c->_set_rect(Rect2{glm::floor((size() - m) * 0.5f), m});
    }
}

// ---- panel container ------------------------------------------------------------------------------

PanelContainer::PanelContainer(std::string name) : Container(std::move(name)) {
    // Replaces the Pass filter that the base constructor has just set.
    set_mouse_filter(MouseFilter::Stop);
    style = std::make_shared<StyleBoxFlat>();
    style->bg_color = Color(0.08f, 0.1f, 0.13f, 0.85f);
    style->border_color = Color(0.8f, 0.7f, 0.4f, 1.0f);
    style->set_border_width_all(2);
    style->set_corner_radius_all(12);
    // These margins exceed the border of 2, so they alone set the inset: 24 across and 16 down in
    // total.
    style->content_margin[0] = style->content_margin[2] = 12;
    style->content_margin[1] = style->content_margin[3] = 8;
}

Vec2 PanelContainer::get_minimum_size() const {
    Vec2 m(0.0f);
    for (Control* c : layout_children()) m = glm::max(m, c->get_combined_minimum_size());
    // The style is a public field and may be null, in which case the panel adds no inset.
    return m + (style ? style->minimum_size() : Vec2(0.0f));
}

void PanelContainer::_layout_children() {
    Rect2 r{Vec2(0.0f), size()};
    if (style) {
        // Must use the same side margins as minimum_size. With the default style a 200 by 100
        // panel leaves its children 176 by 84 at (12, 8).
        r.position = Vec2(style->content_margin_side(0), style->content_margin_side(1));
        r.size -= style->minimum_size();
    }
    for (Control* c : layout_children()) fit_child_in_rect(c, r);
}

void PanelContainer::_draw(CanvasDrawer& d) {
    if (style) d.draw_style_box(*style, Rect2{Vec2(0.0f), size()});
}

}  // namespace lx

/*
 * Keeps the geometry, visibility, theme and redraw state of UI controls. Most setters only store a
 * value and leave marks on the control, its ancestors and the shared UiSystem, so the layout work
 * itself comes later. Placement turns anchors and offsets into a rectangle relative to the parent,
 * and a changed size queues the control's own layout in turn. Minimum sizes and parent links are
 * cached, so changes that affect them must go through the methods that drop those caches.
 */
#include "engine/ui/control.h"

#include <algorithm>

#include "engine/ui/ui_system.h"

namespace lx {

namespace {

// Tells every control in a subtree that was just hidden (presses on them end without a tap).
void notify_hidden(Node* n) {
    // The walk goes through nodes that are not controls as well, since controls may sit below
    // them. It doesn't skip controls that were already hidden themselves.
    if (auto* c = as_control(n)) c->_hidden();
    for (auto& ch : n->children()) notify_hidden(ch.get());
}

}  // namespace

// ---- CanvasLayer ---------------------------------------------------------------------------------

void CanvasLayer::set_layer(int layer) {
    layer_ = layer;
    UiSystem::get()._mark_layout_dirty();
}

void CanvasLayer::set_visible(bool v) {
    // Only a change from visible to hidden notifies the subtree, and it does so after visible_ is
    // updated, so handlers see the new state.
    const bool hiding = visible_ && !v;
    visible_ = v;
    UiSystem::get()._mark_layout_dirty();
    if (hiding) notify_hidden(this);
}

// ---- Control -------------------------------------------------------------------------------------

Control::Control(std::string name) : Node(std::move(name)) {
    _set_kind(KIND_CONTROL, true);
    // Happens on construction, before the control has a place in a tree; the destructor undoes it.
    UiSystem::get()._register(this);
}

Control::~Control() {
    // Children outlive this part of us (the node base destroys them): they must not reach it
    // through a remembered parent.
    for (auto& ch : children())
        if (auto* c = as_control(ch.get())) {
            c->parent_seen_ = nullptr;
            c->parent_control_ = nullptr;
        }
    UiSystem::get()._unregister(this);
    _set_kind(KIND_CONTROL, false);
}

// Looks the parent up again only when the parent pointer differs from the remembered one. A parent
// that is not a control gives null, so loops that climb through this method end there.
Control* Control::parent_control() const {
    Node* p = parent();
    if (p != parent_seen_) {
        parent_seen_ = p;
        parent_control_ = as_control(p);
    }
    return parent_control_;
}

void Control::_enter_tree() {
    // Comparing pointers can't tell a new parent at a reused address from the old one, so the memo
    // is dropped whenever the control enters or leaves a tree.
    parent_seen_ = nullptr;
    parent_control_ = nullptr;
    UiSystem::get()._mark_layout_dirty();
}

void Control::_exit_tree() {
    parent_seen_ = nullptr;
    parent_control_ = nullptr;
    UiSystem::get()._mark_layout_dirty();
}

void Control::_changed() {
    _cache_dirty = true;
    _minimum_size_changed();
}

// The parent is queued as well because it is the one that places this control.
void Control::_layout_changed() {
    _queue_layout();
    if (Control* p = parent_control()) p->_queue_layout();
}

void Control::_minimum_size_changed() {
    // Containers up the chain answer from their children: drop their cached answers now so a
    // query before the next layout is right too. The UI decides later how far the change goes.
    _min_valid = false;
    for (Control* p = parent_control(); p && p->_is_container(); p = p->parent_control())
        p->_min_valid = false;
    // Repeated changes queue the control once while the flag is set. The caches above are dropped
    // every time regardless, because a query in between may have filled them again.
    if (!_min_pending) {
        _min_pending = true;
        UiSystem::get()._queue_minimum_size(this);
    }
}

void Control::_queue_layout() {
    // Marks this control's own layout, while its ancestors get only _layout_sub, which says that
    // something below them needs work.
    _layout_self = true;
    _mark_path_dirty();
}

void Control::_mark_path_dirty() {
    // Ancestors already marked have their own ancestors marked (or are hidden, and get marked
    // when shown), so the walk up stops at the first one.
    for (Control* p = parent_control(); p && !p->_layout_sub; p = p->parent_control()) p->_layout_sub = true;
    UiSystem::get()._mark_layout_pending();
}

Vec2 Control::parent_size() const {
    // A control without a parent control is measured against the whole UI area.
    if (Control* p = parent_control()) return p->size();
    return UiSystem::get().ui_size();
}

Vec2 Control::global_position() const {
    Vec2 p = rect_.position;
    for (Control* c = parent_control(); c; c = c->parent_control()) p += c->rect_.position;
    return p;
}

bool Control::has_point(Vec2 local) const {
    // The right and bottom edges are excluded, so two controls that touch never both claim a point
    // on the shared edge.
    return local.x >= 0 && local.y >= 0 && local.x < rect_.size.x && local.y < rect_.size.y;
}

// The inverse of _place_by_anchors, so the next layout by anchors gives the same rectangle back.
// In a parent 800 wide with both horizontal anchors at 1, a control at x 690 and 100 wide gets
// offsets -110 and -10.
void Control::_update_offsets_from_rect(Vec2 ps) {
    offsets_[SIDE_LEFT] = rect_.position.x - anchors_[SIDE_LEFT] * ps.x;
    offsets_[SIDE_TOP] = rect_.position.y - anchors_[SIDE_TOP] * ps.y;
    offsets_[SIDE_RIGHT] = rect_.position.x + rect_.size.x - anchors_[SIDE_RIGHT] * ps.x;
    offsets_[SIDE_BOTTOM] = rect_.position.y + rect_.size.y - anchors_[SIDE_BOTTOM] * ps.y;
}

// Takes effect at once, but inside a container the parent's queued layout places the control anew.
void Control::set_position(const Vec2& p) {
    rect_.position = p;
    _update_offsets_from_rect(parent_size());
    _layout_changed();
}

void Control::set_size(const Vec2& s) {
    const Vec2 old = rect_.size;
    // A request below the minimum is raised to it, so the resulting size can differ from the one
    // passed in.
    rect_.size = glm::max(s, get_combined_minimum_size());
    _update_offsets_from_rect(parent_size());
    _layout_changed();
    if (rect_.size != old) {
        _cache_dirty = true;
        resized.emit();
    }
}

// The entry point for layout: it leaves the offsets alone and doesn't enforce the minimum, which
// is up to the caller. A plain move neither redraws nor lays out again, because child positions
// are relative to this control. The signal comes last, when the new rectangle is already stored.
void Control::_set_rect(const Rect2& r) {
    const bool resize = r.size != rect_.size;
    rect_ = r;
    if (resize) {
        _cache_dirty = true;
        _queue_layout();
        resized.emit();
    }
}

void Control::set_custom_minimum_size(const Vec2& s) {
    if (s == custom_min_) return;
    custom_min_ = s;
    _changed();
}

Vec2 Control::get_combined_minimum_size() const {
    if (!_min_valid) {
        // The larger value wins per axis: a custom 100 by 0 and a content size of 60 by 20 give
        // 100 by 20. The result stays until _min_valid is cleared, so a change to anything
        // get_minimum_size reads must be followed by _minimum_size_changed.
        _min_cache = glm::max(custom_min_, get_minimum_size());
        _min_valid = true;
    }
    return _min_cache;
}

void Control::set_anchor(Side side, float value) {
    // The offsets stay as they are, so the rectangle shifts with the anchor, but only at the next
    // layout.
    anchors_[side] = value;
    _layout_changed();
}

void Control::set_offset(Side side, float value) {
    offsets_[side] = value;
    _layout_changed();
}

namespace {

// Anchors are fractions of the parent's size. An equal pair pins the control to one line, while 0
// and 1 stretch it between both edges. Each case sets only what differs from zero, which is the
// top-left corner.
void preset_anchors(LayoutPreset p, float a[4]) {
    float l = 0, t = 0, r = 0, b = 0;
    switch (p) {
        case LayoutPreset::TopLeft:
            break;
        case LayoutPreset::TopRight:
            l = r = 1;
            break;
        case LayoutPreset::BottomLeft:
            t = b = 1;
            break;
        case LayoutPreset::BottomRight:
            l = r = t = b = 1;
            break;
        case LayoutPreset::CenterLeft:
            t = b = 0.5f;
            break;
        case LayoutPreset::CenterTop:
            l = r = 0.5f;
            break;
        case LayoutPreset::CenterRight:
            l = r = 1;
            t = b = 0.5f;
            break;
        case LayoutPreset::CenterBottom:
            l = r = 0.5f;
            t = b = 1;
            break;
        case LayoutPreset::Center:
            l = r = t = b = 0.5f;
            break;
        case LayoutPreset::LeftWide:
            b = 1;
            break;
        case LayoutPreset::TopWide:
            r = 1;
            break;
        case LayoutPreset::RightWide:
            l = r = 1;
            b = 1;
            break;
        case LayoutPreset::BottomWide:
            t = b = 1;
            r = 1;
            break;
        case LayoutPreset::VCenterWide:
            l = r = 0.5f;
            b = 1;
            break;
        case LayoutPreset::HCenterWide:
            t = b = 0.5f;
            r = 1;
            break;
        case LayoutPreset::FullRect:
            r = b = 1;
            break;
    }
    a[0] = l;
    a[1] = t;
    a[2] = r;
    a[3] = b;
}

}  // namespace

void Control::set_anchors_preset(LayoutPreset preset, bool keep_offsets) {
    preset_anchors(preset, anchors_);
    // On an axis with an equal anchor pair, zero offsets leave a span of no length. Layout then
    // widens it to the minimum in the current grow direction, which this method doesn't change.
    if (!keep_offsets)
        for (float& o : offsets_) o = 0.0f;
    _layout_changed();
}

void Control::set_anchors_and_offsets_preset(LayoutPreset preset, float m) {
    preset_anchors(preset, anchors_);
    // Keeps the current size where it is at least the minimum; a control not yet laid out falls
    // back on the minimum.
    const Vec2 sz = glm::max(rect_.size, get_combined_minimum_size());
    // Per axis: where the control hugs its anchor (begin, end, centre or both edges).
    auto axis = [&](float a0, float a1, float size, float& o0, float& o1, GrowDirection& grow) {
        // Exact comparison works because preset_anchors writes only 0, 0.5 and 1, which floats
        // hold exactly.
        if (a0 == 0 && a1 == 0) {
            o0 = m;
            o1 = m + size;
            grow = GrowDirection::End;
        } else if (a0 == 1 && a1 == 1) {
            // With a margin of 8, a size of 50 and a parent of 300, the offsets are -58 and -8, so
            // the control spans 242 to 292.
            o0 = -m - size;
            o1 = -m;
            grow = GrowDirection::Begin;
        } else if (a0 == 0.5f && a1 == 0.5f) {
            // A centred axis ignores the margin.
            o0 = -size * 0.5f;
            o1 = size * 0.5f;
            grow = GrowDirection::Both;
        } else if (a0 == 0 && a1 == 1) {
            // The margin insets both edges here, and the length follows the parent instead of the
            // current size.
            o0 = m;
            o1 = -m;
            grow = GrowDirection::Both;
        } else {
            o0 = -size * 0.5f;
            o1 = size * 0.5f;
            grow = GrowDirection::Both;
        }
    };
    axis(anchors_[0], anchors_[2], sz.x, offsets_[0], offsets_[2], grow_h_);
    axis(anchors_[1], anchors_[3], sz.y, offsets_[1], offsets_[3], grow_v_);
    // Applies the rectangle right away so callers can read it; the offsets and grow directions
    // must be set before this.
    _place_by_anchors(parent_size());
    _layout_changed();
}

// Anchors 0 and 1 with offsets 8 and -8 in a parent of 40 span 8 to 32. If the minimum is 30 and
// the control grows both ways, the span is widened around its centre 20 to 5 and 35.
void Control::_place_by_anchors(Vec2 ps) {
    Vec2 begin(anchors_[0] * ps.x + offsets_[0], anchors_[1] * ps.y + offsets_[1]);
    Vec2 end(anchors_[2] * ps.x + offsets_[2], anchors_[3] * ps.y + offsets_[3]);
    const Vec2 min = get_combined_minimum_size();
    auto grow = [](float& b, float& e, float min_size, GrowDirection g) {
        // A span that is long enough is left alone. Offsets that cross give a negative length,
        // which the cases below repair as well.
        if (e - b >= min_size) return;
        switch (g) {
            case GrowDirection::End:
                e = b + min_size;
                break;
            case GrowDirection::Begin:
                b = e - min_size;
                break;
            case GrowDirection::Both: {
                const float c = (b + e) * 0.5f;
                b = c - min_size * 0.5f;
                e = c + min_size * 0.5f;
                break;
            }
        }
    };
    grow(begin.x, end.x, min.x, grow_h_);
    grow(begin.y, end.y, min.y, grow_v_);
    _set_rect({begin, end - begin});
}

void Control::_layout_children() {
    // Hidden children are placed too. Deeper levels follow through _set_rect, which queues a
    // child's own layout when its size changes.
    for (auto& ch : children()) {
        auto* c = as_control(ch.get());
        if (c) c->_place_by_anchors(rect_.size);
    }
}

void Control::set_visible(bool v) {
    if (v == visible_) return;
    // Must be set before the parent is told, since containers measure only their visible children.
    visible_ = v;
    // Hidden children take no room in a container.
    if (Control* p = parent_control()) {
        p->_minimum_size_changed();
        p->_queue_layout();
    }
    // Layout skips hidden subtrees: one shown again is laid out whole.
    if (v) _layout_force = true;
    _mark_path_dirty();
    // Runs before the signal, so listeners find the subtree already notified.
    if (!v) notify_hidden(this);
    visibility_changed.emit();
}

bool Control::is_visible_in_tree() const {
    // Climbs by node parent, not parent_control, so that canvas layers and plain nodes in between
    // don't cut the walk short.
    for (const Node* n = this; n; n = n->parent()) {
        if (auto* c = as_control(n)) {
            if (!c->visible_) return false;
        } else if (auto* l = dynamic_cast<const CanvasLayer*>(n)) {
            if (!l->is_visible()) return false;
        }
    }
    return true;
}

// Tints multiply down the chain: a control at alpha 0.5 in a parent at 0.5 comes out at 0.25.
Color Control::effective_modulate() const {
    Color m = modulate_;
    for (Control* c = parent_control(); c; c = c->parent_control()) {
        const Color p = c->modulate_;
        m = Color(m.r * p.r, m.g * p.g, m.b * p.b, m.a * p.a);
    }
    return m;
}

namespace {
void dirty_subtree(Node* n) {
    if (auto* c = as_control(n)) c->_cache_dirty = true;
    for (auto& ch : n->children()) dirty_subtree(ch.get());
}
}  // namespace

// A null theme removes the override, and the controls go back to the nearest theme above. The
// whole subtree is marked for redraw because any control in it may inherit from here.
void Control::set_theme(Ref<Theme> theme) {
    theme_ = std::move(theme);
    dirty_subtree(this);
    UiSystem::get()._mark_layout_dirty();  // fonts and sizes below may all change
}

Theme& Control::effective_theme() const {
    for (const Control* c = this; c; c = c->parent_control())
        if (c->theme_) return *c->theme_;
    return UiSystem::get().default_theme();
}

Font& Control::get_font() const {
    Theme& t = effective_theme();
    // Only the nearest theme is asked for its font. If it has none, the search goes straight to
    // the default theme, not to themes further up the tree.
    if (t.default_font) return *t.default_font;
    Theme& d = UiSystem::get().default_theme();
    if (d.default_font) return *d.default_font;
    return *Font::default_font();
}

void Control::accept_event() { UiSystem::get()._accept_event(); }

bool Control::has_focus() const { return UiSystem::get().focused() == this; }

void Control::grab_focus() {
    if (is_focusable()) UiSystem::get()._set_focus(this);
}

void Control::release_focus() {
    // Checked first so that a late call can't take the focus away from another control.
    if (has_focus()) UiSystem::get()._set_focus(nullptr);
}

void Control::set_draw_hook(std::function<void(CanvasDrawer&)> hook) {
    draw_hook_ = std::move(hook);
    _cache_dirty = true;
}

void Control::queue_redraw() { _cache_dirty = true; }

void Control::queue_redraw_if(std::function<bool()> changed) {
    // An existing check means the control is already queued, so a later call just swaps the
    // condition. The test has to come before the assignment, which would otherwise hide that this
    // is the first one.
    if (!_redraw_check) UiSystem::get()._queue_redraw_check(this);
    _redraw_check = std::move(changed);
}

void Control::_run_draw(CanvasDrawer& d) {
    // The hook runs second, so what it draws lands on top of the control's own drawing.
    _draw(d);
    if (draw_hook_) draw_hook_(d);
}

}  // namespace lx

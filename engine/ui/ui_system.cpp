/*
 * Runs the UI from one singleton: it keeps a flat list of registered controls, derives the sorted
 * top-level roots from it, and uses those for layout, hit testing and drawing. Changes set flags
 * or queue a control, and the next layout turns them into positions before input is routed or a
 * frame is built. Input goes to the control under the pointer, to the one that captured the press,
 * or to the focused one, then up through its parents. Drawing copies cached triangles into one
 * list per layer. Controls are held as raw pointers in the registry and the roots, and as weak
 * references wherever a handler could free them.
 */
#include "engine/ui/ui_system.h"

#include <algorithm>
#include <cmath>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/state_dump.h"
#include "engine/input/input.h"
#include "engine/render/render_server.h"

namespace lx {

UiSystem& UiSystem::get() {
    static UiSystem* ui = new UiSystem();  // never destroyed: controls may outlive static teardown
    return *ui;
}

void UiSystem::_register(Control* c) {
    controls_.push_back(c);
    // A full pass is needed because roots_ is rebuilt only there; a new top-level control is
    // neither placed, hit nor drawn before that.
    layout_dirty_ = true;
}

// Removes the raw pointers to the control from the registry, the roots and the measuring queue, so
// later walks cannot reach a freed control. The registry entry is overwritten by the last one
// instead of shifting the rest, so controls_ has no meaningful order; collect_roots sorts by layer
// and tree position for that reason.
void UiSystem::_unregister(Control* c) {
    auto it = std::find(controls_.begin(), controls_.end(), c);
    if (it != controls_.end()) {
        *it = controls_.back();
        controls_.pop_back();
    }
    roots_.erase(std::remove_if(roots_.begin(), roots_.end(), [c](const Root& r) { return r.control == c; }),
                 roots_.end());
    // The queue is searched only when the control's flag says it is waiting there. Flag and queue
    // must therefore change together, or a dead pointer would remain for settle_minimum_sizes to
    // follow.
    if (c->_min_pending)
        min_queue_.erase(std::remove(min_queue_.begin(), min_queue_.end(), c), min_queue_.end());
    layout_dirty_ = true;
}

// Sets layout_pending_ and not layout_dirty_, so the next layout can do a partial pass: re-measure
// the queued controls and place what their changes affect. Duplicates are not looked for here.
void UiSystem::_queue_minimum_size(Control* c) {
    min_queue_.push_back(c);
    layout_pending_ = true;
}

void UiSystem::install(SceneTree& tree) {
    tree.set_input_filter([](const InputEvent& e) { return UiSystem::get().handle_input(e); });
    // The signal belongs to the global Input and not to the tree, so it is connected once even if
    // install runs for several trees. A second connection would run cancel_pointers twice for one
    // release.
    if (!release_hooked_) {
        release_hooked_ = true;
        Input::get().all_released.connect(this, [this]() { cancel_pointers(); });
    }
    // Boxes place children in their order and layers draw roots in theirs: lay out afresh.
    tree.child_order_changed.connect([](Node*) { UiSystem::get()._mark_layout_dirty(); });
    StateDump::instance().set_section(
        "ui",
        [this]() {
            nlohmann::json j;
            j["controls"] = controls_.size();
            j["content_scale"] = content_scale();
            j["focus"] = focus_.get() ? focus_.get()->get_path() : "";
            j["text_input"] = text_input_active();
            return j;
        },
        this);
}

// ---- size and scale ------------------------------------------------------------------------------

Vec2 UiSystem::viewport_size() const {
    // Both components must be positive for a size to count. The fixed last resort keeps the size
    // above zero before a renderer has a viewport, so scales and layouts derived from it stay
    // usable.
    if (viewport_override_.x > 0 && viewport_override_.y > 0) return viewport_override_;
    const Vec2 v = RenderServer::get().viewport_size();
    if (v.x > 0 && v.y > 0) return v;
    return Vec2(1280.0f, 720.0f);
}

void UiSystem::set_content_scale(float scale) {
    // Written as a negated test so that NaN is refused along with zero and negative values.
    if (!(scale > 0.0f)) {
        LX_LOG_WARN("ui", "content scale %g ignored (must be > 0)", static_cast<double>(scale));
        return;
    }
    content_scale_ = scale;
    // content_scale() prefers a reference size over the fixed scale, so it has to be cleared here
    // for the new value to take effect.
    reference_size_ = Vec2(0.0f);
    layout_dirty_ = true;
    invalidate_minimum_sizes();  // text is measured in pixels at the scale
}

void UiSystem::set_viewport_override(Vec2 size) {
    viewport_override_ = size;
    layout_dirty_ = true;
    // With a reference size set, the scale follows the viewport, so sizes measured at the old
    // scale no longer hold. With a fixed scale a new viewport changes placement but not
    // measurement.
    if (reference_size_.x > 0 && reference_size_.y > 0) invalidate_minimum_sizes();
}

void UiSystem::set_reference_size(Vec2 size) {
    reference_size_ = size;
    layout_dirty_ = true;
    invalidate_minimum_sizes();
}

// With a reference size, the smaller of the two ratios is taken so the whole reference area fits.
// For a 1280x720 reference in a 1920x1200 viewport the ratios are 1.5 and about 1.67, so the scale
// is 1.5. The floor of 0.05 keeps divisions by the scale bounded.
float UiSystem::content_scale() const {
    if (reference_size_.x > 0 && reference_size_.y > 0) {
        const Vec2 v = viewport_size();
        return std::max(0.05f, std::min(v.x / reference_size_.x, v.y / reference_size_.y));
    }
    return content_scale_;
}

// Built on first use, and again after set_default_theme was given null, so the returned reference
// is to a real theme in either case.
Theme& UiSystem::default_theme() {
    if (!default_theme_) {
        default_theme_ = std::make_shared<Theme>();
        default_theme_->default_font = Font::default_font();
    }
    return *default_theme_;
}

void UiSystem::set_default_theme(Ref<Theme> theme) {
    default_theme_ = std::move(theme);
    for (Control* c : controls_) c->_cache_dirty = true;
    invalidate_minimum_sizes();
    layout_dirty_ = true;
}

// ---- layout ----------------------------------------------------------------------------------------

void UiSystem::collect_roots() {
    // A root is a control inside the tree with no parent control. Its layer comes from the nearest
    // CanvasLayer above it, or is 0 when there is none.
    roots_.clear();
    for (Control* c : controls_) {
        if (!c->is_inside_tree() || c->parent_control()) continue;
        Root r{c, 0, {}};
        for (Node* n = c->parent(); n; n = n->parent())
            if (auto* l = dynamic_cast<CanvasLayer*>(n)) {
                r.layer = l->layer();
                break;
            }
        // Records the child index at each level from the control up to the tree's top, then
        // reverses it. The third child of the top node's first child gets {0, 2}, and comparing
        // such paths lexicographically gives tree order: {0, 2} comes before {1}.
        for (const Node* n = c; n->parent(); n = n->parent()) {
            const auto& sib = n->parent()->children();
            size_t i = 0;
            while (i < sib.size() && sib[i].get() != n) ++i;
            r.order.push_back(i);
        }
        std::reverse(r.order.begin(), r.order.end());
        roots_.push_back(std::move(r));
    }
    // Back to front: lower layers first, then earlier tree positions. Drawing walks this order
    // forwards and control_at walks it backwards, so what is drawn on top is hit first.
    std::stable_sort(roots_.begin(), roots_.end(), [](const Root& a, const Root& b) {
        if (a.layer != b.layer) return a.layer < b.layer;
        return a.order < b.order;
    });
}

// Forgets measured sizes and also the sizes last reported to parents, so the next comparison in
// settle_minimum_sizes counts as a change. Since the queue is emptied too, callers must ask for a
// full layout or already be inside one.
void UiSystem::invalidate_minimum_sizes() {
    for (Control* c : controls_) {
        c->_min_valid = false;
        c->_seen_valid = false;
        c->_min_pending = false;
    }
    min_queue_.clear();
}

// Re-measures the queued controls. A change moves up only while it changes a container's combined
// minimum size; the first container whose own minimum stays the same still places its children
// again, but nothing above it is touched.
void UiSystem::settle_minimum_sizes() {
    // The queue is taken out first, so a control queued while others are being measured lands in a
    // fresh min_queue_ and does not disturb this loop.
    std::vector<Control*> queue;
    queue.swap(min_queue_);
    for (Control* c : queue) {
        c->_min_pending = false;
        // Climbs from the changed control. If a label grows from 40 to 60 wide inside a box that
        // is already 100 wide because of another child, the box is told to place its children
        // again, its own minimum stays 100, and the climb stops there.
        for (Control* n = c; n;) {
            n->_min_valid = false;
            const Vec2 now = n->get_combined_minimum_size();
            if (n->_seen_valid && now == n->_min_seen) break;
            n->_min_seen = now;
            n->_seen_valid = true;
            Control* p = n->parent_control();
            if (!p) {
                n->_queue_layout();  // a top control is placed again by its anchors every pass
                break;
            }
            p->_queue_layout();
            if (!p->_is_container()) break;  // anchors place it: the parent's own size stays
            n = p;
        }
    }
    // Put the queue's storage back for next time (nothing was queued meanwhile: no layout ran).
    if (min_queue_.empty()) {
        queue.clear();
        min_queue_.swap(queue);
    }
}

// Lays out the part of a subtree whose flags ask for it (all of it when forced). Hidden children
// are skipped and keep their flags; a forced pass leaves them forced for when they are shown.
void UiSystem::layout_control(Control* c, bool force) {
    // The flags are read and then cleared before any child is placed. A request made by a handler
    // during this call therefore survives it, instead of being wiped at the end.
    force = force || c->_layout_force;
    const bool self = force || c->_layout_self;
    c->_layout_force = false;
    c->_layout_self = false;
    c->_layout_sub = true;  // marks made below while we are here stop at this control
    if (self) c->_layout_children();
    const auto& kids = c->children();
    // Goes by index and reads the size afresh on each turn, because placing a child can run
    // handlers that change the child list, which would invalidate an iterator.
    for (size_t i = 0; i < kids.size(); ++i) {
        auto* cc = as_control(kids[i].get());
        if (!cc) continue;
        if (!cc->is_visible()) {
            if (force) cc->_layout_force = true;
            continue;
        }
        if (force || cc->_layout_self || cc->_layout_force || cc->_layout_sub) layout_control(cc, force);
    }
    // A handler (resized) may have marked a child again, one already passed included.
    bool again = false;
    for (size_t i = 0; i < kids.size() && !again; ++i)
        if (auto* cc = as_control(kids[i].get()))
            again = cc->is_visible() && (cc->_layout_self || cc->_layout_force || cc->_layout_sub);
    // Stays set while a visible child still wants layout, which makes layout() run another pass.
    // Hidden children are left out, since they keep their flags and would otherwise ask for passes
    // that skip them.
    c->_layout_sub = again;
}

// Brings positions and sizes up to date in at most three passes. A full pass rebuilds the roots
// and forces every visible subtree; a partial one follows the flags. In both, minimum sizes settle
// first because containers place their children from them.
void UiSystem::layout() {
    const float s = content_scale();
    // Cached triangles and text measurements are in pixels at one scale, so a new scale makes both
    // stale and calls for a full pass.
    if (s != last_scale_) {
        for (Control* c : controls_) c->_cache_dirty = true;
        last_scale_ = s;
        invalidate_minimum_sizes();
        layout_dirty_ = true;
    }
    // Wrapped text changes its height with its width, so a pass may ask for another.
    bool any_full = false;
    for (int pass = 0; pass < 3; ++pass) {
        // Both requests are cleared before the work starts, so one made during the pass is seen by
        // the check at its end.
        const bool full = layout_dirty_;
        any_full = any_full || full;
        layout_dirty_ = false;
        layout_pending_ = false;
        if (full) {
            collect_roots();
            invalidate_minimum_sizes();
        }
        settle_minimum_sizes();
        const Vec2 screen = ui_size();
        for (const Root& r : roots_) {
            Control* c = r.control;
            if (!c->is_visible()) {
                if (full) c->_layout_force = true;
                continue;
            }
            // Placement comes before the flags are tested, so a root that gets marked by being
            // resized here is laid out in this same pass.
            c->_place_by_anchors(screen);
            if (full || c->_layout_self || c->_layout_force || c->_layout_sub) layout_control(c, full);
        }
        bool more = layout_dirty_ || !min_queue_.empty();
        for (size_t i = 0; i < roots_.size() && !more; ++i) {
            const Control* c = roots_[i].control;
            more = c->is_visible() && (c->_layout_self || c->_layout_force || c->_layout_sub);
        }
        if (!more) break;
    }
    // After a full layout every parent has used its children's current minimum sizes: take them as
    // told, so the next change goes only as far as it must.
    if (any_full && min_queue_.empty())
        for (Control* c : controls_)
            if (c->_min_valid) {
                c->_min_seen = c->_min_cache;
                c->_seen_valid = true;
            }
    // Cleared even when the third pass still wanted more, so a layout that keeps changing itself
    // costs a bounded amount per call.
    layout_dirty_ = false;
    layout_pending_ = false;
}

// ---- input -----------------------------------------------------------------------------------------

Control* UiSystem::pick(Control* c, Vec2 p) {
    // Finds the topmost control at a point in UI units. Children are tried last to first and
    // before their parent, the reverse of drawing order. A clipping control hides its whole
    // subtree outside its rectangle; without clipping, a child sticking out of its parent can
    // still be hit.
    if (!c->is_visible()) return nullptr;
    const Rect2 gr = c->global_rect();
    if (c->clip_contents() && !gr.has_point(p)) return nullptr;
    const auto& ch = c->children();
    for (size_t i = ch.size(); i-- > 0;)
        if (auto* cc = as_control(ch[i].get()))
            if (Control* hit = pick(cc, p)) return hit;
    if (c->mouse_filter() != MouseFilter::Ignore && c->has_point(p - gr.position)) return c;
    return nullptr;
}

// Takes window pixels and divides by the scale to reach UI units: at scale 2, (300, 100) becomes
// (150, 50). Pending layout runs first so roots and rectangles are current. A root under a hidden
// CanvasLayer is skipped, which its own visibility flag would not show.
Control* UiSystem::control_at(Vec2 window_px) {
    if (layout_needed()) layout();
    const Vec2 p = window_px / content_scale();
    for (size_t i = roots_.size(); i-- > 0;) {
        Control* r = roots_[i].control;
        bool layer_visible = true;
        for (Node* n = r->parent(); n; n = n->parent())
            if (auto* l = dynamic_cast<CanvasLayer*>(n)) {
                layer_visible = l->is_visible();
                break;
            }
        if (!layer_visible) continue;
        if (Control* hit = pick(r, p)) return hit;
    }
    return nullptr;
}

// Sends an event to the target and then up its parents until one accepts it, has the Stop filter,
// or is freed by a handler. Returns true in those cases and false when the event passed the last
// parent.
bool UiSystem::deliver(Control* target, const InputEvent& e) {
    const float s = content_scale();
    // The chain is fixed before the first handler runs and held weakly, so handlers may free or
    // move controls without breaking the walk.
    std::vector<WeakRef<Control>> chain;
    for (Control* c = target; c; c = c->parent_control()) chain.emplace_back(c);
    const bool pointer = e.type == InputEvent::Type::MouseButton || e.type == InputEvent::Type::MouseMotion ||
                         e.type == InputEvent::Type::Touch || e.type == InputEvent::Type::Drag;
    // A handler can cause another delivery, for instance through cancel_pointers. Saving the flag
    // keeps the inner event's acceptance from counting for the outer one.
    const bool saved = accepted_;
    accepted_ = false;
    bool consumed = false;
    for (size_t i = 0; i < chain.size(); ++i) {
        Control* c = chain[i].get();
        if (!c) {
            consumed = true;
            break;
        }
        // The Ignore filter skips parents only. The target itself gets the event whatever its
        // filter, as with a focused or capturing control.
        if (i > 0 && c->mouse_filter() == MouseFilter::Ignore) continue;
        InputEvent local = e;
        if (pointer) {
            // Worked out anew for each control from the untouched event. At scale 2, a window
            // position of (300, 100) over a control at (100, 20) gives a local position of (50,
            // 30).
            local.position = e.position / s - c->global_position();
            local.relative = e.relative / s;
        }
        c->_gui_input(local);
        // The weak reference is read again after each handler, because _gui_input or a listener
        // may have freed the control.
        if ((c = chain[i].get())) c->gui_input.emit(local);
        c = chain[i].get();
        if (accepted_ || !c || c->mouse_filter() == MouseFilter::Stop) {
            consumed = true;
            break;
        }
    }
    accepted_ = saved;
    return consumed;
}

void UiSystem::set_hover(Control* c) {
    Control* old = hover_.get();
    if (old == c) return;
    // Updated before anyone is told, so a handler that looks at the hover state sees the new one.
    // If the old control was freed, the weak reference gives null and there is nobody to notify.
    hover_ = WeakRef<Control>(c);
    if (old) {
        old->_hover_changed(false);
        old->mouse_exited.emit();
    }
    if (c) {
        c->_hover_changed(true);
        c->mouse_entered.emit();
    }
}

void UiSystem::_set_focus(Control* c) {
    Control* old = focus_.get();
    if (old == c) return;
    focus_ = WeakRef<Control>(c);
    if (old) {
        old->_focus_changed(false);
        old->focus_exited.emit();
    }
    if (c) {
        c->_focus_changed(true);
        c->focus_entered.emit();
    }
    // Acts only on a change between some focus and none. Moving from one field to another keeps
    // the keys captured and emits nothing, so listeners do not see text input end and start again.
    if (text_active_ != (c != nullptr)) {
        text_active_ = c != nullptr;
        Input::get().set_keys_captured(text_active_);
        text_input_changed.emit(text_active_);
    }
}

Rect2 UiSystem::text_input_rect() const {
    Control* f = focus_.get();
    if (!f) return Rect2();
    const float s = content_scale();
    const Rect2 r = f->global_rect();
    // Converted back from UI units to window pixels, the inverse of control_at.
    return {r.position * s, r.size * s};
}

// Ends a press with a made-up release at the finger's last known position, marked canceled so the
// control can tell it from a real one. Callers remove the entry from touch_capture_ first and pass
// a separate copy, so a handler that changes the map cannot invalidate it.
void UiSystem::cancel_touch(int finger, const TouchCapture& capture) {
    if (Control* c = capture.control.get()) {
        InputEvent e = InputEvent::make_touch(finger, false, capture.last);
        e.canceled = true;
        deliver(c, e);
    }
}

// Moves all captures into locals and clears the members before delivering anything, so handlers
// already see no pointer held. Each held button gets its own release: a mask of 5 sends them for
// button values 0 and 2. The capture is read again for each, as an earlier release may free the
// control.
void UiSystem::cancel_pointers() {
    std::map<int, TouchCapture> touches;
    touches.swap(touch_capture_);
    for (const auto& [finger, capture] : touches) cancel_touch(finger, capture);
    const int held = mouse_buttons_held_;
    const WeakRef<Control> mouse = mouse_capture_;
    mouse_buttons_held_ = 0;
    mouse_capture_.reset();
    for (int b = 0; b < 8; ++b) {
        Control* c = mouse.get();
        if (!c || !(held & (1 << b))) continue;
        InputEvent e = InputEvent::make_mouse_button(static_cast<MouseButton>(b), false, mouse_last_);
        e.canceled = true;
        deliver(c, e);
    }
}

// Unlike cancel_pointers, this drops the captures without sending releases. Hover and focus still
// go through their setters, so those controls are told.
void UiSystem::reset_input() {
    touch_capture_.clear();
    mouse_capture_.reset();
    mouse_buttons_held_ = 0;
    set_hover(nullptr);
    _set_focus(nullptr);
}

// Routes one event and returns whether the UI took it. Layout and focus are settled first, so hit
// tests use current rectangles and keys do not go to a hidden field.
bool UiSystem::handle_input(const InputEvent& e) {
    if (layout_needed()) layout();
    drop_lost_focus();

    // A press on anything but the focused text field takes the focus away.
    auto focus_on_press = [this](Control* target) {
        if (target && target->is_focusable())
            _set_focus(target);
        else if (focus_.get() && target != focus_.get())
            _set_focus(nullptr);
    };

    switch (e.type) {
        case InputEvent::Type::Touch: {
            if (e.pressed) {
                // The same index down again: its release was lost. End the old press first.
                auto old = touch_capture_.find(e.finger);
                if (old != touch_capture_.end()) {
                    // Copied before the erase, which destroys the stored entry.
                    const TouchCapture capture = old->second;
                    touch_capture_.erase(old);
                    cancel_touch(e.finger, capture);
                }
                Control* target = control_at(e.position);
                focus_on_press(target);
                // A touch that starts on nothing is not captured, so its drags and release find no
                // entry and return false as well: the whole gesture stays outside the UI.
                if (!target) return false;
                touch_capture_[e.finger] = TouchCapture{WeakRef<Control>(target), e.position};
                return deliver(target, e);
            }
            auto it = touch_capture_.find(e.finger);
            if (it == touch_capture_.end()) return false;
            Control* target = it->second.control.get();
            touch_capture_.erase(it);
            // If the control was freed during the touch, the release still counts as taken, since
            // the UI took the press.
            return target ? deliver(target, e) : true;
        }
        case InputEvent::Type::Drag: {
            auto it = touch_capture_.find(e.finger);
            if (it == touch_capture_.end()) return false;
            it->second.last = e.position;
            Control* target = it->second.control.get();
            return target ? deliver(target, e) : true;
        }
        case InputEvent::Type::MouseButton: {
            mouse_last_ = e.position;
            // The wheel goes to whatever is under the pointer and leaves focus, capture and the
            // held mask alone.
            if (e.button == MouseButton::WheelUp || e.button == MouseButton::WheelDown) {
                Control* target = control_at(e.position);
                return target ? deliver(target, e) : false;
            }
            const int bit = 1 << static_cast<int>(e.button);
            if (e.pressed) {
                // The first button down chooses the control, and further buttons go to that same
                // one until all are up. Pressing button values 0 and 1, then releasing them in
                // that order, takes the mask through 1, 3, 2 and 0.
                if (mouse_buttons_held_ == 0) {
                    Control* target = control_at(e.position);
                    focus_on_press(target);
                    mouse_capture_ = WeakRef<Control>(target);
                    if (!target) {
                        mouse_buttons_held_ = 0;
                        return false;
                    }
                }
                mouse_buttons_held_ |= bit;
                Control* target = mouse_capture_.get();
                return target ? deliver(target, e) : (mouse_capture_.is_valid() ? false : true);
            }
            // A release whose press the UI did not take is passed on.
            if (!(mouse_buttons_held_ & bit)) return false;
            mouse_buttons_held_ &= ~bit;
            Control* target = mouse_capture_.get();
            const bool consumed = target ? deliver(target, e) : true;
            // Hover is frozen while a button is held, so the control under the pointer has to be
            // looked up again once the last one is released.
            if (mouse_buttons_held_ == 0) {
                mouse_capture_.reset();
                set_hover(control_at(e.position));
            }
            return consumed;
        }
        case InputEvent::Type::MouseMotion: {
            mouse_last_ = e.position;
            if (mouse_buttons_held_ != 0) {
                Control* target = mouse_capture_.get();
                return target ? deliver(target, e) : true;
            }
            Control* target = control_at(e.position);
            set_hover(target);
            // Hover motion reaches the control but never blocks mouse look behind it.
            if (target) deliver(target, e);
            return false;
        }
        case InputEvent::Type::Key:
        case InputEvent::Type::Text: {
            Control* f = focus_.get();
            if (!f) return false;
            // The result of deliver is ignored: while a field has focus, keys and text count as
            // taken even if no control accepted them.
            deliver(f, e);
            return true;
        }
        case InputEvent::Type::Gyro:
        case InputEvent::Type::PadButton:  // pads play the game; the panels take them through the HUD
        case InputEvent::Type::PadAxis:
            return false;
    }
    return false;
}

// ---- drawing -----------------------------------------------------------------------------------------

namespace {

// A first rectangle without area means no clip, so the second is returned whole. A real but empty
// intersection must not look like that, hence the minimum size: spans 0..10 and 20..30 give a
// width of -10, which becomes 0.001 and shows practically nothing.
Rect2 intersect(const Rect2& a, const Rect2& b) {
    if (a.size.x <= 0 || a.size.y <= 0) return b;
    const Vec2 p = glm::max(a.position, b.position), e = glm::min(a.end(), b.end());
    return {p, glm::max(e - p, Vec2(0.001f))};
}

// Copies a control's cached triangles into the layer's list: bulk copies, then one pass to move
// (and tint) the new vertices and rebase the new indices.
void append_cache(const CanvasList& cache, Vec2 origin, Color tint, const Rect2& clip, CanvasList& out) {
    if (cache.vertices.empty()) return;
    const size_t vb = out.vertices.size();
    const uint32_t base = static_cast<uint32_t>(vb);
    out.vertices.insert(out.vertices.end(), cache.vertices.begin(), cache.vertices.end());
    CanvasVertex* v = out.vertices.data() + vb;
    const size_t nv = cache.vertices.size();
    const bool plain = tint.r == 1 && tint.g == 1 && tint.b == 1 && tint.a == 1;
    if (plain) {
        for (size_t i = 0; i < nv; ++i) v[i].pos += origin;
    } else {
        for (size_t i = 0; i < nv; ++i) {
            v[i].pos += origin;
            v[i].color = Color(v[i].color.r * tint.r, v[i].color.g * tint.g, v[i].color.b * tint.b,
                               v[i].color.a * tint.a);
        }
    }
    for (const CanvasCommand& c : cache.commands) {
        if (c.index_count == 0) continue;
        // A control's own clip (text fields) is in its cache's coordinates.
        const Rect2 cc =
            c.clip.size.x > 0 ? intersect(clip, Rect2{c.clip.position + origin, c.clip.size}) : clip;
        // Joins only with the last command, and only when texture, shader and clip agree, so
        // drawing order is kept while neighbouring controls share a draw.
        const bool merge = !out.commands.empty() && out.commands.back().texture == c.texture &&
                           out.commands.back().texture_is_alpha_mask == c.texture_is_alpha_mask &&
                           out.commands.back().shader == c.shader &&
                           out.commands.back().clip.position == cc.position &&
                           out.commands.back().clip.size == cc.size;
        if (!merge) {
            CanvasCommand n = c;
            n.first_index = static_cast<uint32_t>(out.indices.size());
            n.index_count = 0;
            n.clip = cc;
            out.commands.push_back(n);
        }
        const size_t ib = out.indices.size();
        const uint32_t* src = cache.indices.data() + c.first_index;
        out.indices.insert(out.indices.end(), src, src + c.index_count);
        uint32_t* dst = out.indices.data() + ib;
        // Indices in the cache count from its own first vertex. With 100 vertices already in the
        // list, index 3 becomes 103.
        for (uint32_t i = 0; i < c.index_count; ++i) dst[i] += base;
        out.commands.back().index_count += c.index_count;
    }
}

}  // namespace

// Visits a control before its children, passing position, colour and clip down. modulate is
// inherited and, at zero alpha, drops the whole subtree; self_modulate tints the control alone.
// clip_contents narrows the clip for children and not for the control's own drawing.
template <class Visit>
void UiSystem::walk_control(Control* c, Vec2 parent_pos, Color parent_mod, Rect2 clip, int layer,
                            Visit& visit) {
    if (!c->is_visible()) return;
    const Color m = c->modulate();
    const Color mod(parent_mod.r * m.r, parent_mod.g * m.g, parent_mod.b * m.b, parent_mod.a * m.a);
    if (mod.a <= 0.0f) return;
    const float s = content_scale_now_;
    const Vec2 pos = parent_pos + c->position();  // global position in UI units
    const Vec2 gp = pos * s;
    // Snapped to whole pixels for drawing: 10.3 units at scale 1.5 is 15.45 and lands on 15.
    // Children start from the unrounded position, so rounding does not add up with depth.
    const Vec2 origin(std::round(gp.x), std::round(gp.y));
    const Color sm = c->self_modulate();
    const Color tint(mod.r * sm.r, mod.g * sm.g, mod.b * sm.b, mod.a * sm.a);
    visit(c, DrawnControl{c, layer, origin, tint, clip});
    Rect2 child_clip = clip;
    if (c->clip_contents()) child_clip = intersect(clip, Rect2{origin, c->size() * s});
    for (auto& ch : c->children())
        if (auto* cc = as_control(ch.get())) walk_control(cc, pos, mod, child_clip, layer, visit);
}

// Used both to build the lists and to check whether they are still right, so the two see the same
// controls in the same order. It stores the scale first because walk_control and draw_control read
// it from there.
template <class Visit>
void UiSystem::walk_drawn(Visit&& visit) {
    content_scale_now_ = content_scale();
    for (const Root& r : roots_) {
        bool layer_visible = true;
        for (Node* n = r.control->parent(); n; n = n->parent())
            if (auto* l = dynamic_cast<CanvasLayer*>(n)) {
                layer_visible = l->is_visible();
                break;
            }
        if (!layer_visible || !r.control->is_visible()) continue;
        walk_control(r.control, Vec2(0.0f), Color(1, 1, 1, 1), Rect2(), r.layer, visit);
    }
}

// A control's cache holds its own drawing at the origin; the lists get it moved, tinted and clipped.
void UiSystem::draw_control(Control* c, const DrawnControl& d, CanvasList& out) {
    const float s = content_scale_now_;
    // Position, tint and clip are applied when the cache is copied, so moving or fading a control
    // reuses its triangles. A redraw request, a new size or a new scale makes it draw again.
    if (c->_cache_dirty || c->_cache_size != c->size() || c->_cache_scale != s) {
        c->_cache.clear();
        CanvasDrawer drawer(c->_cache);
        drawer.set_transform(Vec2(0.0f), s);
        c->_run_draw(drawer);
        drawer.finish();
        c->_cache_dirty = false;
        c->_cache_size = c->size();
        c->_cache_scale = s;
    }
    append_cache(c->_cache, d.origin, d.tint, d.clip, out);
}

void UiSystem::run_redraw_checks() {
    if (redraw_checks_.empty()) return;
    std::vector<WeakRef<Control>> due;
    due.swap(redraw_checks_);
    for (const auto& ref : due)
        if (Control* c = ref.get()) {
            // A check is good for one run. It is taken off the control before being called, so a
            // new one can be registered without being overwritten afterwards.
            const std::function<bool()> changed = std::move(c->_redraw_check);
            c->_redraw_check = nullptr;
            if (changed && changed()) c->queue_redraw();
        }
}

const std::vector<CanvasList>& UiSystem::build_lists() {
    run_redraw_checks();
    // The caches hold the handles of the renderer they were drawn for (shader rects' materials).
    if (drawn_for_ != RenderServer::get().serial()) {
        drawn_for_ = RenderServer::get().serial();
        for (Control* c : controls_) c->_cache_dirty = true;
    }
    // The second attempt is for an atlas that grew during the first: caches are marked stale and
    // drawn again with the glyphs already in place.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (layout_needed()) layout();
        const int mask_h = Font::mask_atlas().height(), color_h = Font::color_atlas().height();
        // Lists keep their storage from frame to frame; only their contents are rebuilt.
        for (CanvasList& l : lists_) l.clear();
        drawn_now_.clear();
        size_t used = 0, li = 0;
        walk_drawn([&](Control* c, const DrawnControl& d) {
            // Stays on the list used last, which suits roots sorted by layer, and searches only
            // when the layer changes. The first `used` lists belong to this build; those after
            // them are spare storage until the resize below drops them.
            if (li >= used || lists_[li].layer != d.layer) {
                li = 0;
                while (li < used && lists_[li].layer != d.layer) ++li;
                if (li == used) {  // a layer met for the first time
                    if (used == lists_.size()) lists_.emplace_back();
                    lists_[used++].layer = d.layer;
                }
            }
            draw_control(c, d, lists_[li]);
            drawn_now_.push_back(d);
        });
        lists_.resize(used);
        // An atlas that grew while drawing left texel coordinates of the old size in earlier caches.
        if (Font::mask_atlas().height() == mask_h && Font::color_atlas().height() == color_h) break;
        for (Control* c : controls_) c->_cache_dirty = true;
    }
    std::sort(lists_.begin(), lists_.end(),
              [](const CanvasList& a, const CanvasList& b) { return a.layer < b.layer; });
    return lists_;
}

// Decides whether the last submission can stand. It must run after layout and the redraw checks,
// because both can change what it compares.
bool UiSystem::canvas_unchanged() {
    if (submitted_to_ != RenderServer::get().serial()) return false;
    for (GlyphAtlas* a : {&Font::mask_atlas(), &Font::color_atlas()})
        if (a->dirty || a->texture_h != a->height()) return false;  // new glyphs still to upload
    if (submitted_atlas_[0] != Font::mask_atlas().texture ||
        submitted_atlas_[1] != Font::color_atlas().texture)
        return false;
    const float s = content_scale();
    size_t i = 0;
    bool same = true;
    walk_drawn([&](Control* c, const DrawnControl& d) {
        same = same && !c->_cache_dirty && c->_cache_size == c->size() && c->_cache_scale == s &&
               i < submitted_.size() && submitted_[i] == d;
        ++i;
    });
    // The count matters too: if the last control drawn before is now hidden, all remaining entries
    // match but i ends one short.
    return same && i == submitted_.size();
}

void UiSystem::upload_atlas(GlyphAtlas& a, TextureFormat fmt) {
    // Keyed by the server's serial, not its address: a new server may live where a freed one did.
    static uint64_t owner[2] = {0, 0};
    RenderServer* rs = &RenderServer::get();
    const int slot = fmt == TextureFormat::R8 ? 0 : 1;
    if (owner[slot] != rs->serial()) {  // a new server: old handles mean nothing there
        a.texture = TextureId();
        owner[slot] = rs->serial();
    }
    // A grown atlas needs a new texture, sent whole, and so a new handle. That is why frame()
    // uploads before it replaces the markers in the lists.
    if (a.texture.is_null() || a.texture_w != a.width() || a.texture_h != a.height()) {
        if (!a.texture.is_null()) rs->texture_free(a.texture);
        a.texture = rs->texture_create(a.width(), a.height(), fmt, a.pixels().data(), false);
        a.texture_w = a.width();
        a.texture_h = a.height();
        a.dirty = false;
        return;
    }
    if (a.dirty && a.dirty_y1 > a.dirty_y0) {
        // Bytes per row, used to find the first changed row. A 1024 wide atlas with 4 channels has
        // 4096 bytes a row, so changes from row 10 start at byte 40960.
        const size_t row = static_cast<size_t>(a.width()) * a.channels();
        rs->texture_update(a.texture, 0, a.dirty_y0, a.width(), a.dirty_y1 - a.dirty_y0,
                           a.pixels().data() + row * a.dirty_y0);
    }
    a.dirty = false;
}

void UiSystem::drop_lost_focus() {
    if (Control* f = focus_.get())
        if (!f->is_inside_tree() || !f->is_visible_in_tree()) _set_focus(nullptr);
    // _set_focus(nullptr) would return early here, since the weak reference to a freed field
    // already reads as null. The key capture is therefore undone directly.
    if (text_active_ && !focus_.get()) {  // the focused field was freed
        text_active_ = false;
        Input::get().set_keys_captured(false);
        text_input_changed.emit(false);
    }
}

void UiSystem::frame() {
    // A field hidden or freed by the game (a panel closed, the scene rebuilt) gives the keyboard
    // back now, not at the next key press.
    drop_lost_focus();
    if (layout_needed()) layout();
    // Runs before the comparison below, because a check that reports a change marks its control's
    // cache stale.
    run_redraw_checks();
    // Most frames nothing on screen moves or changes: the renderer keeps the lists it has.
    if (canvas_unchanged()) return;
    build_lists();
    upload_atlas(Font::mask_atlas(), TextureFormat::R8);
    upload_atlas(Font::color_atlas(), TextureFormat::RGBA8);
    // The lists are drawn anew every frame (from the controls' caches, which keep the markers), so
    // the atlas markers are renamed in place and the lists handed over whole; the renderer gives
    // back the ones they replace, whose storage the next frame draws into.
    const TextureId mask = CanvasDrawer::mask_atlas_marker(), color = CanvasDrawer::color_atlas_marker();
    for (CanvasList& l : lists_)
        for (CanvasCommand& c : l.commands) {
            if (c.texture == mask)
                c.texture = Font::mask_atlas().texture;
            else if (c.texture == color)
                c.texture = Font::color_atlas().texture;
        }
    RenderServer& rs = RenderServer::get();
    std::vector<CanvasList> spare = rs.canvas_reclaim();
    rs.canvas_submit(std::move(lists_));
    lists_ = std::move(spare);
    // Kept as the record canvas_unchanged compares with, together with the server and the atlas
    // textures of this submission. The swap also hands the old record's storage to the next build.
    submitted_.swap(drawn_now_);
    submitted_to_ = rs.serial();
    submitted_atlas_[0] = Font::mask_atlas().texture;
    submitted_atlas_[1] = Font::color_atlas().texture;
}

}  // namespace lx

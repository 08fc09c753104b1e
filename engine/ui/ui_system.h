// The UI as a whole: it finds every control in the tree, lays them out, routes input to them front
// to back (each finger and the mouse captured by the control it went down on until it lifts) and,
// once per frame, draws each overlay layer into a CanvasList and hands the lists and the glyph atlases
// to the renderer. Layout and routing run headless; drawing does too (the null renderer just takes
// the lists).
//
// Use from the program:
//   lx::UiSystem::get().install(tree);                     // input filter: UI sees events first
//   loop.add_frame_hook([](double) { lx::UiSystem::get().frame(); });  // after the frame tick
// Content scale: UI units are window pixels / content_scale(). set_reference_size({1280, 720}) makes
// the scale follow the window (min of the two ratios), so a layout written for 1280x720 fills any
// window; set_content_scale() fixes it instead.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/input/input_event.h"
#include "engine/render/canvas_list.h"
#include "engine/ui/control.h"

namespace lx {

class SceneTree;
enum class TextureFormat;

class UiSystem : public Object {
  public:
    static UiSystem& get();

    // Installs the input filter on a tree (returns true for events a control used).
    void install(SceneTree& tree);
    // Routes one event; true when a control consumed it.
    bool handle_input(const InputEvent& event);
    // Layout, drawing, atlas upload and canvas submission for this frame.
    void frame();
    // Lays out every control now (frame() and handle_input() do it when something changed).
    void layout();
    // Draws every layer into lists (sorted by layer) without submitting them; kept as last_lists()
    // until frame() hands them to the renderer.
    const std::vector<CanvasList>& build_lists();
    const std::vector<CanvasList>& last_lists() const { return lists_; }

    // --- size and scale ----------------------------------------------------------------------------
    // Window size in pixels: the renderer's viewport, or the override when set (> 0).
    Vec2 viewport_size() const;
    void set_viewport_override(Vec2 size);
    void set_content_scale(float scale);
    // Follows the window: scale = min(w / ref.x, h / ref.y). Zero size turns it off.
    void set_reference_size(Vec2 size);
    float content_scale() const;
    // The screen in UI units (viewport / scale): what full-rect controls fill.
    Vec2 ui_size() const { return viewport_size() / content_scale(); }

    // --- theme ---------------------------------------------------------------------------------------
    Theme& default_theme();
    void set_default_theme(Ref<Theme> theme);

    // --- queries -------------------------------------------------------------------------------------
    // Topmost control that takes pointer events at a window pixel (null: none).
    Control* control_at(Vec2 window_px);
    Control* focused() const { return focus_.get(); }
    Control* hovered() const { return hover_.get(); }
    size_t control_count() const { return controls_.size(); }

    // --- platform hooks ------------------------------------------------------------------------------
    // Clipboard, set by the platform layer (text fields paste with Ctrl+V, copy with Ctrl+C).
    std::function<std::string()> clipboard_get;
    std::function<void(const std::string&)> clipboard_set;
    // True while a text field has focus: the platform starts SDL text input (IME) then.
    Signal<bool> text_input_changed;
    bool text_input_active() const { return focus_.get() != nullptr; }
    // Where the focused text field is, in window pixels (for the IME candidate box).
    Rect2 text_input_rect() const;

    // --- internal --------------------------------------------------------------------------------------
    void _register(Control* c);
    void _unregister(Control* c);
    // Everything is laid out and measured again (tree changes, layers, themes, scale).
    void _mark_layout_dirty() { layout_dirty_ = true; }
    // Some control's flags ask for a partial layout.
    void _mark_layout_pending() { layout_pending_ = true; }
    void _queue_minimum_size(Control* c);
    void _queue_redraw_check(Control* c) { redraw_checks_.emplace_back(c); }
    bool layout_needed() const { return layout_dirty_ || layout_pending_; }
    void _accept_event() { accepted_ = true; }
    void _set_focus(Control* c);
    // Drops every capture, hover and focus (tests, scene changes).
    void reset_input();
    // Ends every press in progress: each control holding a finger or a mouse button gets its
    // release marked `canceled` (so it completes no tap) and nothing stays captured. Runs when the
    // device forgets what is held (Input::release_all, the window losing the focus), since the real
    // releases may never come.
    void cancel_pointers();

  private:
    struct Root {
        Control* control;
        int layer;
        std::vector<size_t> order;  // child indices from the tree root, for stable tree order
    };
    // Lets go of a focused control that left the tree or the screen.
    void drop_lost_focus();
    void collect_roots();
    void invalidate_minimum_sizes();
    void settle_minimum_sizes();
    void layout_control(Control* c, bool force);
    Control* pick(Control* c, Vec2 ui_point);
    bool deliver(Control* target, const InputEvent& e);
    void set_hover(Control* c);
    // One control as the canvas shows it: where its cache lands, with which tint and clip.
    struct DrawnControl {
        const Control* control;
        int layer;
        Vec2 origin;  // pixels
        Color tint;
        Rect2 clip;
        bool operator==(const DrawnControl& o) const {
            return control == o.control && layer == o.layer && origin == o.origin && tint == o.tint &&
                   clip.position == o.clip.position && clip.size == o.clip.size;
        }
    };
    // Calls visit(control, DrawnControl) for every control drawn, in drawing order.
    template <class Visit>
    void walk_drawn(Visit&& visit);
    template <class Visit>
    void walk_control(Control* c, Vec2 parent_pos, Color parent_mod, Rect2 clip_px, int layer, Visit& visit);
    void draw_control(Control* c, const DrawnControl& d, CanvasList& out);
    // True when every control would draw exactly what the renderer already holds.
    bool canvas_unchanged();
    // Asks the controls' pending queue_redraw_if() checks, which mark the changed ones dirty.
    void run_redraw_checks();
    void upload_atlas(GlyphAtlas& a, TextureFormat fmt);

    std::vector<Control*> controls_;
    std::vector<Root> roots_;
    std::vector<CanvasList> lists_;
    // What the lists last handed to the renderer were drawn from, and for which server.
    std::vector<DrawnControl> submitted_, drawn_now_;
    uint64_t submitted_to_ = 0;
    uint64_t drawn_for_ = 0;  // serial of the renderer whose handles the controls' caches hold
    TextureId submitted_atlas_[2];
    bool layout_dirty_ = true;
    bool layout_pending_ = false;
    std::vector<Control*> min_queue_;  // controls whose minimum size may have changed
    std::vector<WeakRef<Control>> redraw_checks_;
    Vec2 viewport_override_{0.0f};
    float content_scale_ = 1.0f;
    Vec2 reference_size_{0.0f};
    float last_scale_ = 0.0f;
    float content_scale_now_ = 1.0f;  // the scale for this build_lists()
    Ref<Theme> default_theme_;

    struct TouchCapture {
        WeakRef<Control> control;
        Vec2 last;  // window pixels of the finger's latest event
    };
    void cancel_touch(int finger, const TouchCapture& capture);
    std::map<int, TouchCapture> touch_capture_;
    WeakRef<Control> mouse_capture_;
    int mouse_buttons_held_ = 0;
    Vec2 mouse_last_{0.0f};
    bool release_hooked_ = false;
    WeakRef<Control> hover_;
    WeakRef<Control> focus_;
    bool accepted_ = false;
    bool text_active_ = false;
};

}  // namespace lx

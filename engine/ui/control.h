// Controls are nodes: a Control is a rectangle laid out from anchors and offsets inside its parent
// (or by a parent container), drawn into its layer's canvas and hit by pointer events. Later
// siblings lie above earlier ones. Coordinates are UI units: window pixels divided by the UI's
// content scale (see UiSystem), so layouts written for 1280x720 work at any window size.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/core/node.h"
#include "engine/core/signal.h"
#include "engine/input/input_event.h"
#include "engine/render/canvas_list.h"
#include "engine/ui/canvas_drawer.h"
#include "engine/ui/font.h"

namespace lx {

// Default font and size inherited down the control tree (a control's own theme, else its nearest
// ancestor's, else the UI's default theme).
class Theme : public Resource {
  public:
    Ref<Font> default_font;  // null: the UI's default font
    int default_font_size = 16;
    Color font_color{0.95f, 0.95f, 0.95f, 1.0f};
};

// An overlay layer: every control below it draws into this layer's canvas list, layers with higher
// indices over lower ones (and over the 3D view); within a layer, tree order.
class CanvasLayer : public Node {
  public:
    explicit CanvasLayer(std::string name = "CanvasLayer") : Node(std::move(name)) {}
    const char* type_name() const override { return "CanvasLayer"; }
    bool dump_visible() const override { return visible_; }

    int layer() const { return layer_; }
    void set_layer(int layer);
    bool is_visible() const { return visible_; }
    void set_visible(bool v);

  private:
    int layer_ = 1;
    bool visible_ = true;
};

enum class MouseFilter : uint8_t {
    Stop,    // takes the event; nothing below or behind sees it
    Pass,    // takes the event and hands it up to its parent controls; unstopped, it reaches the game
    Ignore,  // not hit at all: events go to whatever lies below
};

enum class LayoutPreset : uint8_t {
    TopLeft,
    TopRight,
    BottomLeft,
    BottomRight,
    CenterLeft,
    CenterTop,
    CenterRight,
    CenterBottom,
    Center,
    LeftWide,
    TopWide,
    RightWide,
    BottomWide,
    VCenterWide,
    HCenterWide,
    FullRect,
};

enum class GrowDirection : uint8_t { Begin, End, Both };

// Size flags for containers (bit set).
enum SizeFlags : int {
    SIZE_SHRINK_BEGIN = 0,
    SIZE_FILL = 1,
    SIZE_EXPAND = 2,
    SIZE_EXPAND_FILL = 3,
    SIZE_SHRINK_CENTER = 4,
    SIZE_SHRINK_END = 8,
};

enum Side : int { SIDE_LEFT = 0, SIDE_TOP = 1, SIDE_RIGHT = 2, SIDE_BOTTOM = 3 };

class Control : public Node {
  public:
    explicit Control(std::string name = "Control");
    ~Control() override;
    const char* type_name() const override { return "Control"; }
    bool dump_visible() const override { return visible_; }

    // --- rectangle (parent-relative) -----------------------------------------------------------
    // Position and size as of the last layout, or as last set. Fit for tween_property.
    Vec2 position() const { return rect_.position; }
    void set_position(const Vec2& p);
    Vec2 size() const { return rect_.size; }
    void set_size(const Vec2& s);
    Rect2 rect() const { return rect_; }
    Vec2 global_position() const;
    Rect2 global_rect() const { return {global_position(), rect_.size}; }
    // Hit test in the control's own coordinates.
    virtual bool has_point(Vec2 local) const;

    // --- minimum size --------------------------------------------------------------------------
    Vec2 custom_minimum_size() const { return custom_min_; }
    void set_custom_minimum_size(const Vec2& s);
    // What the content needs (text, styles, children for containers). A subclass whose answer
    // changes calls _minimum_size_changed() (or _changed()): the result is cached.
    virtual Vec2 get_minimum_size() const { return Vec2(0.0f); }
    // The larger of the two, per axis (cached until the content or the scale changes).
    Vec2 get_combined_minimum_size() const;

    // --- anchors and offsets -------------------------------------------------------------------
    float anchor(Side side) const { return anchors_[side]; }
    void set_anchor(Side side, float value);
    float offset(Side side) const { return offsets_[side]; }
    void set_offset(Side side, float value);
    // Anchors for a preset; offsets stay (keep_offsets) or are zeroed.
    void set_anchors_preset(LayoutPreset preset, bool keep_offsets = false);
    // Anchors, offsets and grow directions for a preset so the control sits at its minimum size
    // (or current size when larger) `margin` units in from the anchored edges.
    void set_anchors_and_offsets_preset(LayoutPreset preset, float margin = 0.0f);
    GrowDirection h_grow_direction() const { return grow_h_; }
    GrowDirection v_grow_direction() const { return grow_v_; }
    void set_h_grow_direction(GrowDirection g) {
        grow_h_ = g;
        _layout_changed();
    }
    void set_v_grow_direction(GrowDirection g) {
        grow_v_ = g;
        _layout_changed();
    }

    // --- container hints -------------------------------------------------------------------------
    int h_size_flags() const { return size_flags_h_; }
    int v_size_flags() const { return size_flags_v_; }
    void set_h_size_flags(int f) {
        size_flags_h_ = f;
        _layout_changed();
    }
    void set_v_size_flags(int f) {
        size_flags_v_ = f;
        _layout_changed();
    }
    float stretch_ratio() const { return stretch_ratio_; }
    void set_stretch_ratio(float r) {
        stretch_ratio_ = r;
        _layout_changed();
    }

    // --- appearance ------------------------------------------------------------------------------
    bool is_visible() const { return visible_; }
    void set_visible(bool v);
    void show() { set_visible(true); }
    void hide() { set_visible(false); }
    // Visible itself and every control and layer above it.
    bool is_visible_in_tree() const;
    // Tint of this control and its children (alpha included); self_modulate tints this one only.
    Color modulate() const { return modulate_; }
    void set_modulate(const Color& c) { modulate_ = c; }
    Color self_modulate() const { return self_modulate_; }
    void set_self_modulate(const Color& c) { self_modulate_ = c; }
    // Product of the modulates from the top control down to this one (self_modulate not included).
    Color effective_modulate() const;
    bool clip_contents() const { return clip_contents_; }
    void set_clip_contents(bool on) { clip_contents_ = on; }

    // --- theme -----------------------------------------------------------------------------------
    const Ref<Theme>& theme() const { return theme_; }
    void set_theme(Ref<Theme> theme);
    // The theme in force here (own, an ancestor's or the UI's default).
    Theme& effective_theme() const;
    Font& get_font() const;
    int get_theme_font_size() const { return effective_theme().default_font_size; }

    // --- input -----------------------------------------------------------------------------------
    MouseFilter mouse_filter() const { return mouse_filter_; }
    void set_mouse_filter(MouseFilter f) { mouse_filter_ = f; }
    // Pointer, touch, key and text events in this control's own coordinates.
    Signal<const InputEvent&> gui_input;
    // Marks the event being delivered as used: it goes no further, nor to the game.
    void accept_event();
    virtual bool is_focusable() const { return false; }
    bool has_focus() const;
    void grab_focus();
    void release_focus();

    Signal<> mouse_entered;
    Signal<> mouse_exited;
    Signal<> resized;
    Signal<> visibility_changed;
    Signal<> focus_entered;
    Signal<> focus_exited;

    // --- drawing ---------------------------------------------------------------------------------
    // Runs after the control's own drawing, in its own coordinates; kept until queue_redraw().
    void set_draw_hook(std::function<void(CanvasDrawer&)> hook);
    // Asks for the control (and its hook) to be drawn again on the next frame.
    void queue_redraw();
    // Asks the same only if `changed`, asked when the next frame draws, says the drawing would
    // differ: for a periodic refresh of a drawing that mostly stands still.
    void queue_redraw_if(std::function<bool()> changed);

    // --- for subclasses, containers and the UI system -------------------------------------------
    virtual void _draw(CanvasDrawer& /*d*/) {}
    virtual void _gui_input(const InputEvent& /*e*/) {}
    virtual void _focus_changed(bool /*focused*/) {}
    virtual void _hover_changed(bool /*hovered*/) {}
    // This control went off screen: it or a control or layer above it was hidden.
    virtual void _hidden() {}
    // Lays out children; containers override. The default places controls by their anchors.
    virtual void _layout_children();
    // Sets the rectangle from a container or the layout (no offset changes).
    void _set_rect(const Rect2& r);
    // Recomputes the rectangle from anchors and offsets inside a parent of `parent_size`.
    void _place_by_anchors(Vec2 parent_size);
    bool _is_container() const { return is_container_; }
    Control* parent_control() const;
    // Drawing and minimum size changed (text, font size, styles): redraw and re-measure; layout
    // runs only as far up as the minimum size keeps changing.
    void _changed();
    // Placement inputs changed (position, size, anchors, size flags): the parent places this
    // control again and this control its children.
    void _layout_changed();
    // The content behind get_minimum_size() changed: the UI re-measures this control at the next
    // layout and walks up through containers only while their combined minimum size changes.
    void _minimum_size_changed();
    // This control's children need placing again (at the next layout).
    void _queue_layout();
    // Tree entry and exit change which controls are laid out: the UI lays everything out again.
    // Subclasses that override these call the base.
    void _enter_tree() override;
    void _exit_tree() override;

    // Drawing cache kept by the UI system.
    CanvasList _cache;
    bool _cache_dirty = true;
    std::function<bool()> _redraw_check;  // from queue_redraw_if(), until the next drawing
    Vec2 _cache_size{-1.0f};
    float _cache_scale = 0.0f;
    void _run_draw(CanvasDrawer& d);

    // Layout bookkeeping kept by the UI system.
    mutable Vec2 _min_cache{0.0f};  // combined minimum size, valid while _min_valid
    mutable bool _min_valid = false;
    Vec2 _min_seen{0.0f};  // combined minimum size the parent was last told about
    bool _seen_valid = false;
    bool _min_pending = false;   // queued for re-measuring
    bool _layout_self = false;   // children need placing again
    bool _layout_force = false;  // the whole subtree needs laying out (shown again, or missed)
    bool _layout_sub = false;    // some descendant has one of the flags above
    void _mark_path_dirty();

  protected:
    bool is_container_ = false;
    Vec2 parent_size() const;

  private:
    void _update_offsets_from_rect(Vec2 parent_size);

    Rect2 rect_;
    Vec2 custom_min_{0.0f};
    float anchors_[4] = {0, 0, 0, 0};
    float offsets_[4] = {0, 0, 0, 0};
    GrowDirection grow_h_ = GrowDirection::End;
    GrowDirection grow_v_ = GrowDirection::End;
    int size_flags_h_ = SIZE_FILL;
    int size_flags_v_ = SIZE_FILL;
    float stretch_ratio_ = 1.0f;
    bool visible_ = true;
    bool clip_contents_ = false;
    Color modulate_{1, 1, 1, 1};
    Color self_modulate_{1, 1, 1, 1};
    MouseFilter mouse_filter_ = MouseFilter::Stop;
    Ref<Theme> theme_;
    std::function<void(CanvasDrawer&)> draw_hook_;
    // parent_control() is asked for on every layout and draw: remember the answer per parent.
    mutable const Node* parent_seen_ = nullptr;
    mutable Control* parent_control_ = nullptr;
};

// The node as a Control, or null: dynamic_cast<Control*> for the UI's per-frame walks.
inline Control* as_control(Node* n) {
    return n && n->is_kind(Node::KIND_CONTROL) ? static_cast<Control*>(n) : nullptr;
}
inline const Control* as_control(const Node* n) {
    return n && n->is_kind(Node::KIND_CONTROL) ? static_cast<const Control*>(n) : nullptr;
}

}  // namespace lx

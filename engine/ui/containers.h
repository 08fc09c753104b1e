// Containers place their child controls instead of the children's anchors: boxes in a row or column
// with a gap and expand-to-fill, margins, centring, and a styled panel around one child. Hidden
// children take no room. A container's minimum size follows from its children's.
#pragma once

#include "engine/ui/controls.h"

namespace lx {

class Container : public Control {
  public:
    explicit Container(std::string name = "Container");
    const char* type_name() const override { return "Container"; }
    // Puts a child in a rectangle, honouring its size flags (fill or shrink to begin/centre/end).
    static void fit_child_in_rect(Control* child, const Rect2& rect);

  protected:
    // Visible child controls, in order.
    std::vector<Control*> layout_children() const;
};

enum class BoxAlignment { Begin, Center, End };

class BoxContainer : public Container {
  public:
    BoxContainer(std::string name, bool vertical);
    const char* type_name() const override { return vertical_ ? "VBoxContainer" : "HBoxContainer"; }
    float separation() const { return separation_; }
    void set_separation(float s) {
        separation_ = s;
        _minimum_size_changed();
        _queue_layout();
    }
    BoxAlignment alignment() const { return alignment_; }
    void set_alignment(BoxAlignment a) {
        alignment_ = a;
        _queue_layout();
    }
    bool is_vertical() const { return vertical_; }

    Vec2 get_minimum_size() const override;
    void _layout_children() override;

  private:
    bool vertical_;
    float separation_ = 4.0f;
    BoxAlignment alignment_ = BoxAlignment::Begin;
};

class HBoxContainer : public BoxContainer {
  public:
    explicit HBoxContainer(std::string name = "HBoxContainer") : BoxContainer(std::move(name), false) {}
};

class VBoxContainer : public BoxContainer {
  public:
    explicit VBoxContainer(std::string name = "VBoxContainer") : BoxContainer(std::move(name), true) {}
};

class MarginContainer : public Container {
  public:
    explicit MarginContainer(std::string name = "MarginContainer") : Container(std::move(name)) {}
    const char* type_name() const override { return "MarginContainer"; }
    float margin(Side s) const { return margins_[s]; }
    void set_margin(Side s, float v) {
        margins_[s] = v;
        _minimum_size_changed();
        _queue_layout();
    }
    void set_margin_all(float v) {
        for (float& m : margins_) m = v;
        _minimum_size_changed();
        _queue_layout();
    }
    Vec2 get_minimum_size() const override;
    void _layout_children() override;

  private:
    float margins_[4] = {0, 0, 0, 0};
};

class CenterContainer : public Container {
  public:
    explicit CenterContainer(std::string name = "CenterContainer") : Container(std::move(name)) {}
    const char* type_name() const override { return "CenterContainer"; }
    Vec2 get_minimum_size() const override;
    void _layout_children() override;
};

// A flat-styled panel that fits its children inside the style's content margins.
class PanelContainer : public Container {
  public:
    explicit PanelContainer(std::string name = "PanelContainer");
    const char* type_name() const override { return "PanelContainer"; }
    Ref<StyleBoxFlat> style;
    // After changing the style's fields directly, call again with the same style.
    void set_style(Ref<StyleBoxFlat> s) {
        style = std::move(s);
        _changed();
        _queue_layout();
    }
    Vec2 get_minimum_size() const override;
    void _layout_children() override;
    void _draw(CanvasDrawer& d) override;
};

}  // namespace lx

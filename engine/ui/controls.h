// The stock controls: label, button (tap and hold), progress bar, panel, colour rectangle (optionally
// drawn by a shader material), polyline and a one-line text field. Each draws from its own
// properties; setters ask for a redraw and a new layout as needed.
#pragma once

#include <string>
#include <vector>

#include "engine/ui/control.h"

namespace lx {

enum class VAlign { Top, Center, Bottom };

// Text in one font size and colour, with an optional outline, aligned and wrapped in its rectangle.
class Label : public Control {
  public:
    explicit Label(std::string name = "Label", std::string text = "");
    const char* type_name() const override { return "Label"; }

    const std::string& text() const { return text_; }
    void set_text(const std::string& text);
    // Font size in UI units; 0 takes the theme's.
    int font_size() const { return font_size_; }
    void set_font_size(int size);
    int effective_font_size() const { return font_size_ > 0 ? font_size_ : get_theme_font_size(); }
    // Null colour alpha < 0 takes the theme's; set_font_color overrides.
    Color font_color() const;
    void set_font_color(const Color& c);
    int outline_size() const { return outline_size_; }
    void set_outline_size(int px);
    Color outline_color() const { return outline_color_; }
    void set_outline_color(const Color& c);
    HAlign horizontal_alignment() const { return halign_; }
    void set_horizontal_alignment(HAlign a);
    VAlign vertical_alignment() const { return valign_; }
    void set_vertical_alignment(VAlign a);
    // Word-boundary wrapping at the label's width (Latin at spaces, CJK between characters).
    bool autowrap() const { return autowrap_; }
    void set_autowrap(bool on);

    // Lines as laid out at the current width (code point ranges of text32()).
    const std::vector<TextLine>& lines() const;
    const std::u32string& text32() const { return text32_; }
    int line_count() const { return static_cast<int>(lines().size()); }

    Vec2 get_minimum_size() const override;
    void _draw(CanvasDrawer& d) override;
    void _layout_children() override;

  private:
    void relayout() const;

    std::string text_;
    std::u32string text32_;
    int font_size_ = 0;
    Color font_color_{1, 1, 1, 1};
    bool has_font_color_ = false;
    int outline_size_ = 0;
    Color outline_color_{0, 0, 0, 1};
    HAlign halign_ = HAlign::Left;
    VAlign valign_ = VAlign::Top;
    bool autowrap_ = false;

    // Laid-out text, cached on what it depends on.
    mutable std::vector<TextLine> lines_;
    mutable int cache_px_ = -1;
    mutable float cache_width_ = -1.0f;
    mutable const Font* cache_font_ = nullptr;
    mutable bool text_dirty_ = true;
    mutable float laid_width_ = 0.0f;  // width the wrapped lines were made for (UI units)
};

// A button with text. A tap (press and release on the button, by the mouse's left button or any
// finger) fires `pressed` once; a press that slides off before release, whose button hides under
// it, or that the system calls off (a `canceled` release), does not tap. button_down and button_up
// bracket every hold, wherever the finger is released. Buttons never take keyboard focus.
class Button : public Control {
  public:
    explicit Button(std::string name = "Button", std::string text = "");
    const char* type_name() const override { return "Button"; }

    Signal<> pressed;
    Signal<> button_down;
    Signal<> button_up;

    const std::string& text() const { return text_; }
    void set_text(const std::string& text);
    int font_size() const { return font_size_; }
    void set_font_size(int size);
    Color font_color() const { return font_color_; }
    void set_font_color(const Color& c);
    bool is_disabled() const { return disabled_; }
    void set_disabled(bool d);

    Ref<StyleBoxFlat> style_normal, style_hover, style_pressed, style_disabled;
    // After changing a style box's fields directly.
    void styles_changed() { _changed(); }

    // The finger (or -1 for the mouse) holding the button; -2 when none.
    int holding_pointer() const { return pointer_; }
    bool is_held() const { return pointer_ != -2; }
    bool is_hovered() const { return hovered_; }
    // The look in use: "normal", "hover", "pressed" or "disabled".
    const char* draw_state() const;

    Vec2 get_minimum_size() const override;
    void _draw(CanvasDrawer& d) override;
    void _gui_input(const InputEvent& e) override;
    void _hover_changed(bool h) override;
    void _hidden() override;

  private:
    const StyleBoxFlat* current_style() const;
    std::string text_;
    std::u32string text32_;
    int font_size_ = 0;
    Color font_color_{0.97f, 0.96f, 0.9f, 1.0f};
    bool disabled_ = false;
    bool hovered_ = false;
    int pointer_ = -2;
    bool inside_ = false;  // the holding pointer has stayed on the button
};

// A bar between min and max. Set the maximum before the value: the value is kept within
// [min, max] when set.
class ProgressBar : public Control {
  public:
    explicit ProgressBar(std::string name = "ProgressBar");
    const char* type_name() const override { return "ProgressBar"; }

    double min_value() const { return min_; }
    double max_value() const { return max_; }
    double value() const { return value_; }
    void set_min(double v);
    void set_max(double v);
    void set_value(double v);
    // 0..1 of the way from min to max (0 when max == min).
    double ratio() const;

    Ref<StyleBoxFlat> style_background, style_fill;
    void styles_changed() { _changed(); }

    Vec2 get_minimum_size() const override;
    void _draw(CanvasDrawer& d) override;

  private:
    double min_ = 0.0, max_ = 100.0, value_ = 0.0;
};

// A flat-styled rectangle.
class Panel : public Control {
  public:
    explicit Panel(std::string name = "Panel");
    const char* type_name() const override { return "Panel"; }
    Ref<StyleBoxFlat> style;
    void set_style(Ref<StyleBoxFlat> s) {
        style = std::move(s);
        _changed();
    }
    void _draw(CanvasDrawer& d) override;
};

// A solid colour; with a shader material, the renderer's program draws the rectangle instead
// (full-screen overlays such as the spirit eye).
class ColorRect : public Control {
  public:
    explicit ColorRect(std::string name = "ColorRect", Color color = Color(1, 1, 1, 1));
    ~ColorRect() override;
    const char* type_name() const override { return "ColorRect"; }
    Color color() const { return color_; }
    void set_color(const Color& c);
    const Ref<ShaderMaterial>& material() const { return material_; }
    void set_material(Ref<ShaderMaterial> m);
    void _draw(CanvasDrawer& d) override;

  private:
    Color color_;
    Ref<ShaderMaterial> material_;
    MaterialId material_id_;
    uint64_t material_server_ = 0;  // serial of the renderer the handle is from
};

// A polyline in the control's coordinates (strokes, trails). Takes no input.
class Polyline : public Control {
  public:
    explicit Polyline(std::string name = "Polyline");
    const char* type_name() const override { return "Polyline"; }
    const std::vector<Vec2>& points() const { return points_; }
    void set_points(std::vector<Vec2> pts);
    void add_point(Vec2 p);
    void clear_points();
    float width() const { return width_; }
    void set_width(float w);
    Color default_color() const { return color_; }
    void set_default_color(const Color& c);
    bool closed() const { return closed_; }
    void set_closed(bool c);
    void _draw(CanvasDrawer& d) override;

  private:
    std::vector<Vec2> points_;
    float width_ = 2.0f;
    Color color_{1, 1, 1, 1};
    bool closed_ = false;
};

// A one-line text field: typing through text events (IME commits included), caret, selection with
// Shift+arrows, Shift+Home/End or by dragging the mouse or a finger along it, Home/End,
// Backspace/Delete, Ctrl+A/C/X/V (clipboard through UiSystem's hooks), Enter submits, Escape lets go.
// Takes focus on press; the platform is told to start text input then, and key presses stop
// reaching the game's actions until it lets go.
class LineEdit : public Control {
  public:
    explicit LineEdit(std::string name = "LineEdit");
    const char* type_name() const override { return "LineEdit"; }

    Signal<const std::string&> text_changed;
    Signal<const std::string&> text_submitted;

    std::string text() const { return utf8_encode(text_); }
    void set_text(const std::string& t);
    const std::string& placeholder_text() const { return placeholder_; }
    void set_placeholder(const std::string& t);
    int font_size() const { return font_size_; }
    void set_font_size(int s);
    Color font_color{0.95f, 0.95f, 0.95f, 1.0f};
    Color placeholder_color{0.6f, 0.62f, 0.65f, 1.0f};
    Color selection_color{0.3f, 0.5f, 0.8f, 0.6f};
    Color caret_color{1, 1, 1, 1};
    int max_length = 0;  // code points; 0 = no limit
    bool editable = true;

    // Caret and selection in code points.
    int caret() const { return caret_; }
    void set_caret(int pos);
    bool has_selection() const { return sel_from_ != caret_; }
    int selection_from() const { return std::min(sel_from_, caret_); }
    int selection_to() const { return std::max(sel_from_, caret_); }
    std::string selected_text() const;
    void select_all();
    void insert_text_at_caret(const std::string& t);
    void delete_selection();

    Ref<StyleBoxFlat> style_normal, style_focus;

    bool is_focusable() const override { return true; }
    Vec2 get_minimum_size() const override;
    void _draw(CanvasDrawer& d) override;
    void _gui_input(const InputEvent& e) override;
    void _focus_changed(bool f) override;

  private:
    int px_size() const;
    int caret_from_x(float local_x) const;
    void changed_text();
    std::u32string text_;
    std::string placeholder_;
    int font_size_ = 0;
    int caret_ = 0;
    int sel_from_ = 0;
    float scroll_ = 0.0f;  // UI units the text is shifted left to keep the caret in view
    bool dragging_ = false;
    int drag_finger_ = -1;  // the finger selecting, or -1 for the mouse
};

}  // namespace lx

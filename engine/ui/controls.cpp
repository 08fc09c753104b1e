/*
 * The UI's ready-made widgets: text label, button, progress bar, panel, coloured or shaded
 * rectangle, polyline and one-line text field. Setters store a value, then set _cache_dirty when
 * the picture alone differs, or call _changed() when the minimum size may differ too. The layout
 * asks get_minimum_size() for room, and _draw() later paints from the stored state in the
 * control's own coordinates. Text is measured at a whole pixel size and divided by the content
 * scale to come back to UI units, so measuring and drawing must use the same pixel size. Pointer
 * and key events reach the button and the text field through _gui_input(), which updates that
 * state and emits the signals.
 */
#include "engine/ui/controls.h"

#include <algorithm>
#include <cmath>

#include "engine/render/render_server.h"
#include "engine/ui/ui_system.h"

namespace lx {

namespace {

// Rounds to a whole pixel size and never gives less than 1: 16 units at scale 1.5 give 24, and 16
// at scale 0.02 would round to 0 but give 1.
int to_px(int size_units) {
    return std::max(1, static_cast<int>(std::lround(size_units * UiSystem::get().content_scale())));
}

// Margins are stored in Side order (left, top, right, bottom), so margin_h fills slots 0 and 2 and
// margin_v slots 1 and 3.
Ref<StyleBoxFlat> flat(Color bg, Color border, float border_w, float radius, float margin_h, float margin_v) {
    auto s = std::make_shared<StyleBoxFlat>();
    s->bg_color = bg;
    s->border_color = border;
    s->set_border_width_all(border_w);
    s->set_corner_radius_all(radius);
    s->content_margin[0] = s->content_margin[2] = margin_h;
    s->content_margin[1] = s->content_margin[3] = margin_v;
    return s;
}

}  // namespace

// ---- Label -------------------------------------------------------------------------------------------

Label::Label(std::string name, std::string text) : Control(std::move(name)) {
    // With Ignore, a label lying on a button or another control lets the pointer through to it.
    set_mouse_filter(MouseFilter::Ignore);
    set_text(text);
}

void Label::set_text(const std::string& text) {
    // The same text is skipped only while the decoded copy agrees on being empty or not; if one is
    // empty and the other is not, the text is decoded again.
    if (text == text_ && !text32_.empty() == !text_.empty()) return;
    text_ = text;
    text32_ = utf8_decode(text);
    text_dirty_ = true;
    _changed();
}

void Label::set_font_size(int size) {
    font_size_ = size;
    text_dirty_ = true;
    _changed();
}

// The theme is asked at each call until a colour is set here; from then on the label's own colour
// wins.
Color Label::font_color() const { return has_font_color_ ? font_color_ : effective_theme().font_color; }

void Label::set_font_color(const Color& c) {
    font_color_ = c;
    has_font_color_ = true;
    // Colour, outline and alignment play no part in get_minimum_size(), so these setters ask for a
    // redraw without a new layout.
    _cache_dirty = true;
}

void Label::set_outline_size(int px) {
    outline_size_ = px;
    _cache_dirty = true;
}

void Label::set_outline_color(const Color& c) {
    outline_color_ = c;
    _cache_dirty = true;
}

void Label::set_horizontal_alignment(HAlign a) {
    halign_ = a;
    _cache_dirty = true;
}

void Label::set_vertical_alignment(VAlign a) {
    valign_ = a;
    _cache_dirty = true;
}

// Switching changes the line breaks and also the minimum width, which is 1 when wrapping and the
// longest line otherwise; hence the full _changed().
void Label::set_autowrap(bool on) {
    autowrap_ = on;
    text_dirty_ = true;
    _changed();
}

// Breaks the text into lines again only when something they depend on differs: the text or wrap
// mode (text_dirty_), the pixel size, the font or the wrap width. A change of content scale or
// inherited theme is noticed here by comparing, without any setter having run.
void Label::relayout() const {
    Font& font = get_font();
    const int px = to_px(effective_font_size());
    const float s = UiSystem::get().content_scale();
    // Unwrapped text uses 0 as its key, so resizing such a label keeps its lines.
    const float width_px = autowrap_ ? laid_width_ * s : 0.0f;
    if (!text_dirty_ && cache_px_ == px && cache_font_ == &font && cache_width_ == width_px) return;
    // A width of 0 tells wrap_text() not to wrap, so a wrapping label not yet given any width
    // passes 1 instead.
    lines_ = wrap_text(font, text32_, px, autowrap_ ? std::max(width_px, 1.0f) : 0.0f);
    cache_px_ = px;
    cache_font_ = &font;
    cache_width_ = width_px;
    text_dirty_ = false;
}

const std::vector<TextLine>& Label::lines() const {
    relayout();
    return lines_;
}

// The height is the line count times the line height, rounded up: three lines of 18.4 units need
// 55.2, so 56. A wrapping label reports a width of 1 so that its parent may make it narrow; its
// height then follows from the width it was last laid out with. An empty label takes no room, not
// even one line.
Vec2 Label::get_minimum_size() const {
    if (text32_.empty()) return Vec2(0.0f);
    const auto& ls = lines();
    const float s = UiSystem::get().content_scale();
    // cache_px_ is current only because lines() has run above; keep that order.
    const float lh = get_font().line_height(cache_px_) / s;
    float w = 0.0f;
    for (const TextLine& l : ls) w = std::max(w, l.width / s);
    return Vec2(autowrap_ ? 1.0f : std::ceil(w), std::ceil(lh * ls.size()));
}

// Wrapped text has a circular need: its height depends on the width that layout hands out. When
// the width moves by more than a quarter unit, the new one is remembered and the label is measured
// again, so its parent can correct the height. Smaller moves, such as 200 to 200.1, are ignored,
// which keeps rounding from setting off layout after layout.
void Label::_layout_children() {
    if (autowrap_ && std::fabs(size().x - laid_width_) > 0.25f) {
        laid_width_ = size().x;
        text_dirty_ = true;
        _cache_dirty = true;
        _minimum_size_changed();  // the height follows the width: measure again
    }
    Control::_layout_children();
}

void Label::_draw(CanvasDrawer& d) {
    if (text32_.empty()) return;
    const auto& ls = lines();
    Font& font = get_font();
    const float s = d.scale();
    const float lh = font.line_height(cache_px_) / s;
    const float asc = font.ascent(cache_px_) / s;
    const float total = lh * ls.size();
    float y = 0.0f;
    // Places the block of lines as a whole: two lines of 20 units in a height of 60 start at y =
    // 10 when centred and at 20 when at the bottom. Text taller than the control gets a negative
    // start and sticks out.
    if (valign_ == VAlign::Center)
        y = (size().y - total) * 0.5f;
    else if (valign_ == VAlign::Bottom)
        y = size().y - total;
    TextStyle st;
    st.font_size = effective_font_size();
    st.color = font_color();
    st.outline_size = outline_size_;
    st.outline_color = outline_color_;
    for (const TextLine& l : ls) {
        // Lines are aligned one by one, by their own widths.
        float x = 0.0f;
        const float lw = l.width / s;
        if (halign_ == HAlign::Center)
            x = (size().x - lw) * 0.5f;
        else if (halign_ == HAlign::Right)
            x = size().x - lw;
        // The drawing position is the baseline, hence the added ascent. begin and end are indices
        // into text32_, so the lines must come from the present text.
        d.draw_string32(font, Vec2(x, y + asc), text32_, l.begin, l.end, st);
        y += lh;
    }
}

// ---- Button ------------------------------------------------------------------------------------------

Button::Button(std::string name, std::string text) : Control(std::move(name)) {
    const Color accent(0.45f, 0.78f, 0.85f, 1.0f);
    style_normal = flat(Color(0.07f, 0.16f, 0.2f, 0.82f), accent, 2, 6, 8, 4);
    style_hover = flat(Color(0.12f, 0.28f, 0.34f, 0.92f), Color(0.6f, 0.88f, 0.92f, 1.0f), 2, 6, 8, 4);
    style_pressed = flat(Color(0.25f, 0.43f, 0.47f, 1.0f), Color(1.0f, 0.95f, 0.72f, 1.0f), 3, 6, 8, 4);
    set_text(text);
}

void Button::set_text(const std::string& text) {
    if (text == text_) return;
    text_ = text;
    text32_ = utf8_decode(text);
    _changed();
}

void Button::set_font_size(int size) {
    font_size_ = size;
    _changed();
}

void Button::set_font_color(const Color& c) {
    font_color_ = c;
    _cache_dirty = true;
}

// pointer_ names who holds the button: -2 nobody, -1 the mouse, otherwise the finger's number.
// inside_ tells whether that hold can still end in a tap.
void Button::set_disabled(bool d) {
    disabled_ = d;
    if (d && pointer_ != -2) {
        // A disabled button hears no release: the hold it was in ends here, without a tap.
        pointer_ = -2;
        inside_ = false;
        button_up.emit();
    }
    _cache_dirty = true;
}

// Tests the states in the same order as current_style(); change both together. A held button whose
// pointer slid off is no longer "pressed".
const char* Button::draw_state() const {
    if (disabled_) return "disabled";
    if (pointer_ != -2 && inside_) return "pressed";
    if (hovered_) return "hover";
    return "normal";
}

const StyleBoxFlat* Button::current_style() const {
    const StyleBoxFlat* s = nullptr;
    if (disabled_)
        s = style_disabled ? style_disabled.get() : style_normal.get();
    else if (pointer_ != -2 && inside_)
        s = style_pressed.get();
    else if (hovered_)
        s = style_hover.get();
    // A missing hover or pressed style falls back to the normal one. The result can still be null,
    // which _draw() allows for.
    if (!s) s = style_normal.get();
    return s;
}

// Measures with the normal style whatever the state, so hovering or pressing never changes the
// room the button asks for, even though the pressed border is thicker.
Vec2 Button::get_minimum_size() const {
    Vec2 m(0.0f);
    if (const StyleBoxFlat* s = style_normal.get()) m = s->minimum_size();
    if (!text32_.empty()) {
        Font& font = get_font();
        const int px = to_px(font_size_ > 0 ? font_size_ : get_theme_font_size());
        const float sc = UiSystem::get().content_scale();
        const auto ls = wrap_text(font, text32_, px, 0.0f);
        float w = 0.0f;
        for (const TextLine& l : ls) w = std::max(w, l.width / sc);
        m += Vec2(std::ceil(w), std::ceil(font.line_height(px) / sc * ls.size()));
    }
    return m;
}

void Button::_draw(CanvasDrawer& d) {
    if (const StyleBoxFlat* s = current_style()) d.draw_style_box(*s, Rect2{Vec2(0.0f), size()});
    if (text32_.empty()) return;
    Font& font = get_font();
    const int size_units = font_size_ > 0 ? font_size_ : get_theme_font_size();
    // The same rounding as to_px(), but with the scale of the drawer being painted into.
    const int px = std::max(1, static_cast<int>(std::lround(size_units * d.scale())));
    const float sc = d.scale();
    const auto ls = wrap_text(font, text32_, px, 0.0f);
    const float lh = font.line_height(px) / sc, asc = font.ascent(px) / sc;
    // Text is centred in the whole control, both ways, without regard to the style's margins.
    float y = (size().y - lh * ls.size()) * 0.5f;
    TextStyle st;
    st.font_size = size_units;
    // Disabled text keeps its colour at half the opacity: an alpha of 0.8 becomes 0.4.
    st.color = disabled_ ? font_color_.with_alpha(font_color_.a * 0.5f) : font_color_;
    for (const TextLine& l : ls) {
        const float x = (size().x - l.width / sc) * 0.5f;
        d.draw_string32(font, Vec2(x, y + asc), text32_, l.begin, l.end, st);
        y += lh;
    }
}

void Button::_hover_changed(bool h) {
    hovered_ = h;
    _cache_dirty = true;
}

void Button::_hidden() {
    // Off screen the finger is no longer on the button: the tap is off for good, as when it slides
    // off; the hold goes on until the finger lifts.
    if (pointer_ != -2 && inside_) {
        // pointer_ stays set, so the later release still emits button_up but not pressed.
        inside_ = false;
        _cache_dirty = true;
    }
}

// Turns mouse and touch events into one pointer number plus press, move or release, then runs a
// single hold: button_down on press, button_up on release, and pressed after it if the tap still
// counts. One pointer holds the button at a time.
void Button::_gui_input(const InputEvent& e) {
    if (disabled_) return;
    int pointer = -3;
    bool press = false, release = false, move = false;
    switch (e.type) {
        case InputEvent::Type::Touch:
            pointer = e.finger;
            press = e.pressed;
            release = !e.pressed;
            break;
        case InputEvent::Type::Drag:
            pointer = e.finger;
            move = true;
            break;
        case InputEvent::Type::MouseButton:
            if (e.button != MouseButton::Left) return;
            pointer = -1;
            press = e.pressed;
            release = !e.pressed;
            break;
        case InputEvent::Type::MouseMotion:
            pointer = -1;
            move = true;
            break;
        default:
            return;
    }
    if (press) {
        if (pointer_ != -2) return;  // already held by another finger
        pointer_ = pointer;
        inside_ = true;
        _cache_dirty = true;
        button_down.emit();
        return;
    }
    // Drops events from pointers that are not holding the button. With nobody holding, pointer_ is
    // -2 and matches no pointer, so plain mouse movement ends here too.
    if (pointer != pointer_) return;
    if (move) {
        // Sliding off cancels the tap for good; the hold goes on until release.
        if (inside_ && !has_point(e.position)) {
            inside_ = false;
            _cache_dirty = true;
        }
        return;
    }
    if (release) {
        // Decided before the state is cleared below. The release must itself lie on the button,
        // since the pointer may have left without a move event in between.
        const bool tap = !e.canceled && inside_ && has_point(e.position);
        // Cleared before the signals go out, so a handler that looks at the button, or disables
        // it, finds the hold already over.
        pointer_ = -2;
        inside_ = false;
        _cache_dirty = true;
        button_up.emit();
        if (tap) pressed.emit();
    }
}

// ---- ProgressBar ---------------------------------------------------------------------------------

ProgressBar::ProgressBar(std::string name) : Control(std::move(name)) {
    // No margins or border widths, so background and fill cover the same area when the bar is
    // full.
    style_background = flat(Color(0.05f, 0.1f, 0.14f, 0.82f), Color(0, 0, 0, 0), 0, 6, 0, 0);
    style_fill = flat(Color(0.3f, 0.8f, 0.5f, 1.0f), Color(0, 0, 0, 0), 0, 6, 0, 0);
}

// Raising the minimum above the maximum takes the maximum along, which std::clamp needs, as its
// lower bound must not exceed its upper. With a range of 0 to 10 and value 5, set_min(20) makes
// all three 20.
void ProgressBar::set_min(double v) {
    min_ = v;
    if (max_ < min_) max_ = min_;
    value_ = std::clamp(value_, min_, max_);
    _cache_dirty = true;
}

// Here the minimum holds firm: with a minimum of 0, set_max(-5) gives a maximum of 0.
void ProgressBar::set_max(double v) {
    max_ = std::max(v, min_);
    value_ = std::clamp(value_, min_, max_);
    _cache_dirty = true;
}

// NaN and infinities are ignored; NaN would pass through the clamp and spoil the ratio. Comparing
// after clamping means that setting 150 again and again on a bar ending at 100 causes no redraws.
void ProgressBar::set_value(double v) {
    if (!std::isfinite(v)) return;
    const double nv = std::clamp(v, min_, max_);
    if (nv == value_) return;
    value_ = nv;
    _cache_dirty = true;
}

// An empty range counts as 0 instead of dividing by zero. From 20 to 70, a value of 30 gives 0.2.
double ProgressBar::ratio() const { return max_ > min_ ? (value_ - min_) / (max_ - min_) : 0.0; }

Vec2 ProgressBar::get_minimum_size() const {
    Vec2 m(0.0f);
    if (style_background) m = glm::max(m, style_background->minimum_size());
    if (style_fill) m = glm::max(m, style_fill->minimum_size());
    return m;
}

void ProgressBar::_draw(CanvasDrawer& d) {
    const Rect2 r{Vec2(0.0f), size()};
    if (style_background) d.draw_style_box(*style_background, r);
    // The fill grows from the left: a ratio of 0.25 on a width of 200 fills 50. At zero it is left
    // out altogether.
    const float w = static_cast<float>(ratio()) * r.size.x;
    if (style_fill && w > 0.0f) d.draw_style_box(*style_fill, Rect2{Vec2(0.0f), Vec2(w, r.size.y)});
}

// ---- Panel ---------------------------------------------------------------------------------------

Panel::Panel(std::string name) : Control(std::move(name)) {
    style = flat(Color(0.08f, 0.1f, 0.13f, 0.85f), Color(0.8f, 0.7f, 0.4f, 1.0f), 2, 12, 12, 8);
}

void Panel::_draw(CanvasDrawer& d) {
    // Without a style the panel paints nothing of its own.
    if (style) d.draw_style_box(*style, Rect2{Vec2(0.0f), size()});
}

// ---- ColorRect ---------------------------------------------------------------------------------------

ColorRect::ColorRect(std::string name, Color color) : Control(std::move(name)), color_(color) {}

// A handle from a renderer that has since been replaced went with it: nothing to give back.
ColorRect::~ColorRect() {
    if (!material_id_.is_null() && material_server_ == RenderServer::get().serial())
        RenderServer::get().material_free(material_id_);
}

void ColorRect::set_color(const Color& c) {
    color_ = c;
    _cache_dirty = true;
}

// Gives back the old handle and leaves making the new one to _draw(). A null material brings back
// the plain colour.
void ColorRect::set_material(Ref<ShaderMaterial> m) {
    if (!material_id_.is_null() && material_server_ == RenderServer::get().serial())
        RenderServer::get().material_free(material_id_);
    // Without this reset, _draw() would go on using the handle made for the previous material.
    material_id_ = MaterialId();
    material_ = std::move(m);
    _cache_dirty = true;
}

void ColorRect::_draw(CanvasDrawer& d) {
    const Rect2 r{Vec2(0.0f), size()};
    if (material_) {
        RenderServer& rs = RenderServer::get();
        // The handle is made at the first drawing, and again when the serial shows that the
        // renderer it came from has been replaced.
        if (material_id_.is_null() || material_server_ != rs.serial()) {
            material_id_ = rs.material_for_canvas(material_);
            material_server_ = rs.serial();
        }
        d.draw_shader_rect(r, material_id_, color_);
    } else {
        d.draw_rect(r, color_);
    }
}

// ---- Polyline --------------------------------------------------------------------------------------

Polyline::Polyline(std::string name) : Control(std::move(name)) { set_mouse_filter(MouseFilter::Ignore); }

// Points are in the control's own coordinates.
void Polyline::set_points(std::vector<Vec2> pts) {
    points_ = std::move(pts);
    _cache_dirty = true;
}

void Polyline::add_point(Vec2 p) {
    points_.push_back(p);
    _cache_dirty = true;
}

void Polyline::clear_points() {
    points_.clear();
    _cache_dirty = true;
}

void Polyline::set_width(float w) {
    width_ = w;
    _cache_dirty = true;
}

void Polyline::set_default_color(const Color& c) {
    color_ = c;
    _cache_dirty = true;
}

void Polyline::set_closed(bool c) {
    closed_ = c;
    _cache_dirty = true;
}

void Polyline::_draw(CanvasDrawer& d) {
    // Fewer than two points make no line, so nothing is drawn.
    if (points_.size() >= 2) d.draw_polyline(points_, color_, width_, true, closed_);
}

// ---- LineEdit ----------------------------------------------------------------------------------------

LineEdit::LineEdit(std::string name) : Control(std::move(name)) {
    style_normal = flat(Color(0.04f, 0.07f, 0.09f, 0.9f), Color(0.35f, 0.45f, 0.5f, 1.0f), 1, 4, 8, 4);
    style_focus = flat(Color(0.05f, 0.09f, 0.12f, 0.95f), Color(0.7f, 0.85f, 0.95f, 1.0f), 2, 4, 8, 4);
}

// Measuring, drawing and finding the caret under the pointer share this size, so that a click
// lands on the glyph seen there.
int LineEdit::px_size() const { return to_px(font_size_ > 0 ? font_size_ : get_theme_font_size()); }

// Replaces everything and puts the caret at the end with nothing selected. Lengths count code
// points, not bytes, and a max_length of 0 means no limit; with 5, "abcdefg" becomes "abcde".
// text_changed is not emitted: it is kept for edits made through input.
void LineEdit::set_text(const std::string& t) {
    text_ = utf8_decode(t);
    text_.erase(std::remove(text_.begin(), text_.end(), U'\n'), text_.end());
    if (max_length > 0 && static_cast<int>(text_.size()) > max_length) text_.resize(max_length);
    caret_ = sel_from_ = static_cast<int>(text_.size());
    _changed();
}

void LineEdit::set_placeholder(const std::string& t) {
    placeholder_ = t;
    // The placeholder does not enter the minimum size, so a redraw is enough.
    _cache_dirty = true;
}

void LineEdit::set_font_size(int s) {
    font_size_ = s;
    _changed();
}

void LineEdit::set_caret(int pos) {
    // The selection runs between sel_from_, its fixed end, and caret_, its moving end; setting
    // both to one place clears it.
    caret_ = sel_from_ = std::clamp(pos, 0, static_cast<int>(text_.size()));
    _cache_dirty = true;
}

std::string LineEdit::selected_text() const {
    return utf8_encode(text_.substr(selection_from(), selection_to() - selection_from()));
}

void LineEdit::select_all() {
    // The fixed end goes to the start, so Shift+Left afterwards shortens the selection from the
    // right.
    sel_from_ = 0;
    caret_ = static_cast<int>(text_.size());
    _cache_dirty = true;
}

void LineEdit::delete_selection() {
    if (!has_selection()) return;
    // Both ends are read before the caret fields are overwritten. The caller must follow up with
    // changed_text(), as this neither redraws nor signals.
    const int a = selection_from(), b = selection_to();
    text_.erase(a, b - a);
    caret_ = sel_from_ = a;
}

// Finishes an edit made by the user; it runs after the text and caret are settled, so handlers see
// the final state.
void LineEdit::changed_text() {
    _changed();
    text_changed.emit(text());
}

void LineEdit::insert_text_at_caret(const std::string& t) {
    std::u32string in = utf8_decode(t);
    // One line: line breaks and control characters from a paste become nothing.
    in.erase(std::remove_if(in.begin(), in.end(), [](char32_t c) { return c < 0x20 || c == 0x7F; }),
             in.end());
    // The selection goes first so that its room can be used again: with max_length 8, a full field
    // and 3 characters selected, pasting 5 puts in the first 3.
    delete_selection();
    if (max_length > 0) {
        const int room = max_length - static_cast<int>(text_.size());
        if (room <= 0)
            in.clear();
        else if (static_cast<int>(in.size()) > room)
            in.resize(room);
    }
    // The caret must lie within the text here, since insert() throws for a position past the end.
    text_.insert(static_cast<size_t>(caret_), in);
    caret_ += static_cast<int>(in.size());
    sel_from_ = caret_;
}

// Walks the glyphs from the scrolled left edge and picks the gap nearest to the pointer. With a
// margin of 8, no scroll and glyphs 10 wide, x = 12 lies before the first middle at 13 and gives
// 0, while x = 14 gives 1. Beyond the last glyph it gives the end of the text.
int LineEdit::caret_from_x(float local_x) const {
    Font& font = get_font();
    const int px = px_size();
    const float s = UiSystem::get().content_scale();
    const float left = style_normal ? style_normal->content_margin_side(0) : 0.0f;
    float x = left - scroll_;
    for (size_t i = 0; i < text_.size(); ++i) {
        const float adv = font.glyph(text_[i], px).advance / s;
        if (local_x < x + adv * 0.5f) return static_cast<int>(i);
        x += adv;
    }
    return static_cast<int>(text_.size());
}

void LineEdit::_focus_changed(bool f) {
    (void)f;
    // A drag does not outlive a change of focus either way. The redraw shows or removes the caret,
    // the selection and the focus style.
    dragging_ = false;
    _cache_dirty = true;
}

// Handles pointer events first, then typed text, then key presses. A field that is not editable
// still lets the user move the caret, select and copy.
void LineEdit::_gui_input(const InputEvent& e) {
    const bool press = (e.type == InputEvent::Type::MouseButton && e.button == MouseButton::Left) ||
                       e.type == InputEvent::Type::Touch;
    if (press) {
        if (e.pressed) {
            set_caret(caret_from_x(e.position.x));
            // A finger slid along the field selects as a held mouse button does.
            dragging_ = true;
            // Remembers who started the drag, so another finger's movement does not move the
            // caret; -1 stands for the mouse.
            drag_finger_ = e.type == InputEvent::Type::Touch ? e.finger : -1;
        } else {
            dragging_ = false;
        }
        return;
    }
    const bool pointer_moved = (e.type == InputEvent::Type::MouseMotion && drag_finger_ == -1) ||
                               (e.type == InputEvent::Type::Drag && e.finger == drag_finger_);
    if (pointer_moved && dragging_) {
        // sel_from_ stays where the press put it: pressing at 2 and sliding to 6 selects 2 to 6.
        caret_ = caret_from_x(e.position.x);
        _cache_dirty = true;
        return;
    }
    if (e.type == InputEvent::Type::Text) {
        if (!editable || e.text.empty()) return;
        insert_text_at_caret(e.text);
        changed_text();
        return;
    }
    if (e.type != InputEvent::Type::Key || !e.pressed) return;
    const int n = static_cast<int>(text_.size());
    // Moves the caret within the text. With Shift the fixed end stays, which grows or shrinks the
    // selection; without it the selection is dropped.
    auto move = [&](int to) {
        caret_ = std::clamp(to, 0, n);
        if (!e.shift) sel_from_ = caret_;
        _cache_dirty = true;
    };
    switch (e.key) {
        case Key::Left:
            // With text selected and no Shift, the arrow jumps to that end of the selection
            // instead of stepping: for 2 to 6, Left goes to 2 and Right to 6.
            if (has_selection() && !e.shift)
                move(selection_from());
            else
                move(caret_ - 1);
            break;
        case Key::Right:
            if (has_selection() && !e.shift)
                move(selection_to());
            else
                move(caret_ + 1);
            break;
        case Key::Home:
            move(0);
            break;
        case Key::End:
            move(n);
            break;
        case Key::Backspace:
            // With nothing selected and nothing before the caret, the inner break skips
            // changed_text(), so no signal goes out for an unchanged text. Delete does the same at
            // the end.
            if (!editable) break;
            if (has_selection())
                delete_selection();
            else if (caret_ > 0) {
                text_.erase(caret_ - 1, 1);
                caret_ = sel_from_ = caret_ - 1;
            } else
                break;
            changed_text();
            break;
        case Key::Delete:
            if (!editable) break;
            if (has_selection())
                delete_selection();
            else if (caret_ < n)
                text_.erase(caret_, 1);
            else
                break;
            changed_text();
            break;
        case Key::Enter:
            text_submitted.emit(text());
            break;
        case Key::Escape:
            release_focus();
            break;
        case Key::A:
            if (e.ctrl) select_all();
            break;
        case Key::C:
            if (e.ctrl && has_selection() && UiSystem::get().clipboard_set)
                UiSystem::get().clipboard_set(selected_text());
            break;
        case Key::X:
            if (e.ctrl && editable && has_selection()) {
                if (UiSystem::get().clipboard_set) UiSystem::get().clipboard_set(selected_text());
                delete_selection();
                changed_text();
            }
            break;
        case Key::V:
            if (e.ctrl && editable && UiSystem::get().clipboard_get) {
                // Pasted text goes through the same filter and length limit as typed text.
                insert_text_at_caret(UiSystem::get().clipboard_get());
                changed_text();
            }
            break;
        default:
            break;
    }
}

// One line high and four font sizes wide, whatever the text, which scrolls when longer. A size of
// 16 at scale 1.5 is 24 pixels, and 24 / 1.5 * 4 asks for 64 units besides the style's own.
Vec2 LineEdit::get_minimum_size() const {
    Vec2 m = style_normal ? style_normal->minimum_size() : Vec2(0.0f);
    const float s = UiSystem::get().content_scale();
    const int px = px_size();
    m.y += std::ceil(get_font().line_height(px) / s);
    m.x += std::ceil(px / s * 4.0f);
    return m;
}

void LineEdit::_draw(CanvasDrawer& d) {
    const bool focused = has_focus();
    const StyleBoxFlat* st = focused && style_focus ? style_focus.get() : style_normal.get();
    if (st) d.draw_style_box(*st, Rect2{Vec2(0.0f), size()});
    Font& font = get_font();
    const float s = d.scale();
    const int px = px_size();
    const float left = st ? st->content_margin_side(0) : 0.0f;
    const float right = st ? st->content_margin_side(2) : 0.0f;
    const float inner_w = std::max(1.0f, size().x - left - right);
    const float lh = font.line_height(px) / s, asc = font.ascent(px) / s;
    const float top = (size().y - lh) * 0.5f;
    // Keep the caret in view.
    const float caret_x = text_width(font, text_, 0, static_cast<size_t>(caret_), px) / s;
    // Scrolls just far enough: with 200 units of room and the caret at 250, scroll_ becomes 50;
    // moving the caret back to 30 makes it 30. The value is kept between drawings, and
    // caret_from_x() relies on it.
    if (caret_x - scroll_ > inner_w) scroll_ = caret_x - inner_w;
    if (caret_x - scroll_ < 0) scroll_ = caret_x;
    const Rect2 old_clip = d.clip();
    const Vec2 clip_p = d.to_px(Vec2(left - 1.0f, 0.0f));
    // The clip rectangle is in pixels, hence to_px() and the scale. One extra unit on either side
    // leaves room for a caret at the edge.
    d.set_clip(Rect2{clip_p, Vec2(inner_w + 2.0f, size().y) * s});
    TextStyle ts;
    ts.font_size = font_size_ > 0 ? font_size_ : get_theme_font_size();
    if (text_.empty()) {
        if (!placeholder_.empty()) {
            ts.color = placeholder_color;
            d.draw_string(font, Vec2(left, top + asc), placeholder_, ts);
        }
    } else {
        // Drawn before the text so that the glyphs stay on top of the highlight.
        if (focused && has_selection()) {
            const float x0 = text_width(font, text_, 0, selection_from(), px) / s - scroll_;
            const float x1 = text_width(font, text_, 0, selection_to(), px) / s - scroll_;
            d.draw_rect(Rect2{Vec2(left + x0, top), Vec2(x1 - x0, lh)}, selection_color);
        }
        ts.color = font_color;
        d.draw_string32(font, Vec2(left - scroll_, top + asc), text_, 0, text_.size(), ts);
    }
    if (focused) d.draw_rect(Rect2{Vec2(left + caret_x - scroll_, top), Vec2(1.5f, lh)}, caret_color);
    // The draw hook runs after this with the same drawer, so a clip left in place would cut its
    // drawing too.
    d.set_clip(old_clip);
}

}  // namespace lx

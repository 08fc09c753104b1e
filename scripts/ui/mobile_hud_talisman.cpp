// MobileHud: the talisman drawing panel. A paper canvas takes one stroke at a time from the left mouse
// button or any finger; when the stroke ends, the straight line from its first to its last point
// decides the element (steep: lightning, flat: ice, anything between: fire), a toast names the
// talisman and talisman_cast_requested tells the player to cast it. The panel follows talisman mode,
// which only the player flips.
#include "engine/input/input_event.h"
#include "engine/ui/ui_system.h"
#include "scripts/core/game_events.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/ui/hud_texts.h"
#include "scripts/ui/mobile_hud.h"

namespace lingxu {

using lx::Color;
using lx::Vec2;

namespace {

const Color PARCHMENT_BG{0.2f, 0.13f, 0.07f, 0.94f};
const Color PARCHMENT_BORDER{0.93f, 0.76f, 0.38f, 1.0f};
const Color PAPER_BG{0.97f, 0.92f, 0.78f, 0.82f};
const Color PAPER_BORDER{0.78f, 0.6f, 0.32f, 0.7f};
const Color TITLE_COLOR{1.0f, 0.9f, 0.62f, 1.0f};
const Color ACCENT_CLOSE{0.93f, 0.76f, 0.38f, 1.0f};

}  // namespace

const char* const MobileHud::TALISMAN_TITLE_TEXT =
    "【第一人称 · 虚空朱砂画符】\n竖划=五雷正法 | 横划=玄冰凝渊 | 斜旋=九天离火";

void MobileHud::_build_talisman_drawing_modal() {
    auto modal = std::make_unique<lx::PanelContainer>("TalismanModal");
    modal->set_style(_make_panel_style(PARCHMENT_BG, PARCHMENT_BORDER, 16.0f, 3.0f));
    modal->set_custom_minimum_size(Vec2(380.0f, 370.0f));
    modal->set_anchors_preset(lx::LayoutPreset::Center);
    modal->set_offset(lx::SIDE_LEFT, -190.0f);
    modal->set_offset(lx::SIDE_TOP, -185.0f);
    modal->set_offset(lx::SIDE_RIGHT, 190.0f);
    modal->set_offset(lx::SIDE_BOTTOM, 185.0f);
    modal->set_h_grow_direction(lx::GrowDirection::Both);
    modal->set_v_grow_direction(lx::GrowDirection::Both);
    modal->hide();
    talisman_modal = add_child(std::move(modal));

    auto* rows = talisman_modal->add<lx::VBoxContainer>("TalismanRows");
    rows->set_separation(8.0f);
    rows->set_mouse_filter(lx::MouseFilter::Ignore);

    talisman_title = rows->add_child(_make_label("TalismanTitle", TALISMAN_TITLE_TEXT, 15));
    talisman_title->set_horizontal_alignment(lx::HAlign::Center);
    talisman_title->set_font_color(TITLE_COLOR);
    talisman_title->set_mouse_filter(lx::MouseFilter::Ignore);

    auto canvas = std::make_unique<lx::Control>("TalismanCanvas");
    canvas->set_custom_minimum_size(Vec2(348.0f, 250.0f));
    canvas->set_v_size_flags(lx::SIZE_EXPAND_FILL);
    canvas->set_mouse_filter(lx::MouseFilter::Stop);
    talisman_canvas = rows->add_child(std::move(canvas));
    talisman_canvas->gui_input.connect(this,
                                       [this](const lx::InputEvent& e) { _on_talisman_canvas_input(e); });

    // The paper lies behind the stroke and takes no input, so every press reaches the canvas.
    auto paper = std::make_unique<lx::Panel>("TalismanPaper");
    paper->set_style(_make_panel_style(PAPER_BG, PAPER_BORDER, 10.0f, 1.0f));
    paper->set_anchors_preset(lx::LayoutPreset::FullRect);
    paper->set_mouse_filter(lx::MouseFilter::Ignore);
    talisman_paper = talisman_canvas->add_child(std::move(paper));

    auto line = std::make_unique<lx::Polyline>("TalismanLine");
    line->set_width(TALISMAN_LINE_WIDTH);
    line->set_default_color(TALISMAN_CINNABAR);
    line->set_anchors_preset(lx::LayoutPreset::FullRect);
    line->set_mouse_filter(lx::MouseFilter::Ignore);
    talisman_line = talisman_canvas->add_child(std::move(line));

    auto close = _make_xianxia_btn("收起符纸 [G]", Vec2(340.0f, 38.0f), ACCENT_CLOSE, 15);
    close->set_name("TalismanCloseButton");
    close->set_h_size_flags(lx::SIZE_SHRINK_CENTER);
    talisman_close_btn = rows->add_child(std::move(close));
    talisman_close_btn->pressed.connect(this, [this]() {
        if (CultivatorPlayer* p = player_ref.get()) p->toggle_talisman_drawing();
    });
}

void MobileHud::_on_talisman_panel_toggled(bool visible_state) {
    // Only visibility changes: a stroke in progress stays drawn and in progress.
    if (talisman_modal) talisman_modal->set_visible(visible_state);
}

void MobileHud::_on_talisman_canvas_input(const lx::InputEvent& e) {
    using Type = lx::InputEvent::Type;
    // A finger or button held since before the panel closed still reaches the canvas. A closed panel
    // takes nothing: the stroke stays as drawn, in progress, and nothing is cast behind the player's
    // back; the next press (or a release) once the panel is open again settles it.
    if (!talisman_canvas->is_visible_in_tree()) return;
    const bool left_button = e.type == Type::MouseButton && e.button == lx::MouseButton::Left;
    if (left_button || e.type == Type::Touch) {
        if (e.pressed) {
            // Any finger (or the mouse) going down starts the stroke afresh.
            drawing_talisman = true;
            talisman_points.clear();
            talisman_points.push_back(e.position);
            talisman_line->set_points(talisman_points);
        } else if (drawing_talisman) {
            // The first release ends the stroke, whichever finger it was. One the system made up (the
            // window lost the focus, or a finger's real release was lost) ends it without a cast.
            drawing_talisman = false;
            if (e.canceled)
                talisman_line->clear_points();
            else
                _recognize_and_cast_talisman();
        }
        return;
    }
    if ((e.type == Type::MouseMotion || e.type == Type::Drag) && drawing_talisman) {
        talisman_points.push_back(e.position);
        talisman_line->set_points(talisman_points);
    }
}

const char* MobileHud::classify_talisman_stroke(Vec2 first, Vec2 last) {
    const float dx = std::abs(last.x - first.x);
    const float dy = std::abs(last.y - first.y);
    // Strict on both sides: exactly 1.45 times steeper is not yet a vertical stroke.
    if (dy > dx * TALISMAN_AXIS_RATIO) return ELEMENT_LIGHTNING;
    if (dx > dy * TALISMAN_AXIS_RATIO) return ELEMENT_WATER_ICE;
    return ELEMENT_FIRE;
}

void MobileHud::_recognize_and_cast_talisman() {
    if (talisman_points.size() < TALISMAN_MIN_POINTS) {
        talisman_line->clear_points();  // a tap, not a stroke
        return;
    }
    const std::string element = classify_talisman_stroke(talisman_points.front(), talisman_points.back());
    if (GameEvents* ge = GameEvents::instance()) {
        ge->toast_message.emit(hud_text::talisman_cast(hud_text::talisman_title(element)),
                               TALISMAN_TOAST_COLOR);
        ge->talisman_cast_requested.emit(element);
    }
    // The points stay until the next stroke begins (the dump shows the last one).
    talisman_line->clear_points();
}

nlohmann::json MobileHud::_dump_talisman() const {
    nlohmann::json points = nlohmann::json::array();
    for (const Vec2& p : talisman_points) points.push_back({p.x, p.y});
    nlohmann::json j;
    j["visible"] = talisman_modal && talisman_modal->is_visible();
    j["canvas_rect"] = talisman_canvas ? _rect_px(talisman_canvas) : nlohmann::json();
    j["points"] = points;
    j["line_points"] = talisman_line ? talisman_line->points().size() : 0;
    j["drawing"] = drawing_talisman;
    return j;
}

}  // namespace lingxu

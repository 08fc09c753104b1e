// MobileHud: the radar in the top-right column. The frame is a disc-shaped panel right of the
// utility column; the minimap inside it is redrawn by the periodic refresh. Without a player the
// radar shows only its empty disc; the landmarks, enemies and the view arrow join it later.
#include <algorithm>

#include "engine/ui/canvas_drawer.h"
#include "scripts/ui/mobile_hud.h"

namespace lingxu {

using lx::Color;
using lx::Vec2;

namespace {

const Color RADAR_FRAME_BG{0.02f, 0.07f, 0.09f, 0.7f};
const Color RADAR_FRAME_BORDER{0.86f, 0.74f, 0.44f, 0.8f};
const Color RADAR_DISC{0.04f, 0.14f, 0.18f, 0.76f};
const Color RADAR_OUTLINE{0.88f, 0.78f, 0.48f, 0.5f};
const Color RADAR_INNER{0.45f, 0.72f, 0.7f, 0.25f};
constexpr float TAU = 6.28318530718f;

}  // namespace

void MobileHud::_build_radar_frame(lx::HBoxContainer* row) {
    auto frame = std::make_unique<lx::PanelContainer>("RadarFrame");
    frame->set_style(_make_panel_style(RADAR_FRAME_BG, RADAR_FRAME_BORDER, 78.0f, 2.0f));
    frame->set_custom_minimum_size(Vec2(156.0f, 156.0f));
    frame->set_v_size_flags(lx::SIZE_SHRINK_BEGIN);    // keep it square, so it stays a disc
    frame->set_mouse_filter(lx::MouseFilter::Ignore);  // the radar takes no input
    radar_frame = row->add_child(std::move(frame));

    auto map = std::make_unique<lx::Control>("Minimap");
    map->set_custom_minimum_size(Vec2(132.0f, 132.0f));
    map->set_mouse_filter(lx::MouseFilter::Ignore);
    minimap_ctrl = radar_frame->add_child(std::move(map));
    minimap_ctrl->set_draw_hook([this](lx::CanvasDrawer& d) { _draw_radar_minimap(d); });
}

void MobileHud::_draw_radar_minimap(lx::CanvasDrawer& d) {
    const Vec2 c = minimap_ctrl->size() * 0.5f;
    const float r = std::min(c.x, c.y) - 4.0f;
    if (r <= 0.0f) return;
    d.draw_circle(c, r, RADAR_DISC);
    d.draw_arc(c, r, 0.0f, TAU, 40, RADAR_OUTLINE, 1.5f);
    d.draw_arc(c, r * 0.5f, 0.0f, TAU, 32, RADAR_INNER, 1.0f);
}

}  // namespace lingxu

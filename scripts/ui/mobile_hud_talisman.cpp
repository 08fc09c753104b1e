// MobileHud: the talisman drawing panel. Its place in the stacking order (above the touch controls,
// below the cloud panel) and its visibility, which follows talisman mode, are set here; the canvas,
// the stroke and its recognition fill the panel in their own change.
#include "scripts/ui/mobile_hud.h"

namespace lingxu {

using lx::Color;
using lx::Vec2;

namespace {

const Color PARCHMENT_BG{0.2f, 0.13f, 0.07f, 0.94f};
const Color PARCHMENT_BORDER{0.93f, 0.76f, 0.38f, 1.0f};

}  // namespace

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
}

void MobileHud::_on_talisman_panel_toggled(bool visible_state) {
    if (talisman_modal) talisman_modal->set_visible(visible_state);
}

}  // namespace lingxu

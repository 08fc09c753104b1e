// MobileHud: the cloud badge (last row of the status panel) and the cloud panel (top of the
// stacking order). The badge follows sync_status_changed; the panel's address field, information
// text, download bar and offer button fill it in their own change.
#include "scripts/core/cloud_sync_manager.h"
#include "scripts/ui/hud_texts.h"
#include "scripts/ui/mobile_hud.h"

namespace lingxu {

using lx::Color;
using lx::Vec2;

namespace {

const Color BADGE_CONNECTING{0.72f, 0.88f, 0.92f, 1.0f};
const Color CLOUD_PANEL_BG{0.03f, 0.08f, 0.11f, 0.94f};
const Color CLOUD_PANEL_BORDER{0.45f, 0.85f, 1.0f, 1.0f};

}  // namespace

void MobileHud::_build_cloud_badge(lx::VBoxContainer* rows) {
    std::string url = CloudSyncManager::default_server_url();
    if (CloudSyncManager* cloud = CloudSyncManager::instance())
        if (!cloud->server_base_url.empty()) url = cloud->server_base_url;
    cloud_badge_label =
        rows->add_child(_make_label("CloudBadgeLabel", hud_text::cloud_badge_connecting(url), 12));
    cloud_badge_label->set_font_color(BADGE_CONNECTING);
}

void MobileHud::_build_cloud_sync_modal() {
    auto modal = std::make_unique<lx::PanelContainer>("CloudModal");
    modal->set_style(_make_panel_style(CLOUD_PANEL_BG, CLOUD_PANEL_BORDER, 16.0f, 3.0f));
    modal->set_custom_minimum_size(Vec2(480.0f, 360.0f));
    modal->set_anchors_preset(lx::LayoutPreset::Center);
    modal->set_offset(lx::SIDE_LEFT, -240.0f);
    modal->set_offset(lx::SIDE_TOP, -180.0f);
    modal->set_offset(lx::SIDE_RIGHT, 240.0f);
    modal->set_offset(lx::SIDE_BOTTOM, 180.0f);
    modal->set_h_grow_direction(lx::GrowDirection::Both);
    modal->set_v_grow_direction(lx::GrowDirection::Both);
    modal->hide();
    cloud_modal = add_child(std::move(modal));
}

void MobileHud::_toggle_cloud_modal() {
    if (!cloud_modal) return;
    cloud_modal->set_visible(!cloud_modal->is_visible());
}

bool MobileHud::is_cloud_modal_open() const { return cloud_modal && cloud_modal->is_visible(); }

}  // namespace lingxu

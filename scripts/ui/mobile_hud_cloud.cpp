// MobileHud: the cloud badge (last row of the status panel) and the cloud panel (top of the stacking
// order). The badge shows the latest sync status. The panel shows the versions and gameplay values in
// force and the announcement, takes another server address, and offers the newest hot-fix pack (or,
// without one, the newest installer) behind its action button, with the download's progress. A
// hot-fix offer, once seen, keeps the button until the scene is rebuilt, so a failed download can be
// retried.
#include "engine/input/input.h"
#include "engine/input/input_event.h"
#include "engine/ui/ui_system.h"
#include "scripts/core/cloud_sync_manager.h"
#include "scripts/core/game_events.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/ui/hud_texts.h"
#include "scripts/ui/mobile_hud.h"

namespace lingxu {

using lx::Color;
using lx::Vec2;

namespace {

const Color BADGE_CONNECTING{0.72f, 0.88f, 0.92f, 1.0f};
const Color CLOUD_PANEL_BG{0.03f, 0.08f, 0.11f, 0.94f};
const Color CLOUD_PANEL_BORDER{0.45f, 0.85f, 1.0f, 1.0f};
const Color CLOUD_TITLE_COLOR{0.62f, 0.92f, 1.0f, 1.0f};
const Color CLOUD_INFO_COLOR{0.88f, 0.94f, 0.94f, 1.0f};
const Color ACCENT_SYNC{0.45f, 0.85f, 1.0f, 1.0f};
const Color ACCENT_ACTION{0.45f, 1.0f, 0.78f, 1.0f};
const Color ACCENT_CLOSE{0.62f, 0.72f, 0.78f, 1.0f};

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

    auto* rows = cloud_modal->add<lx::VBoxContainer>("CloudRows");
    rows->set_separation(10.0f);
    rows->set_mouse_filter(lx::MouseFilter::Ignore);

    cloud_title_lbl = rows->add_child(_make_label("CloudTitle", "☁ 翎墟宗云端后台与 OTA 热更新中心", 19));
    cloud_title_lbl->set_horizontal_alignment(lx::HAlign::Center);
    cloud_title_lbl->set_font_color(CLOUD_TITLE_COLOR);
    cloud_title_lbl->set_mouse_filter(lx::MouseFilter::Ignore);

    auto* url_row = rows->add<lx::HBoxContainer>("CloudUrlRow");
    url_row->set_separation(8.0f);
    url_row->set_mouse_filter(lx::MouseFilter::Ignore);
    auto edit = std::make_unique<lx::LineEdit>("CloudUrlEdit");
    edit->set_placeholder(CloudSyncManager::default_server_url());
    edit->set_font_size(14);
    edit->set_custom_minimum_size(Vec2(0.0f, 38.0f));
    edit->set_h_size_flags(lx::SIZE_EXPAND_FILL);
    cloud_url_edit = url_row->add_child(std::move(edit));
    // Filled from the start, so a panel opened by an offer syncs with the server in use, not the default.
    if (CloudSyncManager* cloud = CloudSyncManager::instance())
        cloud_url_edit->set_text(cloud->server_base_url);
    // Enter in the field syncs, as the button next to it does.
    cloud_url_edit->text_submitted.connect(this, [this](const std::string&) { _on_cloud_sync_pressed(); });
    // Escape closes the panel even while the field has the keyboard (the field takes every key then).
    cloud_url_edit->gui_input.connect(this, [this](const lx::InputEvent& e) {
        if (e.type == lx::InputEvent::Type::Key && e.pressed && !e.echo && e.key == lx::Key::Escape &&
            is_cloud_modal_open())
            _toggle_cloud_modal();
    });
    auto sync = _make_xianxia_btn("立即同步", Vec2(96.0f, 38.0f), ACCENT_SYNC, 14);
    sync->set_name("CloudSyncButton");
    cloud_sync_btn = url_row->add_child(std::move(sync));
    cloud_sync_btn->pressed.connect(this, [this]() { _on_cloud_sync_pressed(); });

    cloud_info_lbl = rows->add_child(_make_label("CloudInfoLabel", "", 14));
    cloud_info_lbl->set_autowrap(true);
    cloud_info_lbl->set_font_color(CLOUD_INFO_COLOR);
    cloud_info_lbl->set_v_size_flags(lx::SIZE_EXPAND_FILL);
    cloud_info_lbl->set_mouse_filter(lx::MouseFilter::Ignore);

    auto bar = _make_bar("CloudDownloadBar", Vec2(430.0f, 18.0f), CLOUD_BAR_FILL);
    bar->set_max(100.0);
    bar->set_h_size_flags(lx::SIZE_SHRINK_CENTER);
    bar->hide();
    cloud_dl_bar = rows->add_child(std::move(bar));

    auto* button_row = rows->add<lx::HBoxContainer>("CloudButtonRow");
    button_row->set_separation(12.0f);
    button_row->set_alignment(lx::BoxAlignment::Center);
    button_row->set_mouse_filter(lx::MouseFilter::Ignore);
    auto action = _make_xianxia_btn("⬇ 立即下载云热更补丁", Vec2(215.0f, 42.0f), ACCENT_ACTION, 15);
    action->set_name("HotfixActionButton");
    action->hide();
    hotfix_action_btn = button_row->add_child(std::move(action));
    hotfix_action_btn->pressed.connect(this, [this]() { _on_hotfix_action_pressed(); });
    auto close = _make_xianxia_btn("关闭面板", Vec2(140.0f, 42.0f), ACCENT_CLOSE, 15);
    close->set_name("CloudCloseButton");
    cloud_close_btn = button_row->add_child(std::move(close));
    cloud_close_btn->pressed.connect(this, [this]() {
        if (is_cloud_modal_open()) _toggle_cloud_modal();
    });
}

void MobileHud::_toggle_cloud_modal() {
    if (!cloud_modal) return;
    cloud_modal->set_visible(!cloud_modal->is_visible());
    if (!cloud_modal->is_visible()) {
        // The keyboard (on a phone, the on-screen one) goes away with the panel at once.
        if (cloud_url_edit) cloud_url_edit->release_focus();
        return;
    }
    CloudSyncManager* cloud = CloudSyncManager::instance();
    if (cloud) cloud_url_edit->set_text(cloud->server_base_url);
    _refresh_cloud_modal_text();
    if (cloud) cloud->check_cloud_manifest(true);
}

bool MobileHud::is_cloud_modal_open() const { return cloud_modal && cloud_modal->is_visible(); }

void MobileHud::_input(const lx::InputEvent& e) {
    // Reaches here only when no control took the key (a focused field takes every key).
    if (e.type == lx::InputEvent::Type::PadButton && e.pressed) {
        // The open pause panel takes the d-pad, A and B.
        if (_pause_pad(e.pad_button)) return;
        // Start: an open panel closes first, then the pause panel opens or closes.
        for (lx::PadButton b : lx::Input::get().action_pad_buttons("pause_menu")) {
            if (b != e.pad_button) continue;
            if (is_cloud_modal_open())
                _toggle_cloud_modal();
            else if (is_pause_open())
                close_pause_menu();
            else
                open_pause_menu();
            return;
        }
        return;
    }
    if (e.type != lx::InputEvent::Type::Key || !e.pressed || e.echo || e.key != lx::Key::Escape) return;
    // An open panel closes before the pause panel opens.
    GameEvents* ge = GameEvents::instance();
    if (is_cloud_modal_open())
        _toggle_cloud_modal();
    else if (ge && ge->talisman_mode_open && player_ref.get() && !is_pause_open())
        player_ref.get()->toggle_talisman_drawing();
    else
        _pause_escape();
}

void MobileHud::_refresh_cloud_modal_text() {
    if (!cloud_info_lbl) return;
    std::string res_version = CloudSyncManager::APP_APK_VERSION;
    if (CloudSyncManager* cloud = CloudSyncManager::instance()) res_version = cloud->current_res_version;
    const GameEvents* ge = GameEvents::instance();
    const double move = GameEvents::tunable(ge, "move_speed"), fly = GameEvents::tunable(ge, "fly_speed");
    const double damage = GameEvents::tunable(ge, "player_damage_mult");
    const double exp = GameEvents::tunable(ge, "exp_gain_mult");
    const int waves = GameEvents::tunable_int(ge, "tribulation_waves");
    const std::string announcement = ge ? ge->cfg_string("announcement", "暂无公告") : "暂无公告";
    cloud_info_lbl->set_text(hud_text::cloud_info_versions(CloudSyncManager::APP_APK_VERSION, res_version) +
                             hud_text::cloud_info_values(move, fly, damage, exp, waves) +
                             hud_text::cloud_info_announcement(announcement));
}

void MobileHud::_on_cloud_sync_pressed() {
    if (CloudSyncManager* cloud = CloudSyncManager::instance())
        cloud->set_custom_server_url(cloud_url_edit ? cloud_url_edit->text() : std::string());
    _refresh_cloud_modal_text();
}

void MobileHud::_on_hotfix_action_pressed() {
    CloudSyncManager* cloud = CloudSyncManager::instance();
    if (!cloud) return;
    if (!pending_hotfix_url.empty()) {
        cloud_dl_bar->show();
        cloud->start_hotfix_pck_download(pending_hotfix_ver, pending_hotfix_url, pending_hotfix_sha);
    } else if (!pending_apk_url.empty()) {
        cloud->open_installer_url(pending_apk_url);
    }
}

void MobileHud::_on_sync_status_changed(const std::string& status, bool online) {
    if (!cloud_badge_label) return;
    cloud_badge_label->set_text("☁ " + status);
    cloud_badge_label->set_font_color(online ? BADGE_ONLINE : BADGE_OFFLINE);
}

void MobileHud::_on_cloud_config_applied() {
    if (is_cloud_modal_open()) _refresh_cloud_modal_text();
}

void MobileHud::_on_hotfix_prompt(const std::string& version, const std::string& url,
                                  const std::string& changelog, int size_kb, const std::string& sha256) {
    if (!cloud_modal) return;
    pending_hotfix_ver = version;
    pending_hotfix_url = url;
    pending_hotfix_sha = sha256;
    pending_apk_url.clear();  // a hot-fix outranks an installer shown before it
    cloud_modal->show();
    hotfix_action_btn->show();
    hotfix_action_btn->set_text(hud_text::hotfix_button(version, size_kb));
    cloud_info_lbl->set_text(hud_text::hotfix_info(version, changelog));
}

void MobileHud::_on_apk_update_prompt(const std::string& version, const std::string& url,
                                      const std::string& changelog, bool /*force_update*/) {
    if (!cloud_modal || !pending_hotfix_url.empty()) return;
    pending_apk_url = url;
    cloud_modal->show();
    hotfix_action_btn->show();
    hotfix_action_btn->set_text(hud_text::apk_button(version));
    cloud_info_lbl->set_text(hud_text::apk_info(version, changelog));
}

void MobileHud::_on_download_progress_updated(double percent, const std::string& detail) {
    if (!cloud_dl_bar) return;
    // Followed while the panel is closed too (an automatic download), to be seen when it opens.
    cloud_dl_bar->show();
    cloud_dl_bar->set_max(100.0);
    cloud_dl_bar->set_value(percent);
    cloud_info_lbl->set_text(detail);
}

nlohmann::json MobileHud::_dump_cloud_panel() const {
    nlohmann::json j;
    j["visible"] = is_cloud_modal_open();
    j["url_text"] = cloud_url_edit ? cloud_url_edit->text() : "";
    j["url_placeholder"] = cloud_url_edit ? cloud_url_edit->placeholder_text() : "";
    j["url_focused"] = cloud_url_edit && cloud_url_edit->has_focus();
    j["info_text"] = cloud_info_lbl ? cloud_info_lbl->text() : "";
    j["progress"] = {{"visible", cloud_dl_bar && cloud_dl_bar->is_visible()},
                     {"max", cloud_dl_bar ? cloud_dl_bar->max_value() : 0.0},
                     {"value", cloud_dl_bar ? cloud_dl_bar->value() : 0.0}};
    auto button = [](const lx::Button* b) -> nlohmann::json {
        if (!b) return nullptr;
        return {{"text", b->text()}, {"visible", b->is_visible_in_tree()}, {"rect", _rect_px(b)}};
    };
    j["action_button"] = button(hotfix_action_btn);
    j["sync_button"] = button(cloud_sync_btn);
    j["close_button"] = button(cloud_close_btn);
    j["pending_hotfix"] = {
        {"version", pending_hotfix_ver}, {"url", pending_hotfix_url}, {"sha256", pending_hotfix_sha}};
    j["pending_apk_url"] = pending_apk_url;
    return j;
}

}  // namespace lingxu

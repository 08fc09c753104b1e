// MobileHud: the status panel (top left), the top-centre column (boss panel, tribulation banner,
// toast line) and how the status displays answer the game's events.
#include "engine/resources/material.h"
#include "scripts/core/game_events.h"
#include "scripts/ui/hud_texts.h"
#include "scripts/ui/mobile_hud.h"

namespace lingxu {

using lx::Color;
using lx::Vec2;

namespace {

// Decorative: a dark jade panel with a pale-gold rim, like the sect's lacquered signboards.
const Color STATUS_PANEL_BG{0.03f, 0.09f, 0.12f, 0.74f};
const Color STATUS_PANEL_BORDER{0.86f, 0.74f, 0.44f, 0.72f};
const Color BOSS_PANEL_BG{0.1f, 0.05f, 0.08f, 0.8f};
const Color BOSS_PANEL_BORDER{0.28f, 0.78f, 1.0f, 0.8f};
const Color REALM_TEXT{1.0f, 0.9f, 0.62f, 1.0f};
// Shared by the altitude and resource labels, so a change here recolours both.
const Color MUTED_TEXT{0.82f, 0.9f, 0.9f, 1.0f};
const Color BOSS_NAME_TEXT{1.0f, 0.82f, 0.78f, 1.0f};

}  // namespace

// Builds the panel from the top down: the rows appear in the order they are added, so moving a
// block here moves it on screen. The labels start empty and hold no figures until the handlers
// below, or other HUD code, fill them.
void MobileHud::_build_status_panel() {
    auto panel = std::make_unique<lx::PanelContainer>("StatusPanel");
    panel->set_style(_make_panel_style(STATUS_PANEL_BG, STATUS_PANEL_BORDER));
    panel->set_custom_minimum_size(Vec2(356.0f, 170.0f));
    panel->set_anchors_preset(lx::LayoutPreset::TopLeft);
    panel->set_offset(lx::SIDE_LEFT, 24.0f);
    panel->set_offset(lx::SIDE_TOP, 18.0f);
    // The tree takes ownership here and `panel` is empty after the move, so everything later goes
    // through the pointer add_child returns.
    status_panel = add_child(std::move(panel));

    auto* rows = status_panel->add<lx::VBoxContainer>("StatusRows");
    rows->set_separation(5.0f);
    rows->set_mouse_filter(lx::MouseFilter::Ignore);

    auto* header = rows->add<lx::HBoxContainer>("HeaderRow");
    header->set_separation(8.0f);
    header->set_mouse_filter(lx::MouseFilter::Ignore);
    realm_label = header->add_child(_make_label("RealmLabel", "", 18));
    realm_label->set_font_color(REALM_TEXT);
    // Takes up the spare width of the row, which pushes the altitude label to the right edge.
    realm_label->set_h_size_flags(lx::SIZE_EXPAND_FILL);
    realm_label->set_vertical_alignment(lx::VAlign::Center);
    altitude_label = header->add_child(_make_label("AltitudeLabel", "", 13));
    altitude_label->set_font_color(MUTED_TEXT);
    altitude_label->set_v_size_flags(lx::SIZE_SHRINK_CENTER);
    altitude_label->set_horizontal_alignment(lx::HAlign::Right);

    // All three bars share one width, 320 of the panel's minimum 356, which leaves 36 for the
    // padding at the sides. Only their heights differ, falling from 15 to 9.
    hp_bar = rows->add_child(_make_bar("HpBar", Vec2(320.0f, 15.0f), HP_FILL));
    qi_bar = rows->add_child(_make_bar("QiBar", Vec2(320.0f, 13.0f), QI_FILL));
    exp_bar = rows->add_child(_make_bar("ExpBar", Vec2(320.0f, 9.0f), EXP_FILL));

    resource_label = rows->add_child(_make_label("ResourceLabel", "", 13));
    resource_label->set_font_color(MUTED_TEXT);

    auto* buttons = rows->add<lx::HBoxContainer>("StatusButtonRow");
    buttons->set_separation(8.0f);
    buttons->set_mouse_filter(lx::MouseFilter::Ignore);
    _build_status_buttons(buttons);

    // Goes into the rows and not into the button row, so it lands below the buttons.
    _build_cloud_badge(rows);
}

// Stacks the boss panel, the tribulation banner and the toast line in that order. The first two
// start hidden and are shown by their handlers below.
void MobileHud::_build_top_center_column() {
    auto column = std::make_unique<lx::VBoxContainer>("TopCenterColumn");
    column->set_anchors_preset(lx::LayoutPreset::TopWide);
    // Keeps the column clear of the status panel, which at its minimum width ends at 24 + 356 =
    // 380, 40 short of this edge. The right side is inset by the same amount, so the column stays
    // centred.
    column->set_offset(lx::SIDE_LEFT, 420.0f);
    column->set_offset(lx::SIDE_RIGHT, -420.0f);
    column->set_offset(lx::SIDE_TOP, 18.0f);
    column->set_separation(8.0f);
    column->set_mouse_filter(lx::MouseFilter::Ignore);  // touches fall through to the look layer
    top_center_column = add_child(std::move(column));

    auto boss = std::make_unique<lx::PanelContainer>("BossPanel");
    boss->set_style(_make_panel_style(BOSS_PANEL_BG, BOSS_PANEL_BORDER, 10.0f));
    boss->set_mouse_filter(lx::MouseFilter::Ignore);
    boss->hide();
    boss_panel = top_center_column->add_child(std::move(boss));
    auto* boss_rows = boss_panel->add<lx::VBoxContainer>("BossRows");
    boss_rows->set_separation(4.0f);
    boss_rows->set_mouse_filter(lx::MouseFilter::Ignore);
    boss_name_lbl = boss_rows->add_child(_make_label("BossNameLabel", "", 16));
    boss_name_lbl->set_horizontal_alignment(lx::HAlign::Center);
    boss_name_lbl->set_font_color(BOSS_NAME_TEXT);
    boss_hp_bar = boss_rows->add_child(_make_bar("BossHpBar", Vec2(360.0f, 14.0f), BOSS_FILL));
    // Keeps the bar at its 360 width in the middle of the panel instead of stretching it across
    // the column.
    boss_hp_bar->set_h_size_flags(lx::SIZE_SHRINK_CENTER);

    tribulation_banner = top_center_column->add_child(_make_label("TribulationBanner", "", 22));
    tribulation_banner->set_horizontal_alignment(lx::HAlign::Center);
    tribulation_banner->set_font_color(BANNER_VIOLET);
    tribulation_banner->set_autowrap(true);
    tribulation_banner->set_outline_size(2);
    tribulation_banner->set_outline_color(Color(0.08f, 0.02f, 0.14f, 0.85f));
    tribulation_banner->hide();

    // Unlike the two above, this line starts visible, and the welcome text stands until a toast
    // replaces it.
    toast_label = top_center_column->add_child(_make_label("ToastLabel", hud_text::WELCOME_TOAST, 16));
    toast_label->set_horizontal_alignment(lx::HAlign::Center);
    toast_label->set_autowrap(true);
    toast_label->set_font_color(hud_text::WELCOME_TOAST_COLOR);
    toast_label->set_outline_size(2);
    toast_label->set_outline_color(Color(0.02f, 0.04f, 0.06f, 0.8f));
}

// ---- reactions ----------------------------------------------------------------------------------------

void MobileHud::_on_vitals_changed(double hp, double max_hp, double qi, double max_qi) {
    // Maximum first, so a value above the old maximum is never cut off.
    hp_bar->set_max(max_hp);
    hp_bar->set_value(hp);
    // Same order for qi: if the maximum rises from 100 to 150 with qi at 130, a value set first
    // would stop at 100.
    qi_bar->set_max(max_qi);
    qi_bar->set_value(qi);
}

// The monument counts are not among the arguments: they are read from GameEvents during the call,
// so the resource line shows them as they stood at that moment.
void MobileHud::_on_cultivation_changed(const std::string& realm_name, double exp, double max_exp, int herbs,
                                        int cores, int pills) {
    realm_label->set_text(hud_text::realm(realm_name));
    exp_bar->set_max(max_exp);
    exp_bar->set_value(exp);
    // Without a GameEvents instance the line is still written, with 0 of 0 monuments.
    int lit = 0, total = 0;
    if (GameEvents* ge = GameEvents::instance()) {
        lit = ge->monuments_lit;
        total = ge->total_monuments;
    }
    resource_label->set_text(hud_text::resources(herbs, cores, pills, lit, total));
    if (breakthrough_btn) breakthrough_btn->set_text(hud_text::breakthrough(exp, max_exp));
}

// Overlay visibility and shader intensity follow the same flag, so they cannot disagree after a
// call. The overlay and its material must exist by then, while either button may be absent.
void MobileHud::_on_perspective_changed(bool first_person, bool spirit_eye_on) {
    spirit_eye_overlay->set_visible(spirit_eye_on);
    spirit_eye_material->set_shader_parameter("intensity", spirit_eye_on ? 1.0f : 0.0f);
    if (view_btn) view_btn->set_text(hud_text::view_button(first_person));
    if (spirit_eye_btn) spirit_eye_btn->set_text(hud_text::spirit_eye_button(spirit_eye_on));
}

// Sets the colour with every text, so a toast never keeps the colour of the one before it.
void MobileHud::_on_toast_message(const std::string& text, const Color& color) {
    toast_label->set_text(text);
    toast_label->set_font_color(color);
}

void MobileHud::_on_tribulation_state_changed(bool active, int wave, int total_waves) {
    tribulation_banner->set_visible(active);
    // When the tribulation ends the wave numbers are ignored, and the old text stays in the hidden
    // label until the next active call overwrites it.
    if (active) tribulation_banner->set_text(hud_text::tribulation_banner(wave, total_waves));
}

// Name and bar are written even when the panel is being hidden, so they match the latest event
// whenever it is shown again.
void MobileHud::_on_boss_status_updated(bool visible_bar, const std::string& boss_name, double hp_ratio) {
    boss_panel->set_visible(visible_bar);
    boss_name_lbl->set_text(hud_text::boss_name(boss_name));
    // The event carries a ratio and not hit points, so the bar runs from 0 to 1: 0.35 fills 35
    // percent of it.
    boss_hp_bar->set_max(1.0);
    boss_hp_bar->set_value(hp_ratio);
}

}  // namespace lingxu

/*
 * Builds the HUD once, connects it to the game's services and keeps its displays current.
 * setup_hud does this in a fixed order: build the controls, theme them, connect the signals, then
 * fill in the starting state. After that, changes arrive by signal and go to handler methods,
 * while _process refreshes the altitude, the frame-rate line and the radar on a timer. The player
 * and the director are held by weak reference and the services are looked up when needed, so the
 * code checks for null before using them. Reaction popups are short-lived labels that remove
 * themselves, and dump_state reports the whole interface as JSON.
 */
#include "scripts/ui/mobile_hud.h"

#include <algorithm>
#include <cmath>

#include "engine/core/engine.h"
#include "engine/core/log.h"
#include "engine/core/state_dump.h"
#include "engine/core/tween.h"
#include "engine/resources/material.h"
#include "engine/scene/camera_3d.h"
#include "engine/ui/font.h"
#include "engine/ui/ui_system.h"
#include "scripts/core/cloud_sync_manager.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"
#include "scripts/core/progress_store.h"
#include "scripts/player/cultivator_player.h"
#include "scripts/ui/hud_texts.h"
#include "scripts/world/tribulation_director.h"

namespace lingxu {

using lx::Color;
using lx::Vec2;

const std::vector<std::string> MobileHud::FONT_FAMILIES = {
    "Noto Serif CJK SC", "Songti SC", "PingFang SC", "Microsoft YaHei", "Noto Sans CJK SC", "sans-serif"};
const char* const MobileHud::SPIRIT_EYE_SHADER = "shaders/spirit_eye_post";

namespace {

// Moves each colour channel the given fraction of the way to 1 and keeps alpha: with 0.25, a
// channel of 0.6 becomes 0.6 + 0.4 * 0.25 = 0.7.
Color lightened(const Color& c, float amount) {
    return {c.r + (1.0f - c.r) * amount, c.g + (1.0f - c.g) * amount, c.b + (1.0f - c.b) * amount, c.a};
}

// Scales each colour channel towards 0 and keeps alpha: with 0.45, a channel of 0.8 becomes 0.8 *
// 0.55 = 0.44.
Color darkened(const Color& c, float amount) {
    return {c.r * (1.0f - amount), c.g * (1.0f - amount), c.b * (1.0f - amount), c.a};
}

const Color BUTTON_NORMAL_BG{0.07f, 0.16f, 0.2f, 0.82f};
const Color BUTTON_HOVER_BG{0.12f, 0.28f, 0.34f, 0.92f};
const Color BUTTON_PRESSED_BORDER{1.0f, 0.95f, 0.72f, 1.0f};

}  // namespace

MobileHud::MobileHud() : lx::CanvasLayer(NODE_NAME) {
    // The HUD is where the pause panel lives: it runs on while the world is paused.
    set_process_mode(ProcessMode::Always);
    // Registered before any control exists, so dump_state has to cope with being called ahead of
    // setup_hud.
    lx::StateDump::instance().set_section(
        "hud", [this]() { return dump_state(); }, this);
}

MobileHud::~MobileHud() = default;

// ---- set-up -------------------------------------------------------------------------------------------

MobileHud* MobileHud::spawn_into(lx::Node* root, lx::Node* player, TribulationDirector* director) {
    if (!root) return nullptr;
    MobileHud* hud = root->add<MobileHud>();
    // The cast gives null both for a missing player and for a node of another type; setup_hud
    // accepts either.
    hud->setup_hud(dynamic_cast<CultivatorPlayer*>(player), director);
    return hud;
}

void MobileHud::setup_hud(CultivatorPlayer* player, TribulationDirector* director) {
    // A second run would build the controls again and connect the signals twice, doubling each
    // reaction.
    if (setup_done_) {
        LX_LOG_WARN("hud", "setup_hud called twice; ignored");
        return;
    }
    setup_done_ = true;
    player_ref = player;
    tribulation_ref = director;
    set_layer(HUD_LAYER);
    // Laid out for 1280x720; the UI scales by the window's size (and so its pixel density).
    lx::UiSystem::get().set_reference_size(REFERENCE_SIZE);

    // The controls come first because the theme is handed to existing children and the signal
    // handlers write to the controls.
    _build_ui_hierarchy();
    _apply_chinese_font_theme();
    _connect_signals();

    // Sent only after _connect_signals, so the HUD is already listening when the state goes out.
    if (GameEvents* ge = GameEvents::instance()) ge->emit_cultivation_state();
    // The vitals are read straight from the player and passed to the handler by hand, so the bars
    // are right before the first vitals signal.
    if (CultivatorPlayer* p = player_ref.get()) _on_vitals_changed(p->hp, p->max_hp, p->qi, p->max_qi);

    _apply_display_settings();
    _connect_input_devices();
    // The layout pass runs first so that the treasure column is fitted against controls that
    // already have their places.
    lx::UiSystem::get().layout();
    _fit_treasure_column();
}

void MobileHud::_build_ui_hierarchy() {
    // The call order is the stacking order, bottom first: the overlay and the look layer lie under
    // the buttons, and the panels and the pause layer come above them. Moving a call changes what
    // covers what.
    _build_spirit_eye_overlay();
    _build_look_layer();
    _build_status_panel();
    _build_top_right_column();
    _build_top_center_column();
    _build_interact_button();
    _build_joystick();
    _build_treasure_column();
    _build_action_cluster();
    _build_flight_box();
    _build_talisman_drawing_modal();
    _build_cloud_sync_modal();
    _build_pause_layer();
    // Must list the regions in the order they were built, since top_level_controls and the dump's
    // stacking order are read from here. A new region needs a builder call above and an entry in
    // this list.
    top_level_ = {spirit_eye_overlay, look_layer,    status_panel,    top_right_column, top_center_column,
                  interact_btn,       joy_base_ctrl, treasure_column, action_cluster,   flight_vert_box,
                  talisman_modal,     cloud_modal,   pause_layer};
}

std::vector<lx::Control*> MobileHud::top_level_controls() const { return top_level_; }

void MobileHud::_apply_chinese_font_theme() {
    // One theme object is shared by the top-level controls, so a later change to it would concern
    // them all.
    auto theme = std::make_shared<lx::Theme>();
    theme->default_font = lx::Font::from_families(FONT_FAMILIES);
    if (theme->default_font && theme->default_font->face_count() == 0)
        LX_LOG_WARN("hud", "none of the HUD's font families is installed; text shows as boxes");
    // Every top-level control present now; their children inherit it.
    for (const auto& child : children())
        if (auto* c = dynamic_cast<lx::Control*>(child.get())) c->set_theme(theme);
}

// The three services are checked separately, so a missing one leaves the signals of the others
// connected. The lambdas mostly just pass a signal's arguments to a member handler, dropping those
// the handler does not need.
void MobileHud::_connect_signals() {
    GameEvents* ge = GameEvents::instance();
    if (!ge) {
        LX_LOG_WARN("hud", "GameEvents is missing: the HUD shows its start texts only");
    } else {
        ge->vitals_changed.connect(this, [this](double hp, double mhp, double qi, double mqi) {
            _on_vitals_changed(hp, mhp, qi, mqi);
        });
        ge->cultivation_changed.connect(
            this, [this](const std::string& realm, double exp, double max_exp, int herbs, int cores,
                         int pills) { _on_cultivation_changed(realm, exp, max_exp, herbs, cores, pills); });
        // The two counts are ignored. The signal asks for a full cultivation broadcast instead, so
        // the texts that depend on it are written along one path.
        ge->monument_progress_changed.connect(this, [](int, int) {
            if (GameEvents* g = GameEvents::instance()) g->emit_cultivation_state();
        });
        ge->perspective_changed.connect(this,
                                        [this](bool fp, bool eye) { _on_perspective_changed(fp, eye); });
        ge->flight_state_changed.connect(this, [this](bool flying, double alt, double max_alt) {
            _on_flight_state_changed(flying, alt, max_alt);
        });
        // Only the index matters here; the two strings that come with it are dropped.
        ge->treasure_switched.connect(this, [this](int index, const std::string&, const std::string&) {
            _on_treasure_switched(index);
        });
        ge->prompt_changed.connect(this, [this](const std::string& hint) { _on_prompt_changed(hint); });
        ge->toast_message.connect(this,
                                  [this](const std::string& t, const Color& c) { _on_toast_message(t, c); });
        ge->tribulation_state_changed.connect(this, [this](bool active, int wave, int total) {
            _on_tribulation_state_changed(active, wave, total);
        });
        ge->talisman_panel_toggled.connect(this, [this](bool v) { _on_talisman_panel_toggled(v); });
        ge->boss_status_updated.connect(this, [this](bool v, const std::string& name, double ratio) {
            _on_boss_status_updated(v, name, ratio);
        });
        ge->reaction_triggered.connect(this,
                                       [this](const lx::Vec3& pos, const std::string& text, const Color& c) {
                                           _spawn_3d_reaction_popup(pos, text, c);
                                       });
        ge->cloud_config_applied.connect(this, [this](const nlohmann::json&) { _on_cloud_config_applied(); });
    }
    // The same method runs at the end of setup_hud, so starting values and later changes are
    // applied alike.
    if (ProgressStore* store = ProgressStore::instance())
        store->settings_changed.connect(this, [this]() { _apply_display_settings(); });
    if (CloudSyncManager* cloud = CloudSyncManager::instance()) {
        cloud->sync_status_changed.connect(this, [this](const std::string& status, bool online) {
            _on_sync_status_changed(status, online);
        });
        cloud->hotfix_prompt.connect(
            this, [this](const std::string& ver, const std::string& url, const std::string& log, int kb,
                         const std::string& sha) { _on_hotfix_prompt(ver, url, log, kb, sha); });
        cloud->apk_update_prompt.connect(
            this, [this](const std::string& ver, const std::string& url, const std::string& log, bool force) {
                _on_apk_update_prompt(ver, url, log, force);
            });
        cloud->download_progress_updated.connect(this, [this](double percent, const std::string& detail) {
            _on_download_progress_updated(percent, detail);
        });
    }
}

// ---- style makers --------------------------------------------------------------------------------------

lx::Ref<lx::StyleBoxFlat> MobileHud::_make_panel_style(const Color& bg, const Color& border,
                                                       float corner_radius, float border_width) {
    auto s = std::make_shared<lx::StyleBoxFlat>();
    s->bg_color = bg;
    s->border_color = border;
    s->set_corner_radius_all(corner_radius);
    s->set_border_width_all(border_width);
    // The inner margins are fixed, whatever radius and border width the caller picks: 12 at the
    // sides, 8 above and below.
    s->content_margin[lx::StyleBoxFlat::LEFT] = 12.0f;
    s->content_margin[lx::StyleBoxFlat::RIGHT] = 12.0f;
    s->content_margin[lx::StyleBoxFlat::TOP] = 8.0f;
    s->content_margin[lx::StyleBoxFlat::BOTTOM] = 8.0f;
    return s;
}

std::pair<lx::Ref<lx::StyleBoxFlat>, lx::Ref<lx::StyleBoxFlat>> MobileHud::_make_bar_styles(
    const Color& fill) {
    auto track = std::make_shared<lx::StyleBoxFlat>();
    track->bg_color = BAR_TRACK;
    // Track and fill share one corner radius, so a full bar covers its track right into the
    // corners.
    track->set_corner_radius_all(6.0f);
    auto bar = std::make_shared<lx::StyleBoxFlat>();
    bar->bg_color = fill;
    bar->set_corner_radius_all(6.0f);
    return {track, bar};
}

std::unique_ptr<lx::Button> MobileHud::_make_xianxia_btn(const std::string& text, Vec2 min_size,
                                                         const Color& accent, int font_size) {
    auto b = std::make_unique<lx::Button>("Button", text);
    b->set_custom_minimum_size(min_size);
    b->set_font_size(font_size);
    b->set_font_color(BUTTON_TEXT);
    // The corner radius is 26% of the shorter side, rounded down: a 64 by 44 button gets
    // floor(11.44) = 11.
    const float radius = std::floor(0.26f * std::min(min_size.x, min_size.y));
    b->style_normal = _make_panel_style(BUTTON_NORMAL_BG, accent, radius, 2.0f);
    b->style_hover = _make_panel_style(BUTTON_HOVER_BG, lightened(accent, 0.25f), radius, 2.0f);
    // Pressed differs from the other two states in three ways: an accent-tinted background, a
    // fixed pale border in place of the accent, and a border 3 wide instead of 2.
    b->style_pressed = _make_panel_style(darkened(accent, 0.45f), BUTTON_PRESSED_BORDER, radius, 3.0f);
    // The styles are plain fields, so the button has to be told that they were replaced.
    b->styles_changed();
    return b;
}

std::unique_ptr<lx::ProgressBar> MobileHud::_make_bar(const std::string& name, Vec2 min_size,
                                                      const Color& fill) {
    auto bar = std::make_unique<lx::ProgressBar>(name);
    // Only the lower end of the range is set here; the maximum and the value are left to whoever
    // uses the bar.
    bar->set_min(0.0);
    bar->set_custom_minimum_size(min_size);
    auto styles = _make_bar_styles(fill);
    bar->style_background = styles.first;
    bar->style_fill = styles.second;
    bar->styles_changed();
    // Bars are display only, so touches on them go to what lies beneath.
    bar->set_mouse_filter(lx::MouseFilter::Ignore);
    return bar;
}

std::unique_ptr<lx::Label> MobileHud::_make_label(const std::string& name, const std::string& text,
                                                  int font_size) {
    auto l = std::make_unique<lx::Label>(name, text);
    l->set_font_size(font_size);
    return l;
}

// ---- spirit-eye overlay and look layer (bottom of the stack) --------------------------------------

void MobileHud::_build_spirit_eye_overlay() {
    auto overlay = std::make_unique<lx::ColorRect>("SpiritEyeOverlay", Color(1, 1, 1, 1));
    overlay->set_anchors_preset(lx::LayoutPreset::FullRect);
    // The overlay covers the whole screen and would otherwise take touches meant for the game.
    overlay->set_mouse_filter(lx::MouseFilter::Ignore);
    spirit_eye_material = std::make_shared<lx::ShaderMaterial>();
    spirit_eye_material->shader = lx::Shader::load(SPIRIT_EYE_SHADER);
    // The effect starts switched off twice over, at intensity 0 and hidden. The material is kept
    // in a member so that the intensity can be reached later; the state dump reads it from there.
    spirit_eye_material->set_shader_parameter("intensity", 0.0f);
    overlay->set_material(spirit_eye_material);
    overlay->hide();
    // Ownership moves to the HUD's child list, and the member is only a plain pointer to the
    // child.
    spirit_eye_overlay = add_child(std::move(overlay));
}

// ---- frame tick
// ---------------------------------------------------------------------------------------------

void MobileHud::_process(double delta) {
    // A frame may come between construction and setup_hud, when the control pointers are still
    // null.
    if (!setup_done_) return;
    // This and the column fit run each frame; only the label and radar refresh below waits for the
    // interval.
    _pause_process();
    _fit_treasure_column();  // the window may have changed size
    hud_refresh_accum += delta;
    if (hud_refresh_accum < REFRESH_INTERVAL) return;
    // Reset to zero without carrying the remainder over, so the real interval is a whole number of
    // frames: at 60 frames per second, seven frames give 0.117 s and the eighth passes 0.12, a
    // refresh about every 0.133 s.
    hud_refresh_accum = 0.0;
    _refresh_periodic_labels();
}

void MobileHud::_refresh_periodic_labels() {
    GameEvents* ge = GameEvents::instance();
    // With the player gone, the altitude label keeps its last text.
    if (CultivatorPlayer* p = player_ref.get()) {
        const double ceiling = ge ? ge->get_max_flight_altitude() : 0.0;
        altitude_label->set_text(hud_text::altitude(p->global_position().y, ceiling));
    }
    std::string tier = "";
    std::string weather = "";
    // The default of 1 leaves the render percentage out of the line when there is no graphics
    // manager.
    double scale = 1.0;
    if (GraphicsManager* gfx = GraphicsManager::instance()) {
        // The clamp keeps an out-of-range tier inside the name table: -1 reads the first entry,
        // and a value too high reads the last.
        tier = QUALITY_NAMES[lx::clampv(gfx->current_tier, 0, QUALITY_TIER_COUNT - 1)];
        scale = gfx->render_scale_in_use();
        weather = WEATHER_PRESETS[lx::clampv(gfx->current_weather_idx, 0, WEATHER_PRESET_COUNT - 1)].name;
    }
    // Has to follow the preset lookup, because a running tribulation replaces the preset's name.
    if (ge && ge->tribulation_active) weather = "九霄雷劫";
    fps_quality_label->set_text(
        hud_text::fps_line(lx::Engine::get().frames_per_second(), tier, weather, scale));
    // The check is handed over with the request, so a radar that would look the same need not be
    // drawn again.
    if (minimap_ctrl) minimap_ctrl->queue_redraw_if([this] { return _radar_moved(); });
}

// ---- reaction popups
// ----------------------------------------------------------------------------------------

void MobileHud::_spawn_3d_reaction_popup(const lx::Vec3& world_pos, const std::string& text,
                                         const Color& color) {
    CultivatorPlayer* p = player_ref.get();
    // A popup is placed by projecting through the player's camera, so without either one there is
    // nowhere to put it.
    if (!p || !p->camera_3d) return;
    lx::Camera3D* cam = p->camera_3d;
    // A point behind the camera would still project to screen coordinates, and the text would show
    // up in a place unrelated to the event.
    if (cam->is_position_behind(world_pos)) return;
    // The camera answers in window pixels; the HUD is laid out in UI units.
    const float scale = lx::UiSystem::get().content_scale();
    // At a content scale of 1.5, window pixel (960, 540) becomes (640, 360) in UI units. A scale
    // of 0 is replaced by 1 to avoid dividing by zero.
    const Vec2 screen = cam->unproject_position(world_pos) / (scale > 0.0f ? scale : 1.0f);

    auto label = std::make_unique<lx::Label>("ReactionPopup", text);
    label->set_font_size(20);
    label->set_font_color(color);
    // Popups can appear over buttons and must not catch touches meant for them.
    label->set_mouse_filter(lx::MouseFilter::Ignore);
    lx::Label* l = add_child(std::move(label));
    // Shifts the label up and left of the projected point: (640, 360) gives a start of (580, 340),
    // and the rise of 48 ends it at (580, 292).
    const Vec2 start = screen - POPUP_ANCHOR;
    l->set_position(start);
    // Drop the handles of popups already gone, so a long session does not pile them up.
    popups_.erase(std::remove_if(popups_.begin(), popups_.end(),
                                 [](const lx::WeakRef<lx::Control>& w) { return !w.is_valid(); }),
                  popups_.end());
    // Only a weak handle is kept, for counting; the label belongs to the child list.
    popups_.emplace_back(l);

    auto tween = l->create_tween();
    tween
        ->tween_property(l, &lx::Control::position, &lx::Control::set_position,
                         start - Vec2(0.0f, POPUP_RISE), POPUP_SECONDS)
        .set_trans(lx::Trans::Linear);
    // Only alpha goes to 0, so the popup keeps its colour while it fades.
    Color faded = l->modulate();
    faded.a = 0.0f;
    // parallel() makes the fade run alongside the rise, over the same 0.95 s, instead of after it.
    tween->parallel()
        .tween_property(l, &lx::Control::modulate, &lx::Control::set_modulate, faded, POPUP_SECONDS)
        .set_trans(lx::Trans::Linear);
    // The callback holds a weak reference because the label may be gone by the time it runs.
    lx::WeakRef<lx::Label> weak(l);
    tween->tween_callback([weak]() {
        if (lx::Label* label = weak.get()) label->queue_free();
    });
}

// A popup whose animation is over can be queued for deletion and still have a valid handle, so
// both conditions are tested and such a popup is no longer counted.
int MobileHud::live_popup_count() const {
    int n = 0;
    for (const auto& w : popups_)
        if (w.is_valid() && !w.get()->is_queued_for_deletion()) ++n;
    return n;
}

// ---- state dump
// -----------------------------------------------------------------------------------------------

namespace {

nlohmann::json color_json(const Color& c) {
    // Rounds to three decimals, so a float such as 0.82f prints as 0.82 and not with its binary
    // tail, which keeps dumps easy to compare.
    auto r = [](float v) { return std::round(v * 1000.0) / 1000.0; };
    return {r(c.r), r(c.g), r(c.b), r(c.a)};
}

}  // namespace

// Converts from UI units to window pixels and rounds to a tenth: at scale 1.5, an x of 10 becomes
// 15. The control must not be null, which the callers in dump_state check first.
nlohmann::json MobileHud::_rect_px(const lx::Control* c) {
    const float s = lx::UiSystem::get().content_scale();
    const lx::Rect2 r = c->global_rect();
    auto q = [](float v) { return std::round(v * 10.0) / 10.0; };
    return {q(r.position.x * s), q(r.position.y * s), q(r.size.x * s), q(r.size.y * s)};
}

namespace {

nlohmann::json label_json(const lx::Label* l) {
    // A label that was not built is written as JSON null, so its key stays in the dump.
    if (!l) return nullptr;
    return {
        {"text", l->text()}, {"color", color_json(l->font_color())}, {"visible", l->is_visible_in_tree()}};
}

// The fill colour is the constant the caller passes in; it is not read back from the bar's style.
nlohmann::json bar_json(const lx::ProgressBar* b, const Color& fill) {
    if (!b) return nullptr;
    return {{"max", b->max_value()},
            {"value", b->value()},
            {"fill", color_json(fill)},
            {"visible", b->is_visible_in_tree()}};
}

}  // namespace

nlohmann::json MobileHud::dump_state() const {
    nlohmann::json j;
    j["setup"] = setup_done_;
    j["layer"] = layer();
    j["content_scale"] = lx::UiSystem::get().content_scale();
    j["has_player"] = player_ref.is_valid();
    j["has_tribulation_director"] = tribulation_ref.is_valid();
    // Before set-up the dump ends here, with only the five fields above, since the control
    // pointers are not filled in yet.
    if (!setup_done_) return j;

    nlohmann::json order = nlohmann::json::array();
    // A missing control gives an empty name instead of being skipped, so the positions of the
    // others do not shift.
    for (const lx::Control* c : top_level_) order.push_back(c ? c->name() : "");
    j["stacking_order"] = order;

    j["labels"] = {
        {"realm", label_json(realm_label)},        {"altitude", label_json(altitude_label)},
        {"resources", label_json(resource_label)}, {"fps_quality", label_json(fps_quality_label)},
        {"toast", label_json(toast_label)},        {"tribulation_banner", label_json(tribulation_banner)},
        {"boss_name", label_json(boss_name_lbl)},  {"cloud_badge", label_json(cloud_badge_label)}};
    j["bars"] = {{"hp", bar_json(hp_bar, HP_FILL)},
                 {"qi", bar_json(qi_bar, QI_FILL)},
                 {"exp", bar_json(exp_bar, EXP_FILL)},
                 {"boss", bar_json(boss_hp_bar, BOSS_FILL)}};
    j["boss_panel_visible"] = boss_panel && boss_panel->is_visible_in_tree();
    // Stays 0 if there is no material, if the parameter is not set, or if it holds something other
    // than a float.
    float intensity = 0.0f;
    if (spirit_eye_material)
        if (const lx::ShaderValue* v = spirit_eye_material->get_shader_parameter("intensity"))
            if (const float* f = std::get_if<float>(v)) intensity = *f;
    j["spirit_eye_overlay"] = {{"visible", spirit_eye_overlay && spirit_eye_overlay->is_visible()},
                               {"intensity", intensity}};

    nlohmann::json buttons = nlohmann::json::object();
    auto add_button = [&](const char* key, const lx::Button* b) {
        // Unlike a missing label, a missing button is left out altogether, so readers have to test
        // for the key.
        if (!b) return;
        buttons[key] = {{"text", b->text()},
                        {"visible", b->is_visible_in_tree()},
                        {"rect", _rect_px(b)},
                        {"modulate", color_json(b->modulate())},
                        {"held", b->is_held()}};
    };
    add_button("pill", pill_btn);
    add_button("breakthrough", breakthrough_btn);
    add_button("cloud", cloud_btn);
    add_button("view", view_btn);
    add_button("spirit_eye", spirit_eye_btn);
    add_button("talisman", talisman_btn);
    add_button("quality", quality_btn);
    add_button("time_of_day", time_btn);
    add_button("interact", interact_btn);
    // The keys run from treasure_0 to treasure_2, matching the indices of treasure_buttons.
    for (int i = 0; i < 3; ++i) add_button(("treasure_" + std::to_string(i)).c_str(), treasure_buttons[i]);
    add_button("attack", attack_btn);
    add_button("skill", skill_btn);
    add_button("ultimate", ultimate_btn);
    add_button("jump", jump_btn);
    add_button("sprint", sprint_btn);
    add_button("fly", fly_btn);
    add_button("ascend", ascend_btn);
    add_button("descend", descend_btn);
    j["buttons"] = buttons;

    const Vec2 knob = joystick_knob_center();
    // The two positions use different units: the rectangle is in window pixels, the knob's centre
    // in the joystick base's own coordinates.
    j["joystick"] = {{"rect", joy_base_ctrl ? _rect_px(joy_base_ctrl) : nlohmann::json()},
                     {"touch_index", joy_touch_index},
                     {"knob_center", {knob.x, knob.y}}};
    j["look_touch_index"] = look_touch_index;
    j["flight_box_visible"] = flight_vert_box && flight_vert_box->is_visible();
    j["talisman_panel_visible"] = talisman_modal && talisman_modal->is_visible();
    j["cloud_panel_visible"] = is_cloud_modal_open();
    j["talisman"] = _dump_talisman();
    j["radar"] = _dump_radar();
    j["cloud_panel"] = _dump_cloud_panel();
    j["pause"] = _dump_pause();
    j["input_device"] = lx::Input::device_name(lx::Input::get().last_device());
    j["touch_controls_visible"] = touch_controls_shown_;
    j["pad_captions"] = pad_captions_;
    j["pads_connected"] = lx::Input::get().pads_connected();
    j["reaction_popups"] = live_popup_count();
    return j;
}

}  // namespace lingxu

// MobileHud: the game's whole on-screen interface for touch and mouse play, built in code on overlay
// layer 10. It shows state that arrives through GameEvents and CloudSyncManager and passes player
// intent on through GameEvents' touch relay and queued action flags (it never moves the player).
//
// The class is split by concern across files:
//   mobile_hud.cpp           set-up, theme and style makers, stacking order, event wiring, the
//                            periodic refresh, reaction popups, the state dump
//   mobile_hud_status.cpp    status panel, top-centre column and the status reactions
//   mobile_hud_controls.cpp  top-right column and every button, joystick, look layer, and their
//                            event-driven changes
//   mobile_hud_talisman.cpp  talisman drawing panel (its place in the stacking order)
//   mobile_hud_radar.cpp     radar frame and minimap
//   mobile_hud_cloud.cpp     cloud button, badge and panel
//
// Layout is written in reference pixels for a 1280x720 screen: the UI's content scale follows the
// window (the smaller of width / 1280 and height / 720), so phones and 4K windows show the same
// layout; edges are anchored, so wider screens open up the middle.
#pragma once

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/object.h"
#include "engine/input/input.h"
#include "engine/ui/containers.h"
#include "engine/ui/control.h"
#include "engine/ui/controls.h"

namespace lingxu {

class CultivatorPlayer;
class TribulationDirector;

class MobileHud : public lx::CanvasLayer {
  public:
    static constexpr const char* NODE_NAME = "MobileHud";
    static constexpr int HUD_LAYER = 10;
    static inline const lx::Vec2 REFERENCE_SIZE{1280.0f, 720.0f};
    static constexpr double REFRESH_INTERVAL = 0.12;  // s between altitude / frame-rate / radar updates
    static constexpr float JOY_BASE_SIZE = 250.0f;
    static constexpr float JOY_RING_SIZE = 180.0f;
    static constexpr float JOY_KNOB_SIZE = 64.0f;
    static constexpr float JOY_RADIUS = 88.0f;  // largest knob offset: a full-length vector
    static constexpr double LOOK_RAD_PER_PIXEL = 0.0042;
    static constexpr double POPUP_SECONDS = 0.95;
    static constexpr float POPUP_RISE = 48.0f;
    static inline const lx::Vec2 POPUP_ANCHOR{60.0f, 20.0f};
    // Font families, most preferred first.
    static const std::vector<std::string> FONT_FAMILIES;
    static const char* const SPIRIT_EYE_SHADER;

    // Bar fills.
    static inline const lx::Color HP_FILL{0.88f, 0.26f, 0.28f, 1.0f};
    static inline const lx::Color QI_FILL{0.2f, 0.82f, 0.92f, 1.0f};
    static inline const lx::Color EXP_FILL{0.95f, 0.78f, 0.28f, 1.0f};
    static inline const lx::Color BOSS_FILL{0.28f, 0.78f, 1.0f, 1.0f};
    static inline const lx::Color BAR_TRACK{0.05f, 0.1f, 0.14f, 0.82f};
    static inline const lx::Color BUTTON_TEXT{0.97f, 0.96f, 0.9f, 1.0f};
    static inline const lx::Color BANNER_VIOLET{0.88f, 0.68f, 1.0f, 1.0f};
    // Treasure button tints after a selection.
    static inline const lx::Color TREASURE_ACTIVE_TINT{1.15f, 1.15f, 1.15f, 1.0f};
    static inline const lx::Color TREASURE_IDLE_TINT{0.72f, 0.78f, 0.8f, 0.85f};

    MobileHud();
    ~MobileHud() override;
    const char* type_name() const override { return "MobileHud"; }

    // ---- references (set once by setup_hud; either may be empty) --------------------------------
    lx::WeakRef<CultivatorPlayer> player_ref;
    lx::WeakRef<TribulationDirector> tribulation_ref;
    TribulationDirector* tribulation_director() const { return tribulation_ref.get(); }

    // ---- status display -----------------------------------------------------------------------
    lx::ColorRect* spirit_eye_overlay = nullptr;
    lx::Ref<lx::ShaderMaterial> spirit_eye_material;
    lx::ProgressBar* hp_bar = nullptr;
    lx::ProgressBar* qi_bar = nullptr;
    lx::ProgressBar* exp_bar = nullptr;
    lx::Label* realm_label = nullptr;
    lx::Label* altitude_label = nullptr;
    lx::Label* resource_label = nullptr;
    lx::Label* fps_quality_label = nullptr;
    lx::PanelContainer* boss_panel = nullptr;
    lx::Label* boss_name_lbl = nullptr;
    lx::ProgressBar* boss_hp_bar = nullptr;
    lx::Label* tribulation_banner = nullptr;
    lx::Label* toast_label = nullptr;
    double hud_refresh_accum = 0.2;  // so the first frame refreshes at once

    // ---- top-level controls and regions, in stacking order -------------------------------------
    lx::Control* look_layer = nullptr;
    lx::PanelContainer* status_panel = nullptr;
    lx::VBoxContainer* top_right_column = nullptr;
    lx::VBoxContainer* top_center_column = nullptr;
    lx::Control* action_cluster = nullptr;
    lx::VBoxContainer* treasure_column = nullptr;

    // ---- touch controls -------------------------------------------------------------------------
    lx::Control* joy_base_ctrl = nullptr;
    lx::Panel* joy_ring_ctrl = nullptr;
    lx::Panel* joy_knob_ctrl = nullptr;
    int joy_touch_index = -1;
    int look_touch_index = -1;
    std::array<lx::Button*, 3> treasure_buttons{};
    lx::Button* interact_btn = nullptr;
    lx::Button* pill_btn = nullptr;
    lx::Button* breakthrough_btn = nullptr;
    lx::Button* cloud_btn = nullptr;
    lx::Button* view_btn = nullptr;
    lx::Button* spirit_eye_btn = nullptr;
    lx::Button* talisman_btn = nullptr;
    lx::Button* quality_btn = nullptr;
    lx::Button* time_btn = nullptr;
    lx::Button* attack_btn = nullptr;
    lx::Button* skill_btn = nullptr;
    lx::Button* ultimate_btn = nullptr;
    lx::Button* jump_btn = nullptr;
    lx::Button* sprint_btn = nullptr;
    lx::Button* fly_btn = nullptr;
    lx::Button* ascend_btn = nullptr;
    lx::Button* descend_btn = nullptr;
    lx::VBoxContainer* flight_vert_box = nullptr;

    // ---- talisman panel ---------------------------------------------------------------------------
    static constexpr float TALISMAN_LINE_WIDTH = 7.0f;
    static inline const lx::Color TALISMAN_CINNABAR{1.0f, 0.32f, 0.16f, 1.0f};
    static inline const lx::Color TALISMAN_TOAST_COLOR{1.0f, 0.86f, 0.36f, 1.0f};
    static constexpr size_t TALISMAN_MIN_POINTS = 4;  // fewer is a tap, not a stroke
    static constexpr float TALISMAN_AXIS_RATIO = 1.45f;
    static const char* const TALISMAN_TITLE_TEXT;
    lx::PanelContainer* talisman_modal = nullptr;
    lx::Label* talisman_title = nullptr;
    lx::Control* talisman_canvas = nullptr;  // the stroke's input, in its own coordinates
    lx::Panel* talisman_paper = nullptr;     // backdrop; takes no input
    lx::Polyline* talisman_line = nullptr;
    lx::Button* talisman_close_btn = nullptr;
    std::vector<lx::Vec2> talisman_points;  // the current (or last) stroke, canvas coordinates
    bool drawing_talisman = false;

    // ---- radar ------------------------------------------------------------------------------------
    static constexpr float RADAR_RANGE_M = 135.0f;  // from the player to the disc's edge
    // One thing drawn on the radar, in the minimap's own coordinates.
    struct RadarMark {
        std::string kind;  // a landmark's name, "enemy", "boss" or "arrow"
        lx::Vec2 pos;
        float radius = 0.0f;  // 0 for the arrow
    };
    lx::PanelContainer* radar_frame = nullptr;
    lx::Control* minimap_ctrl = nullptr;

    // ---- cloud badge and panel ----------------------------------------------------------------------
    static inline const lx::Color BADGE_ONLINE{0.45f, 1.0f, 0.78f, 1.0f};
    static inline const lx::Color BADGE_OFFLINE{0.82f, 0.86f, 0.88f, 1.0f};
    static inline const lx::Color CLOUD_BAR_FILL{0.32f, 0.92f, 0.78f, 1.0f};
    lx::Label* cloud_badge_label = nullptr;
    lx::PanelContainer* cloud_modal = nullptr;
    lx::Label* cloud_title_lbl = nullptr;
    lx::LineEdit* cloud_url_edit = nullptr;
    lx::Button* cloud_sync_btn = nullptr;
    lx::Label* cloud_info_lbl = nullptr;
    lx::ProgressBar* cloud_dl_bar = nullptr;
    lx::Button* hotfix_action_btn = nullptr;
    lx::Button* cloud_close_btn = nullptr;
    std::string pending_hotfix_ver;
    std::string pending_hotfix_url;
    std::string pending_hotfix_sha;
    std::string pending_apk_url;

    // ---- pause panel (mobile_hud_pause.cpp) --------------------------------------------------------
    lx::Control* pause_layer = nullptr;  // holds the phone's pause button and the panel
    lx::Button* pause_btn = nullptr;
    lx::Control* pause_modal = nullptr;  // the dim backdrop holding the panel
    lx::Label* pause_title_lbl = nullptr;
    void open_pause_menu();
    void close_pause_menu();
    bool is_pause_open() const;
    // Whether the touch controls are shown (on a desktop they step aside for keys, mouse and pads).
    bool touch_controls_shown() const { return touch_controls_shown_; }
    bool pad_captions() const { return pad_captions_; }
    // The page shown: "main", "settings", "controls" or "confirm_new_game".
    const std::string& pause_page() const { return pause_page_; }
    void _show_pause_page(const std::string& page);
    // One step of a setting's value (dir -1 or +1); keys as in the dump's pause.settings.
    void _step_setting(const std::string& key, int dir);
    std::string _setting_text(const std::string& key) const;

    // ---- set-up ---------------------------------------------------------------------------------
    // The population stage's one call (last of all): makes the HUD, adds it under `root` and sets it
    // up with the player (a node of another kind counts as none) and the director (may be null).
    static MobileHud* spawn_into(lx::Node* root, lx::Node* player, TribulationDirector* tribulation_director);
    // Stores the references, goes on layer 10, builds every control, applies the font theme, listens
    // to the services and fills the displays from the current state. Once; later calls are ignored.
    void setup_hud(CultivatorPlayer* player, TribulationDirector* tribulation_director);
    bool is_setup() const { return setup_done_; }

    // The thirteen top-level controls in stacking order (bottom first).
    std::vector<lx::Control*> top_level_controls() const;

    // ---- style makers -----------------------------------------------------------------------------
    static lx::Ref<lx::StyleBoxFlat> _make_panel_style(const lx::Color& bg, const lx::Color& border,
                                                       float corner_radius = 12.0f,
                                                       float border_width = 2.0f);
    // Track and fill of a bar.
    static std::pair<lx::Ref<lx::StyleBoxFlat>, lx::Ref<lx::StyleBoxFlat>> _make_bar_styles(
        const lx::Color& fill);
    static std::unique_ptr<lx::Button> _make_xianxia_btn(const std::string& text, lx::Vec2 min_size,
                                                         const lx::Color& accent, int font_size = 16);
    static std::unique_ptr<lx::ProgressBar> _make_bar(const std::string& name, lx::Vec2 min_size,
                                                      const lx::Color& fill);
    static std::unique_ptr<lx::Label> _make_label(const std::string& name, const std::string& text,
                                                  int font_size);

    // ---- event reactions (public for tests and benchmarks) ------------------------------------
    void _on_vitals_changed(double hp, double max_hp, double qi, double max_qi);
    void _on_cultivation_changed(const std::string& realm_name, double exp, double max_exp, int herbs,
                                 int cores, int pills);
    void _on_perspective_changed(bool first_person, bool spirit_eye_on);
    void _on_flight_state_changed(bool flying, double altitude, double max_altitude);
    void _on_treasure_switched(int index);
    void _on_prompt_changed(const std::string& hint);
    void _on_toast_message(const std::string& text, const lx::Color& color);
    void _on_tribulation_state_changed(bool active, int wave, int total_waves);
    void _on_talisman_panel_toggled(bool visible_state);
    void _on_boss_status_updated(bool visible_bar, const std::string& boss_name, double hp_ratio);
    void _spawn_3d_reaction_popup(const lx::Vec3& world_pos, const std::string& text, const lx::Color& color);
    // Altitude label, frame-rate line and radar redraw.
    void _refresh_periodic_labels();

    // ---- touch input ------------------------------------------------------------------------------
    void _on_joystick_gui_input(const lx::InputEvent& e);
    void _update_joystick_vector(lx::Vec2 offset);
    void _on_look_layer_gui_input(const lx::InputEvent& e);
    // Where the joystick knob's centre is, in the base's coordinates.
    lx::Vec2 joystick_knob_center() const;

    // ---- talisman -----------------------------------------------------------------------------------
    void _on_talisman_canvas_input(const lx::InputEvent& e);
    void _recognize_and_cast_talisman();
    // The element tag of a stroke from `first` to `last`: only those two points decide.
    static const char* classify_talisman_stroke(lx::Vec2 first, lx::Vec2 last);

    // ---- radar --------------------------------------------------------------------------------------
    void _draw_radar_minimap(lx::CanvasDrawer& d);
    // Whether the radar drawn now would differ from the one last drawn (its marks, the arrow).
    bool _radar_moved() const;
    // What the radar shows now for a minimap of `size`, in drawing order (disc and circles aside).
    std::vector<RadarMark> radar_marks(lx::Vec2 size) const;
    // The marks of the last drawing.
    const std::vector<RadarMark>& last_radar_marks() const { return radar_marks_; }

    // ---- cloud panel --------------------------------------------------------------------------------
    void _toggle_cloud_modal();
    bool is_cloud_modal_open() const;
    void _refresh_cloud_modal_text();
    void _on_cloud_sync_pressed();
    void _on_hotfix_action_pressed();
    void _on_sync_status_changed(const std::string& status, bool online);
    void _on_cloud_config_applied();
    void _on_hotfix_prompt(const std::string& version, const std::string& url, const std::string& changelog,
                           int size_kb, const std::string& sha256);
    void _on_apk_update_prompt(const std::string& version, const std::string& url,
                               const std::string& changelog, bool force_update);
    void _on_download_progress_updated(double percent, const std::string& detail);

    // ---- engine hooks -----------------------------------------------------------------------------
    void _process(double delta) override;
    // Escape closes the cloud panel, else steps back through the pause panel or opens it.
    void _input(const lx::InputEvent& e) override;

    // The "hud" section of --dump-state: every display's text and colour, every button's text,
    // visibility and window-pixel rectangle.
    nlohmann::json dump_state() const;

    // Counters for tests: reaction popups alive now.
    int live_popup_count() const;

  private:
    void _build_ui_hierarchy();
    void _apply_chinese_font_theme();
    void _connect_signals();

    // Region builders, in stacking order.
    void _build_spirit_eye_overlay();
    void _build_look_layer();
    void _build_status_panel();
    void _build_top_right_column();
    void _build_top_center_column();
    void _build_interact_button();
    void _build_joystick();
    void _build_treasure_column();
    void _build_action_cluster();
    void _build_flight_box();
    void _build_talisman_drawing_modal();
    void _build_cloud_sync_modal();
    void _build_pause_layer();
    void _build_status_buttons(lx::HBoxContainer* row);
    void _build_cloud_badge(lx::VBoxContainer* rows);
    void _build_radar_frame(lx::HBoxContainer* row);

    // Keeps the treasure column 515 px above the bottom edge, but never closer than one row gap
    // under the top-right column, which a 720 px tall screen would otherwise make it touch.
    void _fit_treasure_column();

    void _on_pill_pressed();
    void _on_breakthrough_pressed();
    void _on_quality_pressed();
    void _set_vertical_fly(double v);

    // Parts of the state dump.
    nlohmann::json _dump_talisman() const;
    nlohmann::json _dump_radar() const;
    nlohmann::json _dump_cloud_panel() const;
    nlohmann::json _dump_pause() const;

    // Following the input device (mobile_hud_devices.cpp).
    void _connect_input_devices();
    void _on_input_device(lx::Input::Device d);
    void _apply_input_captions();
    bool touch_controls_shown_ = true;
    bool pad_captions_ = false;
    bool flying_shown_ = false;  // the flight buttons' own state, shown when touch controls are

    // Pause panel internals.
    bool _pause_escape();  // true when Escape was the pause panel's
    // A pad on the open panel: the d-pad moves the focus (left and right step a setting), A presses,
    // B steps back. True when the panel took the button.
    bool _pause_pad(lx::PadButton b);
    std::vector<std::string> _pause_focus_keys() const;
    void _show_pause_focus();
    int pause_focus_ = 0;
    void _pause_process();  // notes the pointer's capture for the next Escape
    void _refresh_settings_page();
    void _apply_display_settings();  // the frame-rate line follows its setting
    std::string pause_page_ = "main";
    bool pointer_was_captured_ = false;
    std::map<std::string, lx::Control*> pause_pages_;
    std::map<std::string, lx::Button*> pause_buttons_;
    std::map<std::string, lx::Label*> setting_values_;
    // A control's window-pixel rectangle [x, y, w, h].
    static nlohmann::json _rect_px(const lx::Control* c);

    std::vector<RadarMark> radar_marks_;
    bool radar_drawn_ = false;
    double radar_drawn_yaw_ = 0.0;  // the facing its arrow was drawn at
    bool setup_done_ = false;
    std::vector<lx::Control*> top_level_;
    std::vector<lx::WeakRef<lx::Control>> popups_;
};

}  // namespace lingxu

// GameEvents: the one global service holding cultivation progress, the flags several objects share,
// the remote-tunable values (cloud_config), the touch relay from the HUD to the player and every
// game-wide event. It builds no scene content; it registers the default input actions on creation.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "engine/core/math.h"
#include "engine/core/node.h"
#include "engine/core/signal.h"

namespace lingxu {

// ---- fixed tables ----------------------------------------------------------------------------
constexpr int REALM_COUNT = 4;
constexpr int MAX_REALM_INDEX = REALM_COUNT - 1;
extern const std::array<const char*, REALM_COUNT> REALM_NAMES;
extern const std::array<double, REALM_COUNT> REALM_MAX_ALTITUDES;

// Element tags carried by treasures, projectiles, talisman spells and props.
constexpr const char* ELEMENT_LIGHTNING = "LIGHTNING";
constexpr const char* ELEMENT_FIRE = "FIRE";
constexpr const char* ELEMENT_WATER_ICE = "WATER_ICE";

struct TreasureInfo {
    const char* name;  // shown on selection and in the ultimate toast
    const char* subtitle;
    const char* element;  // element tag
    lx::Color color;      // RGB, alpha 1
};
constexpr int TREASURE_COUNT = 3;
extern const std::array<TreasureInfo, TREASURE_COUNT> TREASURE_INFO;

// Group names shared across the game.
constexpr const char* GROUP_ENEMIES = "enemies";
constexpr const char* GROUP_INTERACTABLES = "interactables";
constexpr const char* GROUP_ELEMENTAL_TARGETS = "elemental_targets";

// What belongs to the scene's actors: view, flight, tribulation, talisman and spirit-eye flags, the
// touch relay and queued actions. Each value written here is its one default: a rebuilt scene starts
// from a fresh copy (GameEvents::reset_scene_state).
struct GameSceneState {
    // ---- shared flags ------------------------------------------------------------------------
    bool is_first_person = false;
    bool spirit_eye_active = false;
    bool is_sword_flying = false;
    int active_treasure_index = 0;  // 0..2, written by treasure selection
    bool tribulation_active = false;
    bool talisman_mode_open = false;

    // ---- touch relay (HUD writes, player reads) ----------------------------------------------
    lx::Vec2 touch_move_vec{0.0f};    // length at most 1
    lx::Vec2 touch_look_delta{0.0f};  // radians, accumulated until the player applies it
    double touch_vertical_fly = 0.0;  // -1, 0 or 1
    bool touch_sprint_held = false;

    // ---- queued action flags (HUD sets, player consumes on its next physics tick) -------------
    bool action_fly_toggle_queued = false;
    bool action_attack_queued = false;
    bool action_skill_queued = false;
    bool action_ultimate_queued = false;
    bool action_interact_queued = false;
    bool action_jump_queued = false;
};

class GameEvents : public lx::Node, public GameSceneState {
  public:
    static constexpr const char* NAME = "GameEvents";

    GameEvents();
    ~GameEvents() override;
    const char* type_name() const override { return "GameEvents"; }

    // The running service, or null (no tree, or not created yet).
    static GameEvents* instance();

    // ---- progress ----------------------------------------------------------------------------
    int realm_index = 0;
    double cultivation_exp = 45.0;
    double max_cultivation_exp = 100.0;
    int herb_count = 2;
    int beast_core_count = 1;
    int pill_count = 1;
    int monuments_lit = 0;
    int total_monuments = 3;

    // ---- remote-tunable values ---------------------------------------------------------------
    nlohmann::json cloud_config;  // object: code defaults, then merged manifest values

    // ---- events ----------------------------------------------------------------------------------
    lx::Signal<double, double, double, double> vitals_changed;  // hp, max_hp, qi, max_qi
    // realm_name, exp_val, max_exp, herbs, cores, pills
    lx::Signal<const std::string&, double, double, int, int, int> cultivation_changed;
    lx::Signal<bool, bool> perspective_changed;             // is_first_person, spirit_eye_on
    lx::Signal<bool, double, double> flight_state_changed;  // is_flying, altitude, max_altitude
    // index, treasure_name, element_tag
    lx::Signal<int, const std::string&, const std::string&> treasure_switched;
    // world_pos, reaction_text, reaction_color
    lx::Signal<const lx::Vec3&, const std::string&, const lx::Color&> reaction_triggered;
    lx::Signal<const std::string&, const lx::Color&> toast_message;    // text, accent_color
    lx::Signal<const std::string&> prompt_changed;                     // interact_hint ("" = none)
    lx::Signal<int, int> monument_progress_changed;                    // lit_count, total_count
    lx::Signal<bool, int, int> tribulation_state_changed;              // active, wave, total_waves
    lx::Signal<bool> talisman_panel_toggled;                           // visible_state
    lx::Signal<const std::string&> talisman_cast_requested;            // spell_type
    lx::Signal<bool, const std::string&, double> boss_status_updated;  // visible_bar, boss_name, hp_ratio
    lx::Signal<const nlohmann::json&> cloud_config_applied;            // the whole cloud_config

    // ---- configuration -------------------------------------------------------------------------
    // The value under `key` as a number (numbers and numeric text count); otherwise `fallback`.
    double cfg_float(const std::string& key, double fallback) const;
    // The same cut toward zero (9.8 gives 9), kept inside the int range.
    int cfg_int(const std::string& key, int fallback) const;
    // The value under `key` as text (numbers are printed); `fallback` when absent or not scalar.
    std::string cfg_string(const std::string& key, const std::string& fallback = "") const;
    // Shallow merge of a manifest's game_config; default weather, announcement toast, then
    // cloud_config_applied. A non-object is logged and ignored.
    // A numeric value outside its tunable's range (or not a number) is refused with one warning and
    // the built-in value is put in its place.
    void apply_remote_game_config(const nlohmann::json& remote_cfg);
    static nlohmann::json default_cloud_config();

    // A numeric tunable: its one built-in value and the range a remote value must fall in.
    struct Tunable {
        const char* key;
        double fallback;
        double min, max;
        bool whole = false;  // read with cfg_int
    };
    static const std::vector<Tunable>& numeric_tunables();
    // The tunable `key` (one of numeric_tunables) as `ge` holds it; its built-in value when `ge` is
    // null or holds no usable number.
    static double tunable(const GameEvents* ge, const char* key);
    static int tunable_int(const GameEvents* ge, const char* key);

    // ---- cultivation -------------------------------------------------------------------------
    std::string get_current_realm_name() const;
    double get_max_flight_altitude() const;
    double get_damage_multiplier() const;
    void add_cultivation_exp(double amount, const std::string& reason = "");
    void add_herb(int count = 1);
    void add_beast_core(int count = 1);
    bool refine_alchemy_pill();
    bool consume_pill();
    void complete_realm_breakthrough();
    void register_monument_lit();
    void emit_cultivation_state();

    // ---- helpers for the rest of the game ---------------------------------------------------------
    // Shorthand for toast_message.emit.
    void toast(const std::string& text, const lx::Color& accent) { toast_message.emit(text, accent); }
    // Registers the default action map (safe to call again: keys are only added).
    static void register_default_input_actions();
    // Clears what belongs to the scene's actors (view, flight, tribulation, talisman and spirit-eye
    // flags, the touch relay and queued actions) so a rebuilt scene's new player and director start
    // from a state that is true for them. Progress and cloud_config are kept.
    void reset_scene_state();
    // Every field of the hub, for --dump-state.
    nlohmann::json dump_state() const;

  private:
    // Logs a bad remote value once per key and value, not on every read.
    void _warn_bad_value(const std::string& key, const nlohmann::json& value) const;
    mutable std::set<std::string> warned_values_;
};

}  // namespace lingxu

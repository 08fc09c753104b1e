// ProgressStore: keeps the player's cultivation and settings between runs. A global service created
// after the hub and the graphics service: on creation it restores the saved game into them (or
// starts a new one), and from then on it writes the save file in the per-user folder whenever the
// progress changes (a moment later, so a burst of gains is one write), at once on a breakthrough,
// when the window loses focus and when the game ends. A save that cannot be read is set aside under
// another name, never deleted, and the player is told.
#pragma once

#include <array>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/core/math.h"
#include "engine/core/node.h"
#include "engine/core/signal.h"

namespace lingxu {

class ProgressStore : public lx::Node {
  public:
    static constexpr const char* NAME = "ProgressStore";
    static constexpr const char* SAVE_FILE = "progress.json";
    static constexpr int SCHEMA_VERSION = 1;
    static constexpr double SAVE_DELAY_S = 1.0;       // debounce of economy changes
    static constexpr double POSITION_SAMPLE_S = 0.5;  // how often the player's place is noted

    // `fresh`: start a new game and leave any save file as it is until the first write (--new-game).
    explicit ProgressStore(bool fresh = false);
    ~ProgressStore() override;
    const char* type_name() const override { return "ProgressStore"; }

    static ProgressStore* instance();

    // Where the last run left the player, and its view.
    struct SavedPlace {
        bool has_position = false;
        lx::Vec3 position{0.0f};
        bool first_person = false;
    };
    // The saved place for the run's first player, handed out once (false for a new game or when
    // taken): a rebuilt scene's player starts at the spawn point like any other.
    bool take_saved_place(SavedPlace& out);

    // The player's own settings from the pause menu, kept with the progress. The quality tier and
    // the view live in their services; these live here.
    static constexpr int VOLUME_COUNT = 5;  // master, then the music, ambience, effects and UI buses
    static constexpr double SENSITIVITY_MIN = 0.25;
    static constexpr double SENSITIVITY_MAX = 3.0;
    struct Settings {
        std::array<float, VOLUME_COUNT> volumes{};  // 0..1; filled from the mixer's own defaults
        double look_sensitivity = 1.0;              // times the game's look rate
        bool invert_y = false;
        bool show_fps = true;
        Settings();
    };
    const Settings& settings() const { return settings_; }
    // Takes new settings (clamped), applies the volumes to the mixer and saves a moment later.
    void set_settings(const Settings& s);
    lx::Signal<> settings_changed;

    // The pause menu's new game: the save is moved aside (never deleted), the cultivation goes back
    // to a first start's, the scene is rebuilt with the player at the spawn point. Settings stay.
    void start_new_game();

    // Writes the save now (false when the folder is unusable; the old file is then kept).
    bool save_now();
    // What a save holds right now, as written to the file.
    nlohmann::json snapshot() const;
    // Restores a save's document into the hub and the graphics service; false (nothing changed)
    // for a document of the wrong shape or a newer schema. `why` says what was wrong.
    bool restore(const nlohmann::json& doc, std::string& why);

    void _process(double delta) override;
    void _exit_tree() override;

    // What start-up found: "new", "restored", "fresh" (--new-game) or "set_aside".
    const std::string& start_state() const { return start_state_; }

  private:
    void _load();
    void _mark_dirty(bool at_once);
    void _note_player_position();

    bool dirty_ = false;
    bool kept_old_save_ = false;  // --new-game: the old save was moved aside (or there was none)
    double save_in_ = -1.0;
    double position_clock_ = 0.0;
    int last_saved_realm_ = -1;
    bool have_position_ = false;
    lx::Vec3 position_{0.0f};
    bool have_saved_place_ = false;  // restored and not yet taken
    SavedPlace saved_place_;
    void _apply_settings();

    Settings settings_;
    nlohmann::json fresh_progress_;  // the hub's values before any save was restored
    std::string start_state_ = "new";
    std::string pending_toast_;  // shown on the first frame, once the HUD listens
};

}  // namespace lingxu

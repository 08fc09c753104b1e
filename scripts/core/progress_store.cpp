/*
 * Carries progress, settings and the player's place between the live services and one JSON
 * document. The constructor first photographs the hub's untouched values, then reads the file
 * through _load and restore, and only then connects to the change signals, so restoring does not
 * count as a change. From there signals go through _mark_dirty, which either writes at once or
 * starts a countdown that _process runs down to save_now. save_now and restore are the two ends of
 * the same format: a key written by snapshot needs a matching read in restore to survive a
 * restart.
 */
#include "scripts/core/progress_store.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "engine/audio/audio_server.h"
#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/state_dump.h"
#include "engine/input/input.h"
#include "engine/io/user_data.h"
#include "engine/scene/node_3d.h"
#include "scripts/core/game_events.h"
#include "scripts/core/graphics_manager.h"

namespace lingxu {

namespace {

const char* const TAG = "progress";
const lx::Color SET_ASIDE_ACCENT(1.0f, 0.62f, 0.42f);
constexpr const char* PLAYER_NODE = "CultivatorPlayer";
// Limit for a restored x and z on either side of the origin; a stored place beyond it is dropped,
// while the rest of the save is still used.
constexpr double WORLD_HALF_EXTENT = 205.0;  // the player's own bounds
constexpr double LOWEST_Y = -16.0;

// Leaves `out` untouched on failure, which lets callers preset a default and ignore the result.
// Both bounds are inclusive. A number written as 3.0 parses as a float and is refused here, though
// read_number takes both forms.
bool read_int(const nlohmann::json& obj, const char* key, int lo, int hi, int& out) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number_integer()) return false;
    const long long v = it->get<long long>();
    if (v < lo || v > hi) return false;
    out = static_cast<int>(v);
    return true;
}

bool read_number(const nlohmann::json& obj, const char* key, double lo, double hi, double& out) {
    const auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return false;
    const double v = it->get<double>();
    if (!std::isfinite(v) || v < lo || v > hi) return false;
    out = v;
    return true;
}

// A free name beside the save for a file that is set aside: progress.bad-1.json, -2, ...
std::string set_aside_name(const lx::UserData& data, const std::string& stem = "progress.bad-") {
    // Probes upward from 1 and returns the first gap, so earlier set-aside files are not
    // overwritten: with -1 and -2 present the result ends in -3.
    for (int i = 1;; ++i) {
        const std::string name = stem + std::to_string(i) + ".json";
        if (!data.exists(name)) return name;
    }
}

lx::Node3D* find_player() {
    lx::SceneTree* tree = lx::SceneTree::current();
    lx::Node* scene = tree ? tree->current_scene() : nullptr;
    if (!scene) return nullptr;
    // Looks at the scene's direct children only, and the first one with the name decides: if it is
    // not a Node3D the result is null.
    for (const auto& child : scene->children())
        if (child->name() == PLAYER_NODE) return dynamic_cast<lx::Node3D*>(child.get());
    return nullptr;
}

// Index for index the keys of Settings::volumes: slot 0 is the master and slot i + 1 is audio bus
// i. Changing the order here alone would load old files' volumes into the wrong slots.
const char* const VOLUME_KEYS[ProgressStore::VOLUME_COUNT] = {"master", "music", "ambience", "effects", "ui"};

}  // namespace

ProgressStore::Settings::Settings() {
    const lx::AudioMixSettings mix;
    volumes[0] = mix.master;
    // Both bounds are tested so that neither array is overrun if the bus count and VOLUME_COUNT
    // drift apart; a slot without a bus stays 0.
    for (int i = 0; i < lx::AUDIO_BUS_COUNT && i + 1 < VOLUME_COUNT; ++i) volumes[i + 1] = mix.bus_volume[i];
}

ProgressStore::ProgressStore(bool fresh) : lx::Node(NAME) {
    // Saves and settings changes go on while the game is paused (the pause menu is where they change).
    set_process_mode(ProcessMode::Always);
    // Must run before _load, which overwrites the hub: start_new_game later copies these values
    // back as the first-start state.
    fresh_progress_ = snapshot()["progress"];
    if (fresh) {
        start_state_ = "fresh";
    } else {
        _load();
    }
    // The mixer outlives runs: it hears this run's volumes, a new game's being the defaults.
    _apply_settings();
    if (GameEvents* ge = GameEvents::instance()) {
        // Taken after the load, so the restored realm is the baseline and the first gain of the
        // run is not mistaken for a breakthrough.
        last_saved_realm_ = ge->realm_index;
        // A realm that differs from the last one written saves at once; other gains wait for the
        // countdown. The baseline moves only when a save succeeds, so after a failed breakthrough
        // save the next cultivation change tries at once again.
        ge->cultivation_changed.connect(this, [this](const std::string&, double, double, int, int, int) {
            GameEvents* hub = GameEvents::instance();
            _mark_dirty(hub && hub->realm_index != last_saved_realm_);
        });
        ge->monument_progress_changed.connect(this, [this](int, int) { _mark_dirty(false); });
    }
    if (GraphicsManager* gfx = GraphicsManager::instance())
        gfx->quality_changed.connect(this, [this](int, const std::string&) { _mark_dirty(false); });
    // A focus loss lets go of every input: the phone's shade or another window may be the last the
    // game sees of the player, so the save is written then.
    lx::Input::get().all_released.connect(this, [this]() {
        if (dirty_) save_now();
    });
    lx::StateDump::instance().set_section(
        "progress",
        [this]() {
            return nlohmann::json{
                {"start", start_state_}, {"dirty", dirty_}, {"settings", snapshot()["settings"]}};
        },
        this);
}

ProgressStore::~ProgressStore() = default;

ProgressStore* ProgressStore::instance() {
    lx::SceneTree* tree = lx::SceneTree::current();
    return tree ? tree->service_as<ProgressStore>(NAME) : nullptr;
}

void ProgressStore::set_settings(const Settings& s) {
    Settings c = s;
    // The finite test comes first because std::clamp hands a NaN straight through. An input of 1.4
    // becomes 1.0, and so does a NaN.
    for (float& v : c.volumes) v = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 1.0f;
    c.look_sensitivity = std::isfinite(c.look_sensitivity)
                             ? std::clamp(c.look_sensitivity, SENSITIVITY_MIN, SENSITIVITY_MAX)
                             : 1.0;
    settings_ = c;
    _apply_settings();
    _mark_dirty(false);
    settings_changed.emit();
}

void ProgressStore::_apply_settings() {
    lx::AudioServer& audio = lx::AudioServer::get();
    audio.set_master_volume(settings_.volumes[0]);
    for (int i = 0; i < lx::AUDIO_BUS_COUNT && i + 1 < VOLUME_COUNT; ++i)
        audio.set_bus_volume(static_cast<lx::AudioBus>(i), settings_.volumes[i + 1]);
}

void ProgressStore::start_new_game() {
    lx::UserData& data = lx::UserData::instance();
    std::string aside;
    if (!data.root().empty() && data.exists(SAVE_FILE)) {
        aside = set_aside_name(data, "progress.before-new-game-");
        // The rename comes before any state is touched, so a failure can return with the current
        // game going on as it was.
        if (!data.rename(SAVE_FILE, aside)) {
            // Starting over on top of a save that cannot be kept would lose it at the next write.
            if (GameEvents* ge = GameEvents::instance())
                ge->toast("旧存档无法另存，未重新开始。", SET_ASIDE_ACCENT);
            return;
        }
        LX_LOG_INFO(TAG, "new game: the previous save is kept as %s", aside.c_str());
    }
    kept_old_save_ = true;
    start_state_ = "fresh";
    if (GameEvents* ge = GameEvents::instance()) {
        const nlohmann::json& p = fresh_progress_;
        ge->realm_index = p.value("realm_index", 0);
        ge->cultivation_exp = p.value("cultivation_exp", 0.0);
        ge->max_cultivation_exp = p.value("max_cultivation_exp", 100.0);
        ge->herb_count = p.value("herb_count", 0);
        ge->beast_core_count = p.value("beast_core_count", 0);
        ge->pill_count = p.value("pill_count", 0);
        ge->monuments_lit = p.value("monuments_lit", 0);
        // Moves the baseline along with the reset, so the drop to the starting realm does not look
        // like a breakthrough and force an immediate write.
        last_saved_realm_ = ge->realm_index;
        ge->toast(aside.empty() ? "新的修行开始了。" : "新的修行开始了，旧存档另存为 " + aside + "。",
                  SET_ASIDE_ACCENT);
    }
    // Forgets both the last noted position and a restored place not yet taken; otherwise the old
    // game's place could reach the new save or the rebuilt scene's player.
    have_position_ = false;
    have_saved_place_ = false;
    if (lx::SceneTree* t = tree()) t->reload_current_scene();
    // Written once the new scene's player stands at the spawn point.
    _mark_dirty(false);
}

// A true result means that a save was restored, not that it held a usable position: the caller
// must still check has_position. On false `out` is left as it was.
bool ProgressStore::take_saved_place(SavedPlace& out) {
    if (!have_saved_place_) return false;
    have_saved_place_ = false;
    out = saved_place_;
    return true;
}

// ---- reading --------------------------------------------------------------------------------------------

void ProgressStore::_load() {
    lx::UserData& data = lx::UserData::instance();
    if (data.root().empty() || !data.exists(SAVE_FILE)) return;  // a new game
    std::string text, why;
    if (!data.read_text(SAVE_FILE, text)) {
        why = "unreadable";
    } else {
        // The last argument turns exceptions off, so broken text comes back as a discarded value
        // to test for.
        const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
        if (doc.is_discarded()) {
            why = "not JSON";
        } else if (restore(doc, why)) {
            start_state_ = "restored";
            return;
        }
    }
    const std::string aside = set_aside_name(data);
    const bool moved = data.rename(SAVE_FILE, aside);
    LX_LOG_WARN(TAG, "save file %s (%s): %s", moved ? "set aside" : "could not be set aside", why.c_str(),
                moved ? aside.c_str() : SAVE_FILE);
    start_state_ = "set_aside";
    // Compares against the exact text that restore puts in `why`; the two strings must change
    // together.
    pending_toast_ = why == "newer schema" ? "存档来自更新的版本，已另存为 " + aside + "，本次开启新的修行。"
                                           : "存档无法读取，已另存为 " + aside + "，本次开启新的修行。";
    if (!moved) pending_toast_ = "存档无法读取，本次开启新的修行（原存档保留未动）。";
}

// Reads everything into locals and commits only at the end, so each refusal leaves the services
// and settings as they were.
bool ProgressStore::restore(const nlohmann::json& doc, std::string& why) {
    if (!doc.is_object()) {
        why = "not an object";
        return false;
    }
    int schema = 0;
    if (!read_int(doc, "schema", 1, 1 << 30, schema)) {
        why = "no schema";
        return false;
    }
    // Tested before the progress block, so that a later format is reported as newer even if its
    // progress has another shape.
    if (schema > SCHEMA_VERSION) {
        why = "newer schema";
        return false;
    }
    const auto prog_it = doc.find("progress");
    if (prog_it == doc.end() || !prog_it->is_object()) {
        why = "no progress";
        return false;
    }
    const nlohmann::json& p = *prog_it;
    int realm = 0, herbs = 0, cores = 0, pills = 0;
    double exp = 0.0, max_exp = 0.0;
    if (!read_int(p, "realm_index", 0, MAX_REALM_INDEX, realm) ||
        !read_number(p, "cultivation_exp", 0.0, 1e12, exp) ||
        !read_number(p, "max_cultivation_exp", 1e-6, 1e12, max_exp) ||
        !read_int(p, "herb_count", 0, 1 << 30, herbs) ||
        !read_int(p, "beast_core_count", 0, 1 << 30, cores) ||
        !read_int(p, "pill_count", 0, 1 << 30, pills)) {
        why = "bad progress values";
        return false;
    }

    // Settings and the place are extras: a missing or odd one keeps its default, the progress stays.
    int tier = -1;
    bool first_person = false;
    Settings settings;
    if (auto s = doc.find("settings"); s != doc.end() && s->is_object()) {
        read_int(*s, "quality_tier", 0, QUALITY_TIER_COUNT - 1, tier);
        if (auto fp = s->find("first_person"); fp != s->end() && fp->is_boolean())
            first_person = fp->get<bool>();
        auto read_bool = [&](const char* key, bool& out) {
            if (auto it = s->find(key); it != s->end() && it->is_boolean()) out = it->get<bool>();
        };
        read_bool("invert_y", settings.invert_y);
        read_bool("show_fps", settings.show_fps);
        // An out-of-range value is ignored here, not clamped as in set_settings: a stored 5.0
        // leaves the default 1.0 instead of giving 3.0.
        read_number(*s, "look_sensitivity", SENSITIVITY_MIN, SENSITIVITY_MAX, settings.look_sensitivity);
        if (auto v = s->find("volumes"); v != s->end() && v->is_object())
            for (int i = 0; i < VOLUME_COUNT; ++i) {
                double vol = settings.volumes[i];
                if (read_number(*v, VOLUME_KEYS[i], 0.0, 1.0, vol))
                    settings.volumes[i] = static_cast<float>(vol);
            }
    }
    bool have_pos = false;
    lx::Vec3 pos(0.0f);
    if (auto it = doc.find("position"); it != doc.end() && it->is_array() && it->size() == 3) {
        double c[3];
        have_pos = true;
        for (int i = 0; i < 3; ++i) {
            const double lim = i == 1 ? 1e4 : WORLD_HALF_EXTENT;
            have_pos = have_pos && (*it)[i].is_number() && std::isfinite((*it)[i].get<double>()) &&
                       std::fabs((*it)[i].get<double>()) <= lim;
            // Filled only while each coordinate so far has passed. The check of c[1] below relies
            // on have_pos being tested first, since `c` starts uninitialised.
            if (have_pos) c[i] = (*it)[i].get<double>();
        }
        // The height has its own floor: [10, -20, 5] passes the limits above but is refused here,
        // because -20 is not above -16.
        have_pos = have_pos && c[1] > LOWEST_Y;
        if (have_pos)
            pos = lx::Vec3(static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2]));
    }

    if (GameEvents* ge = GameEvents::instance()) {
        ge->realm_index = realm;
        ge->cultivation_exp = exp;
        ge->max_cultivation_exp = max_exp;
        ge->herb_count = herbs;
        ge->beast_core_count = cores;
        ge->pill_count = pills;
    }
    // Set before the scene binds its environment, which applies the tier without a toast.
    if (GraphicsManager* gfx = GraphicsManager::instance(); gfx && tier >= 0) gfx->restore_player_tier(tier);
    settings_ = settings;
    _apply_settings();
    // Stored even when the position was refused, so the saved view still reaches the player.
    saved_place_ = SavedPlace{have_pos, pos, first_person};
    have_saved_place_ = true;
    return true;
}

// ---- writing --------------------------------------------------------------------------------------------

nlohmann::json ProgressStore::snapshot() const {
    nlohmann::json doc{{"schema", SCHEMA_VERSION}};
    // Without the hub the document has no "progress", which restore would refuse; save_now
    // therefore declines to write in that case.
    if (const GameEvents* ge = GameEvents::instance()) {
        doc["progress"] = {{"realm_index", ge->realm_index},
                           {"cultivation_exp", ge->cultivation_exp},
                           {"max_cultivation_exp", ge->max_cultivation_exp},
                           {"herb_count", ge->herb_count},
                           {"beast_core_count", ge->beast_core_count},
                           {"pill_count", ge->pill_count},
                           {"monuments_lit", ge->monuments_lit}};
        doc["settings"]["first_person"] = ge->is_first_person;
    }
    // Only a tier the player picked is theirs to keep: one chosen for this device is chosen anew.
    if (const GraphicsManager* gfx = GraphicsManager::instance(); gfx && gfx->tier_chosen_by_player)
        doc["settings"]["quality_tier"] = gfx->current_tier;
    nlohmann::json& st = doc["settings"];
    st["look_sensitivity"] = settings_.look_sensitivity;
    st["invert_y"] = settings_.invert_y;
    st["show_fps"] = settings_.show_fps;
    // Rounding to three decimals undoes the float's widening: 0.35f, about 0.34999999 as a double,
    // is written as 0.35.
    for (int i = 0; i < VOLUME_COUNT; ++i)
        st["volumes"][VOLUME_KEYS[i]] = std::round(double(settings_.volumes[i]) * 1000.0) / 1000.0;
    if (have_position_) doc["position"] = {position_.x, position_.y, position_.z};
    return doc;
}

bool ProgressStore::save_now() {
    lx::UserData& data = lx::UserData::instance();
    if (data.root().empty() || !GameEvents::instance()) return false;
    // Refreshes the place first; the periodic sample may be up to half a second old.
    _note_player_position();
    // --new-game keeps the old save: its first write moves that file aside instead of over it.
    if (start_state_ == "fresh" && !kept_old_save_ && data.exists(SAVE_FILE)) {
        const std::string aside = set_aside_name(data, "progress.before-new-game-");
        // If the old save cannot be moved, nothing is written over it, and the progress stays
        // marked dirty.
        if (!data.rename(SAVE_FILE, aside)) return false;
        LX_LOG_INFO(TAG, "the previous save is kept as %s", aside.c_str());
    }
    // From here the file belongs to this run. Without the flag each later save of a fresh game
    // would move its own predecessor aside.
    kept_old_save_ = true;
    if (!data.write_text(SAVE_FILE, snapshot().dump(2) + "\n")) {
        LX_LOG_WARN(TAG, "the save could not be written; the previous one is kept");
        return false;
    }
    dirty_ = false;
    // Cancels a running countdown, since this write already covers those changes; a negative value
    // means none is running.
    save_in_ = -1.0;
    if (const GameEvents* ge = GameEvents::instance()) last_saved_realm_ = ge->realm_index;
    return true;
}

void ProgressStore::_mark_dirty(bool at_once) {
    dirty_ = true;
    if (at_once) {
        save_now();
    } else if (save_in_ < 0.0) {
        // Started only when idle, so later changes do not push it back: gains at 0.0, 0.4 and 0.8
        // s share one write about 1 s after the first.
        save_in_ = SAVE_DELAY_S;
    }
}

void ProgressStore::_note_player_position() {
    lx::Node3D* player = find_player();
    if (!player) return;
    const lx::Vec3 p = player->global_position();
    // Keeps the last good position instead; JSON has no NaN or infinity, so such a coordinate
    // could not be restored.
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) return;
    have_position_ = true;
    position_ = p;
}

void ProgressStore::_process(double delta) {
    if (!pending_toast_.empty()) {
        if (GameEvents* ge = GameEvents::instance()) ge->toast(pending_toast_, SET_ASIDE_ACCENT);
        pending_toast_.clear();
    }
    position_clock_ += delta;
    if (position_clock_ >= POSITION_SAMPLE_S) {
        position_clock_ = 0.0;
        _note_player_position();
    }
    if (save_in_ >= 0.0) {
        save_in_ -= delta;
        // The countdown is already negative here, so a failed write is not repeated each frame; it
        // waits for another change, a focus loss or the exit. With 0.25 s frames, 1.0 passes
        // through 0.0 and the write comes on the fifth frame.
        if (save_in_ < 0.0) save_now();
    }
}

// Does not test dirty_, because walking about does not set it and the final position would
// otherwise be lost.
void ProgressStore::_exit_tree() { save_now(); }

}  // namespace lingxu

/*
 * Changes cultivation progress and merges remote configuration, then announces each result through
 * signals so that listeners need not poll. Remote values are range-checked against one tunable
 * table as they are merged into cloud_config, and the gameplay formulas read them back through
 * tunable, which falls back to that table. Gathering, refining, pills and monuments change their
 * own counter first and then emit the whole cultivation state, mostly by way of
 * add_cultivation_exp. The constructor fills the defaults, registers input actions and adds a dump
 * section.
 */
#include "scripts/core/game_events.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/core/state_dump.h"
#include "engine/core/text.h"
#include "engine/input/input.h"
#include "scripts/core/graphics_manager.h"

namespace lingxu {

// Indexed by realm, in step with REALM_MAX_ALTITUDES. The array size comes from REALM_COUNT, so
// raising that without adding a name here still compiles and leaves a null pointer, which must not
// reach the std::string built in get_current_realm_name.
const std::array<const char*, REALM_COUNT> REALM_NAMES = {"炼气期 · 九重", "筑基期 · 真传", "金丹期 · 宗师",
                                                          "元婴期 · 道君"};
// Metres, before altitude_mult is applied. A missing entry would be 0.0, which means no flight
// altitude at all in that realm.
const std::array<double, REALM_COUNT> REALM_MAX_ALTITUDES = {150.0, 230.0, 340.0, 500.0};
const std::array<TreasureInfo, TREASURE_COUNT> TREASURE_INFO = {{
    {"太虚飞剑", "金 · 雷剑诀", ELEMENT_LIGHTNING, lx::Color(0.32f, 0.92f, 1.0f)},
    {"离火八卦盘", "火 · 焚天阵", ELEMENT_FIRE, lx::Color(1.0f, 0.48f, 0.22f)},
    {"沧溟青玉葫", "水 · 凝渊诀", ELEMENT_WATER_ICE, lx::Color(0.28f, 0.95f, 0.68f)},
}};

namespace {

const lx::Color ANNOUNCE_ACCENT(1.0f, 0.88f, 0.45f);
const lx::Color GAIN_ACCENT(0.95f, 0.84f, 0.42f);
const lx::Color FULL_EXP_ACCENT(1.0f, 0.86f, 0.28f);
const lx::Color REFINE_ACCENT(0.45f, 1.0f, 0.72f);
const lx::Color SHORTAGE_ACCENT(1.0f, 0.55f, 0.45f);
const lx::Color EMPTY_POUCH_ACCENT(1.0f, 0.62f, 0.42f);
const lx::Color BREAKTHROUGH_ACCENT(1.0f, 0.9f, 0.35f);
const lx::Color MONUMENTS_ACCENT(0.38f, 0.96f, 1.0f);

// realm_index is a public field, so the table lookups go through this to stay inside the arrays:
// -1 reads entry 0 and 7 reads entry 3.
int clamp_realm(int r) { return r < 0 ? 0 : (r > MAX_REALM_INDEX ? MAX_REALM_INDEX : r); }

// Finite numbers, and text that is one finite number and nothing else (blanks around it allowed);
// anything else fails, so a bad remote value falls back to the caller's built-in one.
bool json_to_number(const nlohmann::json& v, double& out) {
    // JSON booleans are not numbers here, so true fails instead of counting as 1. This branch
    // writes out before the finite check, so callers must not use out after a false return.
    if (v.is_number()) {
        out = v.get<double>();
        return std::isfinite(out);
    }
    if (!v.is_string()) return false;
    const std::string& s = v.get_ref<const std::string&>();
    const char* begin = s.c_str();
    while (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r') ++begin;
    // Text that is empty or only blanks has no number in it.
    if (*begin == '\0') return false;
    char* end = nullptr;
    // strtod sets errno on a range error but never clears it, so a stale ERANGE from an earlier
    // call would otherwise reject a good value.
    errno = 0;
    const double d = std::strtod(begin, &end);
    // end stays at begin when no number could be read, as with "fast"; ERANGE catches text such as
    // "1e999".
    if (end == begin || errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') ++end;
    // Text left after the number fails the whole value: "12px" stops at the p. The finite check is
    // still needed because strtod accepts "inf" and "nan" without a range error.
    if (*end != '\0' || !std::isfinite(d)) return false;
    out = d;
    return true;
}

struct DefaultAction {
    const char* name;
    std::vector<lx::Key> keys;
};

}  // namespace

// cloud_config is filled in the initialiser list, so reads work before any remote configuration
// arrives. The dump section holds a callback and not a snapshot: the fields are read when it is
// called.
GameEvents::GameEvents() : lx::Node(NAME), cloud_config(default_cloud_config()) {
    register_default_input_actions();
    lx::StateDump::instance().set_section(
        "game_events", [this]() { return dump_state(); }, this);
}

GameEvents::~GameEvents() = default;

// Looks the service up by name in the current tree on each call and caches nothing, so callers
// must handle null.
GameEvents* GameEvents::instance() {
    lx::SceneTree* tree = lx::SceneTree::current();
    return tree ? tree->service_as<GameEvents>(NAME) : nullptr;
}

// Ranges wide enough for any sane retune and narrow enough that no value can freeze, reverse or
// overflow the player: a speed of 0 or 1e308, a negative health maximum.
const std::vector<GameEvents::Tunable>& GameEvents::numeric_tunables() {
    // One row gives a tunable its default in default_cloud_config, its range check in
    // apply_remote_game_config and its lookup in tunable. The columns are key, built-in value,
    // minimum and maximum, and both limits are themselves valid. The table is built on the first
    // call and lives until the program ends, so pointers to its rows stay valid.
    static const std::vector<Tunable> table = {
        {"move_speed", 8.6, 0.5, 60.0},
        {"sprint_speed", 13.6, 0.5, 80.0},
        {"fly_speed", 17.5, 0.5, 150.0},
        {"base_max_hp", 120.0, 1.0, 100000.0},
        {"base_max_qi", 100.0, 1.0, 100000.0},
        {"qi_regen_rate", 9.5, 0.0, 1000.0},
        {"player_damage_mult", 1.0, 0.0, 100.0},
        {"reaction_mult", 1.8, 0.0, 100.0},
        {"mob_hp_mult", 1.0, 0.01, 100.0},
        {"boss_hp_mult", 1.0, 0.01, 100.0},
        {"exp_gain_mult", 1.0, 0.0, 100.0},
        {"altitude_mult", 1.0, 0.1, 10.0},
        {"tribulation_waves", 9, 1.0, 99.0, true},
        {"tribulation_base_dmg", 16.0, 0.0, 10000.0},
    };
    return table;
}

// The range is not checked again here: a number written straight into cloud_config, without going
// through apply_remote_game_config, is returned as it stands.
double GameEvents::tunable(const GameEvents* ge, const char* key) {
    for (const Tunable& t : numeric_tunables())
        if (std::strcmp(t.key, key) == 0) return ge ? ge->cfg_float(key, t.fallback) : t.fallback;
    // Reached when no row matched, so a misspelt key logs on each call and yields 0, even if
    // cloud_config holds a value under that name.
    LX_LOG_ERROR("GameEvents", "'%s' is no numeric tunable", key);
    return 0.0;
}

int GameEvents::tunable_int(const GameEvents* ge, const char* key) {
    for (const Tunable& t : numeric_tunables())
        if (std::strcmp(t.key, key) == 0) {
            // A fractional built-in value is cut toward zero, as cfg_int does with a configured
            // one: 8.6 would give 8.
            const int fallback = static_cast<int>(t.fallback);
            return ge ? ge->cfg_int(key, fallback) : fallback;
        }
    LX_LOG_ERROR("GameEvents", "'%s' is no numeric tunable", key);
    return 0;
}

nlohmann::json GameEvents::default_cloud_config() {
    nlohmann::json cfg = {
        {"config_version", 1},
        {"announcement",
         "【翎墟仙音】欢迎入驻翎墟宗！御剑可登临主殿、五层藏经阁与丹器殿，支持后台实时调参与云热更！"},
        {"default_weather", ""},
    };
    // Whole tunables are stored as JSON integers, so they print as 9 and not 9.0 and take the
    // integer path in cfg_int.
    for (const Tunable& t : numeric_tunables()) {
        if (t.whole)
            cfg[t.key] = static_cast<int>(t.fallback);
        else
            cfg[t.key] = t.fallback;
    }
    return cfg;
}

void GameEvents::register_default_input_actions() {
    using lx::Key;
    static const std::vector<DefaultAction> actions = {
        {"move_forward", {Key::W, Key::Up}},
        {"move_back", {Key::S, Key::Down}},
        {"move_left", {Key::A, Key::Left}},
        {"move_right", {Key::D, Key::Right}},
        {"jump", {Key::Space}},
        {"sprint", {Key::Shift}},
        {"ascend", {Key::E}},
        {"descend", {Key::Q}},
        {"toggle_view", {Key::V}},
        {"spirit_eye", {Key::Tab}},
        {"talisman_mode", {Key::G}},
        {"interact", {Key::F}},
        {"skill", {Key::R}},
        {"ultimate", {Key::T}},
        {"breakthrough", {Key::B}},
        {"weapon_1", {Key::Num1}},
        {"weapon_2", {Key::Num2}},
        {"weapon_3", {Key::Num3}},
        {"toggle_cursor", {Key::Escape, Key::Alt}},
    };
    lx::Input& input = lx::Input::get();
    for (const DefaultAction& a : actions) {
        // An action that already exists keeps its bindings and gains the default keys beside them.
        if (!input.has_action(a.name)) input.add_action(a.name);
        for (lx::Key k : a.keys) input.action_add_key(a.name, k);
    }
    // A player's own attack binding wins: the mouse button is only the binding of a new action.
    if (!input.has_action("attack")) {
        input.add_action("attack");
        input.action_add_mouse_button("attack", lx::MouseButton::Left);
    }
    // The pad's layout: face buttons fight and jump, the shoulders switch treasures, the triggers
    // climb and sink in flight, the d-pad holds the views and the talisman.
    struct PadBinding {
        const char* action;
        lx::PadButton button;
    };
    const PadBinding pad[] = {
        {"jump", lx::PadButton::A},
        {"attack", lx::PadButton::X},
        {"skill", lx::PadButton::Y},
        {"ultimate", lx::PadButton::B},
        {"treasure_prev", lx::PadButton::LeftShoulder},
        {"treasure_next", lx::PadButton::RightShoulder},
        {"ascend", lx::PadButton::RightTrigger},
        {"descend", lx::PadButton::LeftTrigger},
        {"spirit_eye", lx::PadButton::DpadUp},
        {"toggle_view", lx::PadButton::DpadLeft},
        {"talisman_mode", lx::PadButton::DpadRight},
        {"interact", lx::PadButton::DpadDown},
        {"pause_menu", lx::PadButton::Start},
    };
    for (const PadBinding& b : pad) {
        // Some pad actions, such as treasure_prev and pause_menu, have no keyboard row above and
        // are created here. The others exist by now and just gain a button.
        if (!input.has_action(b.action)) input.add_action(b.action);
        input.action_add_pad_button(b.action, b.button);
    }
}

// ---- configuration ------------------------------------------------------------------------------

double GameEvents::cfg_float(const std::string& key, double fallback) const {
    // cloud_config is public and could hold something other than an object. That case and an
    // absent key fall back silently; only a value that is present but unusable is warned about.
    if (!cloud_config.is_object()) return fallback;
    auto it = cloud_config.find(key);
    if (it == cloud_config.end()) return fallback;
    double v = 0.0;
    if (!json_to_number(*it, v)) {
        _warn_bad_value(key, *it);
        return fallback;
    }
    return v;
}

int GameEvents::cfg_int(const std::string& key, int fallback) const {
    if (!cloud_config.is_object()) return fallback;
    auto it = cloud_config.find(key);
    if (it == cloud_config.end()) return fallback;
    if (it->is_number_integer()) {
        // JSON integers may be unsigned 64-bit. One above LLONG_MAX is pinned first, because
        // converting it to long long could turn it negative and the clamp below would then give
        // INT_MIN.
        const long long v = it->is_number_unsigned() && it->get<unsigned long long>() > LLONG_MAX
                                ? LLONG_MAX
                                : it->get<long long>();
        return static_cast<int>(v < INT_MIN ? INT_MIN : (v > INT_MAX ? INT_MAX : v));
    }
    // Fractions and numeric text come this way, so "12" and 12.7 both give 12.
    double v = 0.0;
    if (!json_to_number(*it, v)) {
        _warn_bad_value(key, *it);
        return fallback;
    }
    v = std::trunc(v);
    // The limits are tested before the cast because converting an out-of-range double to int is
    // undefined behaviour.
    if (v <= static_cast<double>(INT_MIN)) return INT_MIN;
    if (v >= static_cast<double>(INT_MAX)) return INT_MAX;
    return static_cast<int>(v);
}

void GameEvents::_warn_bad_value(const std::string& key, const nlohmann::json& value) const {
    const std::string text = value.dump();
    // insert reports false for a pair already in the set, which keeps per-frame reads from
    // flooding the log. The same key with a different bad value warns again. The set is mutable so
    // that the const readers can record into it.
    if (!warned_values_.insert(key + "=" + text).second) return;
    LX_LOG_WARN("GameEvents", "config value '%s' is not a number (%s); the built-in value is used",
                key.c_str(), text.c_str());
}

std::string GameEvents::cfg_string(const std::string& key, const std::string& fallback) const {
    if (!cloud_config.is_object()) return fallback;
    auto it = cloud_config.find(key);
    if (it == cloud_config.end()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    // An explicit null means empty text and not the fallback, so a manifest can blank an entry
    // with either null or "".
    if (it->is_null()) return "";
    if (it->is_number() || it->is_boolean()) return it->dump();
    return fallback;
}

void GameEvents::apply_remote_game_config(const nlohmann::json& remote_cfg) {
    if (!remote_cfg.is_object()) {
        LX_LOG_WARN("GameEvents", "remote game_config is not an object (%s); ignored",
                    remote_cfg.type_name());
        return;
    }
    // The merge needs an object to write into, so a damaged cloud_config is rebuilt from the
    // defaults first.
    if (!cloud_config.is_object()) cloud_config = default_cloud_config();
    for (auto it = remote_cfg.begin(); it != remote_cfg.end(); ++it) {
        // Stays null for keys outside the table, such as announcement; those are stored unchecked,
        // whatever their type.
        const Tunable* tunable = nullptr;
        for (const Tunable& t : numeric_tunables())
            if (it.key() == t.key) tunable = &t;
        double v = 0.0;
        // Parsing comes first in the condition, so v is compared only when it holds a number. For
        // tribulation_waves, 0.5 is below the minimum of 1 and is refused, while 9.8 passes and is
        // later read as 9.
        if (tunable && (!json_to_number(it.value(), v) || v < tunable->min || v > tunable->max)) {
            LX_LOG_WARN("GameEvents", "remote %s = %s refused (valid %g..%g); the built-in %g is used",
                        tunable->key, it.value().dump().c_str(), tunable->min, tunable->max,
                        tunable->fallback);
            // The built-in value replaces whatever was there, including an earlier accepted one:
            // move_speed 12 followed by 900 ends at 8.6, not 12.
            cloud_config[it.key()] = default_cloud_config()[it.key()];
            continue;
        }
        // The value keeps its JSON type, so accepted numeric text stays text and is parsed again
        // on each read.
        cloud_config[it.key()] = it.value();
    }

    // Read from the merged configuration, so a weather set by an earlier call applies again even
    // when this one does not mention it. An active tribulation keeps its own weather, and nothing
    // here applies the skipped one later.
    const std::string weather = cfg_string("default_weather", "");
    if (!weather.empty() && !tribulation_active) {
        if (GraphicsManager* gfx = GraphicsManager::instance()) gfx->apply_weather_by_name(weather);
    }
    // Also read after the merge: a manifest without an announcement shows the one already held,
    // which at first is the built-in text. Sending "" suppresses the toast.
    const std::string announcement = cfg_string("announcement", "");
    if (!announcement.empty()) toast_message.emit(announcement, ANNOUNCE_ACCENT);
    // Comes last, so listeners receive the complete merged object and not just the keys that were
    // sent.
    cloud_config_applied.emit(cloud_config);
}

// ---- cultivation --------------------------------------------------------------------------------

std::string GameEvents::get_current_realm_name() const { return REALM_NAMES[clamp_realm(realm_index)]; }

// At realm 1 with altitude_mult 1.5 this gives 230 x 1.5 = 345.
double GameEvents::get_max_flight_altitude() const {
    return REALM_MAX_ALTITUDES[clamp_realm(realm_index)] * tunable(this, "altitude_mult");
}

// Each realm adds 0.42 to the base of 1, linearly and not compounded: realm 2 gives 1.84 before
// player_damage_mult.
double GameEvents::get_damage_multiplier() const {
    return (1.0 + realm_index * 0.42) * tunable(this, "player_damage_mult");
}

void GameEvents::add_cultivation_exp(double amount, const std::string& reason) {
    const double gain = amount * tunable(this, "exp_gain_mult");
    // Keeps the upper clamp limit from falling below the lower one if the maximum is ever
    // negative.
    const double top = max_cultivation_exp > 0.0 ? max_cultivation_exp : 0.0;
    // Experience past the maximum is dropped: at 90 of 100, a gain of 45 ends at 100. A negative
    // amount lowers it, but not below 0.
    cultivation_exp = lx::clampv(cultivation_exp + gain, 0.0, top);
    emit_cultivation_state();
    if (!reason.empty())
        toast_message.emit(lx::format("%s（修为 +%.0f）", reason.c_str(), gain), GAIN_ACCENT);
    // Tests the level and not the moment of reaching it, so each further call while full repeats
    // the hint. It stays quiet during a tribulation and in the last realm, where there is nothing
    // to break through to.
    if (cultivation_exp >= max_cultivation_exp && !tribulation_active && realm_index < MAX_REALM_INDEX)
        toast_message.emit("修为已臻圆满！可点击【渡劫突破】引动九霄雷劫！", FULL_EXP_ACCENT);
}

void GameEvents::add_herb(int count) {
    // Counted before the experience call, because that call emits the state and listeners would
    // otherwise see the old herb count. Two herbs give 24 experience before exp_gain_mult.
    herb_count += count;
    add_cultivation_exp(12.0 * count, lx::format("采撷翎墟灵芝 x%d", count));
}

void GameEvents::add_beast_core(int count) {
    beast_core_count += count;
    add_cultivation_exp(25.0 * count, lx::format("炼化妖丹 x%d", count));
}

bool GameEvents::refine_alchemy_pill() {
    // Herbs are spent before cores. From the starting stock of two herbs and one core, the first
    // call uses the herbs, the second the core, and the third fails with nothing changed.
    if (herb_count >= 2) {
        herb_count -= 2;
        pill_count += 1;
        emit_cultivation_state();
        toast_message.emit("丹器殿炉火纯青！成功炼制【筑基破境丹】x1", REFINE_ACCENT);
        return true;
    }
    if (beast_core_count >= 1) {
        beast_core_count -= 1;
        pill_count += 1;
        emit_cultivation_state();
        toast_message.emit("以妖丹入鼎！成功淬炼【筑基破境丹】x1", REFINE_ACCENT);
        return true;
    }
    toast_message.emit("灵材不足（需 2 株灵芝 或 1 枚妖丹）", SHORTAGE_ACCENT);
    return false;
}

bool GameEvents::consume_pill() {
    if (pill_count <= 0) {
        toast_message.emit("丹囊已空，可前往东峰【丹器殿】炼制", EMPTY_POUCH_ACCENT);
        return false;
    }
    // Taken before the experience is added, so the state emitted there already shows the smaller
    // count. The pill is spent even when experience is full.
    pill_count -= 1;
    add_cultivation_exp(45.0, "服下【筑基破境丹】，灵力暴涨");
    return true;
}

// Does not check that experience is full or a tribulation was won; the caller decides that. In the
// last realm progress stays as it is, but the state and the toast still go out.
void GameEvents::complete_realm_breakthrough() {
    if (realm_index < MAX_REALM_INDEX) {
        realm_index += 1;
        cultivation_exp = 0.0;
        // std::round rounds halves away from zero: 210 x 1.45 = 304.5 gives 305.
        max_cultivation_exp = std::round(max_cultivation_exp * 1.45);
    }
    // Emitted after the realm has moved, and the toast below likewise names the new realm and its
    // new altitude limit.
    emit_cultivation_state();
    toast_message.emit(lx::format("渡劫功成！晋升【%s】！御剑空域上限提升至 %.0fm！",
                                  get_current_realm_name().c_str(), get_max_flight_altitude()),
                       BREAKTHROUGH_ACCENT);
}

void GameEvents::register_monument_lit() {
    // The count stops at the total, and a negative total counts as 0 so that the clamp limits stay
    // in order. Which monument was lit is not recorded, so the caller must report each one once.
    monuments_lit = lx::clampv(monuments_lit + 1, 0, total_monuments < 0 ? 0 : total_monuments);
    monument_progress_changed.emit(monuments_lit, total_monuments);
    add_cultivation_exp(28.0, lx::format("点亮翎墟三才剑碑 (%d/%d)", monuments_lit, total_monuments));
    if (monuments_lit >= total_monuments)
        toast_message.emit("三才剑阵贯通九霄！宗门护山灵气潮汐涌现！", MONUMENTS_ACCENT);
}

void GameEvents::emit_cultivation_state() {
    // The realm name is a temporary that lives only until this statement ends, so a listener that
    // keeps it must copy the text.
    cultivation_changed.emit(get_current_realm_name(), cultivation_exp, max_cultivation_exp, herb_count,
                             beast_core_count, pill_count);
}

// ---- scene hand-over and dump -----------------------------------------------------------------------

void GameEvents::reset_scene_state() { static_cast<GameSceneState&>(*this) = GameSceneState{}; }

// Besides the stored fields this includes values worked out at the time of the call, such as the
// altitude limit and damage multiplier, so the dump shows the effect of the current tunables.
nlohmann::json GameEvents::dump_state() const {
    auto vec2 = [](const lx::Vec2& v) { return nlohmann::json::array({v.x, v.y}); };
    return nlohmann::json{
        {"realm_index", realm_index},
        {"realm_name", get_current_realm_name()},
        {"cultivation_exp", cultivation_exp},
        {"max_cultivation_exp", max_cultivation_exp},
        {"herb_count", herb_count},
        {"beast_core_count", beast_core_count},
        {"pill_count", pill_count},
        {"monuments_lit", monuments_lit},
        {"total_monuments", total_monuments},
        {"is_first_person", is_first_person},
        {"spirit_eye_active", spirit_eye_active},
        {"is_sword_flying", is_sword_flying},
        {"active_treasure_index", active_treasure_index},
        {"tribulation_active", tribulation_active},
        {"talisman_mode_open", talisman_mode_open},
        {"max_flight_altitude", get_max_flight_altitude()},
        {"damage_multiplier", get_damage_multiplier()},
        {"cloud_config", cloud_config},
        {"touch_move_vec", vec2(touch_move_vec)},
        {"touch_look_delta", vec2(touch_look_delta)},
        {"touch_vertical_fly", touch_vertical_fly},
        {"touch_sprint_held", touch_sprint_held},
        {"action_fly_toggle_queued", action_fly_toggle_queued},
        {"action_attack_queued", action_attack_queued},
        {"action_skill_queued", action_skill_queued},
        {"action_ultimate_queued", action_ultimate_queued},
        {"action_interact_queued", action_interact_queued},
        {"action_jump_queued", action_jump_queued},
    };
}

}  // namespace lingxu

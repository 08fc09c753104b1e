/*
 * Decides how the picture is drawn and paced, from a quality tier and a weather look. A tier
 * becomes a TierSettings held in `applied`, which _apply_tier pushes to the engine, the renderer
 * and the bound scene. The measured frame cost moves the render scale and, early in a run, may
 * lower the tier unless the player chose one. Weather takes a separate path: a preset becomes a
 * WeatherLook, blended by a tween and written by _set_look, with lightning mixed into the sun's
 * energy. Scene objects are held weakly, so a new scene must go through bind_scene_environment.
 */
#include "scripts/core/graphics_manager.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/engine.h"
#include "engine/core/scene_tree.h"
#include "engine/core/state_dump.h"
#include "engine/core/tween.h"
#include "engine/platform/platform.h"
#include "engine/render/render_server.h"
#include "engine/resources/material.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/world_environment.h"
#include "scripts/core/game_events.h"
#include "scripts/core/game_settings.h"

namespace lingxu {

// Indexed by QualityTier, so the order must match the enum. These are display texts: they go into
// the toasts, the quality_changed signal and the dump.
const std::array<const char*, QUALITY_TIER_COUNT> QUALITY_NAMES = {"极高 · 满血高刷", "高清 · 极速高刷",
                                                                   "均衡 · 60帧续航"};

// Filled by position in the field order of WeatherPreset. The index is what current_weather_idx
// holds and the order is the one cycle_time_of_day walks; entry 0 also supplies the look held
// before any scene is bound.
const std::array<WeatherPreset, WEATHER_PRESET_COUNT> WEATHER_PRESETS = {{
    {"翎墟晚照",
     -25.0,
     -56.0,
     {1.0f, 0.85f, 0.64f},
     1.36,
     {0.3f, 0.48f, 0.72f},
     {0.97f, 0.76f, 0.58f},
     {0.84f, 0.72f, 0.64f},
     {0.92f, 0.8f, 0.7f},
     0.0019,
     0.66,
     0.95},
    {"太虚晴昼",
     -42.0,
     36.0,
     {1.0f, 0.96f, 0.88f},
     1.38,
     {0.16f, 0.46f, 0.76f},
     {0.68f, 0.88f, 0.9f},
     {0.42f, 0.6f, 0.62f},
     {0.72f, 0.87f, 0.88f},
     0.0018,
     0.64,
     1.0},
    {"晨曦青绿",
     -20.0,
     68.0,
     {1.0f, 0.86f, 0.66f},
     1.24,
     {0.18f, 0.44f, 0.6f},
     {0.88f, 0.84f, 0.7f},
     {0.44f, 0.56f, 0.52f},
     {0.78f, 0.84f, 0.76f},
     0.0024,
     0.6,
     0.85},
    {"星河清夜",
     -52.0,
     125.0,
     {0.56f, 0.76f, 1.0f},
     0.5,
     {0.03f, 0.07f, 0.16f},
     {0.11f, 0.24f, 0.36f},
     {0.05f, 0.12f, 0.18f},
     {0.09f, 0.2f, 0.3f},
     0.0024,
     0.4,
     0.75},
}};
// Kept out of WEATHER_PRESETS so that neither the time-of-day cycle nor a lookup by name can reach
// the storm. It has no index of its own.
const WeatherPreset TRIBULATION_WEATHER = {"九霄雷劫",
                                           -65.0,
                                           15.0,
                                           {0.58f, 0.52f, 0.95f},
                                           0.34,
                                           {0.05f, 0.03f, 0.11f},
                                           {0.18f, 0.12f, 0.3f},
                                           {0.08f, 0.06f, 0.14f},
                                           {0.15f, 0.12f, 0.26f},
                                           0.0048,
                                           0.32,
                                           2.45};

namespace {
const lx::Color TIER_TOAST_ACCENT(0.55f, 0.95f, 0.92f);
const lx::Color TIME_REFUSED_ACCENT(0.85f, 0.58f, 1.0f);
const lx::Color TIME_TOAST_ACCENT(0.95f, 0.88f, 0.56f);
// The sun's energy at the instant of a strike, whatever the weather's own energy is. The second
// value is the tween's duration for the fall back to that energy.
constexpr double LIGHTNING_FLASH_ENERGY = 3.8;
constexpr double LIGHTNING_FLASH_DECAY = 0.28;

// The pattern must hold exactly one %s. Text beyond 255 bytes is cut, and these strings use
// several bytes for each Chinese character.
std::string fill(const char* pattern, const char* text) {
    char buf[256];
    std::snprintf(buf, sizeof(buf), pattern, text);
    return buf;
}

// Values stored as 32-bit floats, printed to six decimals so the dump reads 0.66 rather than
// 0.6600000262260437.
double r6(double v) { return std::round(v * 1e6) / 1e6; }
// Alpha is left out: the dump lists red, green and blue.
nlohmann::json color_json(const lx::Color& c) { return nlohmann::json::array({r6(c.r), r6(c.g), r6(c.b)}); }
}  // namespace

const char* sun_shadow_mode_name(SunShadowMode mode) {
    switch (mode) {
        case SunShadowMode::ORTHOGONAL:
            return "orthogonal";
        case SunShadowMode::PARALLEL_2_SPLITS:
            return "parallel_2_splits";
        case SunShadowMode::PARALLEL_4_SPLITS:
            return "parallel_4_splits";
    }
    // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
    // when a new mode is not handled.
    return "orthogonal";
}

// ---- weather look ------------------------------------------------------------------------------

WeatherLook WeatherLook::from_preset(const WeatherPreset& p) {
    // The preset's name and wind have no place in a look: apply_weather_preset hands them on at
    // once instead of blending them. Roll is fixed at 0.
    WeatherLook l;
    l.sun_rotation = lx::Vec3(static_cast<float>(p.sun_pitch), static_cast<float>(p.sun_yaw), 0.0f);
    l.sun_color = p.sun_color;
    l.sun_energy = p.sun_energy;
    l.sky_top = p.sky_top;
    l.sky_horizon = p.sky_horizon;
    l.ground_horizon = p.ground_horizon;
    l.fog_color = p.fog_color;
    l.fog_density = p.fog_density;
    l.ambient_energy = p.ambient_energy;
    return l;
}

// Builds a new look and leaves both ends untouched, so a transition can call it each step with the
// same a and b. Going from the last preset to the first, the yaw travels 181 degrees.
WeatherLook WeatherLook::mix(const WeatherLook& a, const WeatherLook& b, double t) {
    WeatherLook l;
    // Each angle on its own, as plain numbers: 125 -> -56 sweeps back through 0.
    l.sun_rotation = lx::tween_mix(a.sun_rotation, b.sun_rotation, t);
    l.sun_color = lx::tween_mix(a.sun_color, b.sun_color, t);
    l.sun_energy = lx::tween_mix(a.sun_energy, b.sun_energy, t);
    l.sky_top = lx::tween_mix(a.sky_top, b.sky_top, t);
    l.sky_horizon = lx::tween_mix(a.sky_horizon, b.sky_horizon, t);
    l.ground_horizon = lx::tween_mix(a.ground_horizon, b.ground_horizon, t);
    l.fog_color = lx::tween_mix(a.fog_color, b.fog_color, t);
    l.fog_density = lx::tween_mix(a.fog_density, b.fog_density, t);
    l.ambient_energy = lx::tween_mix(a.ambient_energy, b.ambient_energy, t);
    return l;
}

// ---- start-up and rules ---------------------------------------------------------------------------

GraphicsManager::GraphicsManager() : lx::Node(NAME) {
    lx::Engine::get().set_low_processor_mode(false);
    lx::platform::set_keep_screen_on(true);
    // Zero counts as an answer here, not as "ask the display"; native_rate_from_reported then
    // turns it into 120.
    const double override_hz = game_settings().refresh_hz;
    const double reported = override_hz >= 0.0 ? override_hz : lx::platform::display_refresh_rate();
    native_refresh_hz = native_rate_from_reported(reported);
    current_tier = static_cast<int>(QualityTier::ULTRA);
    // Filled in directly because no scene is bound yet. It has to come before
    // _reset_dynamic_resolution, which reads the render scale and sample count from it.
    applied = tier_settings(current_tier, native_refresh_hz, is_mobile_platform(), is_clustered_renderer());
    _unleash_soc_frame_pacing(native_refresh_hz);
    _reset_dynamic_resolution();
    // A software rasteriser cannot hold ULTRA or HIGH at any scale: start where it can.
    if (_adapts_to_device() && lx::is_software_rasteriser(lx::RenderServer::get().device_name())) {
        // Set before the tier is applied, and the tier is applied without a toast: the player is
        // told later, from _process, once the scene is bound.
        auto_tier_reason = "software_rasteriser";
        _apply_tier(static_cast<int>(QualityTier::SMOOTH), false);
        auto_tier_toast_due_ = true;
    }
    lx::StateDump::instance().set_section(
        "graphics", [this]() { return dump_state(); }, this);
}

GraphicsManager::~GraphicsManager() = default;

// Null while no scene tree is current, so callers have to test the result.
GraphicsManager* GraphicsManager::instance() {
    lx::SceneTree* tree = lx::SceneTree::current();
    return tree ? tree->service_as<GraphicsManager>(NAME) : nullptr;
}

// Examples: 60 gives 120, 75 gives 90, 119.88 gives 120 and 165 gives 144. Writing the first test
// as a negated "greater than" is what sends NaN to the default, since every comparison with NaN is
// false.
int GraphicsManager::native_rate_from_reported(double reported_hz) {
    if (!(reported_hz > 61.0)) return 120;  // 60 Hz screens, unknown (negative) and NaN
    const double rounded = std::round(reported_hz);
    if (rounded < 90.0) return 90;
    if (rounded > 144.0) return 144;
    return static_cast<int>(rounded);
}

// Depends on its arguments alone. Fields a tier does not mention keep the defaults of
// TierSettings: ULTRA, for example, never names lod_distance_factor and so gets 1.0.
TierSettings GraphicsManager::tier_settings(int tier, int native_hz, bool mobile, bool clustered) {
    // After the clamp one of the three cases always matches, so the result is complete for any int
    // passed in.
    tier = lx::clampv(tier, 0, QUALITY_TIER_COUNT - 1);
    TierSettings s;
    s.screen_space_aa = false;
    s.sun_shadows = true;
    s.tonemap_aces = true;
    s.glow = true;
    s.fog = true;
    s.shadow_atlas_16_bits = true;
    switch (static_cast<QualityTier>(tier)) {
        case QualityTier::ULTRA:
            s.frame_target = native_hz;
            s.msaa_samples = mobile ? 2 : 4;
            s.render_scale = 1.0;
            s.shadow_atlas_size = mobile ? 2048 : 4096;
            s.shadow_mode = mobile ? SunShadowMode::PARALLEL_2_SPLITS : SunShadowMode::PARALLEL_4_SPLITS;
            s.shadow_max_distance = mobile ? 175.0 : 240.0;
            s.glow_intensity = 0.5;
            s.glow_bloom = 0.11;
            // The screen-space effects follow the renderer class here, while the sample count and
            // shadow sizes follow the platform. The density below is given even when the fog
            // itself is off.
            s.ssao = clustered;
            s.ssr = clustered;
            s.volumetric_fog = clustered;
            s.volumetric_fog_density = 0.0065;
            break;
        case QualityTier::HIGH:
            s.frame_target = native_hz;
            s.msaa_samples = 2;
            s.render_scale = 1.0;
            s.shadow_atlas_size = 2048;
            s.shadow_mode = SunShadowMode::ORTHOGONAL;
            s.shadow_max_distance = 155.0;
            s.lod_distance_factor = 0.8;
            s.glow_intensity = 0.45;
            s.glow_bloom = 0.09;
            s.ssao = s.ssr = s.volumetric_fog = false;
            // Negative means "do not write": the environment keeps the density it had, ready for a
            // return to ULTRA.
            s.volumetric_fog_density = -1.0;
            break;
        case QualityTier::SMOOTH:
            // A fixed 60 whatever the screen can do, unlike the other two tiers, which aim at the
            // native rate.
            s.frame_target = 60;
            s.msaa_samples = 2;
            s.render_scale = 0.9;
            s.shadow_atlas_size = 1024;
            s.shadow_mode = SunShadowMode::ORTHOGONAL;
            s.shadow_max_distance = 135.0;
            s.lod_distance_factor = 0.6;
            s.glow_intensity = 0.35;
            s.glow_bloom = 0.06;
            s.lite_shading = true;
            s.still_shadows = true;
            s.ssao = s.ssr = s.volumetric_fog = false;
            s.volumetric_fog_density = -1.0;
            break;
    }
    return s;
}

// Any one of the three signs is enough, so the setting can make a desktop run as a phone. The
// answer changes ULTRA's sample count and shadows, and the vsync mode of every tier.
bool GraphicsManager::is_mobile_platform() const {
    return game_settings().mobile || lx::platform::is_mobile() || lx::platform::os_name() == "Android";
}

void GraphicsManager::_unleash_soc_frame_pacing(int target_fps) {
    lx::Engine& engine = lx::Engine::get();
    engine.set_max_fps(target_fps);
    // The frame cap may go past the physics rate: a target of 144 caps frames at 144 but ticks
    // physics at 120, while 90 gives 90 for both.
    engine.set_physics_ticks_per_second(lx::clampv(target_fps, 60, 120));
    engine.set_vsync_mode(is_mobile_platform() ? lx::VsyncMode::Enabled : lx::VsyncMode::Mailbox);
}

// ---- tiers ------------------------------------------------------------------------------------------

void GraphicsManager::cycle_quality_tier() { apply_quality_tier((current_tier + 1) % QUALITY_TIER_COUNT); }

// A tier asked for (the quality button, a saved setting) outranks the device's: nothing changes it
// for the player after this.
void GraphicsManager::apply_quality_tier(int tier) {
    // From here _choose_tier_for_device returns early. The reason and the pending toast are
    // cleared with it, or an automatic choice that no longer holds would still be reported.
    tier_chosen_by_player = true;
    auto_tier_reason.clear();
    auto_tier_toast_due_ = false;
    _apply_tier(tier, true);
}

// The quiet counterpart of apply_quality_tier: no signal, no toast and no write to the renderer or
// the scene. bind_scene_environment later runs _apply_tier on the tier stored here.
void GraphicsManager::restore_player_tier(int tier) {
    tier_chosen_by_player = true;
    auto_tier_reason.clear();
    auto_tier_toast_due_ = false;
    current_tier = lx::clampv(tier, 0, QUALITY_TIER_COUNT - 1);
    // Applied in full when the scene binds; the pacing and the scale's ceiling follow at once.
    applied = tier_settings(current_tier, native_refresh_hz, is_mobile_platform(), is_clustered_renderer());
    _unleash_soc_frame_pacing(applied.frame_target);
    _reset_dynamic_resolution();
}

// The path shared by the button, the automatic choice and scene binding. The order matters:
// `applied` is filled first, the scale search is reset from it, and then the renderer is given the
// results of both.
void GraphicsManager::_apply_tier(int tier, bool announce) {
    tier = lx::clampv(tier, 0, QUALITY_TIER_COUNT - 1);
    // Compared before current_tier is overwritten, otherwise every call would look like the same
    // tier.
    const bool same_tier = tier == current_tier;
    current_tier = tier;
    applied = tier_settings(tier, native_refresh_hz, is_mobile_platform(), is_clustered_renderer());
    // Mirrors the rule for the environment: after a step from ULTRA to HIGH the recorded density
    // stays 0.0065 although the fog is off.
    if (applied.volumetric_fog_density >= 0.0) volumetric_fog_density_ = applied.volumetric_fog_density;
    // A scene rebuilt in the same tier keeps the scale found for this device.
    if (!same_tier || dynamic_resolution.ceiling() != applied.render_scale) _reset_dynamic_resolution();
    _unleash_soc_frame_pacing(applied.frame_target);
    _apply_tier_to_renderer();
    _apply_tier_to_scene();
    // Emitted after the engine, renderer and scene have been written, so a listener reads the new
    // state. It also fires when the tier has not changed, as on binding a scene.
    quality_changed.emit(tier, QUALITY_NAMES[tier]);
    if (!announce) return;
    if (GameEvents* ge = GameEvents::instance())
        ge->toast(fill("性能档位：【%s】（原生锐度满血输出）", QUALITY_NAMES[tier]), TIER_TOAST_ACCENT);
}

// ---- frame-rate keeping --------------------------------------------------------------------------

void GraphicsManager::_process(double /*delta*/) {
    // Said once, when the choice stands: at once for SMOOTH (nothing lower), else after a spell
    // of frames that asked for no further step.
    const bool settled =
        current_tier >= static_cast<int>(QualityTier::SMOOTH) || frames_since_auto_tier_ > 120;
    // Waiting for the choice to settle merges two quick steps into one message: if ULTRA drops to
    // HIGH and HIGH drops to SMOOTH within 120 counted frames, only SMOOTH is announced.
    if (auto_tier_toast_due_ && settled && _fully_bound()) {
        // The first frame after the world is built: the HUD exists and shows it.
        auto_tier_toast_due_ = false;
        if (GameEvents* ge = GameEvents::instance())
            ge->toast(fill("已按本机图形性能自动选用【%s】", QUALITY_NAMES[current_tier]), TIER_TOAST_ACCENT);
    }
    const double cost = lx::Engine::get().frame_cost();
    // The negated test skips a cost of zero, a negative one and NaN, so a frame without a usable
    // measurement neither moves the scale nor counts towards the start-up window.
    if (!_adapts_to_device() || !(cost > 0.0)) return;
    // The time allowed for one frame in seconds: a target of 120 gives about 0.0083, and 60 gives
    // about 0.0167. The floor of 1 keeps the division from meeting zero.
    const double target = 1.0 / std::max(1, applied.frame_target);
    // Scale and samples are sent together because the last rung of the search also drops
    // multisampling.
    if (dynamic_resolution.update(cost, target)) {
        lx::RenderServer::get().set_render_scale(static_cast<float>(dynamic_resolution.scale()));
        lx::RenderServer::get().set_msaa(msaa_in_use());
    }
    // Comes after update, so that starved() is asked once this frame's cost has been taken in.
    _choose_tier_for_device(cost);
}

// The first frames decide: while even the lowest scale misses the target, the next cheaper tier.
// Later slow patches (a storm, the whole sect in view) are dynamic resolution's to absorb; the
// tier is not changed under a player who is playing.
void GraphicsManager::_choose_tier_for_device(double /*frame_cost*/) {
    // Frames with a usable cost, counted over the whole run and not restarted by a step down. Both
    // possible steps have to happen within this one window.
    constexpr int START_FRAMES = 600;
    // Counted before the early returns: a step down at frame 590 still needs its 121 frames to be
    // announced, and most of those fall after the window has closed.
    ++frames_since_auto_tier_;
    if (tier_chosen_by_player || ++measured_frames_ > START_FRAMES) return;
    if (current_tier >= static_cast<int>(QualityTier::SMOOTH) || !dynamic_resolution.starved()) return;
    auto_tier_reason = "first_frames";
    // One step at a time. The tier differs, so _apply_tier also restarts the scale search, and the
    // cheaper tier is judged on its own frames.
    _apply_tier(current_tier + 1, false);
    // Restarts the wait in _process, so the toast is held until this tier has lasted.
    frames_since_auto_tier_ = 0;
    auto_tier_toast_due_ = true;
}

// A new tier's scale search starts at its ceiling; on a software rasteriser, which no tier's
// ceiling suits, from the bottom.
void GraphicsManager::_reset_dynamic_resolution() {
    // Reads `applied`, so the new tier's settings must already be in place. The second argument
    // says whether the tier has multisampling that the search could give up.
    if (_adapts_to_device() && lx::is_software_rasteriser(lx::RenderServer::get().device_name()))
        dynamic_resolution.reset_at_floor(applied.render_scale, applied.msaa_samples > 0);
    else
        dynamic_resolution.reset(applied.render_scale, applied.msaa_samples > 0);
}

// False in a deterministic run or with the null renderer. Then neither the scale nor the tier
// reacts to frame cost, and the name of the device is not considered.
bool GraphicsManager::_adapts_to_device() const {
    return !lx::Engine::get().is_deterministic() && !lx::RenderServer::get().is_null();
}

// ---- binding ------------------------------------------------------------------------------------------

void GraphicsManager::bind_scene_environment(lx::WorldEnvironment* env, lx::DirectionalLight3D* sun,
                                             const std::shared_ptr<lx::ProceduralSkyMaterial>& sky) {
    // Held weakly: this service does not keep the old scene alive, and later uses have to check
    // that each object still exists.
    world_env_ = env;
    sun_light_ = sun;
    sky_mat_ = sky;
    // A flash or transition from the previous scene must not write into the new one's start.
    if (weather_tween) weather_tween->kill();
    weather_tween.reset();
    if (flash_tween_) flash_tween_->kill();
    flash_tween_.reset();
    // Must be zero before the preset is applied below, because _set_look mixes the flash level
    // into the sun's energy.
    flash_level_ = 0.0;
    // The tier is usually unchanged here; the call is needed because the new sun and environment
    // have none of its settings yet.
    _apply_tier(current_tier, true);
    // A duration of zero writes the look at once, so the scene does not open in the middle of a
    // blend.
    apply_weather_preset(WEATHER_PRESETS[lx::clampv(current_weather_idx, 0, WEATHER_PRESET_COUNT - 1)], 0.0);
}

// ---- weather ------------------------------------------------------------------------------------------

void GraphicsManager::apply_weather_preset(const WeatherPreset& preset, double duration) {
    if (weather_tween) weather_tween->kill();  // values stay where it left them
    weather_tween.reset();
    // Wind and the signal take effect at the start, ahead of the blend: listeners hear the new
    // preset's name while the sky still shows the old one.
    global_wind_strength = preset.wind;
    _push_wind();
    weather_changed.emit(preset.name);

    const WeatherLook target = WeatherLook::from_preset(preset);
    // With any of the three objects missing there is no blend. _set_look writes whichever are
    // there and keeps the whole look for the rest.
    if (duration <= 0.01 || !_fully_bound()) {
        _set_look(target);
        return;
    }
    // Starting from what is shown, not from the previous preset, lets a transition that was cut
    // short carry on without a jump. An ongoing flash is left out of this start value.
    const WeatherLook from = current_look();
    weather_tween = create_tween();
    // Both ends are captured by value because the callback runs long after these locals are gone.
    // The tween supplies t already eased, and mix applies it to every value alike.
    weather_tween
        ->tween_method<double>(
            this, [this, from, target](const double& t) { _set_look(WeatherLook::mix(from, target, t)); },
            0.0, 1.0, duration)
        .set_trans(lx::Trans::Sine)
        .set_ease(lx::Ease::InOut);
}

void GraphicsManager::apply_weather_by_name(const std::string& name) {
    // An exact match on the display name. An unknown name changes nothing and gives no sign of it,
    // and the storm's name is not found here either.
    for (int i = 0; i < WEATHER_PRESET_COUNT; ++i) {
        if (name == WEATHER_PRESETS[i].name) {
            current_weather_idx = i;
            apply_weather_preset(WEATHER_PRESETS[i], 1.2);
            return;
        }
    }
}

void GraphicsManager::cycle_time_of_day() {
    GameEvents* ge = GameEvents::instance();
    // The refusal comes before the index moves, so exit_tribulation_storm still returns to the
    // time of day that was showing. Without GameEvents there is neither a refusal nor a toast.
    if (ge && ge->tribulation_active) {
        ge->toast("九霄雷劫笼罩天地，暂无法更易时辰！", TIME_REFUSED_ACCENT);
        return;
    }
    // Clamped before the step because the index is a public field: 3 wraps to 0, and a stray -5
    // becomes 0 and then 1.
    current_weather_idx =
        (lx::clampv(current_weather_idx, 0, WEATHER_PRESET_COUNT - 1) + 1) % WEATHER_PRESET_COUNT;
    const WeatherPreset& preset = WEATHER_PRESETS[current_weather_idx];
    apply_weather_preset(preset, 1.4);
    if (ge) ge->toast(fill("天地时辰流转：【%s】", preset.name), TIME_TOAST_ACCENT);
}

void GraphicsManager::enter_tribulation_storm() {
    // current_weather_idx itself is not touched by the storm, so entering twice in a row saves the
    // same index again.
    saved_weather_before_tribulation = current_weather_idx;
    apply_weather_preset(TRIBULATION_WEATHER, 1.8);
}

void GraphicsManager::exit_tribulation_storm() {
    // Without an earlier enter this is simply the last saved index, which starts at 0.
    const int idx = lx::clampv(saved_weather_before_tribulation, 0, WEATHER_PRESET_COUNT - 1);
    // Normally already equal (time of day and remote weather are held back during a tribulation);
    // written anyway so the index always names the preset on screen.
    current_weather_idx = idx;
    apply_weather_preset(WEATHER_PRESETS[idx], 2.2);
}

nlohmann::json GraphicsManager::dump_state() const {
    // Read from the bound objects, so during a transition the dump shows the blended values and
    // not the target preset.
    const WeatherLook look = current_look();
    nlohmann::json j;
    j["current_tier"] = current_tier;
    j["current_tier_name"] = QUALITY_NAMES[lx::clampv(current_tier, 0, QUALITY_TIER_COUNT - 1)];
    j["native_refresh_hz"] = native_refresh_hz;
    j["current_weather_idx"] = current_weather_idx;
    j["current_weather_name"] =
        WEATHER_PRESETS[lx::clampv(current_weather_idx, 0, WEATHER_PRESET_COUNT - 1)].name;
    j["saved_weather_before_tribulation"] = saved_weather_before_tribulation;
    j["weather_transition_running"] = weather_tween && weather_tween->is_running();
    // The JSON library turns a brace list made up of string-first pairs into an object, and a list
    // of plain numbers, as in the sun's rotation below, into an array.
    j["bound"] = {{"world_env", world_env_.is_valid()},
                  {"sun_light", sun_light_.is_valid()},
                  {"sky_mat", !sky_mat_.expired()}};
    j["sun_rotation_degrees"] = {r6(look.sun_rotation.x), r6(look.sun_rotation.y), r6(look.sun_rotation.z)};
    j["sun_color"] = color_json(look.sun_color);
    j["sun_energy"] = r6(_flashed_sun_energy(look.sun_energy));  // what the sun shows, flash included
    j["lightning_flash_level"] = r6(flash_level_);
    j["sky_top"] = color_json(look.sky_top);
    j["sky_horizon"] = color_json(look.sky_horizon);
    j["ground_horizon"] = color_json(look.ground_horizon);
    j["fog_color"] = color_json(look.fog_color);
    j["fog_density"] = r6(look.fog_density);
    j["ambient_energy"] = r6(look.ambient_energy);
    j["global_wind_strength"] = global_wind_strength;
    j["low_processor_mode"] = lx::Engine::get().low_processor_mode();
    j["max_fps"] = lx::Engine::get().max_fps();
    j["physics_ticks_per_second"] = lx::Engine::get().physics_ticks_per_second();
    j["vsync_mode"] = lx::vsync_mode_name(lx::Engine::get().vsync_in_force());
    j["msaa"] = applied.msaa_samples;
    j["screen_space_aa"] = applied.screen_space_aa;
    j["render_scale"] = applied.render_scale;
    // Differs from render_scale above when the search has gone below the tier's ceiling; msaa and
    // msaa_in_use differ in the same way on its last rung.
    j["render_scale_in_use"] = r6(dynamic_resolution.scale());
    j["msaa_in_use"] = msaa_in_use();
    j["tier_chosen_by_player"] = tier_chosen_by_player;
    j["auto_tier_reason"] = auto_tier_reason;
    j["shadow_atlas_size"] = applied.shadow_atlas_size;
    j["shadow_mode"] = sun_shadow_mode_name(applied.shadow_mode);
    j["shadow_max_distance"] = applied.shadow_max_distance;
    j["glow"] = {
        {"enabled", applied.glow}, {"intensity", applied.glow_intensity}, {"bloom", applied.glow_bloom}};
    j["tonemap"] = applied.tonemap_aces ? "aces" : "linear";
    j["fog_enabled"] = applied.fog;
    // What really reaches the picture, which can be less than the tier asks for.
    const lx::ScreenEffectSupport drawn = drawn_screen_effects();
    j["ssao"] = drawn.ssao;
    j["ssr"] = drawn.ssr;
    j["volumetric_fog"] = {{"enabled", drawn.volumetric_fog}, {"density", volumetric_fog_density_}};
    return j;
}

// ---- scene access --------------------------------------------------------------------------------------
// Everything that touches the renderer or the scene's nodes is kept below.

// Screen-space effects belong to the desktop renderer class.
bool GraphicsManager::is_clustered_renderer() const {
    // Wrapped in std::string so that the text is compared and not two pointers.
    return std::string(lx::RenderServer::get().renderer_class()) ==
           lx::renderer_class_name(lx::RendererClass::ForwardClustered);
}

bool GraphicsManager::_fully_bound() const {
    return sun_light_.is_valid() && world_env_.is_valid() && !sky_mat_.expired();
}

void GraphicsManager::_push_wind() {
    // A renderer-wide shader value, so it can be set before any scene is bound.
    lx::RenderServer::get().global_shader_parameter_set(WIND_SHADER_VALUE,
                                                        static_cast<float>(global_wind_strength));
}

// The viewport and the shadow atlas are renderer-wide; screen-space anti-aliasing has no switch in
// this renderer (it is off in every tier), so it is only kept in `applied`.
void GraphicsManager::_apply_tier_to_renderer() {
    lx::RenderServer& rs = lx::RenderServer::get();
    // Samples and scale come from the search and not straight from `applied`, so applying the same
    // tier again does not undo what was found for this device.
    rs.set_msaa(msaa_in_use());
    rs.set_render_scale(static_cast<float>(dynamic_resolution.scale()));
    rs.set_directional_shadow_size(applied.shadow_atlas_size);
    rs.set_lite_shading(applied.lite_shading);
    rs.set_still_shadows(applied.still_shadows);
    rs.set_lod_distance_factor(static_cast<float>(applied.lod_distance_factor));
}

namespace {
// Mapped case by case, so the two enums need not share their numbering.
lx::ShadowMode to_render_shadow_mode(SunShadowMode m) {
    switch (m) {
        case SunShadowMode::ORTHOGONAL:
            return lx::ShadowMode::Orthogonal;
        case SunShadowMode::PARALLEL_2_SPLITS:
            return lx::ShadowMode::Parallel2Splits;
        case SunShadowMode::PARALLEL_4_SPLITS:
            return lx::ShadowMode::Parallel4Splits;
    }
    return lx::ShadowMode::Orthogonal;
}

// Folds "no node" and "node without an environment" into one null test. The pointer is borrowed,
// so it is not to be kept beyond the call.
lx::Environment* environment_of(lx::WorldEnvironment* holder) {
    return holder && holder->environment() ? holder->environment().get() : nullptr;
}
}  // namespace

void GraphicsManager::_apply_tier_to_scene() {
    if (lx::DirectionalLight3D* sun = sun_light_.get()) {
        // The settings are read, changed and written back whole: colour and energy belong to the
        // weather and must survive a change of tier.
        lx::LightSettings ls = sun->settings();
        ls.shadow_enabled = applied.sun_shadows;
        ls.shadow_mode = to_render_shadow_mode(applied.shadow_mode);
        ls.shadow_max_distance = static_cast<float>(applied.shadow_max_distance);
        sun->set_settings(ls);
    }
    if (lx::Environment* env = environment_of(world_env_.get())) {
        env->tonemap_mode = applied.tonemap_aces ? lx::ToneMapper::ACES : lx::ToneMapper::Linear;
        env->glow_enabled = applied.glow;
        env->glow_intensity = static_cast<float>(applied.glow_intensity);
        env->glow_bloom = static_cast<float>(applied.glow_bloom);
        env->fog_enabled = applied.fog;
        env->ssao_enabled = applied.ssao;
        env->ssr_enabled = applied.ssr;
        env->volumetric_fog_enabled = applied.volumetric_fog;
        if (applied.volumetric_fog_density >= 0.0)
            env->volumetric_fog_density = static_cast<float>(applied.volumetric_fog_density);
        // Called once, after the last field is written, as _set_look does too.
        env->changed();
    }
}

lx::ScreenEffectSupport GraphicsManager::drawn_screen_effects() const {
    const lx::ScreenEffectSupport can = lx::RenderServer::get().screen_effects();
    // This only reports. _apply_tier_to_scene writes the tier's switches to the environment
    // without asking what the renderer can draw.
    const bool env = environment_of(world_env_.get()) != nullptr;
    return {applied.ssao && can.ssao && env, applied.ssr && can.ssr && env,
            applied.volumetric_fog && can.volumetric_fog && env};
}

WeatherLook GraphicsManager::current_look() const {
    // Starts from the held look and overwrites it part by part, so a missing sun, sky or
    // environment falls back on its own.
    WeatherLook look = held_look_;
    if (lx::DirectionalLight3D* sun = sun_light_.get()) {
        look.sun_rotation = sun->rotation_degrees();
        look.sun_color = sun->color();
        // During a flash the weather's own energy is the one kept aside, not the flash's.
        look.sun_energy = flash_level_ > 0.0 ? held_look_.sun_energy : sun->energy();
    }
    if (auto sky = sky_mat_.lock()) {
        look.sky_top = sky->sky_top_color;
        look.sky_horizon = sky->sky_horizon_color;
        look.ground_horizon = sky->ground_horizon_color;
    }
    if (lx::Environment* env = environment_of(world_env_.get())) {
        look.fog_color = env->fog_light_color;
        look.fog_density = env->fog_density;
        look.ambient_energy = env->ambient_light_energy;
    }
    return look;
}

void GraphicsManager::_set_look(const WeatherLook& look) {
    // Stored first, with the weather's own sun energy and no flash in it: _set_flash_level uses it
    // as its base, and current_look as its fallback.
    held_look_ = look;
    if (lx::DirectionalLight3D* sun = sun_light_.get()) {
        sun->set_rotation_degrees(look.sun_rotation);
        // Read back before writing so that the shadow settings made by the tier are kept.
        lx::LightSettings ls = sun->settings();
        ls.color = look.sun_color;
        ls.energy = static_cast<float>(_flashed_sun_energy(look.sun_energy));
        sun->set_settings(ls);
    }
    if (auto sky = sky_mat_.lock()) {
        sky->sky_top_color = look.sky_top;
        sky->sky_horizon_color = look.sky_horizon;
        sky->ground_horizon_color = look.ground_horizon;
        sky->changed();
    }
    if (lx::Environment* env = environment_of(world_env_.get())) {
        env->fog_light_color = look.fog_color;
        env->fog_density = static_cast<float>(look.fog_density);
        env->ambient_light_energy = static_cast<float>(look.ambient_energy);
        env->changed();
    }
}

void GraphicsManager::flash_lightning_sky() {
    lx::DirectionalLight3D* sun = sun_light_.get();
    // Both are required although the flash moves only the sun.
    if (!sun || !environment_of(world_env_.get())) return;
    // The flash rides on the weather's own sun energy, so a transition running under it (the storm
    // fading out after a fall, a late bolt still landing) neither swallows it nor is left at the
    // value the flash began from. A strike during a running flash starts it over from full.
    if (!(flash_level_ > 0.0)) held_look_.sun_energy = sun->energy();
    if (flash_tween_) flash_tween_->kill();
    // Full brightness is set here directly, so the strike does not wait for the tween's first
    // step.
    _set_flash_level(1.0);
    flash_tween_ = create_tween();
    flash_tween_
        ->tween_method<double>(
            this, [this](const double& level) { _set_flash_level(level); }, 1.0, 0.0, LIGHTNING_FLASH_DECAY)
        .set_trans(lx::Trans::Linear);
}

// A blend from the weather's energy to the flash's. In the storm, with 0.34, level 1 gives 3.8,
// level 0.5 gives 2.07 and level 0 gives 0.34 again.
double GraphicsManager::_flashed_sun_energy(double weather_energy) const {
    return weather_energy + (LIGHTNING_FLASH_ENERGY - weather_energy) * flash_level_;
}

void GraphicsManager::_set_flash_level(double level) {
    // Stored before the energy is worked out, since _flashed_sun_energy reads it. With a
    // transition running, the held energy moves as well, so the fall ends on the weather's current
    // value.
    flash_level_ = level;
    if (lx::DirectionalLight3D* sun = sun_light_.get())
        sun->set_energy(static_cast<float>(_flashed_sun_energy(held_look_.sun_energy)));
}

}  // namespace lingxu

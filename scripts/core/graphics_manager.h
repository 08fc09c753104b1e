// GraphicsManager: the global service for how the game looks and paces itself. It sets frame pacing
// from the screen's refresh rate, switches the three quality tiers, and blends the weather presets
// (times of day, the tribulation storm, lightning flashes) on the scene's sun, sky and environment.
#pragma once

#include <array>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/core/math.h"
#include "engine/core/node.h"
#include "engine/core/object.h"
#include "engine/core/signal.h"
#include "engine/render/render_server.h"
#include "scripts/core/frame_governor.h"

namespace lx {
class Tween;
class WorldEnvironment;
class DirectionalLight3D;
class ProceduralSkyMaterial;
}  // namespace lx

namespace lingxu {

enum class QualityTier { ULTRA = 0, HIGH = 1, SMOOTH = 2 };
constexpr int QUALITY_TIER_COUNT = 3;
extern const std::array<const char*, QUALITY_TIER_COUNT> QUALITY_NAMES;

enum class SunShadowMode { ORTHOGONAL = 0, PARALLEL_2_SPLITS = 1, PARALLEL_4_SPLITS = 2 };
const char* sun_shadow_mode_name(SunShadowMode mode);

// Every setting one tier writes, for one platform.
struct TierSettings {
    int frame_target = 120;  // frame cap; the physics rate follows it clamped to 60..120
    int msaa_samples = 4;    // 3D multisample anti-aliasing
    bool screen_space_aa = false;
    double render_scale = 1.0;
    int shadow_atlas_size = 4096;  // directional shadow atlas, 16-bit depth
    bool shadow_atlas_16_bits = true;
    bool sun_shadows = true;
    SunShadowMode shadow_mode = SunShadowMode::PARALLEL_4_SPLITS;
    double shadow_max_distance = 240.0;
    bool tonemap_aces = true;
    bool glow = true;
    double glow_intensity = 0.5;
    double glow_bloom = 0.11;
    bool fog = true;
    bool ssao = false;
    bool ssr = false;
    bool volumetric_fog = false;
    double volumetric_fog_density = -1.0;  // negative: leave the density as it is
    bool lite_shading = false;             // the renderer's cheaper lighting (SMOOTH)
    bool still_shadows = false;            // foliage swaying in the wind casts a still shadow (SMOOTH)
    // Scales where far versions (sect, groves, terrain) take over: lower tiers switch nearer.
    double lod_distance_factor = 1.0;
};

// One weather preset (a time of day or the tribulation storm).
struct WeatherPreset {
    const char* name;
    double sun_pitch;  // degrees about x
    double sun_yaw;    // degrees about y
    lx::Color sun_color;
    double sun_energy;
    lx::Color sky_top;
    lx::Color sky_horizon;
    lx::Color ground_horizon;
    lx::Color fog_color;
    double fog_density;
    double ambient_energy;
    double wind;  // global_wind_strength
};
constexpr int WEATHER_PRESET_COUNT = 4;
extern const std::array<WeatherPreset, WEATHER_PRESET_COUNT> WEATHER_PRESETS;
extern const WeatherPreset TRIBULATION_WEATHER;

// The nine values a weather transition moves (angles as plain degrees, no wrap-around).
struct WeatherLook {
    lx::Vec3 sun_rotation{0.0f};  // pitch, yaw, roll in degrees
    lx::Color sun_color;
    double sun_energy = 1.0;
    lx::Color sky_top, sky_horizon, ground_horizon;
    lx::Color fog_color;
    double fog_density = 0.0;
    double ambient_energy = 1.0;

    static WeatherLook from_preset(const WeatherPreset& p);
    static WeatherLook mix(const WeatherLook& a, const WeatherLook& b, double t);
};

class GraphicsManager : public lx::Node {
  public:
    static constexpr const char* NAME = "GraphicsManager";
    static constexpr const char* WIND_SHADER_VALUE = "global_wind_strength";

    // Start-up: continuous redraw, screen kept on, refresh rate read (the --refresh-hz setting
    // replaces the display's answer), ULTRA pacing applied. In a run on the real clock a software
    // rasteriser starts in SMOOTH at once; other devices step down from their first frames.
    GraphicsManager();
    ~GraphicsManager() override;
    const char* type_name() const override { return "GraphicsManager"; }
    // Dynamic resolution and the start tier, from the measured cost of the last frame.
    void _process(double delta) override;

    static GraphicsManager* instance();

    // ---- rules, pure ------------------------------------------------------------------------------
    // Reported rate above 61 Hz: rounded and clamped to 90..144; otherwise (or unknown) 120.
    static int native_rate_from_reported(double reported_hz);
    static TierSettings tier_settings(int tier, int native_refresh_hz, bool mobile, bool clustered_renderer);

    // ---- state ---------------------------------------------------------------------------------------
    int current_tier = static_cast<int>(QualityTier::ULTRA);
    int native_refresh_hz = 120;
    int current_weather_idx = 0;
    int saved_weather_before_tribulation = 0;
    std::shared_ptr<lx::Tween> weather_tween;  // the last preset's transition; may be finished

    lx::WorldEnvironment* world_env() const { return world_env_.get(); }
    lx::DirectionalLight3D* sun_light() const { return sun_light_.get(); }
    std::shared_ptr<lx::ProceduralSkyMaterial> sky_mat() const { return sky_mat_.lock(); }

    // Values the renderer holds globally; kept here too so the dump shows what the game asked for.
    double global_wind_strength = 0.0;
    TierSettings applied;  // the last tier's settings as written

    // Frame-rate keeping (runs on the real clock only: a fixed-Δt run must draw the same pictures
    // on every machine). The tier's render scale is the ceiling of the dynamic one.
    DynamicResolution dynamic_resolution;
    bool tier_chosen_by_player = false;  // the quality button or a saved setting; never changed for them then
    std::string auto_tier_reason;        // why the tier in force was chosen for the device; "" = not
    // The 3D render scale in use now.
    double render_scale_in_use() const { return dynamic_resolution.scale(); }
    // The tier's samples, or none while dynamic resolution is on its last rung.
    int msaa_in_use() const { return dynamic_resolution.multisampling() ? applied.msaa_samples : 0; }

    // ---- events -----------------------------------------------------------------------------------------
    lx::Signal<int, const std::string&> quality_changed;  // tier index, tier name
    lx::Signal<const std::string&> weather_changed;       // preset name

    // ---- operations -----------------------------------------------------------------------------------
    // Keeps the scene's three objects, applies the current tier, then the current preset at once.
    void bind_scene_environment(lx::WorldEnvironment* env, lx::DirectionalLight3D* sun,
                                const std::shared_ptr<lx::ProceduralSkyMaterial>& sky);
    void cycle_quality_tier();
    void apply_quality_tier(int tier);
    // The player's tier from the saved settings: made current (applied when the scene binds) and
    // kept as their choice.
    void restore_player_tier(int tier);
    void apply_weather_preset(const WeatherPreset& preset, double duration = 1.2);
    void apply_weather_by_name(const std::string& name);
    void cycle_time_of_day();
    void enter_tribulation_storm();
    void exit_tribulation_storm();
    void flash_lightning_sky();

    // Frame cap at the target, physics at the target clamped to 60..120, vsync by platform.
    void _unleash_soc_frame_pacing(int target_fps);

    // What the sun, sky and environment show now (unbound parts read as the current preset).
    WeatherLook current_look() const;
    nlohmann::json dump_state() const;

    bool is_mobile_platform() const;
    bool is_clustered_renderer() const;
    // The tier's screen-space switches that are drawn: asked for, drawn by this renderer, and with
    // an environment bound to draw them in.
    lx::ScreenEffectSupport drawn_screen_effects() const;

  private:
    bool _fully_bound() const;
    void _set_look(const WeatherLook& look);
    double _flashed_sun_energy(double weather_energy) const;
    void _set_flash_level(double level);
    void _push_wind();
    void _apply_tier_to_renderer();
    void _apply_tier_to_scene();
    void _apply_tier(int tier, bool announce);
    void _choose_tier_for_device(double frame_cost);
    bool _adapts_to_device() const;
    void _reset_dynamic_resolution();

    lx::WeakRef<lx::WorldEnvironment> world_env_;
    lx::WeakRef<lx::DirectionalLight3D> sun_light_;
    std::weak_ptr<lx::ProceduralSkyMaterial> sky_mat_;
    std::shared_ptr<lx::Tween> flash_tween_;
    double flash_level_ = 0.0;  // 1 at a strike, falling to 0: the flash's share of the sun's energy
    double volumetric_fog_density_ = 0.0;  // only ULTRA writes it; kept for the dump
    WeatherLook held_look_ = WeatherLook::from_preset(WEATHER_PRESETS[0]);  // shown when unbound
    bool auto_tier_toast_due_ = false;  // raised on the first frame the HUD can show it
    int measured_frames_ = 0;           // frames measured since start-up, for the start tier
    int frames_since_auto_tier_ = 0;
};

}  // namespace lingxu

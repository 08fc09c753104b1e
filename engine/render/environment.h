// The look of a world as one plain description: background sky, ambient and reflected light from the
// sky, tone mapping, glow, fog and the screen-space switches. A WorldEnvironment node hands one of
// these to the renderer, which reads its fields every frame, so weather blends can tween them freely.
#pragma once

#include "engine/core/math.h"
#include "engine/resources/material.h"
#include "engine/resources/resource.h"

namespace lx {

enum class BackgroundMode : uint8_t { ClearColor, Color, Sky };
enum class AmbientSource : uint8_t { Background, Disabled, Color, Sky };
enum class ReflectionSource : uint8_t { Background, Disabled, Sky };
enum class ToneMapper : uint8_t { Linear, Reinhard, Filmic, ACES };
enum class GlowBlendMode : uint8_t { Additive, Screen, SoftLight, Replace, Mix };

class Environment : public Resource {
  public:
    // --- background ---------------------------------------------------------------------------
    BackgroundMode background_mode = BackgroundMode::Sky;
    Color background_color{0.3f, 0.3f, 0.3f, 1.0f};
    float background_energy_multiplier = 1.0f;
    Ref<Material> sky_material;  // a ProceduralSkyMaterial

    // --- ambient and reflected light ----------------------------------------------------------
    AmbientSource ambient_light_source = AmbientSource::Sky;
    Color ambient_light_color{0.0f, 0.0f, 0.0f, 1.0f};
    float ambient_light_sky_contribution = 1.0f;  // 0: only the flat colour, 1: only the sky
    float ambient_light_energy = 1.0f;
    ReflectionSource reflected_light_source = ReflectionSource::Sky;

    // --- tone mapping -------------------------------------------------------------------------
    ToneMapper tonemap_mode = ToneMapper::Linear;
    float tonemap_exposure = 1.0f;
    float tonemap_white = 1.0f;

    // --- glow ---------------------------------------------------------------------------------
    bool glow_enabled = false;
    float glow_intensity = 0.8f;
    float glow_strength = 1.0f;
    float glow_bloom = 0.0f;  // share of the whole picture (not only bright parts) that glows
    GlowBlendMode glow_blend_mode = GlowBlendMode::SoftLight;
    float glow_hdr_threshold = 1.0f;
    float glow_hdr_scale = 2.0f;
    float glow_levels[7] = {0.0f, 0.0f, 1.0f, 0.0f,
                            1.0f, 0.0f, 0.0f};  // weight per blur level (1 = half size)

    // --- fog ----------------------------------------------------------------------------------
    bool fog_enabled = false;
    Color fog_light_color{0.518f, 0.553f, 0.608f, 1.0f};
    float fog_light_energy = 1.0f;
    float fog_sun_scatter = 0.0f;
    float fog_density = 0.01f;
    float fog_aerial_perspective = 0.0f;  // 0: flat fog colour, 1: the sky's colour behind the fog
    float fog_sky_affect = 1.0f;          // how much fog covers the sky itself
    float fog_height = 0.0f;
    float fog_height_density = 0.0f;  // > 0 thickens fog below fog_height

    // --- stored for the game's quality tiers; this renderer does not draw them ---------------
    bool ssao_enabled = false;
    float ssao_radius = 1.0f;
    float ssao_intensity = 2.0f;
    bool ssr_enabled = false;
    int ssr_max_steps = 64;
    bool sdfgi_enabled = false;
    bool volumetric_fog_enabled = false;
    float volumetric_fog_density = 0.05f;
    Color volumetric_fog_albedo{1, 1, 1, 1};
    Color volumetric_fog_emission{0, 0, 0, 1};

    // --- colour adjustment (applied after tone mapping) ----------------------------------------
    bool adjustment_enabled = false;
    float adjustment_brightness = 1.0f;
    float adjustment_contrast = 1.0f;
    float adjustment_saturation = 1.0f;
};

}  // namespace lx

// Materials as plain descriptions the renderer reads: the standard lit material with every switch the
// game uses, shader materials that load a GLSL program by path and take named parameters, and the
// procedural sky. Setting a field directly requires changed() afterwards; the setters do it.
#pragma once

#include <map>
#include <string>
#include <variant>

#include "engine/core/math.h"
#include "engine/resources/resource.h"
#include "engine/resources/texture.h"

namespace lx {

class Material : public Resource {
  public:
    enum class Kind { Standard, Shader, Sky };
    virtual Kind kind() const = 0;
    int render_priority = 0;
    Ref<Material> next_pass;  // drawn again over the same geometry (outlines, glows)
};

enum class Transparency : uint8_t { Disabled, Alpha, AlphaScissor, AlphaDepthPrepass };
enum class ShadingMode : uint8_t { Unshaded, PerPixel };
enum class CullMode : uint8_t { Back, Front, Disabled };
enum class EmissionOperator : uint8_t { Add, Multiply };
enum class BlendMode : uint8_t { Mix, Add, Multiply };

class StandardMaterial3D : public Material {
  public:
    Kind kind() const override { return Kind::Standard; }

    Color albedo_color{1, 1, 1, 1};
    Ref<Texture2D> albedo_texture;
    bool vertex_color_use_as_albedo = false;
    float roughness = 1.0f;
    float metallic = 0.0f;
    float metallic_specular = 0.5f;
    bool emission_enabled = false;
    Color emission{0, 0, 0, 1};
    float emission_energy_multiplier = 1.0f;
    Ref<Texture2D> emission_texture;
    EmissionOperator emission_operator = EmissionOperator::Add;
    Transparency transparency = Transparency::Disabled;
    float alpha_scissor_threshold = 0.5f;
    BlendMode blend_mode = BlendMode::Mix;
    ShadingMode shading_mode = ShadingMode::PerPixel;
    bool no_depth_test = false;
    CullMode cull_mode = CullMode::Back;
    bool rim_enabled = false;
    float rim = 1.0f;
    float rim_tint = 0.5f;
    bool subsurf_scatter_enabled = false;
    float subsurf_scatter_strength = 0.0f;
    TextureFilter texture_filter = TextureFilter::LinearMipmap;
    Vec3 uv1_scale{1, 1, 1};
    Vec3 uv1_offset{0, 0, 0};
    bool uv1_triplanar = false;
    bool normal_enabled = false;
    Ref<Texture2D> normal_texture;
    float normal_scale = 1.0f;
    bool billboard = false;
    bool fixed_size = false;
};

// A value given to a shader parameter.
using ShaderValue = std::variant<float, int, bool, Vec2, Vec3, Vec4, Color, Mat4, Ref<Texture2D>>;

// A GLSL program loaded by resource path ("shaders/cloud_sea" reads shaders/cloud_sea.glsl).
class Shader : public Resource {
  public:
    std::string code;  // the program's source as loaded (the renderer splits and compiles it)
    // Cached per path; a missing file logs a warning and gives a shader that draws magenta.
    static Ref<Shader> load(const std::string& path);
    static void clear_cache();
};

class ShaderMaterial : public Material {
  public:
    Kind kind() const override { return Kind::Shader; }
    Ref<Shader> shader;
    // Unknown names are ignored by the renderer; unset ones keep the program's defaults.
    void set_shader_parameter(const std::string& name, ShaderValue value) {
        params_[name] = std::move(value);
        changed();
    }
    const ShaderValue* get_shader_parameter(const std::string& name) const {
        auto it = params_.find(name);
        return it == params_.end() ? nullptr : &it->second;
    }
    const std::map<std::string, ShaderValue>& parameters() const { return params_; }

  private:
    std::map<std::string, ShaderValue> params_;
};

class ProceduralSkyMaterial : public Material {
  public:
    Kind kind() const override { return Kind::Sky; }
    Color sky_top_color{0.385f, 0.454f, 0.55f};
    Color sky_horizon_color{0.646f, 0.656f, 0.67f};
    float sky_curve = 0.15f;
    float sky_energy_multiplier = 1.0f;
    Color ground_bottom_color{0.2f, 0.169f, 0.133f};
    Color ground_horizon_color{0.646f, 0.656f, 0.67f};
    float ground_curve = 0.02f;
    float ground_energy_multiplier = 1.0f;
    float sun_angle_max = 30.0f;  // degrees: the sun disc fades out to this angle
    float sun_curve = 0.15f;
};

}  // namespace lx

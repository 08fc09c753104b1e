// Lights as nodes. A DirectionalLight3D shines along its -z with optional parallel-split shadows;
// an OmniLight3D lights a sphere of `range` around itself. Each owns one renderer light while in
// the tree; every setter pushes the whole settings block.
#pragma once

#include "engine/render/render_server.h"
#include "engine/scene/node_3d.h"

namespace lx {

// Holds the settings block shared by both kinds of light and the handle of the renderer light.
// Setters here and in the derived classes write settings_ and then call push(), which reaches the
// renderer only while light_ is set; until then changes collect in the block and _enter_tree()
// sends them together. set_settings() replaces the whole block, without the limits that some
// derived setters apply.
class Light3D : public Node3D {
  public:
    ~Light3D() override;

    const LightSettings& settings() const { return settings_; }
    void set_settings(const LightSettings& s);

    void set_color(const Color& c) {
        settings_.color = c;
        push();
    }
    Color color() const { return settings_.color; }
    void set_energy(float e) {
        settings_.energy = e;
        push();
    }
    float energy() const { return settings_.energy; }
    void set_specular(float s) {
        settings_.specular = s;
        push();
    }
    void set_shadow_enabled(bool on) {
        settings_.shadow_enabled = on;
        push();
    }
    bool shadow_enabled() const { return settings_.shadow_enabled; }
    void set_shadow_bias(float b) {
        settings_.shadow_bias = b;
        push();
    }
    void set_shadow_normal_bias(float b) {
        settings_.shadow_normal_bias = b;
        push();
    }
    void set_shadow_opacity(float o) {
        settings_.shadow_opacity = o;
        push();
    }
    void set_shadow_blur(float b) {
        settings_.shadow_blur = b;
        push();
    }

    LightId light_id() const { return light_; }

  protected:
    Light3D(std::string name, LightType type);
    void _enter_tree() override;
    void _exit_tree() override;
    void _transform_changed() override;
    void _visibility_changed() override;
    void push();

    // Protected so derived setters can write their own fields; each must call push() afterwards or
    // a live light keeps the old values.
    LightSettings settings_;

  private:
    // Fixed at construction and read again each time _enter_tree() creates a renderer light.
    LightType type_;
    LightId light_;
};

class DirectionalLight3D : public Light3D {
  public:
    explicit DirectionalLight3D(std::string name = "DirectionalLight3D")
        : Light3D(std::move(name), LightType::Directional) {}
    const char* type_name() const override { return "DirectionalLight3D"; }

    void set_shadow_mode(ShadowMode m) {
        settings_.shadow_mode = m;
        push();
    }
    ShadowMode shadow_mode() const { return settings_.shadow_mode; }
    void set_shadow_max_distance(float d) {
        // Distances below 0.1 are raised to it, so 0 is stored as 0.1.
        settings_.shadow_max_distance = std::max(d, 0.1f);
        push();
    }
    float shadow_max_distance() const { return settings_.shadow_max_distance; }
    void set_shadow_split_offsets(const Vec3& s) {
        settings_.shadow_split_offsets = s;
        push();
    }
};

class OmniLight3D : public Light3D {
  public:
    explicit OmniLight3D(std::string name = "OmniLight3D") : Light3D(std::move(name), LightType::Omni) {
        // Replaces the block's default bias for this kind of light. No push is needed, as no
        // renderer light exists yet. A later set_settings() overwrites this value with the one in
        // its block.
        settings_.shadow_bias = 0.2f;
    }
    const char* type_name() const override { return "OmniLight3D"; }

    void set_range(float r) {
        settings_.range = std::max(r, 0.0f);
        push();
    }
    float range() const { return settings_.range; }
    void set_attenuation(float a) {
        settings_.attenuation = a;
        push();
    }
    float attenuation() const { return settings_.attenuation; }
};

}  // namespace lx

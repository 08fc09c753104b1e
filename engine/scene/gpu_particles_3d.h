// A particle emitter simulated on the GPU without state: each particle's place, size and fade are
// a function of its index, the seed and its age, so nothing runs per particle on the CPU. The
// particles live in the emitter's space and move with it.
#pragma once

#include "engine/render/render_server.h"
#include "engine/scene/node_3d.h"

namespace lx {

// Keeps one ParticlesSettings block and hands it on whenever it changes: each setter stores into
// settings_ and then calls push(), and the getters read the same block back. Three of the setters
// limit their argument first, whereas set_settings() stores the block exactly as given, so its
// caller must respect those limits. Changing many values through single setters costs one push
// each, while set_settings() costs one in total.
class GPUParticles3D : public Node3D {
  public:
    explicit GPUParticles3D(std::string name = "GPUParticles3D") : Node3D(std::move(name)) {}
    ~GPUParticles3D() override;
    const char* type_name() const override { return "GPUParticles3D"; }

    const ParticlesSettings& settings() const { return settings_; }
    void set_settings(const ParticlesSettings& s) {
        settings_ = s;
        push();
    }

    void set_emitting(bool on) {
        settings_.emitting = on;
        push();
    }
    bool emitting() const { return settings_.emitting; }
    void set_amount(int n) {
        // A negative count becomes 0, so set_amount(-5) makes amount() return 0.
        settings_.amount = std::max(n, 0);
        push();
    }
    int amount() const { return settings_.amount; }
    void set_lifetime(float s) {
        settings_.lifetime = s;
        push();
    }
    float lifetime() const { return settings_.lifetime; }
    void set_one_shot(bool on) {
        settings_.one_shot = on;
        push();
    }
    void set_explosiveness(float e) {
        // Held to 0..1: 1.5 is stored as 1.0.
        settings_.explosiveness = clampv(e, 0.0f, 1.0f);
        push();
    }
    void set_speed_scale(float s) {
        settings_.speed_scale = s;
        push();
    }
    void set_emission_sphere_radius(float r) {
        settings_.emission_sphere_radius = std::max(r, 0.0f);
        push();
    }
    void set_direction(const Vec3& d) {
        settings_.direction = d;
        push();
    }
    void set_spread(float degrees) {
        settings_.spread = degrees;
        push();
    }
    // Minimum and maximum arrive in separate calls, each with its own push. Raising 1..2 to 5..6
    // minimum first pushes 5..2 in between; use set_settings() to change both together.
    void set_initial_velocity_min(float v) {
        settings_.initial_velocity_min = v;
        push();
    }
    void set_initial_velocity_max(float v) {
        settings_.initial_velocity_max = v;
        push();
    }
    void set_gravity(const Vec3& g) {
        settings_.gravity = g;
        push();
    }
    void set_scale_min(float s) {
        settings_.scale_min = s;
        push();
    }
    void set_scale_max(float s) {
        settings_.scale_max = s;
        push();
    }
    void set_scale_end(float s) {
        settings_.scale_end = s;
        push();
    }
    void set_color(const Color& c) {
        settings_.color = c;
        push();
    }
    void set_fade(float in, float out) {
        // Both fades are stored before the single push, so the new pair goes out together.
        settings_.fade_in = in;
        settings_.fade_out = out;
        push();
    }
    void set_draw_mesh(Ref<Mesh> mesh) {
        settings_.draw_mesh = std::move(mesh);
        push();
    }
    void set_material_override(Ref<Material> m) {
        settings_.material_override = std::move(m);
        push();
    }
    void set_visibility_aabb(const AABB& box) {
        settings_.visibility_aabb = box;
        push();
    }
    void set_seed(uint32_t seed) {
        settings_.seed = seed;
        push();
    }
    // Starts over: every particle's age counts from now.
    void restart();

    ParticlesId particles_id() const { return id_; }

  protected:
    void _enter_tree() override;
    void _exit_tree() override;
    // Node3D calls this when the emitter or a 3D ancestor moves, and on entering the tree.
    void _transform_changed() override;
    void _visibility_changed() override;

  private:
    void push();
    ParticlesSettings settings_;
    ParticlesId id_;
};

}  // namespace lx

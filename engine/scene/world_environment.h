// Scene holders of world lighting: a WorldEnvironment hands its Environment to the renderer (which
// reads the fields every frame, so tweening them needs no push); a ReflectionProbe marks a box whose
// interior light replaces the sky's ambient and reflections.
#pragma once

#include "engine/render/render_server.h"
#include "engine/scene/node_3d.h"

namespace lx {

// Keeps a reference to its Environment at all times but holds a server entry only while in the
// tree. Swapping in a different Environment object has to go through set_environment(), because
// the server is handed the object itself.
class WorldEnvironment : public Node {
  public:
    explicit WorldEnvironment(std::string name = "WorldEnvironment") : Node(std::move(name)) {}
    ~WorldEnvironment() override;
    const char* type_name() const override { return "WorldEnvironment"; }

    void set_environment(Ref<Environment> env);
    const Ref<Environment>& environment() const { return env_; }
    // Null outside the tree, and each entry creates a new one, so do not keep a copy across an
    // exit.
    EnvironmentId environment_id() const { return id_; }

  protected:
    void _enter_tree() override;
    void _exit_tree() override;

  private:
    Ref<Environment> env_;
    EnvironmentId id_;
};

// The settings and the transform reach the server separately: setters send the whole settings
// struct through push(), while movement sends just the global transform.
class ReflectionProbe : public Node3D {
  public:
    explicit ReflectionProbe(std::string name = "ReflectionProbe") : Node3D(std::move(name)) {}
    ~ReflectionProbe() override;
    const char* type_name() const override { return "ReflectionProbe"; }

    const ReflectionProbeSettings& settings() const { return settings_; }
    // Replaces every field with a single push. Prefer it for several changes at once, since each
    // setter below sends the entire struct again.
    void set_settings(const ReflectionProbeSettings& s) {
        settings_ = s;
        push();
    }
    void set_size(const Vec3& s) {
        settings_.size = s;
        push();
    }
    void set_origin_offset(const Vec3& o) {
        settings_.origin_offset = o;
        push();
    }
    void set_interior(bool on) {
        settings_.interior = on;
        push();
    }
    void set_box_projection(bool on) {
        settings_.box_projection = on;
        push();
    }
    void set_intensity(float i) {
        settings_.intensity = i;
        push();
    }
    void set_max_distance(float d) {
        settings_.max_distance = d;
        push();
    }
    void set_ambient_mode(ProbeAmbientMode m) {
        settings_.ambient_mode = m;
        push();
    }
    void set_ambient_color(const Color& c) {
        settings_.ambient_color = c;
        push();
    }
    void set_ambient_color_energy(float e) {
        settings_.ambient_color_energy = e;
        push();
    }
    void set_update_always(bool on) {
        settings_.update_always = on;
        push();
    }
    ProbeId probe_id() const { return id_; }

  protected:
    void _enter_tree() override;
    void _exit_tree() override;
    void _transform_changed() override;

  private:
    // Does nothing without a handle. _enter_tree() sends settings_ itself, so edits made outside
    // the tree are not lost.
    void push();
    ReflectionProbeSettings settings_;
    ProbeId id_;
};

}  // namespace lx

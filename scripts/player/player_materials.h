// The few materials and pieces of the cultivator's rig that the architecture library does not make:
// plain lit materials (each rig part owns its own), the shield's aura material and sphere pieces.
#pragma once

#include "engine/core/math.h"
#include "engine/resources/material.h"
#include "engine/scene/mesh_instance_3d.h"

namespace lingxu::player_parts {

// Plain lit material; a rim above 0 switches rim lighting on.
lx::Ref<lx::StandardMaterial3D> make_lit_material(const lx::Color& albedo, float roughness,
                                                  float metallic = 0.0f, float rim = 0.0f);
// A fresh instance of the shared aura effect with its colours, brightness and opacity.
lx::Ref<lx::ShaderMaterial> make_aura_material(const lx::Color& core, const lx::Color& edge,
                                               float emission_boost, float alpha_master);
// A sphere or spheroid piece (radius, full height) under `parent`, with an override material.
lx::MeshInstance3D* add_sphere(lx::Node3D* parent, float radius, float height, const lx::Vec3& pos,
                               const lx::Ref<lx::Material>& mat, int radial_segs = 24, int rings = 12);

}  // namespace lingxu::player_parts

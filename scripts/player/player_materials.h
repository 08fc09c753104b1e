// Materials and solid pieces the cultivator's rig is built from. The glowing material and the two
// solids mirror the architecture library's factories (emissive material, solid box, solid cylinder,
// always without collision here); once that library lands the rig calls it and these go.
#pragma once

#include "engine/core/math.h"
#include "engine/resources/material.h"
#include "engine/scene/mesh_instance_3d.h"

namespace lingxu::player_parts {

// Standard material that glows: albedo, emission colour, energy multiplier, roughness. Pooled by
// value, so equal requests share one material, like the architecture library's pool.
lx::Ref<lx::StandardMaterial3D> make_emissive_material(const lx::Color& albedo, const lx::Color& emission,
                                                       float energy, float roughness);
// Plain lit material.
lx::Ref<lx::StandardMaterial3D> make_lit_material(const lx::Color& albedo, float roughness, float metallic = 0.0f,
                                                  float rim = 0.0f);
// A fresh instance of the shared aura effect with its colours, brightness and opacity.
lx::Ref<lx::ShaderMaterial> make_aura_material(const lx::Color& core, const lx::Color& edge, float emission_boost,
                                               float alpha_master);

// A box piece: mesh of the given size, override material, position and rotation (degrees), added
// to `parent`; no collision.
lx::MeshInstance3D* add_solid_box(lx::Node3D* parent, const lx::Vec3& size, const lx::Vec3& pos,
                                  const lx::Ref<lx::Material>& mat, const lx::Vec3& rot_deg = lx::Vec3(0.0f));
// A frustum piece of two radii (top, bottom), height and radial segments; no collision.
lx::MeshInstance3D* add_solid_cylinder(lx::Node3D* parent, float radius_top, float radius_bot, float height,
                                       const lx::Vec3& pos, const lx::Ref<lx::Material>& mat, int radial_segs = 16);
// A sphere or spheroid piece (radius, full height).
lx::MeshInstance3D* add_sphere(lx::Node3D* parent, float radius, float height, const lx::Vec3& pos,
                               const lx::Ref<lx::Material>& mat, int radial_segs = 24, int rings = 12);

}  // namespace lingxu::player_parts

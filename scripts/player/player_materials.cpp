#include "scripts/player/player_materials.h"

#include <cstdio>
#include <map>
#include <string>

#include "engine/resources/mesh.h"

namespace lingxu::player_parts {

namespace {

std::string hex8(const lx::Color& c) {
    auto b = [](float v) { return static_cast<unsigned>(lx::clampv(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", b(c.r), b(c.g), b(c.b), b(c.a));
    return buf;
}

lx::MeshInstance3D* add_piece(lx::Node3D* parent, lx::Ref<lx::Mesh> mesh, const lx::Vec3& pos,
                              const lx::Ref<lx::Material>& mat) {
    if (!parent) return nullptr;
    auto* mi = parent->add<lx::MeshInstance3D>();
    mi->set_mesh(std::move(mesh));
    mi->set_material_override(mat);
    mi->set_position(pos);
    return mi;
}

}  // namespace

lx::Ref<lx::StandardMaterial3D> make_emissive_material(const lx::Color& albedo, const lx::Color& emission,
                                                       float energy, float roughness) {
    static std::map<std::string, lx::Ref<lx::StandardMaterial3D>> pool;
    char tail[48];
    std::snprintf(tail, sizeof tail, "_%.2f_%.2f", energy, roughness);
    const std::string key = "emi_" + hex8(albedo) + hex8(emission) + tail;
    auto it = pool.find(key);
    if (it != pool.end()) return it->second;
    auto m = std::make_shared<lx::StandardMaterial3D>();
    m->albedo_color = albedo;
    m->emission_enabled = true;
    m->emission = emission;
    m->emission_energy_multiplier = energy;
    m->roughness = roughness;
    m->resource_name = key;
    pool.emplace(key, m);
    return m;
}

lx::Ref<lx::StandardMaterial3D> make_lit_material(const lx::Color& albedo, float roughness, float metallic,
                                                  float rim) {
    auto m = std::make_shared<lx::StandardMaterial3D>();
    m->albedo_color = albedo;
    m->roughness = roughness;
    m->metallic = metallic;
    if (rim > 0.0f) {
        m->rim_enabled = true;
        m->rim = rim;
    }
    return m;
}

lx::Ref<lx::ShaderMaterial> make_aura_material(const lx::Color& core, const lx::Color& edge, float emission_boost,
                                               float alpha_master) {
    auto m = std::make_shared<lx::ShaderMaterial>();
    m->shader = lx::Shader::load("shaders/sword_aura_vfx");
    m->set_shader_parameter("core_color", core);
    m->set_shader_parameter("edge_color", edge);
    m->set_shader_parameter("emission_boost", emission_boost);
    m->set_shader_parameter("alpha_master", alpha_master);
    return m;
}

lx::MeshInstance3D* add_solid_box(lx::Node3D* parent, const lx::Vec3& size, const lx::Vec3& pos,
                                  const lx::Ref<lx::Material>& mat, const lx::Vec3& rot_deg) {
    lx::MeshInstance3D* mi = add_piece(parent, lx::make_box_mesh(size), pos, mat);
    if (mi && rot_deg != lx::Vec3(0.0f)) mi->set_rotation_degrees(rot_deg);
    return mi;
}

lx::MeshInstance3D* add_solid_cylinder(lx::Node3D* parent, float radius_top, float radius_bot, float height,
                                       const lx::Vec3& pos, const lx::Ref<lx::Material>& mat, int radial_segs) {
    return add_piece(parent, lx::make_cylinder_mesh(radius_top, radius_bot, height, radial_segs, 1), pos, mat);
}

lx::MeshInstance3D* add_sphere(lx::Node3D* parent, float radius, float height, const lx::Vec3& pos,
                               const lx::Ref<lx::Material>& mat, int radial_segs, int rings) {
    return add_piece(parent, lx::make_sphere_mesh(radius, height, radial_segs, rings), pos, mat);
}

}  // namespace lingxu::player_parts

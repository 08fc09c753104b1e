/*
 * Makes materials and sphere pieces on demand: each material call returns a new object, so
 * changing one result leaves the others as they are, and add_sphere creates a mesh node under a
 * parent and gives it the caller's material.
 */
#include "scripts/player/player_materials.h"

#include "engine/resources/mesh.h"

namespace lingxu::player_parts {

lx::Ref<lx::StandardMaterial3D> make_lit_material(const lx::Color& albedo, float roughness, float metallic,
                                                  float rim) {
    auto m = std::make_shared<lx::StandardMaterial3D>();
    m->albedo_color = albedo;
    m->roughness = roughness;
    m->metallic = metallic;
    // At 0 or below the rim fields are not touched and keep the class defaults.
    if (rim > 0.0f) {
        m->rim_enabled = true;
        m->rim = rim;
    }
    return m;
}

lx::Ref<lx::ShaderMaterial> make_aura_material(const lx::Color& core, const lx::Color& edge,
                                               float emission_boost, float alpha_master) {
    auto m = std::make_shared<lx::ShaderMaterial>();
    m->shader = lx::Shader::load("shaders/sword_aura_vfx");
    m->set_shader_parameter("core_color", core);
    m->set_shader_parameter("edge_color", edge);
    m->set_shader_parameter("emission_boost", emission_boost);
    m->set_shader_parameter("alpha_master", alpha_master);
    return m;
}

lx::MeshInstance3D* add_sphere(lx::Node3D* parent, float radius, float height, const lx::Vec3& pos,
                               const lx::Ref<lx::Material>& mat, int radial_segs, int rings) {
    // Without a parent nothing is built, so a caller that uses the result has to allow for null.
    if (!parent) return nullptr;
    auto* mi = parent->add<lx::MeshInstance3D>();
    mi->set_mesh(lx::make_sphere_mesh(radius, height, radial_segs, rings));
    mi->set_material_override(mat);
    mi->set_position(pos);
    return mi;
}

}  // namespace lingxu::player_parts

/*
 * Mirrors the node's settings, transform and visibility into a particle system held by the render
 * server, which exists only while the node is in the tree. Entering creates it and sends all
 * three; outside the tree id_ is empty and the other calls do nothing.
 */
#include "engine/scene/gpu_particles_3d.h"

namespace lx {

GPUParticles3D::~GPUParticles3D() {
    if (id_) RenderServer::get().particles_free(id_);
}

void GPUParticles3D::push() {
    if (id_) RenderServer::get().particles_set(id_, settings_);
}

void GPUParticles3D::restart() {
    if (id_) RenderServer::get().particles_restart(id_);
}

void GPUParticles3D::_enter_tree() {
    Node3D::_enter_tree();
    RenderServer& rs = RenderServer::get();
    if (!id_) id_ = rs.particles_create();
    rs.particles_set(id_, settings_);
    rs.particles_set_transform(id_, global_transform());
    rs.particles_set_visible(id_, is_visible_in_tree());
}

void GPUParticles3D::_exit_tree() {
    if (id_) RenderServer::get().particles_free(id_);
    // Resetting the id keeps the destructor from freeing it twice.
    id_ = ParticlesId{};
}

void GPUParticles3D::_transform_changed() {
    if (id_) RenderServer::get().particles_set_transform(id_, global_transform());
}

void GPUParticles3D::_visibility_changed() {
    if (id_) RenderServer::get().particles_set_visible(id_, is_visible_in_tree());
}

}  // namespace lx

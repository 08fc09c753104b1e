/*
 * Mirrors geometry nodes into renderer instances. Setters store their value first and forward it
 * only if an instance exists, so a node can be set up before it enters the tree. _enter_tree()
 * then creates the instance and replays the stored state, ending with the geometry that the
 * derived class supplies through _push_geometry().
 */
#include "engine/scene/mesh_instance_3d.h"

namespace lx {

GeometryInstance3D::~GeometryInstance3D() {
    // A node destroyed while still in the tree (tree teardown) gives its handle back too.
    if (instance_) RenderServer::get().instance_free(instance_);
}

void GeometryInstance3D::_enter_tree() {
    Node3D::_enter_tree();
    RenderServer& rs = RenderServer::get();
    if (!instance_) instance_ = rs.instance_create();
    rs.instance_set_material_override(instance_, material_override_);
    rs.instance_set_cast_shadows(instance_, cast_shadows_);
    // With both ends 0 there is no range to send to the new instance; 0 to 50 is sent because the
    // end is above 0.
    if (range_begin_ > 0.0f || range_end_ > 0.0f)
        rs.instance_set_visibility_range(instance_, range_begin_, range_end_, range_from_);
    rs.instance_set_transform(instance_, global_transform());
    rs.instance_set_visible(instance_, is_visible_in_tree());
    _push_geometry();
}

void GeometryInstance3D::_exit_tree() {
    if (instance_) RenderServer::get().instance_free(instance_);
    // A null handle turns later setters into plain stores and lets the next entry create a new
    // instance.
    instance_ = InstanceId{};
}

void GeometryInstance3D::_transform_changed() {
    if (instance_) RenderServer::get().instance_set_transform(instance_, global_transform());
}

void GeometryInstance3D::_visibility_changed() {
    if (instance_) RenderServer::get().instance_set_visible(instance_, is_visible_in_tree());
}

void GeometryInstance3D::set_material_override(Ref<Material> material) {
    material_override_ = std::move(material);
    if (instance_) RenderServer::get().instance_set_material_override(instance_, material_override_);
}

void GeometryInstance3D::set_cast_shadows_setting(ShadowCasting mode) {
    cast_shadows_ = mode;
    if (instance_) RenderServer::get().instance_set_cast_shadows(instance_, mode);
}

void GeometryInstance3D::set_visibility_range(float begin, float end, const AABB& from) {
    range_begin_ = begin;
    range_end_ = end;
    range_from_ = from;
    // Sent even when both ends are 0, unlike on entry, because a live instance may hold an earlier
    // range that has to be replaced.
    if (instance_) RenderServer::get().instance_set_visibility_range(instance_, begin, end, from);
}

void MeshInstance3D::set_mesh(Ref<Mesh> mesh) {
    mesh_ = std::move(mesh);
    _push_geometry();
}

// Runs from set_mesh() and from _enter_tree(); a null mesh is passed on as well.
void MeshInstance3D::_push_geometry() {
    if (instance_) RenderServer::get().instance_set_mesh(instance_, mesh_);
}

void MultiMeshInstance3D::set_multimesh(Ref<MultiMesh> multimesh) {
    multimesh_ = std::move(multimesh);
    _push_geometry();
}

void MultiMeshInstance3D::_push_geometry() {
    if (instance_) RenderServer::get().instance_set_multimesh(instance_, multimesh_);
}

}  // namespace lx

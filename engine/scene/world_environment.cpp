/*
 * Ties a renderer handle to a node's time in the tree: entering creates it and sends the full
 * state, changes inside are forwarded, and leaving frees it. Outside the tree the handle is null
 * and setters just store, so the next entry delivers what was stored.
 */
#include "engine/scene/world_environment.h"

namespace lx {

WorldEnvironment::~WorldEnvironment() {
    if (id_) RenderServer::get().environment_free(id_);
}

void WorldEnvironment::set_environment(Ref<Environment> env) {
    env_ = std::move(env);
    if (id_) RenderServer::get().environment_set(id_, env_);
}

void WorldEnvironment::_enter_tree() {
    RenderServer& rs = RenderServer::get();
    if (!id_) id_ = rs.environment_create();
    rs.environment_set(id_, env_);
}

void WorldEnvironment::_exit_tree() {
    if (id_) RenderServer::get().environment_free(id_);
    // Nulling the handle after the free keeps the destructor from freeing it a second time.
    id_ = EnvironmentId{};
}

ReflectionProbe::~ReflectionProbe() {
    if (id_) RenderServer::get().probe_free(id_);
}

void ReflectionProbe::push() {
    if (id_) RenderServer::get().probe_set(id_, settings_);
}

void ReflectionProbe::_enter_tree() {
    Node3D::_enter_tree();
    RenderServer& rs = RenderServer::get();
    if (!id_) id_ = rs.probe_create();
    rs.probe_set(id_, settings_);
    rs.probe_set_transform(id_, global_transform());
}

void ReflectionProbe::_exit_tree() {
    if (id_) RenderServer::get().probe_free(id_);
    id_ = ProbeId{};
}

void ReflectionProbe::_transform_changed() {
    if (id_) RenderServer::get().probe_set_transform(id_, global_transform());
}

}  // namespace lx

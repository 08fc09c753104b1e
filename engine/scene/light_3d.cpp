/*
 * Creates a renderer light on entering the tree and frees it on leaving, with light_ being null in
 * between so that push() and the change hooks do nothing then.
 */
#include "engine/scene/light_3d.h"

namespace lx {

Light3D::Light3D(std::string name, LightType type) : Node3D(std::move(name)), type_(type) {}

Light3D::~Light3D() {
    if (light_) RenderServer::get().light_free(light_);
}

void Light3D::set_settings(const LightSettings& s) {
    settings_ = s;
    push();
}

void Light3D::push() {
    if (light_) RenderServer::get().light_set(light_, settings_);
}

void Light3D::_enter_tree() {
    Node3D::_enter_tree();
    RenderServer& rs = RenderServer::get();
    if (!light_) light_ = rs.light_create(type_);
    // Sends everything set while there was no renderer light to receive it.
    rs.light_set(light_, settings_);
    rs.light_set_transform(light_, global_transform());
    rs.light_set_visible(light_, is_visible_in_tree());
}

void Light3D::_exit_tree() {
    if (light_) RenderServer::get().light_free(light_);
    // Clearing the handle stops the destructor from freeing the light twice.
    light_ = LightId{};
}

void Light3D::_transform_changed() {
    if (light_) RenderServer::get().light_set_transform(light_, global_transform());
}

void Light3D::_visibility_changed() {
    if (light_) RenderServer::get().light_set_visible(light_, is_visible_in_tree());
}

}  // namespace lx

// The perspective camera: vertical field of view and near/far planes. The current camera hands its
// view to the renderer whenever it moves; the first camera to enter the tree becomes current unless
// another already is. It also maps between world points and screen pixels for the HUD and aiming.
#pragma once

#include "engine/render/render_server.h"
#include "engine/scene/node_3d.h"

namespace lx {

class Camera3D : public Node3D {
  public:
    explicit Camera3D(std::string name = "Camera3D") : Node3D(std::move(name)) {}
    ~Camera3D() override;
    const char* type_name() const override { return "Camera3D"; }

    void set_fov(float degrees);
    float fov() const { return fov_; }
    void set_near(float near);
    float near() const { return near_; }
    void set_far(float far);
    float far() const { return far_; }

    // Takes over the renderer's view (now when in the tree, else on entering it).
    void make_current();
    void clear_current();
    bool is_current() const;
    void set_current(bool on) { on ? make_current() : clear_current(); }

    // Viewport position in pixels (origin top-left) of a world point; meaningless when behind.
    Vec2 unproject_position(const Vec3& world) const;
    // True when the point is behind the camera's near plane.
    bool is_position_behind(const Vec3& world) const;
    // World ray through a screen pixel.
    Vec3 project_ray_origin(const Vec2& screen) const;
    Vec3 project_ray_normal(const Vec2& screen) const;

    CameraState state() const;

  protected:
    void _enter_tree() override;
    void _exit_tree() override;
    void _transform_changed() override;

  private:
    void push();
    Mat4 view_projection() const;

    float fov_ = 75.0f;
    float near_ = 0.05f;
    float far_ = 4000.0f;
    bool want_current_ = false;
};

}  // namespace lx

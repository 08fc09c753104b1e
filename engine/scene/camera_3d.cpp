/*
 * Keeps one process-wide current camera and passes its state to the render server. Setters clamp
 * their value and then call push, which does nothing unless this camera is both current and inside
 * the tree, so values set earlier are sent when it enters and takes over. The screen mapping
 * methods rebuild the matrices from state() and the viewport size on each call, so they work for a
 * camera that is not current too.
 */
#include "engine/scene/camera_3d.h"

namespace lx {

namespace {
// The camera whose view the renderer shows; cleared when it leaves the tree.
Camera3D* g_current = nullptr;
}  // namespace

Camera3D::~Camera3D() {
    if (g_current == this) g_current = nullptr;
}

void Camera3D::set_fov(float degrees) {
    // At 0 or 180 degrees a perspective projection breaks down, so both ends are kept out.
    fov_ = clampv(degrees, 1.0f, 179.0f);
    push();
}

void Camera3D::set_near(float near) {
    near_ = std::max(near, 1e-4f);
    push();
}

void Camera3D::set_far(float far) {
    // Held against the near plane as it is at this moment: with near 0.05, far cannot go below
    // 0.05005.
    far_ = std::max(far, near_ * 1.001f);
    push();
}

void Camera3D::make_current() {
    want_current_ = true;
    if (is_inside_tree()) {
        g_current = this;
        push();
    }
}

void Camera3D::clear_current() {
    want_current_ = false;
    if (g_current == this) g_current = nullptr;
}

bool Camera3D::is_current() const { return is_inside_tree() ? g_current == this : want_current_; }

CameraState Camera3D::state() const {
    CameraState s;
    const Transform3D& g = global_transform();
    // Scale inherited from parent nodes is stripped, so it cannot distort the view.
    s.transform = Transform3D(g.basis.orthonormalized(), g.origin);
    s.fov = fov_;
    s.near = near_;
    s.far = far_;
    return s;
}

void Camera3D::push() {
    if (is_inside_tree() && g_current == this) RenderServer::get().camera_set(state());
}

void Camera3D::_enter_tree() {
    Node3D::_enter_tree();
    if (want_current_ || g_current == nullptr) {
        g_current = this;
        push();
    }
}

void Camera3D::_exit_tree() {
    // want_current_ is left alone, so a camera that asked to be current takes over again on
    // re-entry.
    if (g_current == this) g_current = nullptr;
}

void Camera3D::_transform_changed() { push(); }

Mat4 Camera3D::view_projection() const {
    const Vec2 vp = RenderServer::get().viewport_size();
    const CameraState s = state();
    return camera_projection(s, vp.x / std::max(vp.y, 1.0f)) * s.transform.affine_inverse().to_mat4();
}

Vec2 Camera3D::unproject_position(const Vec3& world) const {
    const Vec2 vp = RenderServer::get().viewport_size();
    Vec4 clip = view_projection() * Vec4(world, 1.0f);
    // A point level with the camera has w near 0, and the division would blow up.
    if (std::fabs(clip.w) < 1e-8f) clip.w = 1e-8f;
    const Vec2 ndc(clip.x / clip.w, clip.y / clip.w);
    // Pixel y grows downwards, so it is flipped: the centre of a 1920 x 1080 view maps to (960,
    // 540).
    return Vec2((ndc.x * 0.5f + 0.5f) * vp.x, (0.5f - ndc.y * 0.5f) * vp.y);
}

bool Camera3D::is_position_behind(const Vec3& world) const {
    const CameraState s = state();
    const Vec3 forward = -s.transform.basis.z();
    return glm::dot(forward, world - s.transform.origin) < near_;
}

Vec3 Camera3D::project_ray_origin(const Vec2&) const { return state().transform.origin; }

Vec3 Camera3D::project_ray_normal(const Vec2& screen) const {
    const Vec2 vp = RenderServer::get().viewport_size();
    const Vec2 ndc(screen.x / std::max(vp.x, 1.0f) * 2.0f - 1.0f,
                   1.0f - screen.y / std::max(vp.y, 1.0f) * 2.0f);
    const Mat4 inv = glm::inverse(view_projection());
    // Undoes the projection for a point at depth 1 under the pixel; the ray runs from the camera
    // through it.
    Vec4 far_point = inv * Vec4(ndc, 1.0f, 1.0f);
    far_point /= far_point.w;
    return glm::normalize(Vec3(far_point) - state().transform.origin);
}

}  // namespace lx

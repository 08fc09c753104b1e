/*
 * Keeps a node's local transform and a lazily computed global one. Local setters change local_ and
 * call invalidate_global(), which marks the node and the 3D nodes below it dirty and calls their
 * hooks; global_transform() recomputes when next asked. Global setters convert into the parent's
 * space and go through the local ones.
 */
#include "engine/scene/node_3d.h"

namespace lx {

void Node3D::rebuild_basis() { local_.basis = Basis::from_euler_deg(euler_deg_).scaled_local(scale_); }

void Node3D::set_position(const Vec3& p) {
    local_.origin = p;
    invalidate_global();
}

Vec3 Node3D::rotation_degrees() const { return euler_valid_ ? euler_deg_ : local_.basis.get_euler_deg(); }

void Node3D::set_rotation_degrees(const Vec3& deg) {
    // After an explicit basis its scale is kept and only its rotation is replaced.
    if (!euler_valid_) scale_ = local_.basis.get_scale();
    euler_deg_ = deg;
    euler_valid_ = true;
    rebuild_basis();
    invalidate_global();
}

Vec3 Node3D::rotation() const {
    Vec3 d = rotation_degrees();
    return Vec3(deg_to_rad(d.x), deg_to_rad(d.y), deg_to_rad(d.z));
}

void Node3D::set_rotation(const Vec3& r) {
    set_rotation_degrees(Vec3(rad_to_deg(r.x), rad_to_deg(r.y), rad_to_deg(r.z)));
}

void Node3D::set_scale(const Vec3& s) {
    if (!euler_valid_) {
        // The angles must be read out of the basis before the rebuild, or those from before
        // set_basis() would return.
        euler_deg_ = local_.basis.get_euler_deg();
        euler_valid_ = true;
    }
    scale_ = s;
    rebuild_basis();
    invalidate_global();
}

void Node3D::set_basis(const Basis& b) {
    local_.basis = b;
    scale_ = b.get_scale();
    euler_valid_ = false;
    invalidate_global();
}

void Node3D::set_transform(const Transform3D& t) {
    // Set first, so the one invalidation inside set_basis() covers origin and basis.
    local_.origin = t.origin;
    set_basis(t.basis);
}

Node3D* Node3D::parent_3d() const {
    for (Node* p = parent(); p; p = p->parent())
        if (Node3D* n = as_node_3d(p)) return n;
    return nullptr;
}

const Transform3D& Node3D::global_transform() const {
    if (global_dirty_) {
        const Node3D* p = parent_3d();
        // Recursion refreshes dirty ancestors first.
        global_ = p ? p->global_transform() * local_ : local_;
        global_dirty_ = false;
    }
    return global_;
}

void Node3D::set_global_transform(const Transform3D& t) {
    const Node3D* p = parent_3d();
    // With an unrotated, unscaled parent at x = 10, a global x of 12 becomes a local x of 2.
    set_transform(p ? p->global_transform().affine_inverse() * t : t);
}

void Node3D::set_global_position(const Vec3& pos) {
    const Node3D* p = parent_3d();
    set_position(p ? p->global_transform().affine_inverse().xform(pos) : pos);
}

void Node3D::look_at(const Vec3& target, const Vec3& up) {
    Transform3D g = global_transform();
    Vec3 dir = target - g.origin;
    // Squared length: a target closer than 1e-6 gives no direction, so the rotation stays.
    if (glm::dot(dir, dir) < 1e-12f) return;
    Vec3 s = g.basis.get_scale();
    g.basis = Basis::looking_at(dir, up).scaled_local(s);
    set_global_transform(g);
}

void Node3D::set_visible(bool v) {
    if (visible_ == v) return;
    visible_ = v;
    notify_visibility();
}

bool Node3D::is_visible_in_tree() const {
    for (const Node3D* n = this; n; n = n->parent_3d())
        if (!n->visible_) return false;
    return true;
}

void Node3D::_enter_tree() {
    // The cached global may stem from an earlier parent.
    global_dirty_ = true;
    _transform_changed();
    _visibility_changed();
}

namespace {
// Visits the 3D nodes below `n` (through plain nodes), not descending below a node `fn` declines.
template <class F>
void for_each_3d_below(Node* n, F&& fn) {
    for (auto& c : n->children()) {
        if (Node3D* c3 = as_node_3d(c.get())) {
            if (fn(c3)) for_each_3d_below(c3, fn);
        } else {
            for_each_3d_below(c.get(), fn);
        }
    }
}
}  // namespace

void Node3D::invalidate_global() {
    global_dirty_ = true;
    // This hook runs before the nodes below are marked, so it must not rely on a descendant's
    // global transform.
    if (is_inside_tree()) _transform_changed();
    for_each_3d_below(this, [](Node3D* c) {
        c->global_dirty_ = true;
        if (c->is_inside_tree()) c->_transform_changed();
        return true;
    });
}

void Node3D::notify_visibility() {
    if (is_inside_tree()) _visibility_changed();
    for_each_3d_below(this, [](Node3D* c) {
        if (c->is_inside_tree()) c->_visibility_changed();
        return true;
    });
}

}  // namespace lx

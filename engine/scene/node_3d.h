// A node placed in 3D: local transform given by position, Euler rotation in degrees (Y·X·Z), scale,
// or an explicit basis; the global transform composed through its 3D ancestors; visibility
// inherited from them. Subclasses that own render or physics handles hear about changes through
// _transform_changed() and _visibility_changed() and push the new state to their server. A subclass
// that overrides _enter_tree() must call Node3D::_enter_tree(): that call delivers the first
// _transform_changed() and _visibility_changed(), so make the handle before it or push after it.
#pragma once

#include "engine/core/math.h"
#include "engine/core/node.h"

namespace lx {

class Node3D : public Node {
  public:
    explicit Node3D(std::string name = "Node3D") : Node(std::move(name)) { _set_kind(KIND_3D, true); }
    ~Node3D() override { _set_kind(KIND_3D, false); }
    const char* type_name() const override { return "Node3D"; }

    // --- local transform ----------------------------------------------------------------------
    Vec3 position() const { return local_.origin; }
    void set_position(const Vec3& p);
    Vec3 rotation_degrees() const;
    void set_rotation_degrees(const Vec3& deg);
    Vec3 rotation() const;  // radians
    void set_rotation(const Vec3& radians);
    Vec3 scale() const { return scale_; }
    void set_scale(const Vec3& s);
    Basis basis() const { return local_.basis; }
    void set_basis(const Basis& b);
    const Transform3D& transform() const { return local_; }
    void set_transform(const Transform3D& t);

    // Convenience used everywhere by builders.
    void rotate_y_deg(float deg) { set_rotation_degrees(rotation_degrees() + Vec3(0, deg, 0)); }

    // --- global transform ---------------------------------------------------------------------
    const Transform3D& global_transform() const;
    void set_global_transform(const Transform3D& t);
    Vec3 global_position() const { return global_transform().origin; }
    void set_global_position(const Vec3& p);
    // Turns -z toward `target` (global), keeping the scale.
    void look_at(const Vec3& target, const Vec3& up = Vec3(0, 1, 0));

    // --- visibility -----------------------------------------------------------------------------
    bool visible() const { return visible_; }
    void set_visible(bool v);
    void show() { set_visible(true); }
    void hide() { set_visible(false); }
    bool is_visible_in_tree() const;
    bool dump_visible() const override { return visible_; }

    // Nearest 3D ancestor (skipping plain nodes); null at the top.
    Node3D* parent_3d() const;

  protected:
    // Called after this node's global transform may have changed (also on entering the tree).
    virtual void _transform_changed() {}
    // Called after the visibility in the tree may have changed (also on entering the tree).
    virtual void _visibility_changed() {}

    void _enter_tree() override;

  private:
    void invalidate_global();
    void notify_visibility();
    void rebuild_basis();

    Transform3D local_;
    Vec3 euler_deg_{0.0f};
    Vec3 scale_{1.0f};
    bool euler_valid_ = true;  // false after an explicit basis: euler/scale are then derived
    bool visible_ = true;
    mutable Transform3D global_;
    mutable bool global_dirty_ = true;
};

// The node as a Node3D, or null: dynamic_cast<Node3D*> for the engine's per-frame walks.
inline Node3D* as_node_3d(Node* n) {
    return n && n->is_kind(Node::KIND_3D) ? static_cast<Node3D*>(n) : nullptr;
}

}  // namespace lx

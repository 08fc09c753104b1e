// [SECTION] solids (drawable shapes with an optional static collider) and the vertical trim quad.
#include <algorithm>

#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/world/ancient_architecture.h"

namespace lingxu {

using lx::Ref;
using lx::Vec2;
using lx::Vec3;

namespace {

// The collider rides on the mesh instance, so it follows whatever the caller later does to it.
void attach_collider(lx::MeshInstance3D* mi, Ref<lx::Shape3D> shape) {
    auto body = std::make_unique<lx::StaticBody3D>("StaticBody3D");
    auto col = std::make_unique<lx::CollisionShape3D>("CollisionShape3D");
    col->set_shape(std::move(shape));
    body->add_child(std::move(col));
    mi->add_child(std::move(body));
}

}  // namespace

lx::MeshInstance3D* AncientArchitecture::_add_solid_box(lx::Node* parent, const Vec3& size, const Vec3& pos,
                                                        const Ref<lx::Material>& mat, const Vec3& rot_deg,
                                                        bool with_col) {
    if (!parent) return nullptr;
    auto mi = std::make_unique<lx::MeshInstance3D>("MeshInstance3D");
    mi->set_mesh(lx::make_box_mesh(size));
    mi->set_material_override(mat);
    mi->set_position(pos);
    mi->set_rotation_degrees(rot_deg);
    if (with_col) attach_collider(mi.get(), lx::Shape3D::box(size));
    return parent->add_child(std::move(mi));
}

lx::MeshInstance3D* AncientArchitecture::_add_solid_cylinder(lx::Node* parent, float radius_top,
                                                             float radius_bot, float height, const Vec3& pos,
                                                             const Ref<lx::Material>& mat, int radial_segs,
                                                             bool with_col) {
    if (!parent) return nullptr;
    auto mi = std::make_unique<lx::MeshInstance3D>("MeshInstance3D");
    mi->set_mesh(lx::make_cylinder_mesh(radius_top, radius_bot, height, std::max(3, radial_segs), 1));
    mi->set_material_override(mat);
    mi->set_position(pos);
    // A cone collider would let the player sink into the wide end; the larger radius keeps the
    // whole drawn shape solid.
    if (with_col) attach_collider(mi.get(), lx::Shape3D::cylinder(std::max(radius_top, radius_bot), height));
    return parent->add_child(std::move(mi));
}

lx::MeshInstance3D* AncientArchitecture::_add_round_column(lx::Node* parent, float radius_top,
                                                           float radius_bot, float height, const Vec3& pos,
                                                           const Ref<lx::Material>& mat, int radial_segs,
                                                           bool with_col) {
    lx::MeshInstance3D* mi =
        _add_solid_cylinder(parent, radius_top, radius_bot, height, pos, mat, radial_segs, with_col);
    if (mi && radial_segs > 6)
        set_far_mesh(mi->mesh(),
                     lx::make_cylinder_mesh(radius_top, radius_bot, height, std::max(6, radial_segs / 2), 1));
    return mi;
}

Ref<lx::Mesh> AncientArchitecture::build_vertical_trim_quad(float width, float height, float u_rep,
                                                            float v_rep, bool double_sided) {
    const float hw = width * 0.5f, hh = height * 0.5f;
    const Vec3 tl(-hw, hh, 0.0f), tr(hw, hh, 0.0f), bl(-hw, -hh, 0.0f), br(hw, -hh, 0.0f);
    lx::SurfaceArrays a;
    auto vert = [&](const Vec3& p, const Vec3& n, const Vec2& uv) {
        a.positions.push_back(p);
        a.normals.push_back(n);
        a.uvs.push_back(uv);
    };
    // Front, seen from +z; corners listed counter-clockwise as seen from that side.
    const Vec3 front(0.0f, 0.0f, 1.0f);
    const Vec2 f_tl(0.0f, 0.0f), f_tr(u_rep, 0.0f), f_bl(0.0f, v_rep), f_br(u_rep, v_rep);
    vert(tl, front, f_tl);
    vert(bl, front, f_bl);
    vert(tr, front, f_tr);
    vert(tr, front, f_tr);
    vert(bl, front, f_bl);
    vert(br, front, f_br);
    if (double_sided) {
        // Back, seen from -z, with u mirrored so the picture is not reversed from behind.
        const Vec3 back(0.0f, 0.0f, -1.0f);
        const Vec2 b_tl(u_rep, 0.0f), b_tr(0.0f, 0.0f), b_bl(u_rep, v_rep), b_br(0.0f, v_rep);
        vert(tl, back, b_tl);
        vert(tr, back, b_tr);
        vert(bl, back, b_bl);
        vert(tr, back, b_tr);
        vert(br, back, b_br);
        vert(bl, back, b_bl);
    }
    auto mesh = std::make_shared<lx::Mesh>();
    mesh->resource_name = "VerticalTrimQuad";
    mesh->add_surface(std::move(a));
    return mesh;
}

}  // namespace lingxu

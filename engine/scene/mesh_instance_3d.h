// Nodes that put meshes in the world: a MeshInstance3D draws one mesh (with an optional material
// that replaces every surface's), a MultiMeshInstance3D draws one mesh at many transforms in one
// call. Each owns one renderer instance while it is in the tree and pushes its state on change.
#pragma once

#include "engine/render/render_server.h"
#include "engine/scene/node_3d.h"

namespace lx {

class GeometryInstance3D : public Node3D {
  public:
    explicit GeometryInstance3D(std::string name) : Node3D(std::move(name)) {}
    ~GeometryInstance3D() override;

    void set_material_override(Ref<Material> material);
    const Ref<Material>& material_override() const { return material_override_; }
    void set_cast_shadows_setting(ShadowCasting mode);
    ShadowCasting cast_shadows_setting() const { return cast_shadows_; }
    // Level of detail: shown (and cast) only while the camera is `begin` to `end` metres from its
    // bounds, or from `from` (end 0: no far end); see RenderServer::instance_set_visibility_range.
    void set_visibility_range(float begin, float end, const AABB& from = AABB());
    float visibility_range_begin() const { return range_begin_; }
    float visibility_range_end() const { return range_end_; }
    const AABB& visibility_range_from() const { return range_from_; }
    // The renderer handle (null outside the tree).
    InstanceId instance_id() const { return instance_; }

  protected:
    void _enter_tree() override;
    void _exit_tree() override;
    void _transform_changed() override;
    void _visibility_changed() override;
    // Pushes the geometry (mesh or multimesh) to the instance.
    virtual void _push_geometry() = 0;

    InstanceId instance_;

  private:
    Ref<Material> material_override_;
    ShadowCasting cast_shadows_ = ShadowCasting::On;
    float range_begin_ = 0.0f, range_end_ = 0.0f;
    AABB range_from_;
};

class MeshInstance3D : public GeometryInstance3D {
  public:
    explicit MeshInstance3D(std::string name = "MeshInstance3D") : GeometryInstance3D(std::move(name)) {}
    const char* type_name() const override { return "MeshInstance3D"; }

    void set_mesh(Ref<Mesh> mesh);
    const Ref<Mesh>& mesh() const { return mesh_; }
    // Local bounds of the mesh (empty without one).
    AABB get_aabb() const { return mesh_ ? mesh_->aabb() : AABB{}; }

  protected:
    void _push_geometry() override;

  private:
    Ref<Mesh> mesh_;
};

class MultiMeshInstance3D : public GeometryInstance3D {
  public:
    explicit MultiMeshInstance3D(std::string name = "MultiMeshInstance3D")
        : GeometryInstance3D(std::move(name)) {}
    const char* type_name() const override { return "MultiMeshInstance3D"; }

    void set_multimesh(Ref<MultiMesh> multimesh);
    const Ref<MultiMesh>& multimesh() const { return multimesh_; }

  protected:
    void _push_geometry() override;

  private:
    Ref<MultiMesh> multimesh_;
};

}  // namespace lx

// Scene nodes over the physics server (PhysicsServer::main()). They own their server handles for
// as long as they are in the tree and push their global transforms whenever they enter it or
// move; the server never sees a node.
//
//   StaticBody3D        a static body; its direct CollisionShape3D children give its shapes
//   CollisionShape3D    one shared Shape3D at the node's transform relative to its body
//   CharacterBody3D     the kinematic capsule that moves by `velocity` and reports floor contact
//   SpringArm3D         the camera boom: casts along its +z and keeps its children clear of walls
#pragma once

#include <algorithm>
#include <memory>
#include <vector>

#include "engine/physics/physics_server.h"
#include "engine/resources/resource.h"
#include "engine/scene/node_3d.h"

namespace lx {

class Mesh;

// A collision shape shared by any number of CollisionShape3D nodes (the same object, not a
// copy). It keeps what it was made from, so it is rebuilt if the physics world was reset.
class Shape3D : public Resource {
  public:
    enum class Kind { Box, Sphere, Cylinder, Capsule, Trimesh, Heightfield };

    static Ref<Shape3D> box(const Vec3& size);  // full size, centred
    static Ref<Shape3D> sphere(float radius);
    static Ref<Shape3D> cylinder(float radius, float height);  // along y
    static Ref<Shape3D> capsule(float radius, float height);   // along y, height includes the caps
    // Three vertices per triangle; trailing vertices are dropped with a warning.
    static Ref<Shape3D> trimesh(std::vector<Vec3> triangle_vertices);
    // Concave shape from every surface of a mesh.
    static Ref<Shape3D> trimesh_from_mesh(const Mesh& mesh);
    // A height field (PhysicsServer::shape_heightfield): rows along z, centred on the node in x and z.
    static Ref<Shape3D> heightfield(int columns, int rows, float cell, std::vector<float> heights);

    ~Shape3D() override;
    Kind kind() const { return kind_; }
    Vec3 size() const { return size_; }       // box size
    float radius() const { return radius_; }  // sphere, cylinder, capsule
    float height() const { return height_; }  // cylinder, capsule
    // Triangles of a triangle mesh, or those a height field stands for (two per cell).
    size_t triangle_count() const {
        return kind_ == Kind::Heightfield
                   ? size_t(std::max(columns_ - 1, 0)) * size_t(std::max(rows_ - 1, 0)) * 2
                   : triangles_.size() / 3;
    }
    // The server shape, made on first use (and again after a reset of the world).
    ShapeId id() const;

  private:
    Shape3D() = default;
    Kind kind_ = Kind::Box;
    Vec3 size_{1.0f};
    float radius_ = 0.5f;
    float height_ = 1.0f;
    std::vector<Vec3> triangles_;
    std::vector<float> heights_;
    int columns_ = 0, rows_ = 0;
    float cell_ = 1.0f;
    mutable ShapeId id_;
};

class CollisionShape3D;

// A static collision body: layer and mask bits, and the shapes of its direct CollisionShape3D
// children. Default layer and mask: the world layer 1.
class StaticBody3D : public Node3D {
  public:
    explicit StaticBody3D(std::string name = "StaticBody3D") : Node3D(std::move(name)) {}
    ~StaticBody3D() override;
    const char* type_name() const override { return "StaticBody3D"; }

    uint32_t collision_layer() const { return layer_; }
    uint32_t collision_mask() const { return mask_; }
    void set_collision_layer(uint32_t layer);
    void set_collision_mask(uint32_t mask);
    // Null while outside the tree.
    BodyId body_id() const { return body_; }

    // Called by CollisionShape3D children.
    void _shape_entered(CollisionShape3D* shape);
    void _shape_exited(CollisionShape3D* shape);
    void _shape_moved(CollisionShape3D* shape);

  protected:
    void _enter_tree() override;
    void _exit_tree() override;
    void _transform_changed() override;

  private:
    Transform3D shape_local(const CollisionShape3D* shape) const;

    uint32_t layer_ = LAYER_WORLD;
    uint32_t mask_ = LAYER_WORLD;
    BodyId body_;
    std::vector<CollisionShape3D*> slots_;  // mirrors the server's shape order
};

// One shape of the parent StaticBody3D, placed by this node's transform relative to the body.
// Under a CharacterBody3D a capsule shape sets the character's capsule instead.
class CollisionShape3D : public Node3D {
  public:
    explicit CollisionShape3D(std::string name = "CollisionShape3D") : Node3D(std::move(name)) {}
    const char* type_name() const override { return "CollisionShape3D"; }

    Ref<Shape3D> shape() const { return shape_; }
    void set_shape(Ref<Shape3D> shape);
    bool disabled() const { return disabled_; }
    void set_disabled(bool disabled);

    // Bookkeeping of the owning body.
    int _slot = -1;
    Transform3D _pushed_local;

  protected:
    void _enter_tree() override;
    void _exit_tree() override;
    void _transform_changed() override;

  private:
    void reattach();
    StaticBody3D* body_ = nullptr;
    Ref<Shape3D> shape_;
    bool disabled_ = false;
};

// Kinematic capsule character. Set `velocity` and call move_and_slide() from the physics tick:
// the body moves, slides along what it meets, updates `velocity` and its own position, and
// reports floor, wall and ceiling contact. The capsule stays upright whatever the node's turn.
// Defaults are the player's: radius 0.42 m, height 1.78 m, centre 0.89 m up, layer 2, mask 1.
class CharacterBody3D : public Node3D {
  public:
    explicit CharacterBody3D(std::string name = "CharacterBody3D");
    ~CharacterBody3D() override;
    const char* type_name() const override { return "CharacterBody3D"; }

    Vec3 velocity{0.0f};

    // Capsule of total height `height`, centred `center_offset` above the body origin.
    void set_capsule(float radius, float height, const Vec3& center_offset);
    float capsule_radius() const { return desc_.radius; }
    float capsule_height() const { return desc_.height; }
    Vec3 capsule_center_offset() const { return desc_.center_offset; }

    uint32_t collision_layer() const { return desc_.layer; }
    uint32_t collision_mask() const { return desc_.mask; }
    void set_collision_layer(uint32_t layer);
    void set_collision_mask(uint32_t mask);
    float floor_max_angle() const { return desc_.floor_max_angle; }  // radians
    void set_floor_max_angle(float radians);
    float floor_snap_length() const { return desc_.floor_snap_length; }
    void set_floor_snap_length(float metres);
    int max_slides() const { return desc_.max_slides; }
    void set_max_slides(int n);
    Vec3 up_direction() const { return desc_.up_direction; }
    void set_up_direction(const Vec3& up);

    // Moves by velocity over the tree's physics tick; true when anything was hit.
    bool move_and_slide();
    bool is_on_floor() const { return contacts_.on_floor; }
    bool is_on_wall() const { return contacts_.on_wall; }
    bool is_on_ceiling() const { return contacts_.on_ceiling; }
    Vec3 get_floor_normal() const { return contacts_.floor_normal; }
    Vec3 get_wall_normal() const { return contacts_.wall_normal; }
    // Null while outside the tree.
    CharacterId character_id() const { return character_; }

  protected:
    void _enter_tree() override;
    void _exit_tree() override;
    void _transform_changed() override;

  private:
    void push_desc();
    CharacterDesc desc_;
    CharacterContacts contacts_;
    CharacterId character_;
    bool moving_ = false;  // our own position update, not a teleport
};

// Camera boom. Each physics tick it casts from its global origin along its local +z for
// `spring_length` (a sphere of `shape_radius`, or a ray when the radius is 0) against
// `collision_mask`, and places its 3D children at the free length on its +z axis.
class SpringArm3D : public Node3D {
  public:
    explicit SpringArm3D(std::string name = "SpringArm3D") : Node3D(std::move(name)) {}
    const char* type_name() const override { return "SpringArm3D"; }

    float spring_length() const { return spring_length_; }
    void set_spring_length(float metres) { spring_length_ = std::max(0.0f, metres); }
    float margin() const { return margin_; }
    void set_margin(float metres) { margin_ = std::max(0.0f, metres); }
    uint32_t collision_mask() const { return mask_; }
    void set_collision_mask(uint32_t mask) { mask_ = mask; }
    float shape_radius() const { return shape_radius_; }
    void set_shape_radius(float radius) { shape_radius_ = std::max(0.0f, radius); }

    // Distance from the boom's origin to where its children were last placed.
    float get_hit_length() const { return hit_length_; }
    // Casts and places the children now (the physics tick does this on its own).
    void update_boom();

  protected:
    void _enter_tree() override;
    void _physics_process(double delta) override;

  private:
    float spring_length_ = 1.0f;
    float margin_ = 0.01f;
    uint32_t mask_ = LAYER_WORLD;
    float shape_radius_ = 0.0f;
    float hit_length_ = 0.0f;
};

}  // namespace lx

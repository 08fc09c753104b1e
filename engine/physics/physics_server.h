// The collision half of the engine: one collision world of static bodies, kinematic capsule
// characters and shape casts, reached only through typed handles. Nothing here simulates
// dynamics; bodies stay where they are put and characters move only when asked to.
//
// Layers and masks are 32-bit sets. A character or a query collides with a body when its mask
// shares a bit with the body's layer; the body's own mask matters only for what it would query.
// Layer 1 (bit 0) holds all static world geometry.
//
// Handles carry a generation, so a handle kept past a free or a reset() (a scene reload) is
// detected and ignored with a log line instead of reaching a newer object in the same slot.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/core/handle.h"
#include "engine/core/math.h"

namespace lx {

// The physics kinds of the engine-wide handle (engine/core/handle.h).
template <class Tag>
using PhysicsHandle = Handle<Tag>;

struct PhysicsShapeTag {};
struct PhysicsBodyTag {};
struct PhysicsCharacterTag {};

using ShapeId = PhysicsHandle<PhysicsShapeTag>;
using BodyId = PhysicsHandle<PhysicsBodyTag>;
using CharacterId = PhysicsHandle<PhysicsCharacterTag>;

// Layer n (1-based, as the game names them) as a bit.
constexpr uint32_t layer_bit(int n) { return n >= 1 && n <= 32 ? (1u << (n - 1)) : 0u; }
constexpr uint32_t LAYER_WORLD = layer_bit(1);   // terrain, solids, colliders, ice platforms
constexpr uint32_t LAYER_PLAYER = layer_bit(2);  // the player's body
constexpr uint32_t LAYER_ALL = 0xFFFFFFFFu;

// Result of a ray cast; `hit` false means nothing was in the way.
struct RayHit {
    bool hit = false;
    Vec3 position{0.0f};  // world point on the surface
    Vec3 normal{0.0f};    // surface normal facing the ray's start
    double fraction = 1.0;
    BodyId body;  // null when a character was hit
};

// Result of a shape cast: the fraction of the motion that is free, and what stopped it.
struct ShapeCastHit {
    bool hit = false;
    double safe_fraction = 1.0;  // the shape can move this far without touching anything
    Vec3 normal{0.0f};           // surface normal at the first contact, facing the shape
    BodyId body;
};

// Capsule character settings. The capsule stands along +y; its height is the total height,
// caps included, and its centre sits at position + center_offset (origin at the feet when
// center_offset.y = height / 2).
struct CharacterDesc {
    float radius = 0.42f;
    float height = 1.78f;
    Vec3 center_offset{0.0f, 0.89f, 0.0f};
    uint32_t layer = LAYER_PLAYER;
    uint32_t mask = LAYER_WORLD;
    Vec3 up_direction{0.0f, 1.0f, 0.0f};
    float floor_max_angle = 0.785398f;  // radians (45 degrees); steeper surfaces are walls
    float floor_snap_length = 0.45f;    // reach of the snap that keeps a walker on ramps and steps
    int max_slides = 4;
    float safe_margin = 0.004f;  // gap kept to surfaces so the next sweep starts clear
};

// What the last move touched.
struct CharacterContacts {
    bool on_floor = false;
    bool on_wall = false;
    bool on_ceiling = false;
    Vec3 floor_normal{0.0f, 1.0f, 0.0f};
    Vec3 wall_normal{0.0f};
};

// One collision world. Static bodies hold shapes, characters move through them, queries look
// at both. Not copyable; one per scene world plus the process-wide main() the nodes use.
class PhysicsServer {
  public:
    PhysicsServer();
    ~PhysicsServer();
    PhysicsServer(const PhysicsServer&) = delete;
    PhysicsServer& operator=(const PhysicsServer&) = delete;

    // The world the scene nodes use.
    static PhysicsServer& main();
    // Frees every shape, body and character; handles made before become stale.
    void reset();

    // ---- shapes: shared by any number of bodies; freeing one still in use keeps it alive
    // until its last body lets go.
    ShapeId shape_box(const Vec3& half_extents);
    ShapeId shape_sphere(float radius);
    ShapeId shape_cylinder(float radius, float height);  // along y, height is the full height
    ShapeId shape_capsule(float radius, float height);   // along y, height includes both caps
    // Concave mesh with a bounding-volume tree; three vertices per triangle.
    ShapeId shape_trimesh(const std::vector<Vec3>& triangle_vertices);
    // Same from an indexed mesh (three indices per triangle).
    ShapeId shape_trimesh_indexed(const std::vector<Vec3>& vertices, const std::vector<uint32_t>& indices);
    // A height field of `columns` x `rows` samples `cell` metres apart, row-major (rows along z),
    // centred on the origin in x and z, heights in metres along y. Each cell is two triangles split
    // along its (x+1, z)-(x, z+1) diagonal. Needs no tree of its own: far cheaper to build than the
    // same surface as a triangle mesh.
    ShapeId shape_heightfield(int columns, int rows, float cell, const std::vector<float>& heights);
    void shape_free(ShapeId shape);
    bool shape_is_valid(ShapeId shape) const;

    // ---- static bodies
    BodyId body_create_static(uint32_t layer = LAYER_WORLD, uint32_t mask = LAYER_WORLD);
    void body_free(BodyId body);
    bool body_is_valid(BodyId body) const;
    // Returns the new shape's index in the body, or -1 on a bad handle.
    int body_add_shape(BodyId body, ShapeId shape, const Transform3D& local = Transform3D());
    void body_set_shape_transform(BodyId body, int index, const Transform3D& local);
    // Removes one shape; the body's last shape takes over the freed index.
    void body_remove_shape(BodyId body, int index);
    void body_clear_shapes(BodyId body);
    int body_shape_count(BodyId body) const;
    // Rigid transforms only: a scaled basis is orthonormalised (with a warning).
    void body_set_transform(BodyId body, const Transform3D& xform);
    Transform3D body_get_transform(BodyId body) const;
    void body_set_layers(BodyId body, uint32_t layer, uint32_t mask);
    uint32_t body_get_layer(BodyId body) const;
    // A disabled body is out of the world: nothing collides with it.
    void body_set_enabled(BodyId body, bool enabled);
    bool body_is_enabled(BodyId body) const;

    // ---- kinematic characters
    CharacterId character_create(const CharacterDesc& desc, const Vec3& position = Vec3(0.0f));
    void character_free(CharacterId ch);
    bool character_is_valid(CharacterId ch) const;
    void character_set_desc(CharacterId ch, const CharacterDesc& desc);
    CharacterDesc character_get_desc(CharacterId ch) const;
    // Teleports; the contacts of the last move are kept.
    void character_set_position(CharacterId ch, const Vec3& position);
    Vec3 character_get_position(CharacterId ch) const;
    // Moves by velocity * dt, sliding along what it meets, and corrects the velocity: the part
    // into a wall is removed, vertical speed is zeroed on landing and upward speed on a ceiling.
    // Returns true when anything was hit (the floor snap does not count).
    bool character_move_and_slide(CharacterId ch, Vec3& velocity, double dt);
    CharacterContacts character_contacts(CharacterId ch) const;
    bool character_is_on_floor(CharacterId ch) const { return character_contacts(ch).on_floor; }
    bool character_is_on_wall(CharacterId ch) const { return character_contacts(ch).on_wall; }
    bool character_is_on_ceiling(CharacterId ch) const { return character_contacts(ch).on_ceiling; }

    // ---- queries
    // Sweeps a sphere from `from` to `to`; the safe fraction is 1.0 when nothing is hit.
    double sphere_cast(const Vec3& from, const Vec3& to, float radius, uint32_t mask = LAYER_ALL) const;
    ShapeCastHit sphere_cast_hit(const Vec3& from, const Vec3& to, float radius,
                                 uint32_t mask = LAYER_ALL) const;
    RayHit ray_cast(const Vec3& from, const Vec3& to, uint32_t mask = LAYER_ALL) const;

    // Counters for tests and the debug overlay.
    int body_count() const;
    int shape_count() const;
    int character_count() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace lx

/*
 * Connects scene nodes to the physics server. A Shape3D describes geometry and builds its server
 * shape on first use; a CollisionShape3D attaches it to the StaticBody3D directly above, or passes
 * a capsule's measures to a CharacterBody3D. Static bodies push their transform to the server,
 * while a character also takes its position back after move_and_slide(). SpringArm3D only queries
 * the server, placing its children at the distance a cast finds free. Bodies and characters exist
 * on the server while their nodes are in the tree, and must be created before
 * Node3D::_enter_tree() sends the first transform.
 */
#include "engine/scene/physics_nodes.h"

#include <algorithm>

#include "engine/core/log.h"
#include "engine/core/scene_tree.h"
#include "engine/resources/mesh.h"

namespace lx {

namespace {
const char* TAG = "physics";
PhysicsServer& server() { return PhysicsServer::main(); }
}  // namespace

// ---- Shape3D ----------------------------------------------------------------------------------

Ref<Shape3D> Shape3D::box(const Vec3& size) {
    Ref<Shape3D> s(new Shape3D());
    s->kind_ = Kind::Box;
    s->size_ = size;
    return s;
}

Ref<Shape3D> Shape3D::sphere(float radius) {
    Ref<Shape3D> s(new Shape3D());
    s->kind_ = Kind::Sphere;
    s->radius_ = radius;
    return s;
}

Ref<Shape3D> Shape3D::cylinder(float radius, float height) {
    Ref<Shape3D> s(new Shape3D());
    s->kind_ = Kind::Cylinder;
    s->radius_ = radius;
    s->height_ = height;
    return s;
}

Ref<Shape3D> Shape3D::capsule(float radius, float height) {
    Ref<Shape3D> s(new Shape3D());
    s->kind_ = Kind::Capsule;
    s->radius_ = radius;
    s->height_ = height;
    return s;
}

Ref<Shape3D> Shape3D::trimesh(std::vector<Vec3> triangle_vertices) {
    Ref<Shape3D> s(new Shape3D());
    s->kind_ = Kind::Trimesh;
    if (triangle_vertices.size() % 3) {
        LX_LOG_WARN(TAG, "trimesh shape: %zu trailing vertices ignored", triangle_vertices.size() % 3);
        // Keeps whole triangles only: 10 vertices leave a remainder of 1 and shrink to 9. The
        // warning comes first because it needs the old size.
        triangle_vertices.resize(triangle_vertices.size() - triangle_vertices.size() % 3);
    }
    s->triangles_ = std::move(triangle_vertices);
    return s;
}

Ref<Shape3D> Shape3D::heightfield(int columns, int rows, float cell, std::vector<float> heights) {
    Ref<Shape3D> s(new Shape3D());
    s->kind_ = Kind::Heightfield;
    s->columns_ = columns;
    s->rows_ = rows;
    s->cell_ = cell;
    s->heights_ = std::move(heights);
    return s;
}

Ref<Shape3D> Shape3D::trimesh_from_mesh(const Mesh& mesh) {
    std::vector<Vec3> tris;
    size_t count = 0;
    for (size_t i = 0; i < mesh.surface_count(); ++i) count += mesh.surface(i).arrays.triangle_count();
    // Three vertices per triangle, reserved up front so the copying below need not regrow the
    // vector.
    tris.reserve(count * 3);
    for (size_t i = 0; i < mesh.surface_count(); ++i) {
        const SurfaceArrays& a = mesh.surface(i).arrays;
        if (a.indices.empty()) {
            // Without indices, each three consecutive positions form a triangle. Integer division
            // drops a remainder: 11 positions give 3 * 3 = 9.
            tris.insert(tris.end(), a.positions.begin(), a.positions.begin() + (a.positions.size() / 3) * 3);
            continue;
        }
        // The bound leaves out an incomplete last triple: with 8 indices k takes 0 and 3, and
        // stops at 6 because 6 + 2 is not below 8.
        for (size_t k = 0; k + 2 < a.indices.size(); k += 3) {
            const uint32_t i0 = a.indices[k], i1 = a.indices[k + 1], i2 = a.indices[k + 2];
            // One index out of range drops its whole triangle, which keeps the list a multiple of
            // three.
            if (i0 >= a.positions.size() || i1 >= a.positions.size() || i2 >= a.positions.size()) continue;
            tris.insert(tris.end(), {a.positions[i0], a.positions[i1], a.positions[i2]});
        }
    }
    if (tris.empty()) LX_LOG_WARN(TAG, "trimesh shape from a mesh without triangles");
    return trimesh(std::move(tris));
}

Shape3D::~Shape3D() {
    if (server().shape_is_valid(id_)) server().shape_free(id_);
}

ShapeId Shape3D::id() const {
    // The server shape is made on the first call and reused by later ones, so all bodies using
    // this Shape3D share it. If the server no longer knows the handle, the shape is built again
    // from the stored parameters, which is why the triangles and heights are kept.
    if (server().shape_is_valid(id_)) return id_;
    PhysicsServer& ps = server();
    switch (kind_) {
        case Kind::Box:
            // The box is described by full size but built from half extents: (2, 4, 6) becomes (1,
            // 2, 3).
            id_ = ps.shape_box(size_ * 0.5f);
            break;
        case Kind::Sphere:
            id_ = ps.shape_sphere(radius_);
            break;
        case Kind::Cylinder:
            id_ = ps.shape_cylinder(radius_, height_);
            break;
        case Kind::Capsule:
            id_ = ps.shape_capsule(radius_, height_);
            break;
        case Kind::Trimesh:
            id_ = ps.shape_trimesh(triangles_);
            break;
        case Kind::Heightfield:
            id_ = ps.shape_heightfield(columns_, rows_, cell_, heights_);
            break;
    }
    return id_;
}

// ---- StaticBody3D -----------------------------------------------------------------------------

StaticBody3D::~StaticBody3D() {
    // Normally freed on leaving the tree; this covers a body destroyed while still inside it.
    if (server().body_is_valid(body_)) server().body_free(body_);
}

void StaticBody3D::set_collision_layer(uint32_t layer) {
    layer_ = layer;
    // Without a body the value is only stored, and _enter_tree() creates the body with it.
    if (body_) server().body_set_layers(body_, layer_, mask_);
}

void StaticBody3D::set_collision_mask(uint32_t mask) {
    mask_ = mask;
    if (body_) server().body_set_layers(body_, layer_, mask_);
}

void StaticBody3D::_enter_tree() {
    // The body exists before Node3D's hook pushes the first transform; shapes join as the
    // children enter after this.
    if (!server().body_is_valid(body_)) body_ = server().body_create_static(layer_, mask_);
    // slots_ mirrors the server's shape indices, and a new body starts with no shapes.
    slots_.clear();
    Node3D::_enter_tree();
}

void StaticBody3D::_exit_tree() {
    // Marks the children as detached before the body goes, so that a later _shape_exited() from
    // one of them returns early instead of using a dead index.
    for (CollisionShape3D* s : slots_) s->_slot = -1;
    slots_.clear();
    if (server().body_is_valid(body_)) server().body_free(body_);
    body_ = BodyId();
}

void StaticBody3D::_transform_changed() {
    // one going at the frame's end keeps its place: a parent shrinking away as it goes (the ice
    // platform) would only hand the server a scale it cannot use
    if (body_ && !is_queued_for_deletion()) server().body_set_transform(body_, global_transform());
}

Transform3D StaticBody3D::shape_local(const CollisionShape3D* shape) const {
    // Takes the child's place relative to the body: unrotated and unscaled, a body at x = 10 and a
    // shape at x = 12 give 2.
    return global_transform().affine_inverse() * shape->global_transform();
}

void StaticBody3D::_shape_entered(CollisionShape3D* shape) {
    // A shape already in a slot is refused, so a repeated call cannot add it twice. A disabled or
    // empty one is left out until set_disabled() or set_shape() attaches it.
    if (!body_ || shape->_slot >= 0 || !shape->shape() || shape->disabled()) return;
    const Transform3D local = shape_local(shape);
    const int index = server().body_add_shape(body_, shape->shape()->id(), local);
    // The server did not add it; _slot stays -1 and the shape counts as detached.
    if (index < 0) return;
    shape->_slot = index;
    shape->_pushed_local = local;
    if (size_t(index) >= slots_.size()) slots_.resize(size_t(index) + 1, nullptr);
    slots_[size_t(index)] = shape;
}

void StaticBody3D::_shape_exited(CollisionShape3D* shape) {
    const int index = shape->_slot;
    // The slot must still name this very shape, otherwise the removal would hit another one.
    if (!body_ || index < 0 || size_t(index) >= slots_.size() || slots_[size_t(index)] != shape) return;
    server().body_remove_shape(body_, index);
    // The server moved its last shape into the hole; follow it.
    slots_[size_t(index)] = slots_.back();
    // Removing A from A, B, C puts C in slot 0, and C must learn its new index. If the removed
    // shape is itself the last, this writes its own index again, so the reset to -1 has to come
    // afterwards.
    slots_[size_t(index)]->_slot = index;
    slots_.pop_back();
    shape->_slot = -1;
}

void StaticBody3D::_shape_moved(CollisionShape3D* shape) {
    if (!body_ || shape->_slot < 0) return;
    const Transform3D local = shape_local(shape);
    // Moving the whole body moves every child too; their place on the body stays the same.
    const Vec3 d = local.origin - shape->_pushed_local.origin;
    const Mat3 m = local.basis.m - shape->_pushed_local.basis.m;
    // Sum of the squared differences in origin and in the three basis columns, so the limit of
    // 1e-10 stands for a combined change of 1e-5. A shift of 0.001 gives 1e-6 and is sent. Smaller
    // changes leave _pushed_local alone, so slow drift adds up until it passes the limit.
    const float change = glm::dot(d, d) + glm::dot(m[0], m[0]) + glm::dot(m[1], m[1]) + glm::dot(m[2], m[2]);
    if (change < 1e-10f) return;
    shape->_pushed_local = local;
    server().body_set_shape_transform(body_, shape->_slot, local);
}

// ---- CollisionShape3D ---------------------------------------------------------------------------

void CollisionShape3D::set_shape(Ref<Shape3D> shape) {
    // Detached before shape_ changes, since dropping the last reference to the old shape frees its
    // server shape while the body would still be using it.
    if (body_) body_->_shape_exited(this);
    shape_ = std::move(shape);
    reattach();
}

void CollisionShape3D::set_disabled(bool disabled) {
    if (disabled_ == disabled) return;
    if (body_) body_->_shape_exited(this);
    disabled_ = disabled;
    reattach();
}

void CollisionShape3D::reattach() {
    if (!is_inside_tree()) return;
    if (body_) {
        body_->_shape_entered(this);
    } else if (auto* ch = dynamic_cast<CharacterBody3D*>(parent())) {
        // A character takes only a capsule, with this node's local position as the centre offset;
        // other kinds leave its measures as they are.
        if (shape_ && shape_->kind() == Shape3D::Kind::Capsule && !disabled_)
            ch->set_capsule(shape_->radius(), shape_->height(), position());
    }
}

void CollisionShape3D::_enter_tree() {
    // Only the direct parent counts; a body further up is not looked for.
    body_ = dynamic_cast<StaticBody3D*>(parent());
    if (!body_ && !dynamic_cast<CharacterBody3D*>(parent()))
        LX_LOG_WARN(TAG, "collision shape '%s' is not under a body; it collides with nothing",
                    name().c_str());
    Node3D::_enter_tree();
    // Comes after Node3D::_enter_tree(), which marks the global transform dirty, so the place on
    // the body is computed from the current parent.
    reattach();
}

void CollisionShape3D::_exit_tree() {
    // Does nothing if the body left the tree first, as it has then set _slot to -1.
    if (body_) body_->_shape_exited(this);
    body_ = nullptr;
}

void CollisionShape3D::_transform_changed() {
    if (body_) body_->_shape_moved(this);
}

// ---- CharacterBody3D ---------------------------------------------------------------------------

CharacterBody3D::CharacterBody3D(std::string name) : Node3D(std::move(name)) {}

CharacterBody3D::~CharacterBody3D() {
    if (server().character_is_valid(character_)) server().character_free(character_);
}

void CharacterBody3D::push_desc() {
    if (character_) server().character_set_desc(character_, desc_);
}

void CharacterBody3D::set_capsule(float radius, float height, const Vec3& center_offset) {
    desc_.radius = radius;
    desc_.height = height;
    desc_.center_offset = center_offset;
    // Before the character exists this changes desc_ alone, and _enter_tree() creates the
    // character from it.
    push_desc();
}

void CharacterBody3D::set_collision_layer(uint32_t layer) {
    desc_.layer = layer;
    push_desc();
}

void CharacterBody3D::set_collision_mask(uint32_t mask) {
    desc_.mask = mask;
    push_desc();
}

void CharacterBody3D::set_floor_max_angle(float radians) {
    desc_.floor_max_angle = radians;
    push_desc();
}

void CharacterBody3D::set_floor_snap_length(float metres) {
    desc_.floor_snap_length = metres;
    push_desc();
}

void CharacterBody3D::set_max_slides(int n) {
    desc_.max_slides = n;
    push_desc();
}

void CharacterBody3D::set_up_direction(const Vec3& up) {
    desc_.up_direction = up;
    push_desc();
}

void CharacterBody3D::_enter_tree() {
    // Created at the origin; the hook below corrects that at once, and needs the handle to do so.
    if (!server().character_is_valid(character_)) character_ = server().character_create(desc_, Vec3(0.0f));
    Node3D::_enter_tree();  // pushes the global position
}

void CharacterBody3D::_exit_tree() {
    if (server().character_is_valid(character_)) server().character_free(character_);
    character_ = CharacterId();
    // Contacts from the last move would otherwise still be reported outside the tree.
    contacts_ = CharacterContacts();
}

void CharacterBody3D::_transform_changed() {
    // Game code placing the body (spawn, respawn, a moving parent) teleports the capsule.
    if (character_ && !moving_) server().character_set_position(character_, global_position());
}

bool CharacterBody3D::move_and_slide() {
    if (!server().character_is_valid(character_)) {
        LX_LOG_WARN(TAG, "move_and_slide on '%s' outside the tree", name().c_str());
        return false;
    }
    // The step length comes from the scene tree; 1/60 s serves only when tree() is null.
    const double dt = tree() ? tree()->physics_delta() : 1.0 / 60.0;
    const bool collided = server().character_move_and_slide(character_, velocity, dt);
    contacts_ = server().character_contacts(character_);
    // Setting the position calls _transform_changed(), which would teleport the capsule to where
    // the server has just put it. The flag suppresses that for this node only; children still hear
    // of the move.
    moving_ = true;
    set_global_position(server().character_get_position(character_));
    moving_ = false;
    return collided;
}

// ---- SpringArm3D --------------------------------------------------------------------------------

void SpringArm3D::_enter_tree() {
    Node3D::_enter_tree();
    // Places the children on entry rather than at the first physics step.
    update_boom();
}

void SpringArm3D::_physics_process(double) { update_boom(); }

void SpringArm3D::update_boom() {
    const Transform3D& g = global_transform();
    Vec3 dir = g.basis.z();
    const float len2 = glm::dot(dir, dir);
    // Normalised, so that a scaled arm still casts over spring_length_ in world units. An axis
    // scaled to almost nothing has no direction and falls back to world +z.
    dir = len2 > 1e-12f ? dir / std::sqrt(len2) : Vec3(0, 0, 1);
    float length = spring_length_;
    // A length of zero or less skips the cast and is used as it stands.
    if (spring_length_ > 0.0f) {
        const Vec3 to = g.origin + dir * spring_length_;
        if (shape_radius_ > 0.0f) {
            const double f = server().sphere_cast(g.origin, to, shape_radius_, mask_);
            // The cast returns a fraction of the way, where 1 or more leaves the full length
            // without a margin. With length 4 and margin 0.1, a fraction of 0.5 gives 1.9, while
            // 0.01 gives -0.06, raised to 0.
            if (f < 1.0) length = std::max(0.0f, float(f) * spring_length_ - margin_);
        } else {
            const RayHit hit = server().ray_cast(g.origin, to, mask_);
            if (hit.hit) length = std::max(0.0f, float(hit.fraction) * spring_length_ - margin_);
        }
    }
    // Kept in world units, before the division by the arm's scale.
    hit_length_ = length;
    // Children sit on the boom's own +z axis; a scaled boom scales the offset back out.
    const float axis_scale = std::sqrt(std::max(len2, 1e-12f));
    // On an arm scaled by 2, a length of 3 becomes a local z of 1.5, which is 3 again in the
    // world. Each direct 3D child is moved, and x and y are set to 0, so an offset of its own is
    // lost at the next update; put it on a node below the child.
    for (const auto& c : children())
        if (auto* n = dynamic_cast<Node3D*>(c.get())) n->set_position(Vec3(0.0f, 0.0f, length / axis_scale));
}

}  // namespace lx

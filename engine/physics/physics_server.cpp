// Bullet-backed collision world. Only this file includes Bullet.
//
// [SECTION] helpers and slot pools
// [SECTION] shapes
// [SECTION] static bodies
// [SECTION] characters: penetration recovery, swept slides, floor snap
// [SECTION] queries
#include "engine/physics/physics_server.h"

#include <BulletCollision/CollisionShapes/btHeightfieldTerrainShape.h>
#include <btBulletCollisionCommon.h>

#include <cmath>
#include <optional>

#include "engine/core/contract.h"
#include "engine/core/log.h"

namespace lx {

namespace {

const char* TAG = "physics";

// A Bullet object remembers what owns it (user index 2) and its pool slot (user index), so a
// query hit maps back to a handle through HandlePool::handle_of.
constexpr int KIND_BODY = 1;
constexpr int KIND_CHARACTER = 2;

template <class Tag>
void tag_object(btCollisionObject& o, Handle<Tag> id, int kind) {
    o.setUserIndex(int(id.index - 1));
    o.setUserIndex2(kind);
}

btVector3 to_bt(const Vec3& v) { return {v.x, v.y, v.z}; }
Vec3 to_lx(const btVector3& v) { return {v.x(), v.y(), v.z()}; }

bool is_finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Bullet transforms are rigid; a scaled basis is orthonormalised and `scaled` set.
btTransform to_bt(const Transform3D& t, bool* scaled = nullptr) {
    Basis b = t.basis;
    const Vec3 s = b.get_scale();
    const bool has_scale =
        std::fabs(s.x - 1.0f) > 1e-3f || std::fabs(s.y - 1.0f) > 1e-3f || std::fabs(s.z - 1.0f) > 1e-3f;
    if (has_scale) b = b.orthonormalized();
    if (scaled) *scaled = has_scale;
    const Mat3& m = b.m;  // column-major: m[col][row]
    const btMatrix3x3 r(m[0][0], m[1][0], m[2][0], m[0][1], m[1][1], m[2][1], m[0][2], m[1][2], m[2][2]);
    return btTransform(r, to_bt(t.origin));
}

Transform3D to_lx(const btTransform& t) {
    const btMatrix3x3& r = t.getBasis();
    return Transform3D(Basis(to_lx(r.getColumn(0)), to_lx(r.getColumn(1)), to_lx(r.getColumn(2))),
                       to_lx(t.getOrigin()));
}

Vec3 slide(const Vec3& v, const Vec3& n) { return v - n * glm::dot(v, n); }
// Removes only the part of v that points into the surface.
Vec3 slide_into(const Vec3& v, const Vec3& n) {
    const float d = glm::dot(v, n);
    return d < 0.0f ? v - n * d : v;
}

// Sweep result callback: honours the query mask only (not the body's own mask), skips one object
// and ignores contacts whose normal does not oppose the motion, so moving away from a surface
// that is touched or slightly entered is never blocked.
struct SweepCallback : btCollisionWorld::ClosestConvexResultCallback {
    uint32_t mask;
    const btCollisionObject* exclude;
    btVector3 dir;

    SweepCallback(const btVector3& from, const btVector3& to, uint32_t mask_,
                  const btCollisionObject* exclude_)
        : ClosestConvexResultCallback(from, to),
          mask(mask_),
          exclude(exclude_),
          dir((to - from).normalized()) {}

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        if (proxy->m_clientObject == exclude) return false;
        return (uint32_t(proxy->m_collisionFilterGroup) & mask) != 0;
    }
    btScalar addSingleResult(btCollisionWorld::LocalConvexResult& r, bool normal_in_world) override {
        const btVector3 n = normal_in_world
                                ? r.m_hitNormalLocal
                                : r.m_hitCollisionObject->getWorldTransform().getBasis() * r.m_hitNormalLocal;
        if (n.dot(dir) > -1e-4f) return m_closestHitFraction;
        return ClosestConvexResultCallback::addSingleResult(r, normal_in_world);
    }
};

struct RayCallback : btCollisionWorld::ClosestRayResultCallback {
    uint32_t mask;
    RayCallback(const btVector3& from, const btVector3& to, uint32_t mask_)
        : ClosestRayResultCallback(from, to), mask(mask_) {}
    bool needsCollision(btBroadphaseProxy* proxy) const override {
        return (uint32_t(proxy->m_collisionFilterGroup) & mask) != 0;
    }
};

// Collects the contacts of one object closer than a distance (negative = overlapping) as
// (normal pushing the object away, signed distance).
struct ContactCollector : btCollisionWorld::ContactResultCallback {
    struct Contact {
        btVector3 normal;
        float distance;
    };
    const btCollisionObject* self;
    uint32_t mask;
    float max_distance;
    std::vector<Contact> contacts;

    ContactCollector(const btCollisionObject* self_, uint32_t mask_, float max_distance_)
        : self(self_), mask(mask_), max_distance(max_distance_) {
        m_closestDistanceThreshold = std::max(0.0f, max_distance_);
    }

    bool needsCollision(btBroadphaseProxy* proxy) const override {
        if (proxy->m_clientObject == self) return false;
        return (uint32_t(proxy->m_collisionFilterGroup) & mask) != 0;
    }
    btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper* w0, int, int,
                             const btCollisionObjectWrapper*, int, int) override {
        const float distance = cp.getDistance();
        if (distance >= max_distance) return 0;
        // The normal on B points from B toward A; push the character away from the other body.
        btVector3 n = cp.m_normalWorldOnB;
        if (w0->getCollisionObject() != self) n = -n;
        if (n.fuzzyZero()) return 0;
        contacts.push_back({n.normalized(), distance});
        return 0;
    }
};

}  // namespace

// =====================================================================================
// [SECTION] state
// =====================================================================================

struct ShapeData {
    // Mesh storage first so the shape that points into it is destroyed before it.
    std::vector<btVector3> vertices;
    std::vector<int> indices;
    std::unique_ptr<btTriangleIndexVertexArray> mesh;
    std::vector<float> heights;               // a height field's samples (the shape reads them)
    std::unique_ptr<btCollisionShape> inner;  // a height field, placed inside `shape`
    std::unique_ptr<btCollisionShape> shape;
};

struct BodyData {
    std::vector<std::shared_ptr<ShapeData>> shapes;  // keeps shared children alive
    std::unique_ptr<btCompoundShape> compound;
    std::unique_ptr<btCollisionObject> object;
    uint32_t layer = LAYER_WORLD;
    uint32_t mask = LAYER_WORLD;
    bool enabled = true;
    bool in_world = false;
    bool warned_scale = false;
};

struct CharacterData {
    CharacterDesc desc;
    Vec3 position{0.0f};
    CharacterContacts contacts;
    std::unique_ptr<btCapsuleShape> capsule;
    std::unique_ptr<btCollisionObject> object;
    // World revision at which the capsule was last known to overlap nothing; 0 after a teleport.
    uint64_t clean_revision = 0;
};

struct SweepResult {
    bool hit = false;
    float fraction = 1.0f;
    Vec3 normal{0.0f};
    const btCollisionObject* object = nullptr;
};

struct PhysicsServer::Impl {
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btCollisionWorld world{&dispatcher, &broadphase, &config};

    HandlePool<PhysicsShapeTag, std::shared_ptr<ShapeData>> shapes;
    HandlePool<PhysicsBodyTag, BodyData> bodies;
    HandlePool<PhysicsCharacterTag, CharacterData> characters;
    // Bumped whenever static geometry changes, so a character knows when it may have been overlapped.
    uint64_t revision = 1;

    ~Impl() { clear(); }

    void clear() {
        characters.for_each([this](CharacterId id, CharacterData&) { free_character(id); });
        bodies.for_each([this](BodyId id, BodyData&) { free_body(id); });
        shapes.for_each([this](ShapeId id, std::shared_ptr<ShapeData>&) { shapes.free(id); });
    }

    ShapeId add_shape(std::unique_ptr<ShapeData> data) {
        return shapes.create(std::shared_ptr<ShapeData>(std::move(data)));
    }

    // A body is in the world only while enabled and holding a shape: Bullet cannot place an
    // empty compound in the broadphase.
    void sync_membership(BodyData& b) {
        ++revision;
        const bool want = b.enabled && b.compound->getNumChildShapes() > 0;
        if (want && !b.in_world) {
            world.addCollisionObject(b.object.get(), int(b.layer), int(b.mask));
            b.in_world = true;
        } else if (!want && b.in_world) {
            world.removeCollisionObject(b.object.get());
            b.in_world = false;
        } else if (b.in_world) {
            world.updateSingleAabb(b.object.get());
        }
    }

    void free_body(BodyId id) {
        BodyData* b = bodies.get(id);
        if (!b) return;
        ++revision;
        if (b->in_world) world.removeCollisionObject(b->object.get());
        bodies.free(id);
    }

    void free_character(CharacterId id) {
        CharacterData* c = characters.get(id);
        if (!c) return;
        world.removeCollisionObject(c->object.get());
        characters.free(id);
    }

    BodyId body_of(const btCollisionObject* o) const {
        if (!o || o->getUserIndex2() != KIND_BODY) return BodyId();
        return bodies.handle_of(uint32_t(o->getUserIndex()));
    }

    void place_character(CharacterData& c) {
        c.object->setWorldTransform(
            btTransform(btMatrix3x3::getIdentity(), to_bt(c.position + c.desc.center_offset)));
        world.updateSingleAabb(c.object.get());
    }

    SweepResult sweep(const btConvexShape* shape, const Vec3& from, const Vec3& to, uint32_t mask,
                      const btCollisionObject* exclude) const {
        SweepResult r;
        const Vec3 d = to - from;
        if (glm::dot(d, d) < 1e-14f) return r;
        const btVector3 f = to_bt(from), t = to_bt(to);
        SweepCallback cb(f, t, mask, exclude);
        world.convexSweepTest(shape, btTransform(btMatrix3x3::getIdentity(), f),
                              btTransform(btMatrix3x3::getIdentity(), t), cb);
        if (!cb.hasHit()) return r;
        r.hit = true;
        r.fraction = clampv(float(cb.m_closestHitFraction), 0.0f, 1.0f);
        btVector3 n = cb.m_hitNormalWorld;
        r.normal = n.fuzzyZero() ? -glm::normalize(d) : glm::normalize(to_lx(n));
        r.object = cb.m_hitCollisionObject;
        return r;
    }

    SweepResult sweep_character(const CharacterData& c, const Vec3& from, const Vec3& to) const {
        return sweep(c.capsule.get(), from + c.desc.center_offset, to + c.desc.center_offset, c.desc.mask,
                     c.object.get());
    }

    // Contacts of the capsule closer than `max_distance`. With `grow`, the query runs with the
    // capsule that much larger and gives distances for the real one: a capsule's side held parallel
    // to a box face a hair away goes unreported by the plain query; grown, the two overlap.
    std::vector<ContactCollector::Contact> contacts_near(CharacterData& c, float max_distance,
                                                         float grow = 0.0f) {
        place_character(c);
        std::optional<btCapsuleShape> grown;
        if (grow > 0.0f) {
            grown.emplace(c.desc.radius + grow, c.desc.height - 2.0f * c.desc.radius);
            c.object->setCollisionShape(&*grown);
        }
        ContactCollector cb(c.object.get(), c.desc.mask, max_distance - grow);
        world.contactTest(c.object.get(), cb);
        if (grown) c.object->setCollisionShape(c.capsule.get());
        for (auto& k : cb.contacts) k.distance += grow;
        return std::move(cb.contacts);
    }
    bool recover_from_penetration(CharacterData& c);
    bool floor_from_contacts(CharacterData& c, const std::vector<ContactCollector::Contact>& near,
                             Vec3& velocity);
    bool move_and_slide(CharacterData& c, Vec3& velocity, float dt);
    bool wedged_between_banks(CharacterData& c, const std::vector<ContactCollector::Contact>& near,
                              Vec3& velocity);
    bool snap_to_floor(CharacterData& c, Vec3& velocity);
};

PhysicsServer::PhysicsServer() : impl_(std::make_unique<Impl>()) {}
PhysicsServer::~PhysicsServer() = default;

PhysicsServer& PhysicsServer::main() {
    static PhysicsServer server;
    return server;
}

void PhysicsServer::reset() { impl_->clear(); }

int PhysicsServer::body_count() const { return int(impl_->bodies.live()); }
int PhysicsServer::shape_count() const { return int(impl_->shapes.live()); }
int PhysicsServer::character_count() const { return int(impl_->characters.live()); }

// =====================================================================================
// [SECTION] shapes
// =====================================================================================

namespace {
float positive_or(float v, float fallback, const char* what) {
    if (std::isfinite(v) && v > 0.0f) return v;
    LX_LOG_WARN(TAG, "%s must be positive (got %g), using %g", what, double(v), double(fallback));
    return fallback;
}
}  // namespace

ShapeId PhysicsServer::shape_box(const Vec3& half_extents) {
    auto d = std::make_unique<ShapeData>();
    const Vec3 h(positive_or(half_extents.x, 0.5f, "box half extent"),
                 positive_or(half_extents.y, 0.5f, "box half extent"),
                 positive_or(half_extents.z, 0.5f, "box half extent"));
    auto box = std::make_unique<btBoxShape>(to_bt(h));
    // Bullet keeps the margin inside the extents; a thin slab needs a smaller one to keep its corners.
    box->setMargin(std::min(0.04f, 0.5f * std::min({h.x, h.y, h.z})));
    d->shape = std::move(box);
    return impl_->add_shape(std::move(d));
}

ShapeId PhysicsServer::shape_sphere(float radius) {
    auto d = std::make_unique<ShapeData>();
    d->shape = std::make_unique<btSphereShape>(positive_or(radius, 0.5f, "sphere radius"));
    return impl_->add_shape(std::move(d));
}

ShapeId PhysicsServer::shape_cylinder(float radius, float height) {
    auto d = std::make_unique<ShapeData>();
    const float r = positive_or(radius, 0.5f, "cylinder radius");
    const float h = positive_or(height, 1.0f, "cylinder height");
    auto cyl = std::make_unique<btCylinderShape>(btVector3(r, 0.5f * h, r));
    cyl->setMargin(std::min(0.04f, 0.25f * std::min(r, h)));
    d->shape = std::move(cyl);
    return impl_->add_shape(std::move(d));
}

ShapeId PhysicsServer::shape_capsule(float radius, float height) {
    auto d = std::make_unique<ShapeData>();
    const float r = positive_or(radius, 0.5f, "capsule radius");
    const float h = positive_or(height, 2.0f * r, "capsule height");
    d->shape = std::make_unique<btCapsuleShape>(r, std::max(0.0f, h - 2.0f * r));
    return impl_->add_shape(std::move(d));
}

ShapeId PhysicsServer::shape_trimesh(const std::vector<Vec3>& triangle_vertices) {
    std::vector<uint32_t> indices(triangle_vertices.size());
    for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint32_t(i);
    return shape_trimesh_indexed(triangle_vertices, indices);
}

ShapeId PhysicsServer::shape_trimesh_indexed(const std::vector<Vec3>& vertices,
                                             const std::vector<uint32_t>& indices) {
    auto d = std::make_unique<ShapeData>();
    d->vertices.reserve(vertices.size());
    for (const Vec3& v : vertices) d->vertices.push_back(to_bt(v));
    d->indices.reserve(indices.size());
    size_t dropped = 0;
    for (size_t i = 0; i + 2 < indices.size(); i += 3) {
        const uint32_t a = indices[i], b = indices[i + 1], c = indices[i + 2];
        if (a >= vertices.size() || b >= vertices.size() || c >= vertices.size() || !is_finite(vertices[a]) ||
            !is_finite(vertices[b]) || !is_finite(vertices[c])) {
            ++dropped;
            continue;
        }
        d->indices.insert(d->indices.end(), {int(a), int(b), int(c)});
    }
    if (dropped)
        LX_LOG_WARN(TAG, "triangle mesh: dropped %zu triangles with bad indices or vertices", dropped);
    if (indices.size() % 3)
        LX_LOG_WARN(TAG, "triangle mesh: %zu trailing indices ignored", indices.size() % 3);
    if (d->indices.empty()) {
        // An empty tree would make Bullet assert; a far-away speck keeps the handle usable and harmless.
        LX_LOG_WARN(TAG, "triangle mesh has no triangles; it will collide with nothing");
        d->vertices = {btVector3(0, -1e6f, 0), btVector3(1e-3f, -1e6f, 0), btVector3(0, -1e6f, 1e-3f)};
        d->indices = {0, 1, 2};
    }
    d->mesh = std::make_unique<btTriangleIndexVertexArray>(int(d->indices.size() / 3), d->indices.data(),
                                                           int(3 * sizeof(int)), int(d->vertices.size()),
                                                           &d->vertices[0][0], int(sizeof(btVector3)));
    d->shape = std::make_unique<btBvhTriangleMeshShape>(d->mesh.get(), true, true);
    return impl_->add_shape(std::move(d));
}

ShapeId PhysicsServer::shape_heightfield(int columns, int rows, float cell,
                                         const std::vector<float>& heights) {
    auto d = std::make_unique<ShapeData>();
    const bool ok = columns >= 2 && rows >= 2 && cell > 0.0f && std::isfinite(cell) &&
                    heights.size() == size_t(columns) * size_t(rows);
    if (!ok)
        LX_LOG_WARN(TAG, "height field %d x %d (%zu samples, cell %g) is unusable; it will be flat", columns,
                    rows, heights.size(), double(cell));
    d->heights = ok ? heights : std::vector<float>(4, -1e6f);
    if (!ok) columns = rows = 2;
    float lo = 1e30f, hi = -1e30f;
    for (float& h : d->heights) {
        if (!std::isfinite(h)) h = 0.0f;
        lo = std::min(lo, h);
        hi = std::max(hi, h);
    }
    auto field =
        std::make_unique<btHeightfieldTerrainShape>(columns, rows, d->heights.data(), lo, hi, 1, false);
    field->setLocalScaling(btVector3(ok ? cell : 1.0f, 1.0f, ok ? cell : 1.0f));
    // Bullet centres the field on its middle height; the wrapper puts the samples at their heights.
    auto placed = std::make_unique<btCompoundShape>(false, 1);
    placed->addChildShape(btTransform(btQuaternion::getIdentity(), btVector3(0.0f, 0.5f * (lo + hi), 0.0f)),
                          field.get());
    d->inner = std::move(field);
    d->shape = std::move(placed);
    return impl_->add_shape(std::move(d));
}

void PhysicsServer::shape_free(ShapeId shape) {
    if (!impl_->shapes.get(shape)) {
        contract_breach("shape_free", "dead shape handle " + to_string(shape));
        return;
    }
    impl_->shapes.free(shape);  // bodies still holding it keep their reference
}

bool PhysicsServer::shape_is_valid(ShapeId shape) const { return impl_->shapes.get(shape) != nullptr; }

// =====================================================================================
// [SECTION] static bodies
// =====================================================================================

BodyId PhysicsServer::body_create_static(uint32_t layer, uint32_t mask) {
    BodyData b;
    b.compound = std::make_unique<btCompoundShape>(true, 4);
    b.object = std::make_unique<btCollisionObject>();
    b.object->setCollisionShape(b.compound.get());
    b.object->setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
    b.layer = layer;
    b.mask = mask;
    BodyId id = impl_->bodies.create(std::move(b));
    tag_object(*impl_->bodies.get(id)->object, id, KIND_BODY);
    return id;
}

void PhysicsServer::body_free(BodyId body) {
    if (!impl_->bodies.get(body)) {
        contract_breach("body_free", "dead body handle " + to_string(body));
        return;
    }
    impl_->free_body(body);
}

bool PhysicsServer::body_is_valid(BodyId body) const { return impl_->bodies.get(body) != nullptr; }

int PhysicsServer::body_add_shape(BodyId body, ShapeId shape, const Transform3D& local) {
    BodyData* b = impl_->bodies.get(body);
    std::shared_ptr<ShapeData>* s = impl_->shapes.get(shape);
    if (!b || !s) {
        contract_breach("body_add_shape",
                        b ? "dead shape handle " + to_string(shape) : "dead body handle " + to_string(body));
        return -1;
    }
    bool scaled = false;
    const btTransform t = to_bt(local, &scaled);
    if (scaled) LX_LOG_WARN(TAG, "body_add_shape: scaled local transforms are not supported; scale dropped");
    b->compound->addChildShape(t, (*s)->shape.get());
    b->shapes.push_back(*s);
    impl_->sync_membership(*b);
    return int(b->shapes.size()) - 1;
}

void PhysicsServer::body_set_shape_transform(BodyId body, int index, const Transform3D& local) {
    BodyData* b = impl_->bodies.get(body);
    if (!b || index < 0 || index >= int(b->shapes.size())) {
        LX_LOG_WARN(TAG, "body_set_shape_transform: bad body handle or shape index %d", index);
        return;
    }
    b->compound->updateChildTransform(index, to_bt(local), true);
    impl_->sync_membership(*b);
}

void PhysicsServer::body_remove_shape(BodyId body, int index) {
    BodyData* b = impl_->bodies.get(body);
    if (!b || index < 0 || index >= int(b->shapes.size())) {
        LX_LOG_WARN(TAG, "body_remove_shape: bad body handle or shape index %d", index);
        return;
    }
    // Bullet swaps the last child into the hole; the list of kept shapes mirrors it.
    b->compound->removeChildShapeByIndex(index);
    std::swap(b->shapes[size_t(index)], b->shapes.back());
    b->shapes.pop_back();
    impl_->sync_membership(*b);
}

void PhysicsServer::body_clear_shapes(BodyId body) {
    BodyData* b = impl_->bodies.get(body);
    if (!b) return;
    if (b->in_world) {
        impl_->world.removeCollisionObject(b->object.get());
        b->in_world = false;
    }
    while (b->compound->getNumChildShapes() > 0)
        b->compound->removeChildShapeByIndex(b->compound->getNumChildShapes() - 1);
    b->shapes.clear();
    ++impl_->revision;
}

int PhysicsServer::body_shape_count(BodyId body) const {
    const BodyData* b = impl_->bodies.get(body);
    return b ? int(b->shapes.size()) : 0;
}

void PhysicsServer::body_set_transform(BodyId body, const Transform3D& xform) {
    BodyData* b = impl_->bodies.get(body);
    if (!b) {
        contract_breach("body_set_transform", "dead body handle " + to_string(body));
        return;
    }
    if (!is_finite(xform.origin)) {
        LX_LOG_WARN(TAG, "body_set_transform: non-finite origin ignored");
        return;
    }
    bool scaled = false;
    b->object->setWorldTransform(to_bt(xform, &scaled));
    ++impl_->revision;
    if (scaled && !b->warned_scale) {
        b->warned_scale = true;
        LX_LOG_WARN(TAG, "body_set_transform: scaled bodies are not supported; scale dropped");
    }
    if (b->in_world) impl_->world.updateSingleAabb(b->object.get());
}

Transform3D PhysicsServer::body_get_transform(BodyId body) const {
    const BodyData* b = impl_->bodies.get(body);
    return b ? to_lx(b->object->getWorldTransform()) : Transform3D();
}

void PhysicsServer::body_set_layers(BodyId body, uint32_t layer, uint32_t mask) {
    BodyData* b = impl_->bodies.get(body);
    if (!b) return;
    b->layer = layer;
    b->mask = mask;
    ++impl_->revision;
    if (b->in_world) {
        btBroadphaseProxy* p = b->object->getBroadphaseHandle();
        p->m_collisionFilterGroup = int(layer);
        p->m_collisionFilterMask = int(mask);
    }
}

uint32_t PhysicsServer::body_get_layer(BodyId body) const {
    const BodyData* b = impl_->bodies.get(body);
    return b ? b->layer : 0u;
}

void PhysicsServer::body_set_enabled(BodyId body, bool enabled) {
    BodyData* b = impl_->bodies.get(body);
    if (!b) return;
    b->enabled = enabled;
    impl_->sync_membership(*b);
}

bool PhysicsServer::body_is_enabled(BodyId body) const {
    const BodyData* b = impl_->bodies.get(body);
    return b && b->enabled;
}

// =====================================================================================
// [SECTION] characters
// =====================================================================================

namespace {
CharacterDesc sanitized(CharacterDesc d) {
    d.radius = positive_or(d.radius, 0.42f, "character radius");
    d.height = std::max(positive_or(d.height, 1.78f, "character height"), 2.0f * d.radius);
    if (!is_finite(d.center_offset)) d.center_offset = Vec3(0.0f, 0.5f * d.height, 0.0f);
    if (!is_finite(d.up_direction) || glm::dot(d.up_direction, d.up_direction) < 1e-8f)
        d.up_direction = Vec3(0, 1, 0);
    d.up_direction = glm::normalize(d.up_direction);
    if (!std::isfinite(d.floor_max_angle)) d.floor_max_angle = 0.785398f;
    d.floor_max_angle = clampv(d.floor_max_angle, 0.0f, 3.14159265f);
    if (!std::isfinite(d.floor_snap_length) || d.floor_snap_length < 0.0f) d.floor_snap_length = 0.0f;
    d.max_slides = clampv(d.max_slides, 1, 16);
    if (!std::isfinite(d.safe_margin) || d.safe_margin < 1e-4f) d.safe_margin = 1e-4f;
    return d;
}
}  // namespace

CharacterId PhysicsServer::character_create(const CharacterDesc& desc, const Vec3& position) {
    CharacterData c;
    c.desc = sanitized(desc);
    c.position = is_finite(position) ? position : Vec3(0.0f);
    c.capsule = std::make_unique<btCapsuleShape>(c.desc.radius, c.desc.height - 2.0f * c.desc.radius);
    c.object = std::make_unique<btCollisionObject>();
    c.object->setCollisionShape(c.capsule.get());
    c.object->setCollisionFlags(btCollisionObject::CF_KINEMATIC_OBJECT);
    CharacterId id = impl_->characters.create(std::move(c));
    CharacterData* s = impl_->characters.get(id);
    tag_object(*s->object, id, KIND_CHARACTER);
    s->object->setWorldTransform(
        btTransform(btMatrix3x3::getIdentity(), to_bt(s->position + s->desc.center_offset)));
    impl_->world.addCollisionObject(s->object.get(), int(s->desc.layer), int(s->desc.mask));
    return id;
}

void PhysicsServer::character_free(CharacterId ch) {
    if (!impl_->characters.get(ch)) {
        contract_breach("character_free", "dead character handle " + to_string(ch));
        return;
    }
    impl_->free_character(ch);
}

bool PhysicsServer::character_is_valid(CharacterId ch) const { return impl_->characters.get(ch) != nullptr; }

void PhysicsServer::character_set_desc(CharacterId ch, const CharacterDesc& desc) {
    CharacterData* c = impl_->characters.get(ch);
    if (!c) return;
    c->desc = sanitized(desc);
    // The object is re-added so the broadphase sees the new size and filter bits.
    impl_->world.removeCollisionObject(c->object.get());
    c->capsule = std::make_unique<btCapsuleShape>(c->desc.radius, c->desc.height - 2.0f * c->desc.radius);
    c->object->setCollisionShape(c->capsule.get());
    c->object->setWorldTransform(
        btTransform(btMatrix3x3::getIdentity(), to_bt(c->position + c->desc.center_offset)));
    impl_->world.addCollisionObject(c->object.get(), int(c->desc.layer), int(c->desc.mask));
    c->clean_revision = 0;
}

CharacterDesc PhysicsServer::character_get_desc(CharacterId ch) const {
    const CharacterData* c = impl_->characters.get(ch);
    return c ? c->desc : CharacterDesc();
}

void PhysicsServer::character_set_position(CharacterId ch, const Vec3& position) {
    CharacterData* c = impl_->characters.get(ch);
    if (!c) return;
    if (!is_finite(position)) {
        LX_LOG_WARN(TAG, "character_set_position: non-finite position ignored");
        return;
    }
    c->position = position;
    c->clean_revision = 0;
    impl_->place_character(*c);
}

Vec3 PhysicsServer::character_get_position(CharacterId ch) const {
    const CharacterData* c = impl_->characters.get(ch);
    return c ? c->position : Vec3(0.0f);
}

CharacterContacts PhysicsServer::character_contacts(CharacterId ch) const {
    const CharacterData* c = impl_->characters.get(ch);
    return c ? c->contacts : CharacterContacts();
}

bool PhysicsServer::character_move_and_slide(CharacterId ch, Vec3& velocity, double dt) {
    CharacterData* c = impl_->characters.get(ch);
    if (!c) {
        contract_breach("character_move_and_slide", "dead character handle " + to_string(ch));
        return false;
    }
    if (!is_finite(velocity)) {
        LX_LOG_WARN(TAG, "move_and_slide: non-finite velocity reset to zero");
        velocity = Vec3(0.0f);
    }
    if (!(dt >= 0.0) || !std::isfinite(dt)) {
        LX_LOG_WARN(TAG, "move_and_slide: bad time step %g", dt);
        return false;
    }
    return impl_->move_and_slide(*c, velocity, float(dt));
}

// Pushes the capsule out of anything it overlaps (a body placed on it, a teleport into a wall),
// a few passes because leaving one surface can enter another. Returns true when it ends clear.
bool PhysicsServer::Impl::recover_from_penetration(CharacterData& c) {
    const float margin = c.desc.safe_margin;
    for (int pass = 0; pass < 4; ++pass) {
        const auto near = contacts_near(c, -0.1f * margin);
        if (near.empty()) return true;
        btVector3 recover(0, 0, 0);
        for (const auto& k : near) {
            const float left = margin - k.distance - recover.dot(k.normal);
            if (left > 0.0f) recover += k.normal * left;
        }
        if (recover.fuzzyZero()) return true;
        c.position += to_lx(recover);
    }
    place_character(c);
    return contacts_near(c, -0.1f * c.desc.safe_margin).empty();
}

// Floor within reach straight below, from contacts already gathered: drops onto the nearest one.
bool PhysicsServer::Impl::floor_from_contacts(CharacterData& c,
                                              const std::vector<ContactCollector::Contact>& near,
                                              Vec3& velocity) {
    const Vec3 up = c.desc.up_direction;
    const float floor_cos = std::cos(c.desc.floor_max_angle) - 1e-4f;
    float best_drop = 1e30f;
    Vec3 best_normal(0.0f);
    for (const auto& k : near) {
        const Vec3 n = to_lx(k.normal);
        const float n_up = glm::dot(n, up);
        if (n_up < floor_cos) continue;
        const float drop = std::max(0.0f, (k.distance - c.desc.safe_margin) / n_up);
        if (drop < best_drop) {
            best_drop = drop;
            best_normal = n;
        }
    }
    if (best_drop > 1e29f) return false;
    c.position -= up * best_drop;
    c.contacts.on_floor = true;
    c.contacts.floor_normal = best_normal;
    const float vu = glm::dot(velocity, up);
    if (vu < 0.0f) velocity -= up * vu;
    return true;
}

bool PhysicsServer::Impl::move_and_slide(CharacterData& c, Vec3& velocity, float dt) {
    const CharacterDesc& d = c.desc;
    const Vec3 up = d.up_direction;
    const float floor_cos = std::cos(d.floor_max_angle) - 1e-4f;

    if (c.clean_revision != revision) recover_from_penetration(c);

    const bool was_on_floor = c.contacts.on_floor;
    // Rising (a jump, a take-off) neither sticks to floors nor snaps down to them.
    const bool moving_up = glm::dot(velocity, up) > 1e-4f;
    CharacterContacts contacts;
    bool collided = false;

    Vec3 first_motion = velocity * dt;
    if (was_on_floor && !moving_up) {
        // Walking on: follow the plane of the floor stood on, so a slope costs no extra slide.
        const Vec3 fn = c.contacts.floor_normal;
        const float fn_up = glm::dot(fn, up);
        const float vertical = glm::dot(first_motion, up);
        const Vec3 h = first_motion - up * vertical;
        if (fn_up > 1e-3f) first_motion = h - up * (glm::dot(h, fn) / fn_up) + up * vertical;
    }
    Vec3 motion = first_motion;
    // The wall or bank last slid on, so a second one met while falling in the same move (the far
    // side of a gully) slides along the crease of the two instead of pushing back into the first.
    Vec3 last_wall(0.0f);
    for (int i = 0; i < d.max_slides; ++i) {
        const float len = glm::length(motion);
        if (len < 1e-6f) break;
        const SweepResult hit = sweep_character(c, c.position, c.position + motion);
        bool sliding_down_bank = false;
        if (!hit.hit) {
            c.position += motion;
            break;
        }
        collided = true;
        const Vec3 dir = motion / len;
        const Vec3 n = hit.normal;
        // Stop a margin short of the surface, measured along its normal.
        const float travel = hit.fraction * len;
        const float approach = std::max(-glm::dot(dir, n), 0.05f);
        const float moved = std::max(0.0f, travel - d.safe_margin / approach);
        c.position += dir * moved;
        Vec3 rest = motion - dir * moved;

        const float n_up = glm::dot(n, up);
        if (n_up >= floor_cos) {
            contacts.on_floor = true;
            contacts.floor_normal = n;
            if (!moving_up) {
                // Keep the horizontal travel and follow the floor plane; gravity does not slide
                // the body down a walkable slope.
                const Vec3 h = rest - up * glm::dot(rest, up);
                rest = h - up * (glm::dot(h, n) / n_up);
                const float vu = glm::dot(velocity, up);
                if (vu < 0.0f) velocity -= up * vu;
            } else {
                rest = slide(rest, n);
                velocity = slide_into(velocity, n);
            }
        } else if (-n_up >= floor_cos) {
            contacts.on_ceiling = true;
            rest = slide(rest, n);
            const float vu = glm::dot(velocity, up);
            if (vu > 0.0f) velocity -= up * vu;
            velocity = slide_into(velocity, n);
        } else {
            contacts.on_wall = true;
            contacts.wall_normal = n;
            const Vec3 flat = n - up * n_up;
            const bool steep_bank = !moving_up && n_up > 0.0f && glm::dot(flat, flat) > 1e-6f;
            if (steep_bank && (was_on_floor || contacts.on_floor)) {
                // A walker treats a steep slope as an upright wall instead of creeping up it.
                const Vec3 wn = glm::normalize(flat);
                rest = slide(rest, wn);
                velocity = slide_into(velocity, wn);
            } else if (steep_bank) {
                // Falling against a bank too steep to stand on: the horizontal push meets it as an
                // upright wall (sliding on the tilted face would turn it into lift, and holding
                // forward would climb the bank), while the fall goes on down the real face at
                // the speed it had, so the bank never holds the body up.
                sliding_down_bank = true;
                const Vec3 wn = glm::normalize(flat);
                const float rest_up = glm::dot(rest, up);
                const Vec3 rest_h = rest - up * rest_up;
                const Vec3 down_face = (up - n * n_up) / glm::dot(flat, flat);  // rises 1 along the face
                rest = slide(rest_h, wn) + (rest_up < 0.0f ? down_face * rest_up : slide(up * rest_up, n));
                const float vel_up = glm::dot(velocity, up);
                velocity = slide_into(velocity - up * vel_up, wn) + up * std::min(vel_up, 0.0f);
            } else {
                rest = slide(rest, n);
                velocity = slide_into(velocity, n);
            }
            const bool falling = !moving_up && !was_on_floor && !contacts.on_floor;
            if (falling && glm::dot(last_wall, last_wall) > 0.0f && glm::dot(last_wall, n) < 0.99f &&
                glm::dot(rest, last_wall) < 0.0f) {
                // Pinned between two faces: only the crease between them is open, and it is never
                // climbed. A V with a level crease stops the fall here.
                Vec3 crease = glm::cross(last_wall, n);
                const float cl = glm::length(crease);
                crease = cl > 1e-4f ? crease / cl : Vec3(0.0f);
                rest = crease * glm::dot(rest, crease);
                velocity = crease * glm::dot(velocity, crease);
                if (glm::dot(rest, up) > 0.0f) rest = Vec3(0.0f);
                if (glm::dot(velocity, up) > 0.0f) velocity = Vec3(0.0f);
            }
            last_wall = n;
        }
        // A slide that turns back on the wanted motion would only jitter in a corner; gliding down
        // a steep bank is wanted even when the push was straight into it.
        if (glm::dot(rest, first_motion) <= 0.0f && !(sliding_down_bank && glm::dot(rest, up) < 0.0f)) break;
        motion = rest;
    }

    c.contacts = contacts;
    // One contact query at the end both certifies that nothing overlaps (so the next move can
    // skip recovery while the world stands still) and finds the floor a margin below, which on
    // most ticks spares the longer snap sweep.
    const float probe = std::min(0.015f, std::max(d.floor_snap_length, 2.0f * d.safe_margin));
    const auto near = contacts_near(c, probe);
    bool overlapping = false;
    for (const auto& k : near) overlapping = overlapping || k.distance <= -0.1f * d.safe_margin;
    const bool clear = !overlapping || recover_from_penetration(c);
    const bool snap = !contacts.on_floor && was_on_floor && !moving_up && d.floor_snap_length > 0.0f;
    if (snap && (overlapping || !floor_from_contacts(c, near, velocity))) snap_to_floor(c, velocity);
    if (!c.contacts.on_floor && !moving_up && !overlapping && !wedged_between_banks(c, near, velocity)) {
        // Leaning on a bank with nothing seen across from it: an upright wall there may have gone
        // unreported, so look once more before leaving the body in the air.
        bool on_bank = false;
        for (const auto& k : near) {
            const float n_up = glm::dot(to_lx(k.normal), up);
            on_bank = on_bank || (n_up > 1e-3f && n_up < floor_cos);
        }
        if (on_bank) wedged_between_banks(c, contacts_near(c, probe, probe), velocity);
    }
    place_character(c);
    c.clean_revision = clear ? revision : 0;
    return collided;
}

// Down in a V between two banks (or a bank and a wall), each too steep to stand on alone:
// together they hold the body up, so it stands there (and may jump out) rather than hanging in
// the air. Judged from the contacts around the resting body, so it holds steady tick after tick.
bool PhysicsServer::Impl::wedged_between_banks(CharacterData& c,
                                               const std::vector<ContactCollector::Contact>& near,
                                               Vec3& velocity) {
    const Vec3 up = c.desc.up_direction;
    const float floor_cos = std::cos(c.desc.floor_max_angle) - 1e-4f;
    Vec3 sum(0.0f);
    Vec3 flats[8];
    int flat_count = 0;
    bool opposing = false;
    for (const auto& k : near) {
        const Vec3 n = to_lx(k.normal);
        const float n_up = glm::dot(n, up);
        if (n_up < -1e-3f || n_up >= floor_cos) continue;  // banks and upright walls
        const Vec3 flat = n - up * n_up;
        const float fl = glm::length(flat);
        if (fl < 1e-3f) continue;
        for (int i = 0; i < flat_count; ++i) opposing = opposing || glm::dot(flats[i], flat / fl) < -0.2f;
        if (flat_count < 8) flats[flat_count++] = flat / fl;
        sum += n;
    }
    if (!opposing || glm::length(sum) < 1e-3f) return false;
    const Vec3 held = glm::normalize(sum);
    if (glm::dot(held, up) < floor_cos) return false;
    c.contacts.on_floor = true;
    // The seat is the crease, not either face: walking on from it stays level, so pushing into
    // one side is met as a wall rather than lifting the body up the average of the two.
    c.contacts.floor_normal = up;
    const float vu = glm::dot(velocity, up);
    if (vu < 0.0f) velocity -= up * vu;
    return true;
}

// Drops the body onto a floor within the snap length, sliding off an edge it rests on so
// stepping down a ledge keeps the floor. Leaves the body where it was when no floor is found.
bool PhysicsServer::Impl::snap_to_floor(CharacterData& c, Vec3& velocity) {
    const CharacterDesc& d = c.desc;
    const Vec3 up = d.up_direction;
    const float floor_cos = std::cos(d.floor_max_angle) - 1e-4f;
    Vec3 p = c.position;
    float drop_left = d.floor_snap_length;  // vertical reach still unused
    Vec3 motion = -up * drop_left;
    for (int i = 0; i < 4 && drop_left > 1e-5f; ++i) {
        const float len = glm::length(motion);
        if (len < 1e-6f) break;
        const Vec3 dir = motion / len;
        const SweepResult hit = sweep_character(c, p, p + motion);
        if (!hit.hit) {
            // Off the edge now: the rest of the reach goes straight down.
            if (glm::dot(dir, -up) > 0.9999f) break;
            p += motion;
            drop_left -= glm::dot(motion, -up);
            motion = -up * drop_left;
            continue;
        }
        const float approach = std::max(-glm::dot(dir, hit.normal), 0.05f);
        const float moved = std::max(0.0f, hit.fraction * len - d.safe_margin / approach);
        p += dir * moved;
        drop_left -= glm::dot(dir * moved, -up);
        if (glm::dot(hit.normal, up) >= floor_cos) {
            c.position = p;
            c.contacts.on_floor = true;
            c.contacts.floor_normal = hit.normal;
            const float vu = glm::dot(velocity, up);
            if (vu < 0.0f) velocity -= up * vu;
            return true;
        }
        // Resting on an edge: roll off it along the contact.
        motion = slide(-up * drop_left, hit.normal);
        if (glm::dot(motion, -up) <= 1e-6f) break;
    }
    return false;
}

// =====================================================================================
// [SECTION] queries
// =====================================================================================

ShapeCastHit PhysicsServer::sphere_cast_hit(const Vec3& from, const Vec3& to, float radius,
                                            uint32_t mask) const {
    ShapeCastHit out;
    if (!is_finite(from) || !is_finite(to)) {
        LX_LOG_WARN(TAG, "sphere_cast: non-finite points");
        return out;
    }
    const btSphereShape sphere(positive_or(radius, 0.01f, "sphere cast radius"));
    const SweepResult r = impl_->sweep(&sphere, from, to, mask, nullptr);
    if (!r.hit) return out;
    const float len = glm::length(to - from);
    constexpr float CAST_MARGIN = 0.001f;  // keeps the result strictly clear of the surface
    out.hit = true;
    out.safe_fraction = std::max(0.0, double(r.fraction) - (len > 0.0f ? CAST_MARGIN / len : 0.0));
    out.normal = r.normal;
    out.body = impl_->body_of(r.object);
    return out;
}

double PhysicsServer::sphere_cast(const Vec3& from, const Vec3& to, float radius, uint32_t mask) const {
    return sphere_cast_hit(from, to, radius, mask).safe_fraction;
}

RayHit PhysicsServer::ray_cast(const Vec3& from, const Vec3& to, uint32_t mask) const {
    RayHit out;
    if (!is_finite(from) || !is_finite(to)) {
        LX_LOG_WARN(TAG, "ray_cast: non-finite points");
        return out;
    }
    const btVector3 f = to_bt(from), t = to_bt(to);
    if ((t - f).length2() < 1e-14f) return out;
    RayCallback cb(f, t, mask);
    impl_->world.rayTest(f, t, cb);
    if (!cb.hasHit()) return out;
    out.hit = true;
    out.fraction = cb.m_closestHitFraction;
    out.position = to_lx(cb.m_hitPointWorld);
    Vec3 n = to_lx(cb.m_hitNormalWorld);
    if (glm::dot(n, n) > 1e-12f) n = glm::normalize(n);
    if (glm::dot(n, to - from) > 0.0f) n = -n;
    out.normal = n;
    out.body = impl_->body_of(cb.m_collisionObject);
    return out;
}

}  // namespace lx

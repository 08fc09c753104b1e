// [SECTION] static batching: a finished, static node tree becomes one merged mesh per material object
// and vertex layout, one compound static body with every collision shape, and its live effects
// (particle emitters, lights) moved over unmerged. Merging by material identity is why the
// material factory hands out one shared object per distinct request. Split into zones, each zone
// gets a near and a far set, the far one made of the builders' stand-ins without the small pieces.
#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/core/log.h"
#include "engine/scene/gpu_particles_3d.h"
#include "engine/scene/light_3d.h"
#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/world/sect_architecture.h"

namespace lingxu {

namespace {

// Primitive shapes all share one code, apart from every surface-built layout.
constexpr long long PRIMITIVE_FORMAT_CODE = -1;

std::string bucket_key(const lx::Material* material, const lx::Mesh& mesh, size_t surface) {
    const unsigned long long identity =
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(material));
    const long long format =
        mesh.primitive ? PRIMITIVE_FORMAT_CODE : static_cast<long long>(mesh.surface_format_code(surface));
    return std::to_string(identity) + "_" + std::to_string(format);
}

// The far stand-ins builders named, by the near mesh (checked against a weak reference, so a new
// mesh made where a dead one was never takes its stand-in).
struct FarEntry {
    std::weak_ptr<lx::Mesh> near;
    lx::Ref<lx::Mesh> far;
};
std::mutex far_mutex;
std::unordered_map<const lx::Mesh*, FarEntry> far_meshes;
size_t far_pruned_at = 64;

lx::AABB world_bounds(const lx::Mesh& mesh, size_t surface, const lx::Transform3D& xform) {
    return lx::transform_aabb(mesh.surface(surface).arrays.aabb(), xform.to_mat4());
}

bool contains(const lx::AABB& box, const lx::Vec3& p) {
    return p.x >= box.position.x && p.y >= box.position.y && p.z >= box.position.z && p.x <= box.end().x &&
           p.y <= box.end().y && p.z <= box.end().z;
}

// One merged mesh per bucket under `group`, "<prefix><n>" with n running on from `index`, shown
// within [begin, end) of the camera measured from `from` (both 0: always).
void merge_buckets(const std::vector<SectBatchItems::Bucket>& buckets, lx::Node3D* group,
                   const std::string& prefix, int& index, float begin, float end,
                   const lx::AABB& from = lx::AABB()) {
    for (const SectBatchItems::Bucket& bucket : buckets) {
        lx::SurfaceTool st;
        st.begin();
        for (const SectBatchItems::Item& it : bucket.items) st.append_from(*it.mesh, it.surface, it.xform);
        if (st.vertex_count() == 0) continue;  // nothing to draw: no mesh, no number
        lx::Ref<lx::Mesh> merged = st.commit();
        if (merged->surface_count() == 0) continue;
        const std::string name = prefix + std::to_string(index);
        merged->resource_name = name;
        auto mi = std::make_unique<lx::MeshInstance3D>(name);
        mi->set_mesh(merged);
        if (bucket.material) mi->set_material_override(bucket.material);
        if (begin > 0.0f || end > 0.0f) mi->set_visibility_range(begin, end, from);
        group->add_child(std::move(mi));
        ++index;
    }
}

}  // namespace

void SectArchitecture::set_far_mesh(const lx::Ref<lx::Mesh>& near, lx::Ref<lx::Mesh> far) {
    if (!near) return;
    std::lock_guard<std::mutex> lock(far_mutex);
    if (far_meshes.size() >= far_pruned_at) {  // builders made many meshes since: drop the dead ones
        for (auto it = far_meshes.begin(); it != far_meshes.end();)
            it = it->second.near.expired() ? far_meshes.erase(it) : std::next(it);
        far_pruned_at = std::max<size_t>(64, far_meshes.size() * 2);
    }
    far_meshes[near.get()] = FarEntry{near, std::move(far)};
}

lx::Ref<lx::Mesh> SectArchitecture::far_mesh(const lx::Ref<lx::Mesh>& near) {
    std::lock_guard<std::mutex> lock(far_mutex);
    auto it = far_meshes.find(near.get());
    if (it == far_meshes.end() || it->second.near.lock() != near) return near;
    return it->second.far;
}

SectBatchItems::Bucket& SectBatchItems::bucket_for(const std::string& key,
                                                   const lx::Ref<lx::Material>& material) {
    for (Bucket& b : buckets)
        if (b.key == key) return b;
    buckets.push_back(Bucket{key, material, {}});
    return buckets.back();
}

void SectArchitecture::_collect_batch_items_recursive(lx::Node* node, const lx::Transform3D& acc_xform,
                                                      SectBatchItems& items) {
    if (!node) return;
    lx::Transform3D xform = acc_xform;
    auto* n3d = dynamic_cast<lx::Node3D*>(node);
    if (n3d && node->parent()) xform = acc_xform * n3d->transform();

    // Live effects keep working as they are; whatever hangs under them travels with them.
    if (dynamic_cast<lx::GPUParticles3D*>(node) || dynamic_cast<lx::Light3D*>(node)) {
        items.effects.push_back({n3d, xform});
        return;
    }
    if (auto* shape_node = dynamic_cast<lx::CollisionShape3D*>(node)) {
        if (shape_node->shape() && !shape_node->disabled())
            items.colliders.push_back({shape_node->shape(), xform});
        return;
    }
    if (auto* mi = dynamic_cast<lx::MeshInstance3D*>(node)) {
        const lx::Ref<lx::Mesh>& mesh = mi->mesh();
        if (mesh && mi->visible()) {
            for (size_t s = 0; s < mesh->surface_count(); ++s) {
                lx::Ref<lx::Material> mat = mi->material_override();
                if (!mat) mat = mesh->surface_get_material(s);
                SectBatchItems::Bucket& bucket = items.bucket_for(bucket_key(mat.get(), *mesh, s), mat);
                bucket.items.push_back({mesh, s, xform});
            }
        }
    }
    // Mesh instances are walked too: the bodies and shapes of solids hang beneath them, and an
    // invisible instance may still carry colliders.
    for (size_t i = 0; i < node->child_count(); ++i)
        _collect_batch_items_recursive(node->child(i), xform, items);
}

void SectArchitecture::batch_static_hierarchy(lx::Node* source_root, lx::Node* output_parent,
                                              const std::vector<SectLodZone>& zones) {
    if (!source_root || !output_parent) return;
    if (source_root->parent() != output_parent)
        LX_LOG_WARN("sect",
                    "batch_static_hierarchy: '%s' is not a child of '%s'; merged pieces may land elsewhere",
                    source_root->name().c_str(), output_parent->name().c_str());

    SectBatchItems items;
    _collect_batch_items_recursive(source_root, lx::Transform3D(), items);

    lx::Node3D* group = output_parent->add_child(std::make_unique<lx::Node3D>("BatchedLingXuArchitecture"));
    int index = 0, far_index = 0;
    if (zones.empty()) {
        merge_buckets(items.buckets, group, "SectBatch_", index, 0.0f, 0.0f);
    } else {
        // A piece with a far stand-in goes to the first zone holding the middle of its bounds, and
        // so do the pieces too small to see far off (left out there) of the materials the zone's
        // stand-ins already have batches in; the rest of the sect is merged once and always drawn,
        // so the batches drawn at once stay few. Both sets of a zone are measured from the bounds
        // of its pieces, so they switch together.
        std::vector<SectBatchItems::Bucket> always;
        std::vector<std::vector<SectBatchItems::Bucket>> near_sets(zones.size()), far_sets(zones.size());
        std::vector<lx::Vec3> lo(zones.size(), lx::Vec3(1e30f)), hi(zones.size(), lx::Vec3(-1e30f));
        auto add_to = [](std::vector<SectBatchItems::Bucket>& set, const SectBatchItems::Bucket& like,
                         const SectBatchItems::Item& it) {
            if (set.empty() || set.back().key != like.key) set.push_back({like.key, like.material, {}});
            set.back().items.push_back(it);
        };
        auto zone_at = [&](const lx::Vec3& p) {
            size_t z = 0;
            while (z < zones.size() && !contains(zones[z].box, p)) ++z;
            return z;
        };
        for (const SectBatchItems::Bucket& bucket : items.buckets) {
            std::vector<bool> zone_has(zones.size(), false);  // this bucket's stand-ins per zone
            for (const SectBatchItems::Item& it : bucket.items)
                if (far_mesh(it.mesh) != it.mesh) {
                    const size_t z = zone_at(world_bounds(*it.mesh, it.surface, it.xform).center());
                    if (z < zones.size()) zone_has[z] = true;
                }
            for (const SectBatchItems::Item& it : bucket.items) {
                lx::Ref<lx::Mesh> far = far_mesh(it.mesh);
                const lx::AABB box = world_bounds(*it.mesh, it.surface, it.xform);
                const size_t z = zone_at(box.center());
                const bool small = std::max({box.size.x, box.size.y, box.size.z}) < FAR_MIN_EXTENT;
                if (z == zones.size() || (far == it.mesh && !(small && zone_has[z]))) {
                    add_to(always, bucket, it);
                    continue;
                }
                if (far == it.mesh) far = nullptr;  // a small piece: not drawn far off
                add_to(near_sets[z], bucket, it);
                if (far && it.surface < far->surface_count())
                    add_to(far_sets[z], bucket, {far, it.surface, it.xform});
                lo[z] = glm::min(lo[z], box.position);
                hi[z] = glm::max(hi[z], box.end());
            }
        }
        merge_buckets(always, group, "SectBatch_", index, 0.0f, 0.0f);
        for (size_t z = 0; z < zones.size(); ++z) {
            const lx::AABB bounds{lo[z], hi[z] - lo[z]};
            merge_buckets(near_sets[z], group, "SectBatch_", index, 0.0f, zones[z].far_from, bounds);
            merge_buckets(far_sets[z], group, "SectFar_", far_index, zones[z].far_from, 0.0f, bounds);
        }
    }

    auto body = std::make_unique<lx::StaticBody3D>("SectCompoundCollider");
    body->set_collision_layer(lx::LAYER_WORLD);
    for (const SectBatchItems::Collider& c : items.colliders) {
        auto shape_node = std::make_unique<lx::CollisionShape3D>("CollisionShape3D");
        shape_node->set_shape(c.shape);  // the same shape object, not a copy
        shape_node->set_transform(c.xform);
        body->add_child(std::move(shape_node));
    }
    group->add_child(std::move(body));

    for (const SectBatchItems::Effect& e : items.effects) {
        std::unique_ptr<lx::Node> owned;
        if (lx::Node* p = e.node->parent()) owned = p->remove_child(e.node);
        if (!owned) continue;  // not ours to move
        lx::Node3D* moved = static_cast<lx::Node3D*>(group->add_child(std::move(owned)));
        moved->set_transform(e.xform);
    }

    source_root->queue_free();
}

}  // namespace lingxu

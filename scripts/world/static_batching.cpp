// [SECTION] static batching: a finished, static node tree becomes one merged mesh per material object
// and vertex layout, one compound static body with every collision shape, and its live effects
// (particle emitters, lights) moved over unmerged. Merging by material identity is why the
// material factory hands out one shared object per distinct request.
#include <cstdint>
#include <string>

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

}  // namespace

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

void SectArchitecture::batch_static_hierarchy(lx::Node* source_root, lx::Node* output_parent) {
    if (!source_root || !output_parent) return;
    if (source_root->parent() != output_parent)
        LX_LOG_WARN("sect",
                    "batch_static_hierarchy: '%s' is not a child of '%s'; merged pieces may land elsewhere",
                    source_root->name().c_str(), output_parent->name().c_str());

    SectBatchItems items;
    _collect_batch_items_recursive(source_root, lx::Transform3D(), items);

    lx::Node3D* group = output_parent->add_child(std::make_unique<lx::Node3D>("BatchedLingXuArchitecture"));
    int index = 0;
    for (const SectBatchItems::Bucket& bucket : items.buckets) {
        lx::SurfaceTool st;
        st.begin();
        for (const SectBatchItems::Item& it : bucket.items) st.append_from(*it.mesh, it.surface, it.xform);
        if (st.vertex_count() == 0) continue;  // nothing to draw: no mesh, no number
        lx::Ref<lx::Mesh> merged = st.commit();
        if (merged->surface_count() == 0) continue;
        merged->resource_name = "SectBatch_" + std::to_string(index);
        auto mi = std::make_unique<lx::MeshInstance3D>("SectBatch_" + std::to_string(index));
        mi->set_mesh(merged);
        if (bucket.material) mi->set_material_override(bucket.material);
        group->add_child(std::move(mi));
        ++index;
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

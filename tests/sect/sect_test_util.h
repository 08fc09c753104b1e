// Helpers for looking into built sect trees: typed searches, the pieces' world placement (through
// the batching walk, which accumulates transforms from a root) and mesh-size matching.
#pragma once

#include <functional>
#include <vector>

#include "engine/core/node.h"
#include "engine/scene/mesh_instance_3d.h"
#include "engine/scene/physics_nodes.h"
#include "scripts/world/sect_architecture.h"

namespace lingxu::test {

template <class T>
void find_all(lx::Node* n, std::vector<T*>& out) {
    if (!n) return;
    if (auto* t = dynamic_cast<T*>(n)) out.push_back(t);
    for (size_t i = 0; i < n->child_count(); ++i) find_all<T>(n->child(i), out);
}
template <class T>
std::vector<T*> find_all(lx::Node* n) {
    std::vector<T*> out;
    find_all<T>(n, out);
    return out;
}

// Every enabled collider, mesh surface and effect under `root`, placed in root's own frame.
inline SectBatchItems collect(lx::Node* root) {
    SectBatchItems items;
    SectArchitecture::_collect_batch_items_recursive(root, lx::Transform3D(), items);
    return items;
}

// A piece of geometry with its placement in the root's frame.
struct Piece {
    lx::Ref<lx::Mesh> mesh;
    lx::Transform3D xform;
};
inline std::vector<Piece> pieces(lx::Node* root) {
    std::vector<Piece> out;
    for (const auto& b : collect(root).buckets)
        for (const auto& it : b.items) out.push_back({it.mesh, it.xform});
    return out;
}

inline bool near3(const lx::Vec3& a, const lx::Vec3& b, float eps = 1e-3f) {
    return glm::length(a - b) <= eps;
}

// Pieces whose mesh bounds have this size.
inline std::vector<Piece> pieces_of_size(lx::Node* root, const lx::Vec3& size, float eps = 1e-3f) {
    std::vector<Piece> out;
    for (const Piece& p : pieces(root))
        if (near3(p.mesh->aabb().size, size, eps)) out.push_back(p);
    return out;
}

}  // namespace lingxu::test

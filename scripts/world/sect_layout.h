// Stage 3 of the world start-up: the whole sect laid out in world coordinates (terraces, stairways,
// railings, halls, gate, pagoda, bridges, pavilions and the floating sword islands), built under a
// temporary node and then batched under the world root.
#pragma once

#include <functional>
#include <string>

#include "engine/core/math.h"

namespace lx {
class Node3D;
}

namespace lingxu {

// Called once per sword island, in island order, after the island is placed: the world builder
// creates the island's WorldInteractable there (added to the world root itself, so it stays live
// and is not batched), then sets it up as a sword monument at `monument_pos` with `title`.
using SwordMonumentHook =
    std::function<void(lx::Node3D* world_root, const lx::Vec3& monument_pos, const std::string& title)>;

struct SwordIsland {
    lx::Vec3 position;
    float radius;
    float cone_depth;
    const char* title;
};

// How near (metres from a part's bounds, times the tier's distance factor) the sect's parts are
// drawn in full; beyond, their far versions (simpler roofs and columns, no small pieces) stand in.
constexpr float SECT_FAR_FROM = 90.0f;

// The three islands, rising towards the north.
extern const SwordIsland SWORD_ISLANDS[3];

// Builds the sect under `world_root` (which must be in the running tree for the temporary node to
// be freed at the frame's end). Nothing happens without a root.
void build_lingxu_sect_architecture(lx::Node3D* world_root, const SwordMonumentHook& on_sword_monument = {});

}  // namespace lingxu

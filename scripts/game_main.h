// What the program asks of the game: create the global services before the main scene (they live
// for the whole run) and build the main scene's root. The app knows nothing else of the game.
#pragma once

#include <memory>

#include "engine/core/node.h"
#include "engine/core/scene_tree.h"
#include "scripts/core/game_settings.h"

namespace lingxu {

// Creates GameEvents, GraphicsManager, ProgressStore, CloudSyncManager and AudioDirector under the
// tree's root, in that order.
void create_services(lx::SceneTree& tree);
// Builds the main scene's root (the world builder); called again on every reload.
std::unique_ptr<lx::Node> create_main_scene();

}  // namespace lingxu

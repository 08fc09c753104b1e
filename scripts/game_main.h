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
// Starts decoding the world's textures on worker threads while the program opens its window and
// renderer: the same images, ready sooner. Changes nothing else (and does nothing when images are
// not decoded, headless).
void prepare_assets();

}  // namespace lingxu

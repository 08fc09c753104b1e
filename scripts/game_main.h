// What the program asks of the game: create the global services before the main scene (they live
// for the whole run) and build the main scene's root. The app knows nothing else of the game.
#pragma once

#include <memory>
#include <string>

#include "engine/core/node.h"
#include "engine/core/scene_tree.h"

namespace lingxu {

// Settings the command line hands the game (anything empty keeps the game's default).
struct GameSettings {
    std::string server_url;    // --server-url or LINGXU_SERVER_URL
    double refresh_hz = -1.0;  // --refresh-hz; negative: ask the display
    bool mobile = false;       // --mobile pretends a phone
    bool headless = false;
    bool new_game = false;  // --new-game: start fresh, the save file is left as it is
};

const GameSettings& game_settings();
void set_game_settings(const GameSettings& settings);

// Creates GameEvents, GraphicsManager, ProgressStore, CloudSyncManager and AudioDirector under the
// tree's root, in that order.
void create_services(lx::SceneTree& tree);
// Builds the main scene's root (the world builder); called again on every reload.
std::unique_ptr<lx::Node> create_main_scene();

}  // namespace lingxu

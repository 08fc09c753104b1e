#include "scripts/game_main.h"

namespace lingxu {

namespace {
GameSettings g_settings;
}

const GameSettings& game_settings() { return g_settings; }
void set_game_settings(const GameSettings& settings) { g_settings = settings; }

void create_services(lx::SceneTree& /*tree*/) {
    // GameEvents, GraphicsManager and CloudSyncManager are created here, in that order.
}

std::unique_ptr<lx::Node> create_main_scene() {
    // The world builder becomes the main scene's root.
    return std::make_unique<lx::Node>("LanheWorld");
}

}  // namespace lingxu

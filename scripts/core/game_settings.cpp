/*
 * Holds one process-wide settings copy; readers get a reference, and setting overwrites it.
 */
#include "scripts/core/game_settings.h"

namespace lingxu {

namespace {
GameSettings g_settings;
}

const GameSettings& game_settings() { return g_settings; }
void set_game_settings(const GameSettings& settings) { g_settings = settings; }

}  // namespace lingxu

// GameSettings: what the command line hands the game, read by the services and the player. Kept in
// core so every part of the game can read it without reaching up to the program's entry points.
#pragma once

#include <string>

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

}  // namespace lingxu

// The program's command line, the contract tests and tools use (keep it stable):
//   lingxu [--headless] [--size WxH] [--fullscreen] [--seconds S | --frames N] [--dt SEC]
//          [--seed N] [--input-script FILE] [--record-input FILE] [--dump-state FILE]
//          [--dump-tree FILE] [--screenshot FILE] [--user-data DIR] [--server-url URL]
//          [--ca-file FILE] [--refresh-hz HZ] [--mobile] [--realtime] [--bench] [--data DIR]
//          [--new-game] [--audio-out FILE.wav] [--help] [--version]
// Every flag also has its line in help_text() (app/about.cpp); a test holds the two together.
#pragma once

#include <cstdint>
#include <string>

namespace lingxu::app {

struct AppOptions {
    bool headless = false;
    int width = 1280;
    int height = 720;
    bool fullscreen = false;
    double seconds = -1.0;  // run length in game seconds; negative: until quit
    int64_t frames = -1;    // run length in frames; negative: until quit
    double dt = -1.0;       // fixed frame time; negative: 1/60 headless, real time windowed
    uint64_t seed = 0;
    bool seed_given = false;
    std::string input_script;
    std::string record_input;
    std::string dump_state;
    std::string dump_tree;
    std::string screenshot;
    std::string user_data;
    std::string server_url;
    std::string ca_file;
    std::string data_dir;
    std::string audio_out;  // records what the listener hears, in game time
    double refresh_hz = -1.0;
    bool mobile = false;
    bool realtime = false;
    bool new_game = false;  // start fresh; the saved game is left untouched until the next save
    bool bench = false;
    bool help = false;
    bool version = false;
};

// Parses argv; false with a message naming the bad argument.
bool parse_options(int argc, const char* const* argv, AppOptions& out, std::string& error);
// The short synopsis shown with an argument error; --help gives the explained list.
const char* usage_text();

}  // namespace lingxu::app

// Runs the game from the parsed command line: sets up the engine's services, creates the game's
// global services and main scene, drives frames (fixed Δt headless, real time windowed), feeds
// scripted or real input, and writes the state dump, tree dump, screenshots and benchmark line.
#pragma once

#include "app/app_options.h"

namespace lingxu::app {

int run(const AppOptions& options);

}  // namespace lingxu::app

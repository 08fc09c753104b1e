// What the program says about itself and where it looks for things: the --help and --version texts,
// the game's data folder (also for an installed game) and the per-user folder.
#pragma once

#include <string>

#include "app/app_options.h"

namespace lingxu::app {

// The folder holding shaders/ and assets/: --data, else LINGXU_DATA, else share/lingxu beside the
// installed program (bin/../share/lingxu), else the source tree the program was built from.
std::string find_data_dir(const AppOptions& o);

// The per-user folder the game will use, worked out without creating it (SDL's preference path on
// Linux: $XDG_DATA_HOME or ~/.local/share, then LingXu/lingxu/).
std::string user_data_dir_hint(const AppOptions& o);

std::string help_text();
std::string version_text(const AppOptions& o);

}  // namespace lingxu::app

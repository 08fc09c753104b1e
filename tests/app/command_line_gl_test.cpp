// Drawing off screen stays available to whoever asks for it: the no-display refusal is only for a
// start that did not choose SDL's offscreen driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

TEST(CommandLineGl, OffscreenDriverAskedForDrawsAndSucceeds) {
    const fs::path dir = fs::temp_directory_path() / ("lingxu_cli_gl_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string cmd = "env -u DISPLAY -u WAYLAND_DISPLAY SDL_VIDEODRIVER=offscreen '" +
                            std::string(LINGXU_BINARY_DIR) +
                            "/lingxu' --size 320x180 --frames 3 --user-data '" + (dir / "user").string() +
                            "' --screenshot '" + (dir / "shot.png").string() + "'";
    const int rc = std::system(cmd.c_str());
    EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << cmd;
    EXPECT_GT(fs::file_size(dir / "shot.png"), 100u);
    fs::remove_all(dir);
}

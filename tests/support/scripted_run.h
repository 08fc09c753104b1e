// The game program itself, headless, driven by an input script alone as a player's input would
// drive it, in a temporary folder of its own: the script's `dump` lines and the dump at exit land
// there, and every run starts from a fresh per-user folder. Suites of scripted runs derive their
// fixtures from it and keep their scripts in <suite>/scripts/.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/temp_dir.h"

namespace lx_test {

class ScriptedRun : public ::testing::Test {
  protected:
    // Runs scripts/<script> of the suite for `seconds` of game time with `extra` flags; the dump at
    // exit is end.json. Returns the exit code.
    int play(const std::string& script, double seconds, const std::string& extra = "") {
        const std::string cmd = "cd '" + tmp.path.string() + "' && '" + std::string(LINGXU_BINARY_DIR) +
                                "/lingxu' --headless --seed 3 --user-data user --seconds " +
                                std::to_string(seconds) + " --input-script '" + std::string(LINGXU_TEST_DIR) +
                                "/scripts/" + script + "' --dump-state end.json " + extra +
                                " > out.txt 2> err.txt";
        const int rc = std::system(cmd.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    // A dump the run wrote (discarded when missing or torn).
    nlohmann::json dump(const std::string& name) const {
        return nlohmann::json::parse(read_file(tmp / name), nullptr, false);
    }
    std::string err() const { return read_file(tmp / "err.txt"); }

    TempDir tmp;
};

}  // namespace lx_test
